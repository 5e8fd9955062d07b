/*
 * Drives the About page from one timer tick. RefreshContents stores the binding object and enables
 * the timer, and UserControl_Show sets a short first interval. A tick with a binding asks for the
 * connection state, raises events for the main control, redraws the vendor block when the product
 * code changes and reloads the captions when the language changes. The remembered language, state
 * and product decide what a tick has to redo. Command1_Click works apart from the timer and picks
 * the manual from the product table that also fills the vendor block.
 */
#include "IOLinkAbout/IOLinkAbout.h"
#include "LibraryDirectory/LibraryDirectory.h"
#include "RuntimeErrors/RuntimeErrors.h"
#include "Tools/Tools.h"
#include "messagebox.h"
#include "paths.h"
#include "shellapi.h"
#include "tessivo_products.h"
#include "wtext.h"

namespace orvandi {
namespace {

using plat::ui::Font;

const std::u16string kProductName = plat::AnsiToUtf16(tessivo::products::kLineDisplayName);

// A text of the product line; "" for none.
std::u16string LineText(const char* text) { return text == nullptr ? std::u16string() : plat::AnsiToUtf16(text); }

const tessivo::products::MasterProduct* ProductOf(const std::u16string& code)
{
    return tessivo::products::FindProduct(plat::Utf16ToAnsi(code));
}

Font Arial(double size, bool bold = false) { return Font{u"Arial", size, bold}; }

} // namespace

// Members are built in their declaration order, so each frame must stay declared before the labels
// that name it as their container. Command1 belongs to the page itself although its place, 840 to
// 1215 from the top, lies inside Frame1's 480 to 2055.
IOLinkAbout::IOLinkAbout(plat::ui::Control* container, std::u16string_view name)
    : PageControl(container, name), Label1(this, u"Label1"), Frame1(this, u"Frame1"), Label3(&Frame1, u"Label3"),
      Label6(&Frame1, u"Label6"), Label4(&Frame1, u"Label4"), Label7(&Frame1, u"Label7"), Label5(&Frame1, u"Label5"),
      Label8(&Frame1, u"Label8"), Frame2(this, u"Frame2"), LabelVendor(&Frame2, u"LabelVendor"),
      LabelService(&Frame2, u"LabelService"), LabelUrl(&Frame2, u"LabelUrl"), Command1(this, u"Command1"),
      Timer1(this, u"Timer1")
{
    Move(0, 0, 7530, 4695);
    Tools::PlaceControl(Label1, 30, 120, 7440, 255, u"About", Arial(9.75, true));
    Tools::PlaceControl(Frame1, 120, 480, 7335, 1575, u"DTM Identification", Arial(8.25, true));
    Tools::PlaceControl(Label3, 840, 360, 1095, 255, u"DTM Version", Arial(8.25));
    Tools::PlaceControl(Label6, 2040, 360, 2500, 255, u"", Arial(8.25));
    Tools::PlaceControl(Label4, 840, 720, 1095, 255, u"Date", Arial(8.25));
    Tools::PlaceControl(Label7, 2040, 720, 2500, 255, u"", Arial(8.25));
    Tools::PlaceControl(Label5, 600, 1080, 1335, 255, u"Device", Arial(8.25));
    // The three titles end where their values begin, as the designed places have them.
    for (plat::ui::Label* title : {&Label3, &Label4, &Label5}) title->SetAlignment(plat::ui::vbRightJustify);
    Tools::PlaceControl(Label8, 2040, 1080, 2500, 255, kProductName, Arial(8.25));
    Tools::PlaceControl(Frame2, 120, 2160, 7335, 2415, u"Vendor Information", Arial(8.25, true));
    Tools::PlaceControl(LabelVendor, 240, 600, 6255, 495, u"", Arial(9.75));
    Tools::PlaceControl(LabelService, 240, 1320, 6255, 375, u"", Arial(9.75));
    Tools::PlaceControl(LabelUrl, 240, 1680, 6255, 495, u"", Arial(9.75));
    Tools::PlaceControl(Command1, 5160, 840, 1695, 375, u"Open Data Sheet..", Arial(8.25));
    Timer1.SetEnabled(false);
    Timer1.SetInterval(0);
    Timer1.Tick.Connect([this] { Timer1_Timer(); });
    Command1.Click.Connect([this] { Command1_Click(); });
}

// A null pointer drops the binding but leaves the timer as it is; the tick then returns at its own
// check.
void IOLinkAbout::RefreshContents(std::shared_ptr<ClsGUI> c)
{
    m_Gui = std::move(c);
    if (m_Gui) Timer1.SetEnabled(true);
}

void IOLinkAbout::UserControl_Initialize()
{
    m_Gui.reset();
    m_Language = 0;
    m_LastState = UNKNOWN;
    // A word that differs from an empty product code, so the first tick finds a change and fills
    // the vendor block even with no master connected.
    m_LastProduct = u"keines";
}

void IOLinkAbout::UserControl_Show()
{
    // Makes the next tick raise Communicate and, for a language other than 0, load the captions
    // again.
    m_Language = 0;
    Timer1.SetInterval(1);
}

void IOLinkAbout::UserControl_Terminate()
{
    Timer1.SetEnabled(false);
    m_Gui.reset();
}

void IOLinkAbout::Timer1_Timer()
{
    // Language 0 means that no captions were loaded since the page was shown. The binding is
    // tested only after the event, because a handler may set it or take it away.
    if (m_Language == 0) Communicate.Raise(false);
    if (!m_Gui || !Timer1.Enabled()) return;
    Timer1.SetInterval(300);
    // Off while the tick works, so that a handler that runs a message loop cannot start a second
    // tick inside this one.
    Timer1.SetEnabled(false);
    // The binding object stays alive for the tick even when a handler of an event hands it back.
    const std::shared_ptr<ClsGUI> gui = m_Gui;
    gui->CheckOnlineState();
    const eState state = gui->IsOnline;
    // OFFLINE is reported on every tick and not just on the change to it, which keeps the search
    // for a master going; another state is reported once.
    if (state != m_LastState || state == OFFLINE) {
        m_LastState = state;
        CheckProduct.Raise(state == OFFLINE, state, false);
    }
    if (gui->ProductConnected != m_LastProduct) {
        ShowVendorBlock();
        m_LastProduct = gui->ProductConnected;
    } else if (gui->ProductConnected.empty()) {
        const std::u16string id = Tools::FindFirstInterface(*gui);
        if (!id.empty()) Tools::AdoptFoundMaster(*gui, id);
    }
    CheckLanguage();
    Timer1.SetEnabled(true);
}

void IOLinkAbout::CheckLanguage()
{
    const std::int16_t lang = m_Gui->GetLanguage();
    if (lang == m_Language) return;
    m_Language = lang;
    SetLanguage();
    LanguageChanged.Raise();
}

std::u16string IOLinkAbout::Text(std::u16string_view key) const { return Tools::CaptionText(m_Gui->GetUILabel(key, -1)); }

void IOLinkAbout::SetLanguage()
{
    Label1.SetCaption(Text(u"ABOUTLabel1"));
    Frame1.SetCaption(Text(u"ABOUTFrame1"));
    Label3.SetCaption(Text(u"ABOUTLabel3"));
    Label4.SetCaption(Text(u"ABOUTLabel4"));
    Label5.SetCaption(Text(u"ABOUTLabel5"));
    Frame2.SetCaption(Text(u"ABOUTFrame2"));
    Label7.SetCaption(Text(u"Date"));
    Label6.SetCaption(Text(u"Version"));
    Command1.SetCaption(m_Gui->GetUILabel(u"ABOUTSheet", -1));
    ShowVendorBlock();
}

void IOLinkAbout::ShowVendorBlock()
{
    const std::u16string& code = m_Gui->ProductConnected;
    if (code.empty()) {
        LabelVendor.SetCaption(Text(u"ABOUTPlease"));
        LabelService.SetCaption(u"");
        LabelUrl.SetCaption(u"");
        return;
    }
    const auto* product = ProductOf(code);
    if (product == nullptr) return;
    LabelVendor.SetCaption(
        Tools::CaptionText(LineText(product->vendorCompany) + u"\r\n" + m_Gui->GetUILabel(u"ABOUTRights", -1)));
    LabelService.SetCaption(Tools::CaptionText(LineText(product->vendorService)));
    LabelUrl.SetCaption(Tools::CaptionText(LineText(product->vendorWeb)));
}

void IOLinkAbout::Command1_Click()
{
    const std::shared_ptr<ClsGUI> gui = m_Gui;
    if (!gui) throw RuntimeErrors::Error(RuntimeErrors::kObjectNotSet, u"IOLinkAbout.Command1_Click");
    std::u16string file;
    const std::u16string defaultManual = LineText(tessivo::products::kDefaultManual);
    if (gui->ProductConnected.empty()) {
        file = defaultManual;
    } else if (const auto* product = ProductOf(gui->ProductConnected)) {
        // The first match wins: a text key, whose translation is the file name, then the German
        // and English pair, then a single manual, then the default. Language % 256 is 7 for German
        // in any region: 1031 and 3079 both give 7, while 1033 gives 9 and takes the English file.
        if (product->manualKey != nullptr)
            file = gui->GetUILabel(LineText(product->manualKey), -1);
        else if (product->manualGerman != nullptr && product->manualEnglish != nullptr)
            file = LineText(gui->Language % 256 == 7 ? product->manualGerman : product->manualEnglish);
        else if (product->manual != nullptr)
            file = LineText(product->manual);
        else
            file = defaultManual;
    }
    const std::u16string directory = plat::JoinPath(plat::Utf8ToUtf16(LibraryDirectory()), u"Manual");
    // A product code that the table does not hold leaves `file` empty; the path then stays empty
    // too instead of naming the folder itself, so nothing is opened.
    const std::u16string path = file.empty() ? std::u16string() : plat::JoinPath(directory, file);
    gui->LogEvent(u"PDF Filename = " + path);
    if (path.empty()) return;
    const auto result = reinterpret_cast<std::intptr_t>(
        ShellExecuteW(hWnd(), u"open", path.c_str(), nullptr, directory.c_str(), SW_SHOWNORMAL));
    // ShellExecuteW returns a number in the form of a handle: above 32 is success, and 32 or less
    // is a failure such as a missing file (2).
    if (result <= 32)
        plat::ui::MsgBox(gui->GetUILabel(u"ABOUTNoPDF", -1), MB_ICONINFORMATION | MB_OK, kProductName, hWnd());
}

} // namespace orvandi
