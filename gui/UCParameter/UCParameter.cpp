/*
 * Reads and writes device parameters by index and subindex and shows the outcome in LabelError.
 * The buttons do not reach the device themselves: they raise ChangeTimer with a reason, and
 * Request turns a reason into work that carries the box contents of that moment. When run, the
 * work goes through Read or Write, where the input is checked, CallDtm guards the device call and
 * ShowOutcome reports. BeginRound and EndRound enclose several requests so that their outcomes are
 * shown together. m_ReadData and m_WriteData hold the bytes behind the value boxes, so that a
 * change of display format can redraw them.
 */
#include "UCParameter/UCParameter.h"
#include <algorithm>
#include <utility>
#include "ClsDevice/ClsDevice.h"
#include "RuntimeErrors/RuntimeErrors.h"
#include "Tools/Tools.h"
#include "uierror.h"

namespace orvandi {
namespace {

// Turns an empty list into no value, so that ShowValues leaves the write box alone when nothing
// could be read from it.
std::optional<std::vector<BYTE>> BytesOrEmpty(std::vector<BYTE> bytes)
{
    if (bytes.empty()) return std::nullopt;
    return bytes;
}


} // namespace

UCParameter::UCParameter(plat::ui::Control* container, std::u16string_view name)
    : UserControl(container, name), Frame1(this, u"Frame1"), Label4(&Frame1, u"Label4"), Label3(&Frame1, u"Label3"),
      Label8(&Frame1, u"Label8"), Option1(&Frame1, u"Option1"), Command1(&Frame1, u"Command1"),
      TextRdIndex(&Frame1, u"TextRdIndex"), TextRdSubIndex(&Frame1, u"TextRdSubIndex"), TextRd(&Frame1, u"TextRd"),
      Command2(&Frame1, u"Command2"), TextWrIndex(&Frame1, u"TextWrIndex"), TextWrSubIndex(&Frame1, u"TextWrSubIndex"),
      TextWr(&Frame1, u"TextWr"), Label2(&Frame1, u"Label2"), LabelError(&Frame1, u"LabelError")
{
    // The value boxes and the result take what the page gains in width.
    Move(0, 0, PageLayout::kPageWidth, 1860);
    Tools::PlaceControl(Frame1, 120, 0, 8025, 1800, u"Parameter data");
    constexpr int kIndex = 1320, kSubIndex = 2160, kValue = 3000, kValueWidth = 7905 - kValue;
    Tools::PlaceControl(Label4, kIndex, 240, 735, 255, u"Index");
    Tools::PlaceControl(Label3, kSubIndex, 240, 840, 255, u"Subindex");
    Tools::PlaceControl(Label8, kValue, 240, 900, 255, u"Display");
    // Left to right: binary, hex, decimal, characters; the index is the display format.
    const struct {
        int index;
        const char16_t* caption;
    } options[] = {{2, u"binary"}, {1, u"hex"}, {0, u"decimal"}, {3, u"asc"}};
    for (int k = 0; k < 4; ++k) {
        // The buttons stand 975 apart at 3960, 4935, 5910 and 6885; each is loaded under its
        // format number, so Option1(i) is format i and not position i.
        Tools::PlaceControl(Option1.Load(options[k].index), 3960 + 975 * k, 225, 975, 285, options[k].caption);
        Option1(options[k].index).Click.Connect([this](int index) { Option1_Click(index); });
    }
    Option1(3).SetValue(true);
    Tools::PlaceControl(Command1, 120, 540, 1080, 375, u"Read");
    Tools::PlaceControl(TextRdIndex, kIndex, 570, 735, 315);
    Tools::PlaceControl(TextRdSubIndex, kSubIndex, 570, 735, 315);
    Tools::PlaceControl(TextRd, kValue, 570, kValueWidth, 315);
    Tools::PlaceControl(Command2, 120, 960, 1080, 375, u"Write");
    Tools::PlaceControl(TextWrIndex, kIndex, 990, 735, 315);
    Tools::PlaceControl(TextWrSubIndex, kSubIndex, 990, 735, 315);
    Tools::PlaceControl(TextWr, kValue, 990, kValueWidth, 315);
    // Two lines for the result: the words for work not carried out name the master's COM name,
    // master name and serial number.
    Tools::PlaceControl(Label2, 120, 1365, 1080, 255, u"Error");
    Tools::PlaceControl(LabelError, kIndex, 1365, 7905 - kIndex, 390);
    m_Layout.Add(Frame1, PageLayout::kGrow);
    for (plat::ui::Control* grows : {static_cast<plat::ui::Control*>(&TextRd), static_cast<plat::ui::Control*>(&TextWr),
                                     static_cast<plat::ui::Control*>(&LabelError)})
        m_Layout.Add(*grows, PageLayout::kGrow);
    for (plat::ui::TextBox* box : {&TextRdIndex, &TextRdSubIndex, &TextWrIndex, &TextWrSubIndex}) box->SetText(u"0");
    TextRd.SetLocked(true);
    Command1.Click.Connect([this] { Command1_Click(); });
    Command2.Click.Connect([this] { Command2_Click(); });
}

void UCParameter::UserControl_Initialize()
{
    m_Gui.reset();
    // -1 means nothing has been read; ShowValues redraws the read box only at 0.
    m_ReadError = -1;
    m_ReadData.reset();
    m_WriteData.reset();
}

// m_Format is the format the text in the write box was entered in; Option1_Click needs it once the
// buttons have already changed.
void UCParameter::UserControl_Show() { m_Format = DisplayFormat(); }

void UCParameter::UserControl_Terminate() { m_Gui.reset(); }

void UCParameter::RefreshContents(std::shared_ptr<ClsGUI> c) { m_Gui = std::move(c); }

// Read, Write and SetLanguage keep the returned pointer for the length of their work, so the
// binding object outlives a release of m_Gui meanwhile.
std::shared_ptr<ClsGUI> UCParameter::BoundGui() const
{
    if (!m_Gui || !m_Gui->m_Device) throw RuntimeErrors::Error(RuntimeErrors::kObjectNotSet, u"UCParameter");
    return m_Gui;
}

void UCParameter::Enable(bool bconnected)
{
    for (plat::ui::TextBox* box : {&TextWr, &TextRdIndex, &TextRdSubIndex, &TextWrIndex, &TextWrSubIndex})
        box->SetLocked(!bconnected);
    TextRd.SetLocked(true);
    Command1.SetEnabled(bconnected);
    Command2.SetEnabled(bconnected);
    Option1.ForEach([bconnected](plat::ui::OptionButton& option) { option.SetEnabled(bconnected); });
    // What became of the last request stays when the device goes: the user may not have read it yet.
}

// Data and error go together with the text, or the next change of format would bring the old value
// back.
void UCParameter::ForgetReadValue()
{
    m_ReadData.reset();
    m_ReadError = -1;
    TextRd.SetText(u"");
}

void UCParameter::SetResultText(const std::u16string& text) { LabelError.SetCaption(text); }

void UCParameter::Asked(std::int16_t reason)
{
    // The outcome of an earlier request never stands beside one that has not ended.
    SetResultText(u"");
    ChangeTimer.Raise(true, reason);
}

void UCParameter::Waiting()
{
    if (!m_Gui) return;
    const std::u16string waiting = Tools::CaptionText(KeyText(u"PAGEWaiting"));
    SetResultText(m_NotDone.empty() ? waiting : m_NotDone + u"; " + waiting);
}

std::int16_t UCParameter::DisplayFormat() const
{
    for (std::int16_t i = 0; i < 4; ++i)
        if (Option1(i).Value()) return i;
    return 0;
}

void UCParameter::Command1_Click() { Asked(kReasonRead); }

void UCParameter::Command2_Click() { Asked(kReasonWrite); }

void UCParameter::Option1_Click(int /*Index*/)
{
    const std::u16string text = TextWr.Text();
    const std::int16_t format = DisplayFormat();
    std::vector<BYTE> bytes;
    // Text that reads in the newly chosen format is taken in it as typed. Characters are left out,
    // so a switch to them converts the values read in the old format.
    if (format != Tools::FormatCharacters && Tools::ParseBytes(text, format, -1, bytes, kMaxWriteBytes, false)) {
        m_WriteData = BytesOrEmpty(std::move(bytes));
    } else {
        // The longest leading part that the previous format reads.
        m_WriteData.reset();
        // One character is dropped from the end at a time: from 12x in decimal, 12 is kept. If no
        // part reads, m_WriteData stays empty and the box keeps its text.
        for (std::u16string part = text; !part.empty(); part.pop_back()) {
            if (Tools::ParseBytes(part, m_Format, -1, bytes, kMaxWriteBytes, false)) {
                m_WriteData = BytesOrEmpty(std::move(bytes));
                break;
            }
        }
    }
    // Changed only now, because the loop above still needs the old format.
    m_Format = DisplayFormat();
    ChangeTimer.Raise(true, kReasonShow);
}

// Box contents are copied into the work when it is made, so typing before it runs does not alter
// what is read or written. The work also holds a plain pointer to the page, which must therefore
// outlive it.
PageRequest UCParameter::Request(std::int16_t reason)
{
    switch (reason) {
    case kReasonShow:
        return {[this] {
            ShowValues();
            return true;
        }};
    case kReasonRead:
        return {[this, index = TextRdIndex.Text(), sub = TextRdSubIndex.Text()] {
            Read(index, sub);
            return true;
        }};
    case kReasonWrite:
        return {[this, index = TextWrIndex.Text(), sub = TextWrSubIndex.Text(), text = TextWr.Text(),
                 format = DisplayFormat()] {
            Write(index, sub, text, format);
            return true;
        }};
    default: return {};
    }
}

void UCParameter::ShowValues()
{
    if (m_ReadData && m_ReadError == 0) TextRd.SetText(Tools::BytesToText(*m_ReadData, DisplayFormat(), -1, u"0x", false));
    if (m_WriteData) TextWr.SetText(Tools::BytesToText(*m_WriteData, DisplayFormat(), -1, u"0x", false));
}

bool UCParameter::Address(const std::u16string& indexText, const std::u16string& subIndexText, std::int16_t& i,
                          std::int16_t& s) const
{
    std::int32_t sub = 0;
    std::int32_t idx = 0;
    if (!Tools::ParseBoundedNumber(subIndexText, kMaxSubIndex, sub) || !Tools::ParseBoundedNumber(indexText, kMaxIndex, idx))
        return false;
    // The cast keeps the low 16 bits: 40000, if kMaxIndex admits it, becomes -25536, the same bit
    // pattern. On failure the output arguments are not touched.
    i = static_cast<std::int16_t>(idx);
    s = static_cast<std::int16_t>(sub);
    return true;
}

void UCParameter::NotCarriedOut(const std::u16string& why)
{
    // Kept beside what the requests still waiting show next, until they have shown their outcome.
    m_NotDone = Tools::CaptionText(why);
    SetResultText(m_NotDone);
}

void UCParameter::Settled() { m_NotDone.clear(); }

void UCParameter::Read(const std::u16string& indexText, const std::u16string& subIndexText)
{
    const std::shared_ptr<ClsGUI> gui = BoundGui();
    std::int16_t index = 0;
    std::int16_t sub = 0;
    if (!Address(indexText, subIndexText, index, sub)) {
        // Bad input ends here before the device is asked, and the earlier value remains available
        // to ShowValues.
        ShowOutcome(Command1, KeyText(u"PARAErrFormat"), true);
        return;
    }
    // Set before the call, so that an exception leaves it at -1 and ShowValues does not take older
    // bytes for a fresh value.
    m_ReadError = -1;
    if (!CallDtm(Command1, [&] { m_ReadError = gui->m_Device->ReadParameter(index, sub, m_ReadData); })) return;
    if (m_ReadError != 0) {
        ShowResult(Command1, m_ReadError);
        return;
    }
    TextRd.SetText(m_ReadData ? Tools::BytesToText(*m_ReadData, DisplayFormat(), -1, u"0x", false) : u"");
    ShowResult(Command1, 0);
}

void UCParameter::Write(const std::u16string& indexText, const std::u16string& subIndexText, const std::u16string& text,
                        std::int16_t format)
{
    const std::shared_ptr<ClsGUI> gui = BoundGui();
    std::int16_t index = 0;
    std::int16_t sub = 0;
    if (!Address(indexText, subIndexText, index, sub)) {
        ShowOutcome(Command2, KeyText(u"PARAErrFormat"), true);
        return;
    }
    std::vector<BYTE> bytes;
    if (!Tools::ParseBytes(text, format, -1, bytes, kMaxWriteBytes, false)) {
        ShowOutcome(Command2, KeyText(u"PARAErrData"), true);
        return;
    }
    ByteList data;
    // Without bytes the list stays unset instead of set and empty.
    if (!bytes.empty()) data.emplace(bytes.begin(), bytes.end());
    std::int32_t r = 0;
    if (CallDtm(Command2, [&] { r = gui->m_Device->WriteParameter(index, sub, data); })) ShowResult(Command2, r);
}

// Returns false when the call threw a UiError, whose description has then been shown; the caller
// must not report a result as well. Other exceptions pass through.
bool UCParameter::CallDtm(const plat::ui::CommandButton& request, const std::function<void()>& call)
{
    try {
        call();
        return true;
    } catch (const plat::ui::UiError& e) {
        // The result field must not keep the last request's "ok" over one that did not happen.
        ShowOutcome(request, Tools::CaptionText(BoundGui()->GetUILabel(u"PAGECallFailed", -1) + u" " + e.Description()),
                    true);
        return false;
    }
}

void UCParameter::ShowResult(const plat::ui::CommandButton& request, std::int32_t r)
{
    if (r == 0) {
        ShowOutcome(request, u"ok", false);
        return;
    }
    // A result of 32785 reads as 0x8011, a colon and its text.
    ShowOutcome(request, Tools::CaptionText(Tools::ToHex(r, 4, u"0x", true) + u": " + IOLinkComm::GetText(6, r)), true);
}

// The words of NotCarriedOut move into the round as a failed outcome without a name: followed by a
// successful read, they show first, then the button's name and ok.
void UCParameter::BeginRound()
{
    m_InRound = true;
    m_Round.clear();
    // Work dropped just before stays said beside what the round does.
    if (!m_NotDone.empty()) m_Round.push_back({u"", std::exchange(m_NotDone, {}), true});
}

void UCParameter::EndRound()
{
    m_InRound = false;
    m_Round.clear();
}

void UCParameter::ShowOutcome(const plat::ui::CommandButton& request, const std::u16string& text, bool failed)
{
    if (!m_InRound) {
        SetResultText(text);
        return;
    }
    std::u16string name = request.Caption();
    // Button captions may carry the & of an access key, which has no place in the result line.
    std::erase(name, u'&');
    m_Round.push_back({std::move(name), text, failed});
    // One outcome, or all of them ok, reads as the field's own text; a failure among several is
    // not covered by what came after it: each outcome of the round shows, named by its button.
    if (m_Round.size() == 1 || std::none_of(m_Round.begin(), m_Round.end(), [](const Outcome& o) { return o.failed; })) {
        SetResultText(text);
        return;
    }
    // Rebuilt from the whole round, because an outcome first shown alone now needs its name: a
    // good read and a failed write give the read button's name with ok, a semicolon, then the
    // write button's name with the error.
    std::u16string all;
    for (const Outcome& o : m_Round) {
        if (!all.empty()) all += u"; ";
        if (!o.request.empty()) all += o.request + u": ";
        all += o.text;
    }
    SetResultText(all);
}

std::u16string UCParameter::KeyText(std::u16string_view key) const
{
    return Tools::CaptionText(BoundGui()->GetUILabel(key, -1));
}

void UCParameter::SetLanguage()
{
    const std::shared_ptr<ClsGUI> gui = BoundGui();
    Frame1.SetCaption(KeyText(u"PARAFrame1"));
    Label4.SetCaption(KeyText(u"PARAHead1"));
    Label3.SetCaption(KeyText(u"PARAHead2"));
    Label8.SetCaption(KeyText(u"PARAHead3"));
    // PARAOpt1 to PARAOpt4 number the buttons from left to right, while Option1 goes by format,
    // hence 2, 1, 0, 3.
    Option1(2).SetCaption(KeyText(u"PARAOpt1"));
    Option1(1).SetCaption(KeyText(u"PARAOpt2"));
    Option1(0).SetCaption(KeyText(u"PARAOpt3"));
    Option1(3).SetCaption(KeyText(u"PARAOpt4"));
    // The buttons take the label as it comes, without CaptionText; ShowOutcome strips the & when
    // it uses the caption.
    Command1.SetCaption(gui->GetUILabel(u"PARABtRead", -1));
    Command2.SetCaption(gui->GetUILabel(u"PARABtWrite", -1));
    Label2.SetCaption(KeyText(u"PARAError"));
}

} // namespace orvandi
