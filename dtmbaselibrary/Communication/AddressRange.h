// One bus address range of a scan request, as its attributes write it (not converted).
#pragma once
#include <string>

class AddressRange {
public:
    AddressRange(std::u16string begin, std::u16string end);
    virtual ~AddressRange() = default;

    const std::u16string& GetBegin() const { return m_begin; }
    const std::u16string& GetEnd() const { return m_end; }

private:
    std::u16string m_begin;
    std::u16string m_end;
};
