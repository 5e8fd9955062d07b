/*
 * Compares versions field by field from the most significant one down, so the sign of Compare
 * gives the order and callers need only test it against zero.
 */
#include "Communication/SchemaVersion.h"

void SchemaVersion::Set(std::int32_t major, std::int32_t minor, std::int32_t release, std::int32_t build)
{
    m_major = major;
    m_minor = minor;
    m_release = release;
    m_build = build;
}

std::int64_t SchemaVersion::Compare(std::int32_t major, std::int32_t minor, std::int32_t release,
                                    std::int32_t build) const
{
    // 64 bits, so that the difference of two far-apart 32-bit fields keeps its sign.
    const std::int32_t mine[] = {m_major, m_minor, m_release, m_build};
    const std::int32_t theirs[] = {major, minor, release, build};
    for (int i = 0; i < 4; ++i) {
        if (mine[i] != theirs[i])
            return static_cast<std::int64_t>(mine[i]) - theirs[i];
    }
    return 0;
}

std::int64_t SchemaVersion::Compare(const SchemaVersion& other) const
{
    return Compare(other.m_major, other.m_minor, other.m_release, other.m_build);
}
