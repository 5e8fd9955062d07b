/*
 * Tells whether a named port exists, by asking the installed probe or, by default, by checking the
 * device file. The scripted probe looks in its own set of names and passes the finding through
 * Next.
 */
#include "portprobe.h"
#include <sys/stat.h>
#include "comnames.h"
#include "wtext.h"

namespace plat::ui {
namespace {

ProviderSlot<PortProbe> g_probe;

} // namespace

std::shared_ptr<PortProbe> CurrentPortProbe() { return g_probe.GetOr<SystemPortProbe>(); }

std::shared_ptr<PortProbe> SetPortProbe(std::shared_ptr<PortProbe> probe) { return g_probe.Set(std::move(probe)); }

bool SystemPortProbe::Exists(const std::u16string& portName)
{
    const auto device = ResolveComName(Utf16ToUtf8(portName));
    struct stat info {};
    // A name that does not resolve gives false, as does a path to an ordinary file or directory.
    return device && ::stat(device->c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

void ScriptedPortProbe::AddPort(std::u16string portName)
{
    std::lock_guard lock(m_portsMutex);
    m_ports.insert(std::move(portName));
}

void ScriptedPortProbe::RemovePort(const std::u16string& portName)
{
    std::lock_guard lock(m_portsMutex);
    m_ports.erase(portName);
}

bool ScriptedPortProbe::Exists(const std::u16string& portName)
{
    bool exists = false;
    {
        // The lock is released before Next, so nothing run from there meets a held mutex.
        std::lock_guard lock(m_portsMutex);
        exists = m_ports.contains(portName);
    }
    return Next(portName, exists);
}

} // namespace plat::ui
