// Reads the version resource of a module file.
#pragma once
#include <string>
#include <string_view>
#include "guid.h"
#include "wintypes.h"

class CFileVersionReader {
public:
    // Opens the file registered for the COM class (its in-process or local server).
    virtual bool OpenClass(REFCLSID classId) = 0;
    virtual bool OpenModule(HMODULE module) = 0;
    // True when the file has a version resource with a translation.
    virtual bool Open(std::string_view path) = 0;
    // Texts, empty when the reader is not open or the value is missing.
    virtual std::u16string GetFileVersion() = 0;
    virtual std::u16string GetProductVersion() = 0;
    virtual std::u16string GetProductName() = 0;
    virtual ~CFileVersionReader() = default;
};

// A new reader (null when out of memory); the caller deletes it.
CFileVersionReader* CreateFileVersionReader();
