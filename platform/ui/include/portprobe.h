// Whether a serial port of a given name ("COM1") exists and could be opened. The system probe
// resolves the name as the serial layer does (comnames.h) and looks for the device without opening
// it, so that probing never disturbs a port that a master library holds open. Every COM name the
// layer knows is answered, whatever its number. Tests install a ScriptedPortProbe.
#pragma once
#include <memory>
#include <set>
#include <string>
#include "provider.h"

namespace plat::ui {

class PortProbe {
public:
    virtual ~PortProbe() = default;
    virtual bool Exists(const std::u16string& portName) = 0;
};

std::shared_ptr<PortProbe> CurrentPortProbe();
// Null returns to the system probe. Returns the previous one.
std::shared_ptr<PortProbe> SetPortProbe(std::shared_ptr<PortProbe> probe);
using ScopedPortProbe = ScopedProvider<PortProbe, &SetPortProbe>;

class SystemPortProbe final : public PortProbe {
public:
    bool Exists(const std::u16string& portName) override;
};

// Answers queued answers first, then from a set of existing port names (compared exactly); records
// every name asked for.
class ScriptedPortProbe final : public PortProbe, public ScriptedAnswers<std::u16string, bool> {
public:
    void AddPort(std::u16string portName);
    void RemovePort(const std::u16string& portName);
    bool Exists(const std::u16string& portName) override;

private:
    std::mutex m_portsMutex;
    std::set<std::u16string> m_ports;
};

} // namespace plat::ui
