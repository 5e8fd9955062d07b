// An FDT version as four numbers: major, minor, release, build. 0.0.0.0 means "none".
#pragma once
#include <cstdint>

class SchemaVersion {
public:
    SchemaVersion() = default;
    virtual ~SchemaVersion() = default;

    void Set(std::int32_t major, std::int32_t minor, std::int32_t release, std::int32_t build);
    // At the first field that differs, in the order major, minor, release, build: this field
    // minus the given one; 0 when all four are equal.
    std::int64_t Compare(std::int32_t major, std::int32_t minor, std::int32_t release, std::int32_t build) const;
    std::int64_t Compare(const SchemaVersion& other) const;

    std::int32_t GetMajor() const { return m_major; }
    std::int32_t GetMinor() const { return m_minor; }
    std::int32_t GetRelease() const { return m_release; }
    std::int32_t GetBuild() const { return m_build; }

private:
    std::int32_t m_major = 0;
    std::int32_t m_minor = 0;
    std::int32_t m_release = 0;
    std::int32_t m_build = 0;
};
