/*
 * Keeps the combo box of USB masters in step with the binding object and shows what the chosen
 * master reports. RefreshContents supplies the object and starts Timer1; the tick takes in events,
 * reads the connection state, raises CheckProduct and refills the list when the state or the
 * stored master changed or a refresh is due. A choice by the user and one set through SetListIndex
 * both end in CBComPorts_Click, which handles the entry and fills or empties the information
 * labels. m_Captions ties entries to their long texts, and m_Shown remembers which master the
 * labels describe.
 */
#include "UCGeneral/UCGeneral.h"
#include "ClsDevice/ClsDevice.h"
#include "Tools/Tools.h"
#include "tessivo_products.h"
#include "wtext.h"

namespace orvandi {
namespace {

// The caption kept for a stored master that is missing; never shown.
const std::u16string kProductName = plat::AnsiToUtf16(tessivo::products::kLineDisplayName);


} // namespace

UCGeneral::UCGeneral(plat::ui::Control* container, std::u16string_view name)
    : PageControl(container, name), Timer1(this, u"Timer1"), Information(this, u"Information"),
      Frame1(this, u"Frame1"), Label2(&Frame1, u"Label2"), Label3(&Frame1, u"Label3"), Label4(&Frame1, u"Label4"),
      Label15(&Frame1, u"Label15"), Label14(&Frame1, u"Label14"), Label13(&Frame1, u"Label13"),
      Frame2(this, u"Frame2"), ShapeConnected(&Frame2, u"ShapeConnected"), Label6(&Frame2, u"Label6"),
      Label7(&Frame2, u"Label7"), CBComPorts(&Frame2, u"CBComPorts"), Command1(&Frame2, u"Command1")
{
    // The frames and the information values take what the page gains in width.
    Move(0, 0, PageLayout::kPageWidth, PageLayout::kPageHeight);
    Tools::PlaceControl(Information, 120, 120, 6000, 255, u"General Information");
    Information.SetFont(plat::ui::Font{u"Arial", 9.75, true});
    Tools::PlaceControl(Frame1, 120, 480, 8025, 1455, u"Information");
    Tools::PlaceControl(Label2, 240, 300, 1815, 255, u"Master");
    Tools::PlaceControl(Label3, 240, 660, 1815, 255, u"Part Number");
    Tools::PlaceControl(Label4, 240, 1020, 1815, 255, u"Revision");
    Tools::PlaceControl(Label15, 2160, 300, 5625, 255);
    Tools::PlaceControl(Label14, 2160, 660, 5625, 255);
    Tools::PlaceControl(Label13, 2160, 1020, 5625, 255);
    Tools::PlaceControl(Frame2, 120, 2160, 8025, 1455, u"USB Communication");
    Tools::PlaceControl(ShapeConnected, 240, 360, 255, 255);
    ShapeConnected.SetKind(plat::ui::vbShapeCircle);
    ShapeConnected.SetFillStyle(plat::ui::vbFSSolid);
    ShapeConnected.SetFillColor(kDarkGrey);
    Tools::PlaceControl(Label6, 600, 360, 3255, 255, u"Connected");
    Tools::PlaceControl(Label7, 240, 840, 1095, 255, u"Port");
    // Wide enough for a stored master's name with the "not found" mark in either language.
    Tools::PlaceControl(CBComPorts, 1440, 780, 3240, 315);
    Tools::PlaceControl(Command1, 4800, 780, 1335, 375, u"Update");
    for (plat::ui::Control* grows : {static_cast<plat::ui::Control*>(&Frame1), static_cast<plat::ui::Control*>(&Frame2),
                                     static_cast<plat::ui::Control*>(&Label15), static_cast<plat::ui::Control*>(&Label14),
                                     static_cast<plat::ui::Control*>(&Label13)})
        m_Layout.Add(*grows, PageLayout::kGrow);
    Timer1.SetEnabled(false);
    Timer1.Tick.Connect([this] { Timer1_Timer(); });
    CBComPorts.Click.Connect([this] { CBComPorts_Click(); });
    Command1.Click.Connect([this] { Command1_Click(); });
}

void UCGeneral::UserControl_Initialize()
{
    m_Gui.reset();
    m_Captions.Clear();
    m_BlinkCount = 0;
    m_Language = 0;
    m_OfflineTicks = 0;
    m_LastState = UNKNOWN;
    m_LastIndex = -1;
    m_InhibitClick = false;
    m_NotSupported = false;
}

void UCGeneral::UserControl_Show()
{
    // Zero stands for no language loaded yet, so CheckLanguage sets the captions again as soon as
    // GetLanguage returns another number.
    m_Language = 0;
    // The first tick comes almost at once; Timer1_Timer then sets the regular 300. The timer
    // itself is started by RefreshContents, not here.
    Timer1.SetInterval(1);
    m_OfflineTicks = 0;
    // With UNKNOWN as the last state, the first tick that reads another one counts as a change: it
    // raises CheckProduct with a plug check and refreshes the list.
    m_LastState = UNKNOWN;
    m_RefreshRequested = false;
}

void UCGeneral::UserControl_Hide() { Timer1.SetEnabled(false); }

void UCGeneral::UserControl_Terminate()
{
    Timer1.SetEnabled(false);
    m_Gui.reset();
}

void UCGeneral::RefreshContents(std::shared_ptr<ClsGUI> c)
{
    // Without an object the call changes nothing: the present one stays bound and the timer keeps
    // its state.
    if (!c) return;
    Timer1.SetEnabled(false);
    m_Gui = std::move(c);
    RefreshInterfaceList();
    Timer1.SetEnabled(true);
}

std::u16string UCGeneral::Label(std::u16string_view key) const { return m_Gui->GetUILabel(key, -1); }

void UCGeneral::Timer1_Timer()
{
    if (!m_Gui || !Timer1.Enabled()) return;
    Timer1.SetEnabled(false);
    Timer1.SetInterval(300);
    // The binding object stays alive for the tick even when a handler of an event hands it back.
    const std::shared_ptr<ClsGUI> gui = m_Gui;
    CheckLanguage();
    // At most ten updates a tick, so that a burst of events cannot hold up the page; the rest wait
    // for the next tick.
    for (int call = 0; call < 10; ++call)
        if (!gui->m_Device->UpdateEvents()) break;
    gui->CheckOnlineState();
    const eState state = gui->IsOnline;
    SetConnectionState(static_cast<std::int16_t>(state));
    if (gui->IsDTMConnected || state == LOST || state == FOUND || state == SIO || state == WRONG || state == PREOP) {
        CBComPorts.SetEnabled(false);
        Command1.SetEnabled(false);
        CheckProduct.Raise(false, state, false);
    }
    // A requested refresh lifts the counter to its limit, so a page that stays offline refreshes
    // in this tick. In another unchanged state the request stays pending until the list is next
    // refreshed.
    if (m_RefreshRequested) m_OfflineTicks = kOfflineRefreshTicks;
    const bool bothOffline = state == OFFLINE && m_LastState == OFFLINE;
    // From 0 the counter climbs to 5 over five unchanged offline ticks, and the sixth passes this
    // test. A change of state passes it at once.
    if (state != m_LastState || (bothOffline && m_OfflineTicks >= kOfflineRefreshTicks)) {
        CBComPorts.SetEnabled(true);
        Command1.SetEnabled(true);
        CheckProduct.Raise(true, state, m_NotSupported);
        m_OfflineTicks = 0;
        RefreshInterfaceList();
    } else {
        if (bothOffline) ++m_OfflineTicks;
        if (ShowsAnotherMaster()) RefreshInterfaceList();
    }
    if (state > OFFLINE && InformationOfAnotherMaster(*gui)) ShowMasterInformation(*gui);
    // ShowConnectionText reads m_LastState, so the new state must be stored before the call.
    m_LastState = state;
    ShowConnectionText();
    Timer1.SetEnabled(true);
}

// The caption is stored under the full entry text, mark included: CBComPorts_Click looks the
// chosen entry up in m_Captions before it deals with a missing master.
void UCGeneral::AddMissingEntry(const std::u16string& text)
{
    CBComPorts.AddItem(text);
    m_Captions.TryAdd(text, kProductName);
}

void UCGeneral::RefreshInterfaceList()
{
    // The destructor drops the request on whichever path the method is left, but after
    // FillInterfaceCombo has been given the flag.
    struct ClearRequest {
        bool& flag;
        ~ClearRequest() { flag = false; }
    } clear{m_RefreshRequested};
    // A master stored by someone else is chosen anew, in a list rebuilt without the entry of a
    // missing master that the list may still hold.
    const bool follow = ShowsAnotherMaster();
    bool changed = false;
    const bool found = Tools::FillInterfaceCombo(*m_Gui, CBComPorts, m_Captions, changed, m_RefreshRequested || follow, m_Language);
    const std::u16string id = m_Gui->ActualDeviceIdentifier;
    // The placeholder is itself entered in m_Captions, so an unchanged refresh finds a count above
    // zero and does not append it a second time.
    if (!found && (m_Captions.Count() == 0 || changed)) {
        if (!id.empty()) {
            AddMissingEntry(id + Label(u"StrNotFoundShort"));
        } else {
            const std::u16string none = Label(u"StrNotFoundDe");
            CBComPorts.AddItem(none);
            m_Captions.TryAdd(none, none);
        }
        CBComPorts.SetListIndex(0);
    }
    if (found && (changed || follow)) {
        if (id.empty()) {
            CBComPorts.SetListIndex(0);
            return;
        }
        for (int i = 0; i < CBComPorts.ListCount(); ++i) {
            if (CBComPorts.List(i) == id) {
                CBComPorts.SetListIndex(i);
                return;
            }
        }
        m_Gui->LogEvent(u"Entry " + id + u" not found");
        AddMissingEntry(id + Label(u"StrNotFoundShort"));
        CBComPorts.SetListIndex(CBComPorts.ListCount() - 1);
    }
}

bool UCGeneral::ShowsAnotherMaster() const
{
    // An unsupported entry is left standing: CBComPorts_Click does not store its identifier, so
    // the comparison below would find a difference at the next tick and take the user's choice
    // away.
    if (!m_Gui || m_NotSupported) return false;
    // No entry chosen while the DTM has a master: the stored master's choice fell back because it
    // did not tell its revision (a busy master answers nothing) and is made again, or the list
    // would stay blank for as long as the state holds.
    if (CBComPorts.ListIndex() < 0) return !m_Gui->ActualDeviceIdentifier.empty() && CBComPorts.ListCount() > 0;
    const std::u16string entry = CBComPorts.Text();
    bool missing = false;
    const std::u16string shown = entry == Label(u"StrNotFoundDe") ? std::u16string() : IdentifierOf(entry, missing);
    return shown != m_Gui->ActualDeviceIdentifier;
}

std::u16string UCGeneral::IdentifierOf(const std::u16string& entry, bool& missing) const
{
    const std::u16string notFoundShort = Label(u"StrNotFoundShort");
    // An empty mark would be found at position 0 and turn each entry into a missing master without
    // identifier. In a nine-character entry ending in a five-character mark, the mark is found at
    // 4 and the first four characters are returned.
    const auto at = notFoundShort.empty() ? std::u16string::npos : entry.find(notFoundShort);
    missing = at != std::u16string::npos;
    return missing ? entry.substr(0, at) : entry;
}

void UCGeneral::RaiseCheckProduct(bool plugCheck, bool notSupported)
{
    Timer1.SetEnabled(false);
    CheckProduct.Raise(plugCheck, m_Gui->IsOnline, notSupported);
    if (notSupported) m_NotSupported = true;
    Timer1.SetEnabled(true);
}

// Callers that pass false write their own text to Label15 right after. Resetting m_Shown keeps the
// tick from comparing masters until ShowMasterInformation has filled the labels again.
void UCGeneral::ClearInformation(bool master)
{
    Label14.SetCaption(u"");
    Label13.SetCaption(u"");
    if (master) Label15.SetCaption(u"");
    m_Shown = {};
}

void UCGeneral::ShowMasterInformation(ClsGUI& gui)
{
    // The revision goes first: PartNumber reads it back from Label13 to choose between two part
    // numbers.
    Label13.SetCaption(Tools::CaptionText(gui.GetItem(u"USBRevision")));
    Label14.SetCaption(Tools::CaptionText(PartNumber()));
    m_Shown = {true, gui.ProductConnected, gui.ActualMaster()};
}

bool UCGeneral::InformationOfAnotherMaster(ClsGUI& gui) const
{
    if (!m_Shown.shown) return false;
    if (m_Shown.product != gui.ProductConnected) return true;
    const MasterIdentity now = gui.ActualMaster();
    // Names count only when both are known, so a master that has not told its name does not pass
    // for a new one. A different COM name also gives false.
    return m_Shown.master.comName == now.comName && !m_Shown.master.masterName.empty() &&
           !now.masterName.empty() && m_Shown.master.masterName != now.masterName;
}

// Works down from the cases without a usable master to the normal one: nothing chosen, no master,
// unsupported, missing, no revision, full information. The identifier is stored only from the
// missing case on.
void UCGeneral::CBComPorts_Click()
{
    if (m_InhibitClick || !m_Gui) return;
    // The tick's events may hand the binding object back; it stays alive for the choice.
    const std::shared_ptr<ClsGUI> gui = m_Gui;
    m_NotSupported = false;
    bool missing = false;
    const int index = CBComPorts.ListIndex();
    gui->LogEvent(u"CBComPorts_Click: " + Tools::DecimalText(index) + u":" + CBComPorts.Text());
    if (index < 0) {
        ClearInformation(true);
        return;
    }
    const std::u16string selected = CBComPorts.Text();
    const std::u16string text = IdentifierOf(selected, missing);
    const std::u16string notFound = Label(u"StrNotFoundDe");
    if (text == notFound) {
        ClearInformation(false);
        Label15.SetCaption(Tools::CaptionText(notFound));
        RaiseCheckProduct(false, false);
        m_LastIndex = -1;
        return;
    }
    const std::u16string caption = m_Captions.Item(selected);
    if (caption.find(Label(u"StrNotSuppShort")) != std::u16string::npos) {
        RaiseCheckProduct(true, true);
        ClearInformation(false);
        Label15.SetCaption(Tools::CaptionText(caption));
        m_LastIndex = static_cast<std::int16_t>(index);
        return;
    }
    gui->SetActualDeviceIdentifier(text);
    RaiseCheckProduct(true, false);
    if (missing) {
        ClearInformation(false);
        Label15.SetCaption(Tools::CaptionText(notFound));
        return;
    }
    if (gui->GetItem(u"USBRevision").empty()) {
        ClearInformation(true);
        gui->LogEvent(u"Combo wieder setzen: count=" + Tools::DecimalText(CBComPorts.ListCount()) +
                      u" old:" + Tools::DecimalText(m_LastIndex));
        // Going back to the earlier entry runs this method again for it. The list may have shrunk:
        // with a last index of 3 and two entries left, -1 is set and the selection is emptied.
        CBComPorts.SetListIndex(m_LastIndex < CBComPorts.ListCount() ? m_LastIndex : -1);
        gui->LogEvent(u"Combo wieder setzen hat geklappt");
        return;
    }
    ShowMasterInformation(*gui);
    // Handlers of CheckProduct may have moved the binding object to another master; the list then
    // follows it, with m_InhibitClick keeping that selection from starting a new choice.
    if (CBComPorts.Text() != gui->ActualDeviceIdentifier) {
        m_InhibitClick = true;
        for (int i = 0; i < CBComPorts.ListCount(); ++i)
            if (CBComPorts.List(i) == gui->ActualDeviceIdentifier) CBComPorts.SetListIndex(i);
        m_InhibitClick = false;
    }
    Label15.SetCaption(Tools::CaptionText(m_Captions.Item(CBComPorts.Text())));
    m_LastIndex = static_cast<std::int16_t>(CBComPorts.ListIndex());
}

std::u16string UCGeneral::PartNumber() const
{
    const auto* product = tessivo::products::FindProduct(plat::Utf16ToAnsi(m_Gui->ProductConnected));
    if (product == nullptr || product->partNumber == nullptr) return {};
    // Only the first character of the revision shown counts: 3.1 gives the revision 3 number where
    // the product has one, 2.3 the general one.
    if (product->partNumberRevision3 != nullptr && Label13.Caption().starts_with(u"3"))
        return plat::AnsiToUtf16(product->partNumberRevision3);
    return plat::AnsiToUtf16(product->partNumber);
}

void UCGeneral::SetConnectionState(std::int16_t state)
{
    // Counts 0 and 1 show the colour, 2 and 3 dark grey, so the lamp is lit for two calls and dark
    // for two. The count carries on when the state changes.
    const auto blink = [this](plat::ui::OLE_COLOR lit) {
        ShapeConnected.SetFillColor(m_BlinkCount < 2 ? lit : kDarkGrey);
        m_BlinkCount = static_cast<std::int16_t>((m_BlinkCount + 1) % 4);
    };
    switch (state) {
    case OFFLINE:
    case RESETTED: ShapeConnected.SetFillColor(kDarkGrey); break;
    case LOST: blink(kGreen); break;
    case FOUND:
    case SIO: ShapeConnected.SetFillColor(kGreen); break;
    case WRONG: blink(kRed); break;
    // Other states, PREOP among them, keep the colour painted last.
    default: break;
    }
}

void UCGeneral::ShowConnectionText()
{
    std::u16string_view key = u"GENLabel6b";
    switch (m_LastState) {
    case UNKNOWN: key = u"GENLabel6c"; break;
    case OFFLINE: key = m_Gui && m_Gui->MasterSilent ? u"STATNoAnswer" : u"GENLabel6c"; break;
    case FOUND:
    case SIO:
    case RESETTED: key = u"GENLabel6a"; break;
    case WRONG: key = u"GENLabel6d"; break;
    default: break;
    }
    Label6.SetCaption(Tools::CaptionText(Label(key)));
}

void UCGeneral::CheckLanguage()
{
    const std::int16_t lang = m_Gui->GetLanguage();
    if (lang == m_Language) return;
    m_Language = lang;
    SetLanguage();
    LanguageChanged.Raise();
    // Entries such as the not found texts are still in the old language; the next refresh passes
    // this flag on when it fills the list.
    m_RefreshRequested = true;
}

void UCGeneral::SetLanguage()
{
    Information.SetCaption(Tools::CaptionText(Label(u"GENInformation")));
    Frame1.SetCaption(Tools::CaptionText(Label(u"GENFrame1")));
    Frame2.SetCaption(Tools::CaptionText(Label(u"GENFrame2")));
    Label2.SetCaption(Tools::CaptionText(Label(u"GENLabel2")));
    Label3.SetCaption(Tools::CaptionText(Label(u"GENLabel3")));
    Label4.SetCaption(Tools::CaptionText(Label(u"GENLabel4")));
    ShowConnectionText();
    Label7.SetCaption(Tools::CaptionText(Label(u"GENLabel7")));
    Command1.SetCaption(Label(u"GENCommand1"));
    CBComPorts.SetToolTipText(Label(u"GENTooltipCOM"));
}

void UCGeneral::Command1_Click()
{
    if (!m_Gui) return;
    Timer1.SetEnabled(false);
    // Comes before the refill: a change of language sets m_RefreshRequested, which the refill then
    // uses at once.
    CheckLanguage();
    RefreshInterfaceList();
    Timer1.SetEnabled(true);
}

} // namespace orvandi
