/*
 * Lays out the main control (logos, tree, page area, status bar) and shows one page at a time,
 * chosen from the tree. Init binds the DTM, builds the tree for the requested function, registers
 * the control and then connects; PrepareToRelease ends the pages' work and takes the rest back,
 * and works only while the DTM is still bound. Pages send events back, which end in SetLanguage,
 * FindFirst and Communicate. FindFirst redraws only what differs from the remembered product,
 * state and silence mark, so other methods reset the remembered state to force a redraw. The
 * binding object is created on first use and shared with the pages and helpers.
 */
#include "DTMGUI/DTMGUI.h"
#include <algorithm>
#include "IOLinkData/IOLinkData.h"
#include "UCDeviceInfo/UCDeviceInfo.h"
#include "UCGeneral/UCGeneral.h"
#include "IOLinkParam/IOLinkParam.h"
#include "IOLinkParameterStorage/IOLinkParameterStorage.h"
#include "IOLinkSIOConfiguration/IOLinkSIOConfiguration.h"
#include "IOLinkAbout/IOLinkAbout.h"
#include "IOLinkComm/IOLinkComm.h"
#include "RuntimeErrors/RuntimeErrors.h"
#include "Tools/Tools.h"
#include "messagebox.h"
#include "privateinterfaces.h"
#include "tessivo_products.h"
#include "uitext.h"
#include "wtext.h"

namespace orvandi {
namespace {

using plat::ui::Font;
using plat::ui::TreeNode;
using plat::ui::UiError;

// The gap between the frames, the close button and the control's edges. Heights subtract it twice:
// once above the button and once below it.
constexpr int kMargin = 75;
constexpr COLORREF kHighlightBack = RGB(49, 106, 197);
constexpr COLORREF kHighlightText = RGB(255, 255, 255);

// `text` is the caption a node gets when the tree is built; SetLanguage later replaces it with the
// translation found under `textKey`.
struct NodeEntry {
    std::u16string_view key;
    std::u16string_view text;
    std::u16string_view textKey;
};
// The position in this table is also the position in kPageNames and kPageClasses, and BuildTree
// picks entries 0 and 6 by number. Moving an entry means moving it in all of them.
constexpr std::array<NodeEntry, 7> kNodes{{
    {u"K1", u"General", u"FRMGeneral"},
    {u"K2", u"Device Info", u"FRMDeviceInfo"},
    {u"K3", u"IO-Link Data", u"FRMIoLinkData"},
    {u"K4", u"IO-Link Parameter", u"FRMIoLinkParameter"},
    {u"K5", u"IO-Link Parameter Exchange", u"FRMIoLinkParameterExchange"},
    {u"K6", u"IO-Link SIO Configuration", u"FRMIoLinkSIOConfig"},
    {u"K7", u"About", u"FRMAbout"},
}};

// Gives every page class a creator of one and the same function type, so that the creators fit in
// a table.
template <class Page>
plat::ui::UserControlPtr<PageControl> Create(plat::ui::Control* container, std::u16string_view name)
{
    return plat::ui::CreateUserControl<Page>(container, name);
}

// The seven pages by their control names, in the order of the tree's keys.
constexpr std::array<plat::ui::UserControlPtr<PageControl> (*)(plat::ui::Control*, std::u16string_view), 7>
    kPageClasses{&Create<UCGeneral>, &Create<UCDeviceInfo>, &Create<IOLinkData>, &Create<IOLinkParam>,
                 &Create<IOLinkParameterStorage>, &Create<IOLinkSIOConfiguration>, &Create<IOLinkAbout>};

// Null is accepted because callers pass the tree's selection or the remembered node as it is, and
// either can be missing.
void Paint(TreeNode* node)
{
    if (node == nullptr) return;
    node->SetBackColor(kHighlightBack);
    node->SetForeColor(kHighlightText);
}

// A trimmed text as the runtime converts it to a 16-bit integer; an error for anything else.
std::int16_t ToInteger(std::u16string text)
{
    // The range is checked before narrowing: 40000 raises the overflow error, where a plain cast
    // would turn it into -25536.
    const std::int32_t value = Tools::GetNumber(text, false, false, std::u16string_view(u"\0", 1));
    if (value < -32768 || value > 32767) throw UiError::Runtime(UiError::kOverflow, u"DTMGUI.Init");
    return static_cast<std::int16_t>(value);
}


} // namespace

// Matches the name without regard to case, but creates the page under the spelling of kPageNames,
// so later lookups use one fixed name.
plat::ui::UserControlPtr<PageControl> DTMGUI::StandardPage(std::u16string_view name, plat::ui::Control* container)
{
    for (std::size_t i = 0; i < kPageNames.size(); ++i)
        if (plat::EqualsIgnoreCaseW(name, kPageNames[i])) return kPageClasses[i](container, kPageNames[i]);
    throw UiError::Runtime(UiError::kInvalidCall, u"DTMGUI.StandardPage");
}

// Sets the design positions and creates all pages at once, hidden inside FrmWork, through the
// given factory. Pages are never created later: ShowPage only switches between those made here.
DTMGUI::DTMGUI(const PageFactory& pages)
    : Frame2(this, u"Frame2"), ImageLogo(&Frame2, u"ImageLogo"), Logohintergrund(&Frame2, u"Logohintergrund"),
      Image1(&Frame2, u"Image1"), Frame1(this, u"Frame1"), Label1(&Frame1, u"Label1"),
      LabelDescription(&Frame1, u"LabelDescription"), LabelInterface(&Frame1, u"LabelInterface"),
      ImageLogos(this, u"ImageLogos"), frmMenu(this, u"frmMenu"), TreeMenu(&frmMenu, u"TreeMenu"),
      FrmWork(this, u"FrmWork"), cmdClose(this, u"cmdClose"), StatusBar1(this, u"StatusBar1", 3),
      ImageList1(this, u"ImageList1")
{
    Frame2.Move(120, 0, 2175, 1360);
    Logohintergrund.Move(60, 180, 2055, 1095);
    Logohintergrund.SetPicture(u"logo_background");
    Image1.Move(60, 180, 2055, 1095);
    // All left logos lie on the same spot and at most one is meant to show. Number 0 stands for no
    // recognised product, so it is the one visible at the start.
    for (int i = 0; i <= 7; ++i) {
        plat::ui::Image& logo = ImageLogo.Load(i);
        logo.Move(120, 240, 1935, 975);
        logo.SetPicture(u"logo_left_" + plat::Utf8ToUtf16(std::to_string(i)));
        logo.SetVisible(i == 0);
    }
    Frame1.Move(2400, 0, 5000, 1360);
    Label1.Move(120, 240, 4320, 375);
    Label1.SetFont(Font{u"Arial", 14.25, true});
    Label1.SetCaption(plat::AnsiToUtf16(tessivo::products::kLineDisplayName));
    LabelDescription.Move(120, 740, 4320, 255);
    LabelDescription.SetFont(Font{u"Arial", 9.75, true});
    LabelDescription.SetCaption(u"IO-Link-to-USB Interface");
    LabelInterface.Move(120, 980, 4800, 255);
    LabelInterface.SetFont(Font{u"Arial", 9.75, true});
    LabelInterface.SetCaption(u"Interface: no USB Device connected");
    // Numbering starts at 1 here: without a recognised product the right side stays empty, so
    // there is no picture 0.
    for (int i = 1; i <= 7; ++i) {
        plat::ui::Image& logo = ImageLogos.Load(i);
        logo.Move(7440, 60, 3360, 1260);
        logo.SetPicture(u"logo_right_" + plat::Utf8ToUtf16(std::to_string(i)));
        logo.SetVisible(false);
    }
    frmMenu.Move(120, 1440, 2175, 6855);
    // The tree takes the frame's width but for a margin on either side, so that the longest node
    // text fits without a sideways scroll bar.
    TreeMenu.Move(45, 135, 2175 - 2 * 45, 6675);
    FrmWork.Move(2400, 1440, 8415, 6840);
    cmdClose.Move(9600, 8280, 1215, 375);
    cmdClose.SetFont(Font{u"Arial", 8.25});
    cmdClose.SetCaption(u"Close");
    // The connection state's panel holds the longest state text in either language beside its
    // picture; the activity panel only its picture; the device caption takes the rest.
    StatusBar1.Panel(1).width = 2160;
    StatusBar1.Panel(2).width = 450;
    ImageList1.SetImageSize(16, 16);
    // The status panels refer to these pictures by their position, counted from 1:
    // SetConnectionState uses 1 to 3, Communicate 4 and 5. A changed order would show wrong
    // pictures.
    for (const auto* picture : {u"status_off", u"status_connecting", u"status_connected", u"activity_1", u"activity_2"})
        ImageList1.Add(picture);
    for (std::size_t i = 0; i < m_Pages.size(); ++i) {
        m_Pages[i] = pages(kPageNames[i], &FrmWork);
        m_Pages[i]->SetVisible(false);
        PageControl& page = *m_Pages[i];
        // The handlers hold a plain pointer to this control, so a page must not raise these events
        // after the control is gone.
        page.LanguageChanged.Connect([this] { SetLanguage(); });
        page.CheckProduct.Connect([this](bool plugCheck, eState state, bool notSupported) {
            FindFirst(plugCheck, state, notSupported);
        });
        page.Communicate.Connect([this](bool start) { Communicate(start); });
    }
    cmdClose.Click.Connect([this] { cmdClose_Click(); });
    TreeMenu.NodeClick.Connect([this](TreeNode& node) { TreeMenu_NodeClick(node); });
    TreeMenu.GotFocus.Connect([this] { TreeMenu_GotFocus(); });
    TreeMenu.LostFocus.Connect([this] { TreeMenu_LostFocus(); });
    Move(0, 0, 10890, 9000);
}

// Finds the function id by text search, not by parsing the XML. The result tells three cases
// apart: no id named, an id named without a quoted value, and a value. For FunctionId=" 2 " it is
// named with the text "2"; for FunctionId="" the text is present but empty.
DTMGUI::FunctionIdText DTMGUI::FindFunctionId(std::u16string_view functionCall)
{
    FunctionIdText id;
    // The position comes from the lower-case copy but is used in the original text, which relies
    // on lower-casing keeping the length.
    const std::size_t at = plat::ToLowerW(functionCall).find(u"functionid");
    if (at == std::u16string::npos) return id;
    id.named = true;
    const std::u16string_view rest = functionCall.substr(at);
    const std::size_t open = rest.find_first_of(u"\"'");
    if (open == std::u16string_view::npos) return id;
    // The value ends at the same kind of quote that opened it, so the other kind may occur inside.
    const std::size_t close = rest.find(rest[open], open + 1);
    if (close == std::u16string_view::npos) return id;
    id.text = std::u16string(plat::ui::Trim(rest.substr(open + 1, close - open - 1)));
    return id;
}

// Creates the binding on first use. After UserControl_Terminate a further call would make a new
// one with no DTM bound.
const std::shared_ptr<ClsGUI>& DTMGUI::GUI()
{
    if (!myGUIClass) myGUIClass = ClsGUI::Create();
    return myGUIClass;
}

// Null both for an unknown name and for a control that is no page; ShowPage turns that into an
// error.
PageControl* DTMGUI::Page(std::u16string_view name) const { return dynamic_cast<PageControl*>(FindByName(name)); }

void DTMGUI::UserControl_Initialize()
{
    m_ActualPage = nullptr;
    m_FocusNode = nullptr;
    m_Blink = false;
}

void DTMGUI::UserControl_Terminate()
{
    // The callback points to this control, while pages and helpers may still hold the binding. It
    // is therefore removed before this control lets go of its own reference.
    if (myGUIClass) myGUIClass->ShowMasterSilenceInWait = nullptr;
    myGUIClass.reset();
    m_FocusNode = nullptr;
}

// Answers true only when the control was registered with the DTM and nothing failed afterwards. A
// call without the expected schema is refused before anything is changed.
bool DTMGUI::Init(std::u16string_view invokeId, std::u16string_view functionCall, IDtm* dtm)
{
    if (plat::ToLowerW(functionCall).find(u"x-schema:dtmfunctioncallschema.xml") == std::u16string::npos) return false;
    bool answer = false;
    try {
        m_LastProduct.clear();
        GUI()->SetDtm(dtm);
        myGUIClass->ShowMasterSilenceInWait = [this](bool silent) { ShowSilenceInWait(silent); };
        myGUIClass->InitializeTexts();
        IOLinkComm::SetGui(myGUIClass);

        const FunctionIdText id = FindFunctionId(functionCall);
        if (!id.named) {
            myGUIClass->myDTM = nullptr;
            return false;
        }
        if (!id.text) return false;
        myGUIClass->ActualFunctionID = static_cast<eFUNCID>(ToInteger(*id.text));

        // UNKNOWN makes the next FindFirst write any other state to the status bar, even one that
        // was shown before.
        m_LastState = UNKNOWN;
        IPrivateActiveXCommunicationPtr comm = RuntimeErrors::QueryAs<IPrivateActiveXCommunication>(dtm, u"DTMGUI");
        if (!comm) throw RuntimeErrors::Error(RuntimeErrors::kObjectNotSet, u"DTMGUI.Init");
        // Written straight into the field, since SetActualDeviceIdentifier would send the value
        // back to the DTM it has just come from.
        myGUIClass->ActualDeviceIdentifier = IOLinkComm::SendRequest(comm, u"USBDevice");
        myGUIClass->GetLanguage();

        const eFUNCID function = myGUIClass->ActualFunctionID;
        // Any other id, 4 for example, leaves an empty tree and refuses the start before the
        // control registers.
        if (function != FUNCID_CONFIGURE && function != FUNCID_EXPERT && function != FUNCID_ABOUT) {
            TreeMenu.Nodes().Clear();
            m_FocusNode = nullptr;
            return false;
        }
        BuildTree(function);
        // Kept because UnregisterActiveX and CloseRequest must later name the same invocation.
        m_InvokeId = invokeId;

        // A control that cannot be drawn neither registers nor connects.
        if (RefreshDisplay()) {
            const HRESULT hr = comm->RegisterActiveX(_bstr_t(kProgId).GetBSTR(), _bstr_t(m_InvokeId).GetBSTR());
            if (FAILED(hr)) throw RuntimeErrors::FromComCall(hr, comm, IPrivateActiveXCommunication::iid);
            // Set before the connect is tried, because PrepareToRelease sends its goodbye only for
            // a registered control.
            m_Registered = true;
            comm = nullptr;
            answer = true;
            const auto connection = RuntimeErrors::QueryAs<IPrivateActiveXCommunication>(myGUIClass->myDTM, u"DTMGUI");
            // A failed connect does not refuse the start. It is noted as owed, and
            // CheckOnlineState tries it again.
            if (!IOLinkComm::Connect(connection)) myGUIClass->ConnectNextTime = true;
        }
        Tools::SetGui(myGUIClass);
        // BuildTree has only made the first page visible; its contents are filled here, after the
        // binding has been handed to the helpers.
        if (m_ActualPage != nullptr) m_ActualPage->RefreshContents(myGUIClass);
    } catch (const UiError& e) {
        plat::ui::MsgBox(u"Register fehler: " + e.Description(), MB_OK, {}, hWnd());
        if (myGUIClass) myGUIClass->myDTM = nullptr;
        return false;
    }
    return answer;
}

// Configure gets the General and About nodes, Expert all seven, About only its own. The node is
// painted after ShowPage, which selects it and sets the tree's colours anew.
void DTMGUI::BuildTree(eFUNCID function)
{
    TreeMenu.Nodes().Clear();
    // The pointer referred to a node that clearing the tree has just removed.
    m_FocusNode = nullptr;
    const auto add = [this](std::size_t i) { TreeMenu.Nodes().Add(kNodes[i].key, kNodes[i].text); };
    switch (function) {
    case FUNCID_CONFIGURE:
        add(0);
        add(6);
        Tools::SetTreeColors(TreeMenu);
        ShowPage(u"ucGeneral1", u"K1");
        HighlightSelectedNode();
        myGUIClass->LogEvent(u"FUNCID_CONFIGURE ausgew\u00E4hlt");
        break;
    case FUNCID_EXPERT:
        for (std::size_t i = 0; i < kNodes.size(); ++i) add(i);
        Tools::SetTreeColors(TreeMenu);
        ShowPage(u"ucGeneral1", u"K1");
        // ShowPage returns before selecting a node when this page is already the shown one, so the
        // selection is made here in either case.
        TreeMenu.SetSelectedItem(&TreeMenu.Nodes().Item(u"K1"));
        HighlightSelectedNode();
        myGUIClass->LogEvent(u"FUNCID_EXPERT ausgew\u00E4hlt");
        break;
    case FUNCID_ABOUT:
        add(6);
        Tools::SetTreeColors(TreeMenu);
        ShowPage(u"iolinkabout1", u"K7");
        HighlightSelectedNode();
        myGUIClass->LogEvent(u"FUNCID_ABOUT ausgew\u00E4hlt");
        break;
    }
}

// Stops at the first failing DTM call and answers false; the steps after it are then not done, and
// the DTM stays bound.
bool DTMGUI::PrepareToRelease()
{
    try {
        const auto& gui = GUI();
        // The pages end their work while the DTM is still bound. Each is guarded by itself, so a
        // failing page does not keep the others from ending theirs.
        for (const auto& page : m_Pages)
            if (page) plat::ui::ResumeNext([&page] { page->EndWork(); });
        const auto comm = RuntimeErrors::QueryAs<IPrivateActiveXCommunication>(gui->myDTM, u"DTMGUI");
        if (!comm) throw RuntimeErrors::Error(RuntimeErrors::kObjectNotSet, u"DTMGUI.PrepareToRelease");
        // The control unregisters before it says goodbye: the DTM then knows the disconnect for
        // the goodbye of a closing control, which leaves the port to the controls still open,
        // and not for a fallback, which takes the port down whoever else looks at it. A control
        // whose start was refused never registered nor connected: a goodbye from it would be
        // such a fallback, under the controls still open.
        HRESULT hr = comm->UnregisterActiveX(_bstr_t(m_InvokeId).GetBSTR());
        if (FAILED(hr)) throw RuntimeErrors::FromComCall(hr, comm, IPrivateActiveXCommunication::iid);
        if (m_Registered) IOLinkComm::Disconnect(comm);
        m_Registered = false;
        const auto list = RuntimeErrors::QueryAs<ILinkedDTMList>(gui->myDTM, u"DTMGUI");
        hr = list->Clear();
        if (FAILED(hr)) throw RuntimeErrors::FromComCall(hr, list, ILinkedDTMList::iid);
        gui->myDTM = nullptr;
        if (m_ActualPage != nullptr) {
            m_ActualPage->RefreshContents(nullptr);
            m_ActualPage->SetVisible(false);
            // Without this, ShowPage would take the page for the shown one at the next start and
            // return without making it visible.
            m_ActualPage = nullptr;
        }
        return true;
    } catch (const UiError&) {
        return false;
    }
}

// Only asks the DTM to close the control; nothing is torn down here. Errors are dropped, and
// without a DTM interface the click does nothing.
void DTMGUI::cmdClose_Click()
{
    plat::ui::ResumeNext([this] {
        const auto comm = RuntimeErrors::QueryAs<IPrivateActiveXCommunication>(GUI()->myDTM, u"DTMGUI");
        if (comm) comm->CloseRequest(_bstr_t(m_InvokeId).GetBSTR());
    });
}

// Switches pages but does not fill the new one: callers refresh its contents and paint the
// selected node afterwards. An unknown name raises an error while the old page is still shown.
void DTMGUI::ShowPage(std::u16string_view controlName, std::u16string_view nodeKey)
{
    Tools::SetTreeColors(TreeMenu);
    PageControl* page = Page(controlName);
    if (page == nullptr) throw RuntimeErrors::Error(RuntimeErrors::kInvalidCall, u"DTMGUI.ShowPage");
    if (m_ActualPage != nullptr) {
        if (m_ActualPage == page) return;
        m_ActualPage->RefreshContents(nullptr);
        m_ActualPage->SetVisible(false);
    }
    m_ActualPage = page;
    // PlacePage works on m_ActualPage, so it follows the assignment, and it precedes SetVisible so
    // that the page does not appear at an old position.
    PlacePage();
    page->SetVisible(true);
    TreeMenu.SetSelectedItem(&TreeMenu.Nodes().Item(nodeKey));
}

void DTMGUI::PlacePage()
{
    if (m_ActualPage == nullptr) return;
    m_ActualPage->SetTop(150);
    // The 225 are the 150 above the page and 75 below it. A work frame of 8415 by 6840 gives a
    // page of 8265 by 6615.
    m_ActualPage->SetHeight(FrmWork.Height() - 225);
    m_ActualPage->SetLeft(75);
    m_ActualPage->SetWidth(FrmWork.Width() - 150);
}

void DTMGUI::HighlightSelectedNode() { Paint(TreeMenu.SelectedItem()); }

bool DTMGUI::RefreshDisplay()
{
    try {
        Refresh();
        return true;
    } catch (const UiError& e) {
        plat::ui::MsgBox(e.Description(), MB_OK, {}, hWnd());
        return false;
    }
}

void DTMGUI::TreeMenu_NodeClick(TreeNode& node)
{
    for (std::size_t i = 0; i < kNodes.size(); ++i)
        if (node.Key() == kNodes[i].key) ShowPage(kPageNames[i], kNodes[i].key);
    // Runs for the page already shown as well, so clicking its node again renews the contents.
    if (m_ActualPage != nullptr) m_ActualPage->RefreshContents(GUI());
    m_FocusNode = TreeMenu.SelectedItem();
    Paint(m_FocusNode);
}

void DTMGUI::TreeMenu_GotFocus()
{
    // Paints the node remembered by the last click or loss of focus, then forgets it; a further
    // focus event without either paints nothing.
    Paint(m_FocusNode);
    m_FocusNode = nullptr;
}

void DTMGUI::TreeMenu_LostFocus()
{
    m_FocusNode = TreeMenu.SelectedItem();
    Paint(m_FocusNode);
}

void DTMGUI::SetLanguage()
{
    const auto& gui = GUI();
    cmdClose.SetCaption(gui->GetUILabel(u"FRMCmdClose", -1));
    for (const NodeEntry& entry : kNodes)
        plat::ui::ResumeNext([&] {
            // The tree holds only the nodes of the current function, so entries that are not found
            // are skipped.
            if (TreeNode* node = TreeMenu.Nodes().Find(entry.key)) node->SetText(gui->GetUILabel(entry.textKey, -1));
        });
    plat::ui::ResumeNext([&] { LabelDescription.SetCaption(Tools::CaptionText(gui->GetUILabel(u"FRMDESCRIPTION", -1))); });
    plat::ui::ResumeNext([&] { StatusBar1.Panel(3).text = gui->GetUILabel(u"STATDevice", -1); });
    plat::ui::ResumeNext([&] {
        // Replays the last state against UNKNOWN, so that FindFirst sees a change and writes the
        // panel in the new language. The plug check makes it rewrite the interface caption too,
        // though the product is the same.
        const eState s = m_LastState;
        m_LastState = UNKNOWN;
        FindFirst(true, s, false);
    });
}

// Each step is guarded by itself, so one that fails does not stop the rest. The order matters:
// minimum size first, then the frames, then what is placed from the frames' new sizes.
void DTMGUI::UserControl_Resize()
{
    // The shown page's node stays marked, whether or not the tree has the focus.
    plat::ui::ResumeNext([this] {
        Tools::SetTreeColors(TreeMenu);
        HighlightSelectedNode();
    });
    plat::ui::ResumeNext([this] {
        if (Width() < 7500) SetWidth(7500);
    });
    plat::ui::ResumeNext([this] {
        if (Height() < 4500) SetHeight(4500);
    });
    // The status bar keeps to the bottom edge, as an aligned bar does by itself.
    plat::ui::ResumeNext([this] { StatusBar1.Move(0, ScaleHeight() - StatusBar1.Height(), ScaleWidth(), StatusBar1.Height()); });
    plat::ui::ResumeNext([this] {
        frmMenu.SetHeight(ScaleHeight() - frmMenu.Top() - 2 * kMargin - cmdClose.Height() - StatusBar1.Height());
    });
    // The tree ends inside its frame, a margin above the frame's bottom.
    plat::ui::ResumeNext([this] { TreeMenu.SetHeight(std::max(0, frmMenu.Height() - TreeMenu.Top() - kMargin)); });
    // With a width of 10890 this gives 10890 - 2400 - 75 = 8415, the width set in the constructor.
    plat::ui::ResumeNext([this] { FrmWork.SetWidth(ScaleWidth() - FrmWork.Left() - kMargin); });
    plat::ui::ResumeNext([this] {
        FrmWork.SetHeight(ScaleHeight() - FrmWork.Top() - 2 * kMargin - cmdClose.Height() - StatusBar1.Height());
    });
    plat::ui::ResumeNext([this] { cmdClose.SetLeft(ScaleWidth() - kMargin - cmdClose.Width()); });
    // Uses the frame's new height, so it has to follow the step that sets it.
    plat::ui::ResumeNext([this] { cmdClose.SetTop(FrmWork.Top() + FrmWork.Height() + kMargin); });
    ImageLogos.ForEach([this](plat::ui::Image& logo) {
        // Aligns the logos 15 inside the work frame's right edge: 2400 + 8415 - 15 - 3360 = 7440,
        // their design position.
        plat::ui::ResumeNext([&] { logo.SetLeft(FrmWork.Left() + FrmWork.Width() - 15 - logo.Width()); });
    });
    plat::ui::ResumeNext([this] { PlacePage(); });
}

// ---- Status bar and product detection ----

void DTMGUI::FindFirst(bool PlugCheck, eState Actualstate, bool bNotSupported)
{
    // A copy of the pointer, not the reference that GUI() returns: the binding stays alive through
    // this call even if the member is reset meanwhile.
    const auto gui = GUI();
    std::u16string product = gui->GetItem(u"GetProduct");
    if (PlugCheck || product != m_LastProduct) {
        const std::u16string code = product.substr(0, 9);
        if (PlugCheck && !code.empty() && code != u"    ") {
            gui->LogEvent(u"Plugcheck wird durchgef\u00FChrt mit " + product);
            // A product that the DTM still reports but that is not found is treated as none, which
            // starts the search below.
            if (!Tools::InterfaceExists(*gui, product)) {
                gui->LogEvent(u"Plugcheck war negativ");
                product.clear();
            }
        }
        if (product.empty()) {
            gui->LogEvent(u"FindFirst: start");
            const std::u16string id = Tools::FindFirstInterface(*gui);
            gui->LogEvent(u"FindFirst: end: " + id);
            // The product is asked for again only after a found master was adopted; otherwise it
            // stays empty and the default logo is shown.
            if (!id.empty() && Tools::AdoptFoundMaster(*gui, id)) product = gui->GetItem(u"GetProduct");
        }
        // An empty result is remembered too, so later calls without a plug check do not search
        // again while the DTM reports no product.
        m_LastProduct = product;
        ImageLogos.ForEach([](plat::ui::Image& logo) { logo.SetVisible(false); });
        ImageLogo.ForEach([](plat::ui::Image& logo) { logo.SetVisible(false); });
        const std::u16string productCode = product.substr(0, 9);
        // Only the first nine characters identify the product; whatever follows them in the DTM's
        // reply plays no part in the lookup.
        if (const auto* row = tessivo::products::FindProduct(plat::Utf16ToAnsi(productCode))) {
            ImageLogo(row->logoLeft).SetVisible(true);
            ImageLogos(row->logoRight).SetVisible(true);
            LabelInterface.SetCaption(u"Interface: " + Tools::CaptionText(plat::AnsiToUtf16(row->displayName)));
            gui->ProductConnected = productCode;
        } else {
            ImageLogo(0).SetVisible(true);
            const std::u16string_view key = bNotSupported ? u"FRMInterNoName" : u"FRMInterNotFound";
            LabelInterface.SetCaption(u"Interface: " + Tools::CaptionText(gui->GetUILabel(key, -1)));
            gui->ProductConnected.clear();
        }
    }
    // The silence mark counts as a change of its own, because OFFLINE has two texts: going silent
    // while OFFLINE must replace "disconnected".
    if (Actualstate != m_LastState || gui->MasterSilent != m_LastSilent) {
        // Must run before m_LastSilent is renewed: for a device in preoperate it reads there
        // whether the panel still shows the silent master.
        SetConnectionState(Actualstate);
        m_LastState = Actualstate;
        m_LastSilent = gui->MasterSilent;
    }
}

void DTMGUI::SetConnectionState(eState state)
{
    std::u16string_view key;
    int picture = 1;
    switch (state) {
    case UNKNOWN: break;
    case OFFLINE: key = GUI()->MasterSilent ? u"STATNoAnswer" : u"STATDisConnected"; break;
    case LOST: key = u"STATConnecting"; picture = 2; break;
    case FOUND:
    case SIO: key = u"STATConnected"; picture = 3; break;
    case RESETTED: key = u"STATStandby"; break;
    case WRONG: key = u"STATDisturbed"; break;
    default:
        // The panel keeps what it shows for a device in preoperate, but not the mark of a master
        // that does not answer: this one answers, its device on its way up (as the General page
        // says it).
        if (!m_LastSilent) return;
        key = u"STATConnecting";
        picture = 2;
        break;
    }
    // A newly shown state outdates the saved panel. Kept, it would come back when the master sends
    // again.
    m_BeforeSilenceInWait.reset();
    StatusBar1.Panel(1).text = key.empty() ? std::u16string() : GUI()->GetUILabel(key, -1);
    StatusBar1.Panel(1).picture = picture;
}

void DTMGUI::ShowSilenceInWait(bool silent)
{
    plat::ui::StatusPanel& panel = StatusBar1.Panel(1);
    if (silent) {
        // Saved only on the first report; a second one would otherwise save the "no answer" text
        // itself as the state to restore.
        if (!m_BeforeSilenceInWait) m_BeforeSilenceInWait = ShownState{panel.text, panel.picture};
        panel.text = GUI()->GetUILabel(u"STATNoAnswer", -1);
        panel.picture = 1;
        // The next tick shows its state afresh, whether or not it changed.
        m_LastState = UNKNOWN;
        return;
    }
    if (!m_BeforeSilenceInWait) return;
    panel.text = m_BeforeSilenceInWait->text;
    panel.picture = m_BeforeSilenceInWait->picture;
    m_BeforeSilenceInWait.reset();
}

void DTMGUI::Communicate(bool start)
{
    if (!start) {
        StatusBar1.Panel(2).picture = 0;
        return;
    }
    // Alternates between the two activity pictures, starting with 5 after initialisation. Stopping
    // leaves m_Blink alone, so the next start goes on with the other picture.
    StatusBar1.Panel(2).picture = m_Blink ? 4 : 5;
    m_Blink = !m_Blink;
}

} // namespace orvandi
