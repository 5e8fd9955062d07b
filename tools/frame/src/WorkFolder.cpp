/*
 * Gates writes to the work folder against its closing, and can hold a thread at a named stage.
 * Writers share g_folder and may run side by side; CloseWorkFolder takes it exclusively, so it
 * waits for them and turns later ones away.
 */
#include "WorkFolder.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include "process.h"
#include "winreg.h"

namespace frame {
namespace {

std::shared_mutex g_folder;
bool g_closed = false;

struct Hold {
    std::mutex mutex;
    std::condition_variable released;
    bool stopped = false;
};
Hold g_hold;

} // namespace

bool WriteInWorkFolder(const std::function<void()>& write)
{
    std::shared_lock lock(g_folder);
    if (g_closed) return false;
    write();
    return true;
}

void CloseWorkFolder()
{
    std::unique_lock lock(g_folder);
    if (g_closed) return;
    g_closed = true;
    // The registry writes its whole file on every change, from whichever thread makes it.
    plat::SetRegistryFile("");
}

void ReachStage(std::string_view stage)
{
    static const std::optional<std::string> held = plat::GetEnv("IOLINK_FRAME_HOLD_AT");
    if (!held || *held != stage) return;
    std::printf("Holding at %s\n", held->c_str());
    std::fflush(stdout);
    std::unique_lock lock(g_hold.mutex);
    // The predicate covers a release that came before the wait. stopped is not set back, so a
    // later hold passes at once.
    g_hold.released.wait(lock, [] { return g_hold.stopped; });
}

void ReleaseHeldStage()
{
    {
        std::lock_guard lock(g_hold.mutex);
        g_hold.stopped = true;
    }
    g_hold.released.notify_all();
}

} // namespace frame
