/*
 * Wraps the dynamic linker behind virtual calls and lets one process-wide pointer redirect them.
 * Instance reads that pointer on each call, so Install affects later calls but not references
 * already handed out. An installed loader is not owned and must outlive its use.
 */
#include "Utilities/CModuleLoader.h"
#include <dlfcn.h>
#include <atomic>
#include "Utilities/ModulePaths.h"
#include "objbase.h"

namespace {

std::atomic<CModuleLoader*> g_installed{nullptr};

} // namespace

std::optional<std::string> CModuleLoader::SystemDirectory()
{
    // Any function of the COM runtime names its module.
    const std::string directory = GetModulePathA(reinterpret_cast<HMODULE>(&CoCreateInstance));
    if (directory.empty())
        return std::nullopt;
    return directory;
}

void* CModuleLoader::Load(const std::string& path)
{
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call; RTLD_LOCAL keeps the
    // module's symbols from resolving those of libraries loaded afterwards.
    return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

std::optional<HRESULT> CModuleLoader::CallEntry(void* module, const char* name)
{
    using Entry = HRESULT (*)();
    void* symbol = ::dlsym(module, name);
    if (symbol == nullptr)
        return std::nullopt;
    return reinterpret_cast<Entry>(symbol)();
}

void CModuleLoader::Unload(void* module)
{
    if (module != nullptr)
        ::dlclose(module);
}

CModuleLoader& CModuleLoader::Instance()
{
    static CModuleLoader dynamicLinker;
    CModuleLoader* installed = g_installed.load();
    return installed != nullptr ? *installed : dynamicLinker;
}

CModuleLoader* CModuleLoader::Install(CModuleLoader* loader)
{
    return g_installed.exchange(loader);
}
