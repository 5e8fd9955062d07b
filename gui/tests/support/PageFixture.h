// What the page tests share: the test clock that the pages' timers run on, scripted message boxes
// and file dialogs, a binding object on a scripted DTM, and the DTM's replies for a device that
// communicates.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <gtest/gtest.h>
#include "PageControl/PageControl.h"
#include "clock.h"
#include "filedialogprovider.h"
#include "messagebox.h"
#include "tests/support/BoundGui.h"
#include "winmsg.h"

namespace orvandi::testing {

inline std::u16string Text(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The reply to "IOL::GetMode" for a direct parameter page.
inline std::u16string ModeReply(const std::array<int, 16>& page)
{
    std::string text = "OK:";
    for (const int b : page) text += std::to_string(b) + " ";
    return Text(text + ",1,2,129");
}

// Cycle code 0x49 (10.0 ms), inputs 2 bytes, outputs 2 bytes.
inline constexpr std::array<int, 16> kTwoByteDevice{0, 0x49, 0x0A, 0x1B, 0x11, 0x81, 0x81, 0, 0, 0, 0, 0, 0, 0, 0, 0};

class PageFixture : public ::testing::Test {
protected:
    PageFixture()
    {
        b.dtm->defaultReply = u"OK:";
        b.dtm->Answer(u"ConnectionState", u"OFFLINE,FALSE");
        b.dtm->Answer(u"USBDevice", u""); // no master stored yet
        b.dtm->Answer(u"Language", u"1033");
        b.dtm->Answer(u"GetComPorts", u"0");
        b.dtm->Answer(u"IOL::GetEvent", u"EMPTY:");
        b.dtm->Answer(u"IOL::GetMode", ModeReply(kTwoByteDevice));
    }
    // Lets the timers run for `ms` of the test clock.
    void Elapse(std::uint64_t ms)
    {
        clock->Advance(ms);
        plat::PumpUntilIdle();
    }
    // Records what a page tells the main control, in order.
    void RecordEvents(PageControl& page)
    {
        page.LanguageChanged.Connect([this] { events.push_back("language"); });
        page.Communicate.Connect([this](bool start) { events.push_back(start ? "busy" : "idle"); });
        page.CheckProduct.Connect([this](bool plugCheck, eState state, bool) {
            events.push_back(std::string(plugCheck ? "plug check " : "state ") + std::to_string(state));
        });
    }
    // The events of the ticks within the next `ms` of the test clock.
    std::vector<std::string> Tick(std::uint64_t ms = 300)
    {
        events.clear();
        Elapse(ms);
        return events;
    }
    void State(std::u16string reply) { b.dtm->Answer(u"ConnectionState", std::move(reply)); }
    std::size_t Count(std::u16string_view request) const
    {
        return static_cast<std::size_t>(std::count(b.dtm.Requests().begin(), b.dtm.Requests().end(), request));
    }
    void ClearRequests() { b.dtm->requests.clear(); }

    std::shared_ptr<plat::ManualClock> clock = std::make_shared<plat::ManualClock>();
    plat::ScopedClock clockScope{clock};
    std::shared_ptr<plat::ui::ScriptedMessageBoxes> boxes = std::make_shared<plat::ui::ScriptedMessageBoxes>();
    plat::ui::ScopedMessageBoxProvider boxScope{boxes};
    std::shared_ptr<plat::ui::ScriptedFileDialogs> dialogs = std::make_shared<plat::ui::ScriptedFileDialogs>();
    plat::ui::ScopedFileDialogProvider dialogScope{dialogs};
    Bound b;
    std::vector<std::string> events;
};

} // namespace orvandi::testing
