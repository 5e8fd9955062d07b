/*
 * Starts a thread that can outlive its starter by handing it a heap-allocated errand: the work
 * plus a load reference to this module. RunInOwnModule takes the reference before the thread
 * exists, and RunErrand hands it back last.
 */
#include "Threading/ModuleThread.h"
#include <dlfcn.h>
#include <memory>
#include <string>
#include "Utilities/ModulePaths.h"
#include "process.h"
#include "winthread.h"

namespace Threading {
namespace {

struct Errand {
    std::function<void()> body;
    void* module = nullptr;
};

DWORD RunErrand(LPVOID argument)
{
    std::unique_ptr<Errand> errand(static_cast<Errand*>(argument));
    void* module = errand->module;
    errand->body();
    // Destroys the body and its captures while their code is surely still loaded, so this must
    // come before the reference is given up.
    errand.reset();
    // Given back only after the thread has left this code: it may be the module's last reference.
    plat::FreeLibraryWhenThreadEnds(module);
    return 0;
}

} // namespace

void* PinOwnModule()
{
    const std::string path = GetModuleFilePath(reinterpret_cast<HMODULE>(&PinOwnModule));
    if (path.empty() || path == plat::CurrentExecutablePath()) return ::dlopen(nullptr, RTLD_NOW);
    return ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
}

bool RunInOwnModule(std::function<void()> body)
{
    auto errand = std::make_unique<Errand>();
    errand->body = std::move(body);
    errand->module = PinOwnModule();
    if (errand->module == nullptr) return false;
    const HANDLE thread = CreateThread(nullptr, 0, &RunErrand, errand.get(), 0, nullptr);
    if (thread == nullptr) {
        ::dlclose(errand->module);
        return false;
    }
    // The started thread owns the errand from here on; after a failed start the unique_ptr still
    // frees it.
    errand.release();
    CloseHandle(thread);
    return true;
}

} // namespace Threading
