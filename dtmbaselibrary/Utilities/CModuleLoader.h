// Loading a shared library by path and calling one of its entry points, as the DTM does when it
// registers a module that it depends on. Tests replace the instance to stage where the module is
// found.
#pragma once
#include <optional>
#include <string>
#include "hresult.h"

class CModuleLoader {
public:
    virtual ~CModuleLoader() = default;
    // The directory where the platform's own modules live (the directory of the COM runtime);
    // none when it cannot be told.
    virtual std::optional<std::string> SystemDirectory();
    // A handle of the loaded module, or null when it does not load.
    virtual void* Load(const std::string& path);
    // Calls the module's exported `HRESULT name()` and answers its result; none when the module
    // has no such export.
    virtual std::optional<HRESULT> CallEntry(void* module, const char* name);
    virtual void Unload(void* module);

    // The installed loader, else the one that uses the dynamic linker.
    static CModuleLoader& Instance();
    // Installs another loader (null returns to the default); answers the one installed before.
    static CModuleLoader* Install(CModuleLoader* loader);
};
