// An object stored as XML text inside a data set.
#pragma once
#include <string>
#include <string_view>

class IPersistence {
public:
    virtual ~IPersistence() = default;
    virtual void ReadFromXML(std::u16string_view xml) = 0;
    virtual std::u16string WriteToXML() = 0;
    virtual bool IsModified() const = 0;
    virtual void ClearModified() = 0;
};
