// The main control with its own pages over a scripted DTM whose device runs through every state,
// on the translation files beside the built library: a walk shows every page in every state and
// both languages, with every event text in the event list, and lets a test look at each step.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include "DTMGUI/DTMGUI.h"
#include "IOLinkComm/IOLinkComm.h"
#include "LibraryDirectory/LibraryDirectory.h"
#include "TextKeys/TextKeys.h"
#include "portprobe.h"
#include "tests/support/MainControlFixture.h"
#include "tests/support/PageFixture.h"
#include "wtext.h"

namespace orvandi::testing {

inline constexpr std::int16_t kGerman = 1031;
inline constexpr std::int16_t kEnglish = 1033;

class PageWalk : public PageFixture {
protected:
    PageWalk()
    {
        ScriptDtm();
        control = plat::ui::CreateUserControl<DTMGUI>(&DTMGUI::StandardPage);
        control->SetVisible(true);
    }

    void ScriptDtm()
    {
        const std::pair<const char16_t*, const char16_t*> replies[] = {
            {u"DTMDate", u"2021-12-15"},
            {u"DTMVersion", u"2.01.0020"},
            {u"USBDevice", u"USB200201COM3"},
            {u"IOL::Connect", u"TRUE"},
            {u"IOL::Disconnect", u"TRUE"},
            {u"GetProduct", u""},
            {u"USBRevision", u""},
            {u"IOL::Read Index=16 SubIndex=0", u"OK:6 86 101 110 100 111 114 "},
            {u"IOL::Read Index=18 SubIndex=0", u"ERROR:32785"},
            {u"IOL::Read Index=0 SubIndex=5", u"OK:1 17 "},
            {u"IOL::TransferImage Data=", u"OK:2 1 2 ,8"},
            {u"IOL::ReadOutputImage", u"OK:2 0 0 "},
        };
        for (const auto& [request, reply] : replies) b.dtm->Answer(request, reply);
    }

    // Every event the master generates, both device-lost texts, every standard device event,
    // codes of each range and a code without a text of its own.
    void QueueEvents()
    {
        std::vector<int> codes;
        for (int code = 0; code <= 255; ++code)
            if (!IOLinkComm::MasterEventKey(code, 0).empty()) codes.push_back(code);
        for (const std::uint16_t code : TextKeys::StandardDeviceEvents()) codes.push_back(code);
        for (const int code : {0x1801, 0x8CA5, 0x8D10, 0xFF10, 0xFF91, 0x4321}) codes.push_back(code);
        int nr = 1;
        for (const int code : codes)
            for (const int mode : {192, 128}) {
                if (code != 16 && mode == 128) continue;
                b.dtm->Queue(u"IOL::GetEvent", plat::Utf8ToUtf16("OK:" + std::to_string(nr++) + "," +
                                                                 std::to_string(code) + ",4," + std::to_string(mode) +
                                                                 ",32,1,0"));
            }
    }

    void Show(std::u16string_view key)
    {
        for (auto& node : control->TreeMenu.Nodes())
            if (node.Key() == key) control->TreeMenu.ClickNodeByUser(node);
        Elapse(1000);
    }

    // Opens the expert function and shows every page in every state, in German and in English;
    // `look` sees each page once it has settled. The event texts arrive in the event lists once,
    // in German, and stay: an event list holds up to a hundred of them.
    void VisitEveryPage(const std::function<void(std::int16_t language, std::u16string_view state, std::u16string_view key)>& look)
    {
        ASSERT_TRUE(control->Init(u"invoke-1", FunctionCall(u"functionId=\"2\""), b.dtm.Dtm()));
        bool eventsQueued = false;
        for (const std::int16_t language : {kGerman, kEnglish}) {
            b.dtm->Answer(u"Language", plat::Utf8ToUtf16(std::to_string(language)));
            for (const char16_t* state : {u"OFFLINE,FALSE", u"ONLINE+,FALSE", u"ONLINE+,TRUE", u"SIO,FALSE", u"RESET,FALSE",
                                          u"ONLINE#,FALSE", u"ONLINE-,FALSE", u"ONLINE\u00A7,FALSE", u"SILENT,FALSE"}) {
                State(state);
                for (const char16_t* key : {u"K1", u"K2", u"K3", u"K4", u"K5", u"K6", u"K7"}) {
                    if (!eventsQueued && std::u16string_view(key) == u"K4" && std::u16string_view(state) == u"ONLINE+,FALSE") {
                        QueueEvents();
                        eventsQueued = true;
                    }
                    Show(key);
                    look(language, state, key);
                }
            }
        }
    }

    std::shared_ptr<plat::ui::ScriptedPortProbe> probe = std::make_shared<plat::ui::ScriptedPortProbe>();
    plat::ui::ScopedPortProbe probeScope{probe};
    ScopedLibraryDirectory library{ORVANDI_MODULE_DIRECTORY};
    plat::ui::UserControlPtr<DTMGUI> control;
};

} // namespace orvandi::testing
