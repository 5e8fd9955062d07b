/*
 * Lets a person set mode, output circuit and output level of two digital channels and shows their
 * levels as lamps and numbers. A click only raises ChangeTimer with a reason number; Request turns
 * that number into a job, and CarryOut does it. Modes and circuits go to the device at once, while
 * a level is noted in the device model and leaves with the exchange in ActualizeProcessData. The
 * Updating flag keeps the page's own button changes from counting as clicks. RefreshContents has
 * to bind a ClsGUI with a device first, since the methods that use the device or its texts throw
 * without one.
 */
#include "UCSIOConfig/UCSIOConfig.h"
#include <utility>
#include <vector>
#include "ClsDevice/ClsDevice.h"
#include "RuntimeErrors/RuntimeErrors.h"
#include "Tools/Tools.h"
#include "messagebox.h"
#include "tessivo_products.h"
#include "uierror.h"
#include "wtext.h"

namespace orvandi {
namespace {

using Options = plat::ui::ControlArray<plat::ui::OptionButton>;

// Button index and the model's Mode share one numbering: 0 input, 1 output, 2 disabled. Selected's
// result can therefore go to SetModeSIO as it is, and Mode can go to ShowChoice.
constexpr int kOutputMode = 1;
// The DTM's answer to work on a master it did not reach.
constexpr std::int32_t kNotReached = -6;


// Stacks one button per caption, 300 apart, so the third sits at 600. `selected` must be the index
// of one of the captions, because the button is addressed without a check.
void LoadOptions(Options& options, std::initializer_list<const char16_t*> captions, int selected)
{
    int index = 0;
    for (const char16_t* caption : captions) {
        Tools::PlaceControl(options.Load(index), 0, 300 * index, 1785, 285, caption);
        ++index;
    }
    options(selected).SetValue(true);
}

// The index of the first selected button; -1 when none is.
int Selected(const Options& options)
{
    // The Exists test lets the scan pass over gaps in the index range instead of addressing a
    // button that was not loaded.
    for (int i = options.LBound(); i <= options.UBound(); ++i)
        if (options.Exists(i) && options(i).Value()) return i;
    return -1;
}

// Shows the choice `index`; none when the options have no such index (a mode or circuit not known).
void ShowChoice(Options& options, int index)
{
    if (options.Exists(index)) {
        options(index).SetValue(true);
        return;
    }
    // Clearing every button makes Selected return -1, so an unknown mode or circuit is not
    // mistaken for a real choice.
    options.ForEach([](plat::ui::OptionButton& option) { option.SetValue(false); });
}

void EnableAll(const Options& options, bool enabled)
{
    options.ForEach([enabled](plat::ui::OptionButton& option) { option.SetEnabled(enabled); });
}

} // namespace

// What differs between the channels when circuit and level are handled. It holds references into
// the page, so it must not outlive it; keyPrefix is the start of a caption key that ValueCaptions
// completes.
struct UCSIOConfig::Channel {
    Options& output;
    Options& set;
    const char16_t* keyPrefix;
};

// Members are built in the order the class declares them, whatever the order here, so a container
// must be declared ahead of the controls that take its address. Each option array has a picture
// box of its own, which keeps mode and circuit separate groups within one frame.
UCSIOConfig::UCSIOConfig(plat::ui::Control* container, std::u16string_view name)
    : UserControl(container, name), Label1(this, u"Label1"), Label2(this, u"Label2"), Frame1(this, u"Frame1"),
      Label5(&Frame1, u"Label5"), Picture1(&Frame1, u"Picture1"), OptionModeP1(&Picture1, u"OptionModeP1"),
      Label6(&Frame1, u"Label6"), Picture2(&Frame1, u"Picture2"), OptionOutputP1(&Picture2, u"OptionOutputP1"),
      Frame2(this, u"Frame2"), Label7(&Frame2, u"Label7"), ShapeSIO1(&Frame2, u"ShapeSIO1"), Label8(&Frame2, u"Label8"),
      TextSIO1(&Frame2, u"TextSIO1"), Label9(&Frame2, u"Label9"), Picture3(&Frame2, u"Picture3"),
      OptionSetP1(&Picture3, u"OptionSetP1"), Frame3(this, u"Frame3"), Label4(&Frame3, u"Label4"),
      Picture4(&Frame3, u"Picture4"), OptionModeP2(&Picture4, u"OptionModeP2"), Label3(&Frame3, u"Label3"),
      Picture5(&Frame3, u"Picture5"), OptionOutputP2(&Picture5, u"OptionOutputP2"), Frame4(this, u"Frame4"),
      Label12(&Frame4, u"Label12"), ShapeSIO2(&Frame4, u"ShapeSIO2"), Label11(&Frame4, u"Label11"),
      TextSIO2(&Frame4, u"TextSIO2"), Label10(&Frame4, u"Label10"), Picture6(&Frame4, u"Picture6"),
      OptionSetP2(&Picture6, u"OptionSetP2")
{
    // Channel 1 on the left, channel 2 on the right; each column takes half of what the page gains.
    Move(0, 0, PageLayout::kPageWidth, 4380);
    // The left column ends at 120 + 3945 = 4065, which leaves a gap of 135 before the right one
    // starts at 4200.
    constexpr int kColumnWidth = 3945, kSecond = 4200;
    Tools::PlaceControl(Label1, 120, 0, 6000, 255, u"SIO-Mode Port Configuration");
    Tools::PlaceControl(Label2, 120, 2100, 6000, 255, u"SIO-Mode Port Data");
    Tools::PlaceControl(Frame1, 120, 300, kColumnWidth, 1680, u"Port Mode Channel 1");
    Tools::PlaceControl(Frame3, kSecond, 300, kColumnWidth, 1680, u"Port Mode Channel 2");
    Tools::PlaceControl(Frame2, 120, 2400, kColumnWidth, 1920, u"Port State Channel 1");
    Tools::PlaceControl(Frame4, kSecond, 2400, kColumnWidth, 1920, u"Port State Channel 2");
    for (plat::ui::Label* label : {&Label5, &Label4}) Tools::PlaceControl(*label, 120, 300, 1095, 255, u"Mode");
    for (plat::ui::Label* label : {&Label6, &Label3}) Tools::PlaceControl(*label, 2040, 300, 1095, 255, u"Output");
    // A height of 900 fits three option rows, the last ending at 600 + 285 = 885. The level boxes
    // below hold two rows and need only 600.
    for (plat::ui::PictureBox* box : {&Picture1, &Picture4}) Tools::PlaceControl(*box, 120, 600, 1800, 900);
    for (plat::ui::PictureBox* box : {&Picture2, &Picture5}) Tools::PlaceControl(*box, 2040, 600, 1785, 900);
    Tools::PlaceControl(Label7, 120, 300, 1095, 255, u"State");
    Tools::PlaceControl(Label12, 120, 300, 1095, 255, u"Status");
    for (plat::ui::Shape* lamp : {&ShapeSIO1, &ShapeSIO2}) {
        Tools::PlaceControl(*lamp, 1800, 300, 255, 255);
        lamp->SetKind(plat::ui::vbShapeCircle);
        lamp->SetFillStyle(plat::ui::vbFSSolid);
        lamp->SetFillColor(kLampOff);
    }
    for (plat::ui::Label* label : {&Label8, &Label11}) Tools::PlaceControl(*label, 120, 720, 1095, 255, u"Value");
    for (plat::ui::TextBox* text : {&TextSIO1, &TextSIO2}) {
        Tools::PlaceControl(*text, 1800, 660, 495, 315);
        text->SetLocked(true);
    }
    for (plat::ui::Label* label : {&Label9, &Label10}) Tools::PlaceControl(*label, 120, 1140, 1560, 255, u"Output Setting");
    for (plat::ui::PictureBox* box : {&Picture3, &Picture6}) Tools::PlaceControl(*box, 1800, 1140, 2025, 600);
    // Only the frames are given to the layout; the controls inside them are placed relative to
    // their frame.
    m_Layout.Add(Frame1, PageLayout::kFirstHalf);
    m_Layout.Add(Frame2, PageLayout::kFirstHalf);
    m_Layout.Add(Frame3, PageLayout::kSecondHalf);
    m_Layout.Add(Frame4, PageLayout::kSecondHalf);
    // Placeholder choices until Enable or ShowSettings shows what the device model holds. They are
    // set before the Click handlers are connected, so they raise no request.
    LoadOptions(OptionModeP1, {u"Digital Input", u"Digital Output", u"Disabled"}, 2);
    LoadOptions(OptionModeP2, {u"Digital Input", u"Digital Output", u"disabled"}, 2);
    for (Options* circuit : {&OptionOutputP1, &OptionOutputP2})
        LoadOptions(*circuit, {u"Push - Pull", u"High - Side", u"Low - Side"}, 0);
    for (Options* set : {&OptionSetP1, &OptionSetP2}) LoadOptions(*set, {u"Active", u"Inactive"}, 1);

    // These numbers are the ones GroupOf and CarryOut switch on, so 1 and 2 must equal
    // kReasonModeP1 and kReasonModeP2. A new group needs an entry in all three places.
    const std::pair<Options*, std::int16_t> reasons[] = {{&OptionModeP1, 1},   {&OptionModeP2, 2},
                                                         {&OptionOutputP1, 3}, {&OptionOutputP2, 4},
                                                         {&OptionSetP1, 5},    {&OptionSetP2, 6}};
    for (const auto& entry : reasons) {
        const std::int16_t reason = entry.second;
        entry.first->ForEach([this, reason](plat::ui::OptionButton& option) {
            option.Click.Connect([this, reason, &option](int) {
                // Enable and ShowSettings select buttons themselves; without this test, showing
                // the device's state would ask for it to be set again.
                if (Updating) return;
                // A person's click that reaches a button the page has greyed since was made while
                // the page showed it usable (held while the window waited for the master, which
                // then went silent): the port answered as far as the person could see.
                const bool greyedSince = plat::ui::InputAsShown::Covers(option) && !option.Enabled();
                // Set around the raise so that code run by ChangeTimer can read it. The earlier
                // value is put back afterwards, so a click handled inside another one leaves the
                // outer mark as it was.
                const bool before = std::exchange(m_MadeAsShownUsable, greyedSince);
                ChangeTimer.Raise(true, reason);
                m_MadeAsShownUsable = before;
            });
        });
    }
}

void UCSIOConfig::UserControl_Terminate()
{
    m_Gui.reset();
    Updating = false;
}

void UCSIOConfig::RefreshContents(std::shared_ptr<ClsGUI> c) { m_Gui = std::move(c); }

// Returns a shared pointer by value, so the ClsGUI stays alive for the caller's whole method even
// if m_Gui is reset or rebound meanwhile.
std::shared_ptr<ClsGUI> UCSIOConfig::BoundGui() const
{
    if (!m_Gui || !m_Gui->m_Device) throw RuntimeErrors::Error(RuntimeErrors::kObjectNotSet, u"UCSIOConfig");
    return m_Gui;
}

std::u16string UCSIOConfig::KeyText(std::u16string_view key) const
{
    return Tools::CaptionText(BoundGui()->GetUILabel(key, -1));
}

// Channels count from 0 here, although the controls and keys are numbered from 1. Any value other
// than 0 gives the second channel.
UCSIOConfig::Channel UCSIOConfig::ChannelControls(int channel)
{
    if (channel == 0) return {OptionOutputP1, OptionSetP1, u"SIOOptionSet1_"};
    return {OptionOutputP2, OptionSetP2, u"SIOOptionSet2_"};
}

// Labels the two level buttons to suit the circuit selected on the page, not the one in the model,
// so the circuit buttons must be up to date first. With no circuit selected the captions stay as
// they are.
void UCSIOConfig::ValueCaptions(int channel)
{
    const Channel c = ChannelControls(channel);
    const int circuit = Selected(c.output);
    if (circuit < 0) return;
    // Circuit 0, push-pull, has texts of its own: channel 0 then uses SIOOptionSet1_0_SW and
    // SIOOptionSet1_1_SW, while high-side and low-side use SIOOptionSet1_0 and SIOOptionSet1_1.
    const std::u16string suffix = circuit == 0 ? u"_SW" : u"";
    c.set(0).SetCaption(KeyText(c.keyPrefix + std::u16string(u"0") + suffix));
    c.set(1).SetCaption(KeyText(c.keyPrefix + std::u16string(u"1") + suffix));
}

// The buttons behind a reason number and the frame whose caption names the channel in messages. A
// null `options` marks a reason that belongs to no group.
struct UCSIOConfig::ChoiceGroup {
    const plat::ui::Frame* channel = nullptr;
    Options* options = nullptr;
};

UCSIOConfig::ChoiceGroup UCSIOConfig::GroupOf(std::int16_t reason)
{
    switch (reason) {
    case kReasonModeP1: return {&Frame1, &OptionModeP1};
    case kReasonModeP2: return {&Frame3, &OptionModeP2};
    case 3: return {&Frame1, &OptionOutputP1};
    case 4: return {&Frame3, &OptionOutputP2};
    case 5: return {&Frame2, &OptionSetP1};
    case 6: return {&Frame4, &OptionSetP2};
    default: return {};
    }
}

// The choice is read now and captured by value, so a later change of the buttons does not alter
// what is sent. The job also captures the page itself, which must still exist when it runs. The
// text reads like "Port Mode Channel 1: Digital Output".
PageRequest UCSIOConfig::Request(std::int16_t reason)
{
    const ChoiceGroup g = GroupOf(reason);
    if (g.options == nullptr) return {};
    const auto i = static_cast<std::int16_t>(Selected(*g.options));
    return {[this, reason, i] { return CarryOut(reason, i); },
            g.channel->Caption() + u": " + (i >= 0 ? (*g.options)(i).Caption() : std::u16string())};
}

// False means only that the master was not reached. A refused or failed call has been told to the
// person by then and returns true, as does a request without a valid group or choice.
bool UCSIOConfig::CarryOut(std::int16_t reason, std::int16_t i)
{
    const std::shared_ptr<ClsGUI> gui = BoundGui();
    ClsDevice& device = *gui->m_Device;
    const ChoiceGroup g = GroupOf(reason);
    if (g.options == nullptr || i < 0) return true;
    bool reached = true;
    // A choice the master did not take is said, with the channel and the choice; the buttons then
    // show again what the device model holds, which is what the master holds.
    const auto send = [&](auto&& call) {
        std::u16string why;
        try {
            const std::int32_t r = call();
            // Not reaching the master is no refusal: no message appears and the buttons keep the
            // person's choice. The caller learns of it from the false result.
            if (r == kNotReached) {
                reached = false;
                return;
            }
            if (r != 0) why = RefusalText(r);
        } catch (const plat::ui::UiError& e) {
            why = CallFailedText(e);
        }
        if (why.empty()) return;
        const std::u16string choice = (*g.options)(i).Caption();
        // The buttons are put back before the message box opens, so the page already shows the
        // held settings while the person reads it.
        ShowSettings();
        SayNotDone(*g.channel, choice, why);
    };
    switch (reason) {
    case kReasonModeP1: send([&] { return device.SetModeSIO(0, i); }); break;
    case kReasonModeP2: send([&] { return device.SetModeSIO(1, i); }); break;
    case 3:
        send([&] { return device.SetCircuitSIO(0, i); });
        // Runs after the send because a refusal makes ShowSettings put the old circuit back; the
        // level captions must suit the circuit shown in the end.
        ValueCaptions(0);
        break;
    case 4:
        send([&] { return device.SetCircuitSIO(1, i); });
        ValueCaptions(1);
        break;
    // The level goes out with the tick's exchange.
    case 5: device.SetSIO(0, static_cast<std::int16_t>(1 - i)); break;
    case 6: device.SetSIO(1, static_cast<std::int16_t>(1 - i)); break;
    default: break;
    }
    return reached;
}

// Holds Updating for a scope and clears it even when a call throws. It clears to false rather than
// to the earlier value, so guards must not be nested: an inner one would end the outer one's
// protection early.
struct UCSIOConfig::UpdatingGuard {
    explicit UpdatingGuard(bool& flag) : flag(flag) { flag = true; }
    ~UpdatingGuard() { flag = false; }
    bool& flag;
};

// Channel 1 is usable only in SIO or RESETTED, channel 2 in each state above OFFLINE. A reason bit
// set in `waiting` keeps that channel's mode buttons as they are, so the person's choice is not
// overwritten by the model's.
void UCSIOConfig::Enable(eState state, unsigned waiting)
{
    const std::shared_ptr<ClsGUI> gui = BoundGui();
    const UpdatingGuard guard(Updating);
    const bool p1 = state == SIO || state == RESETTED;
    const bool p2 = state > OFFLINE;
    // Has to be read before the EnableAll calls below, which overwrite it; the comparison further
    // down needs the old state.
    const bool prev = OptionSetP2(0).Enabled();
    const std::int16_t m1 = gui->m_Device->SIOState(0).Mode;
    const std::int16_t m2 = gui->m_Device->SIOState(1).Mode;
    EnableAll(OptionModeP1, p1);
    EnableAll(OptionModeP2, p2);
    // Circuit and level also need the channel to be an output. With mode 0 in state SIO, the mode
    // buttons are usable but these stay greyed.
    EnableAll(OptionOutputP1, m1 == kOutputMode && p1);
    EnableAll(OptionSetP1, m1 == kOutputMode && p1);
    EnableAll(OptionOutputP2, m2 == kOutputMode && p2);
    EnableAll(OptionSetP2, m2 == kOutputMode && p2);
    if ((waiting & ReasonBit(kReasonModeP1)) == 0) ShowChoice(OptionModeP1, m1);
    // Unlike channel 1, whose mode is shown on each call, channel 2 is shown again only when its
    // level buttons changed between greyed and usable.
    if (OptionSetP2(0).Enabled() != prev && (waiting & ReasonBit(kReasonModeP2)) == 0) ShowChoice(OptionModeP2, m2);
    ValueCaptions(0);
    ValueCaptions(1);
}

// Puts the mode, circuit and level buttons of both channels on what the device model holds,
// without raising requests. It does not change which buttons are enabled; Enable does that.
void UCSIOConfig::ShowSettings()
{
    const std::shared_ptr<ClsGUI> gui = BoundGui();
    const UpdatingGuard guard(Updating);
    for (const int channel : {0, 1}) {
        const TSIOConfig held = gui->m_Device->SIOState(channel);
        const Channel c = ChannelControls(channel);
        Options& mode = channel == 0 ? OptionModeP1 : OptionModeP2;
        ShowChoice(mode, held.Mode);
        ShowChoice(c.output, held.Circuit);
        // Index 0 stands for the active value 1.
        const int set = held.value == 1 ? 0 : 1;
        c.set(set).SetValue(true);
        // Must follow the circuit's ShowChoice, because the captions are derived from the circuit
        // button selected.
        ValueCaptions(channel);
    }
}

std::u16string UCSIOConfig::RefusalText(std::int32_t result) const
{
    return BoundGui()->GetUILabel(u"ERRORCode", -1) + u" " + Tools::DecimalText(result);
}

std::u16string UCSIOConfig::CallFailedText(const plat::ui::UiError& e) const
{
    return BoundGui()->GetUILabel(u"PAGECallFailed", -1) + u" " + e.Description();
}

void UCSIOConfig::SayNotDone(const plat::ui::Frame& channel, const std::u16string& choice, const std::u16string& why)
{
    plat::ui::MsgBox(BoundGui()->GetUILabel(u"PAGENotDone", -1) + u" " + channel.Caption() + u": " + choice + u"\r\n" +
                         why,
                     MB_ICONERROR | MB_OK, plat::AnsiToUtf16(tessivo::products::kLineDisplayName), hWnd());
}

// Expects ProcessSIOOut to hold the wanted levels already, bit 0 for channel 1 and bit 1 for
// channel 2.
void UCSIOConfig::ExchangeLevels(ClsDevice& device)
{
    // A level the master did not take is not the channel's level: the output goes back to the one
    // the master holds, and the user is told. An exchange that only repeats what the master holds
    // has nothing to tell, nor has a bit that changed only because its channel is no output now.
    const auto changed = [&device] {
        std::int16_t bits = 0;
        for (const int channel : {0, 1})
            if (device.SIOState(static_cast<std::int16_t>(channel)).Mode == kOutputMode)
                bits = static_cast<std::int16_t>(bits | (1 << channel));
        // Wanted 3 against held 1 gives 3 ^ 1 = 2, so channel 2 differs. Were channel 2 an input,
        // the mask would be 1 and the result 0.
        return static_cast<std::int16_t>((device.ProcessSIOOut ^ device.SIOOutHeld()) & bits);
    };
    std::u16string why;
    try {
        if (const std::int32_t r = device.ExchangeProcessImageSIO(); r != 0) why = RefusalText(r);
    } catch (const plat::ui::UiError& e) {
        // A failure with no level change pending is passed on to the caller; otherwise it becomes
        // the reason given in the message.
        if (changed() == 0) throw;
        why = CallFailedText(e);
    }
    // Kept in a variable because the loop below writes the held bits back into ProcessSIOOut,
    // after which changed() would no longer report them.
    const std::int16_t refusedBits = changed();
    if (why.empty() || refusedBits == 0) return;
    struct Refused {
        const plat::ui::Frame& frame;
        std::u16string choice;
    };
    // Captions are collected before ShowSettings, which may relabel the buttons, and the messages
    // come last, when model and page agree again for both channels.
    std::vector<Refused> refused;
    for (const int channel : {0, 1}) {
        const int bit = 1 << channel;
        if ((refusedBits & bit) == 0) continue;
        const std::int16_t held = (device.SIOOutHeld() & bit) != 0 ? 1 : 0;
        const Channel c = ChannelControls(channel);
        // The refused level's button: index 0 stands for the active value 1.
        refused.push_back({channel == 0 ? Frame2 : Frame4, c.set(held == 1 ? 1 : 0).Caption()});
        // The model needs the held level too, since the next tick builds ProcessSIOOut from it and
        // would send the refused level again. For the image, wanted 3, held 1 and bit 2 give (3 &
        // ~2) | (1 & 2) = 1.
        device.SetSIO(static_cast<std::int16_t>(channel), held);
        device.ProcessSIOOut = static_cast<std::int16_t>((device.ProcessSIOOut & ~bit) | (device.SIOOutHeld() & bit));
    }
    ShowSettings();
    for (const Refused& r : refused) SayNotDone(r.frame, r.choice, why);
}

// One tick: take over a new unit's settings, build the output bits, exchange, then show. The
// display must come after the exchange, which may set a refused level back. The result is 0 in
// every case.
std::int16_t UCSIOConfig::ActualizeProcessData(IDtm* /*dtm*/)
{
    const std::shared_ptr<ClsGUI> gui = BoundGui();
    ClsDevice& device = *gui->m_Device;
    const eState s = device.SensorState;
    // A unit new to the model (or back after it went) shows what it holds, not what the page last
    // told a unit.
    if (gui->UnitTold() && device.ReadSIOModes()) {
        // ShowSettings comes first because Enable alone may leave channel 2's mode buttons
        // untouched; Enable then greys the buttons to suit the modes just read.
        ShowSettings();
        Enable(s);
    }
    const auto lamp = [](plat::ui::Shape& shape, bool on) { shape.SetFillColor(on ? kLampOn : kLampOff); };
    // Only an output whose level is 1 sets its bit: channel 1 as active output and channel 2 as
    // input give 1, whatever value channel 2 holds.
    const auto outputBits = [&device] {
        std::int16_t bits = 0;
        for (const int channel : {0, 1}) {
            const TSIOConfig c = device.SIOState(static_cast<std::int16_t>(channel));
            if (c.Mode == kOutputMode && c.value == 1) bits = static_cast<std::int16_t>(bits | (1 << channel));
        }
        return bits;
    };
    device.ProcessSIOOut = outputBits();
    // Nothing is exchanged when offline; the inputs are zeroed instead, so an input channel does
    // not go on showing its last level.
    if (s > OFFLINE)
        ExchangeLevels(device);
    else
        device.ProcessSIOIn = 0;
    // The output levels shown are the ones the master took.
    const TSIOConfig c1 = device.SIOState(0);
    const TSIOConfig c2 = device.SIOState(1);
    if (c1.Mode == kOutputMode) {
        const bool on = c1.value == 1;
        TextSIO1.SetText(on ? u"1" : u"0");
        if (s == SIO) lamp(ShapeSIO1, on);
    }
    if (c2.Mode == kOutputMode) {
        const bool on = c2.value == 1;
        TextSIO2.SetText(on ? u"1" : u"0");
        if (s > OFFLINE) lamp(ShapeSIO2, on);
    }
    // Leaves an output channel alone, since its level was written just above. An input shows its
    // bit, and any other mode shows a dark lamp and an empty field.
    const auto showInput = [](const TSIOConfig& c, bool bit, plat::ui::Shape& shape, plat::ui::TextBox& text) {
        if (c.Mode == 0) {
            shape.SetFillColor(bit ? kLampOn : kLampOff);
            text.SetText(bit ? u"1" : u"0");
        } else if (c.Mode != kOutputMode) {
            // Off, or not known yet.
            shape.SetFillColor(kLampOff);
            text.SetText(u"");
        }
    };
    // Outside SIO channel 1 has no level to show, so this clears the text that the output branch
    // above may just have written.
    if (s == SIO) {
        showInput(c1, (device.ProcessSIOIn & 1) != 0, ShapeSIO1, TextSIO1);
    } else {
        TextSIO1.SetText(u"");
        lamp(ShapeSIO1, false);
    }
    // Channel 2 is bit 1 of the inputs, hence the mask 2. It is shown in each state, as its
    // display does not depend on SIO.
    showInput(c2, (device.ProcessSIOIn & 2) != 0, ShapeSIO2, TextSIO2);
    return 0;
}

// Needs a bound ClsGUI, which supplies the texts; KeyText throws without one.
void UCSIOConfig::SetLanguage()
{
    const std::pair<plat::ui::CaptionControl*, const char16_t*> captions[] = {
        {&Label1, u"SIOLabel1"},   {&Label2, u"SIOLabel2"},   {&Label3, u"SIOLabel3"},   {&Label4, u"SIOLabel4"},
        {&Label5, u"SIOLabel5"},   {&Label6, u"SIOLabel6"},   {&Label7, u"SIOLabel7"},   {&Label8, u"SIOLabel8"},
        {&Label9, u"SIOLabel9"},   {&Label10, u"SIOLabel10"}, {&Label11, u"SIOLabel11"}, {&Label12, u"SIOLabel12"},
        {&Frame1, u"SIOFrame1"},   {&Frame2, u"SIOFrame2"},   {&Frame3, u"SIOFrame3"},   {&Frame4, u"SIOFrame4"}};
    for (const auto& [control, key] : captions) control->SetCaption(KeyText(key));
    const std::pair<Options*, std::u16string> groups[] = {
        {&OptionModeP1, u"SIOOptionModeP1_"},   {&OptionModeP2, u"SIOOptionModeP2_"},
        {&OptionOutputP1, u"SIOOptionOutputP1_"}, {&OptionOutputP2, u"SIOOptionOutputP2_"},
        {&OptionSetP1, u"SIOOptionSet1_"},      {&OptionSetP2, u"SIOOptionSet2_"}};
    for (const auto& group : groups) {
        const std::u16string& prefix = group.second;
        // Each key is the prefix plus the button's index, such as SIOOptionModeP1_2 for the third
        // mode. The level buttons get their plain texts here; the _SW texts for push-pull come
        // from ValueCaptions, which Enable and ShowSettings call.
        group.first->ForEach([this, &prefix](plat::ui::OptionButton& option) {
            option.SetCaption(KeyText(prefix + Tools::DecimalText(option.Index())));
        });
    }
}

} // namespace orvandi
