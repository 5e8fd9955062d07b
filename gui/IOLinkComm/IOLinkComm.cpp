/*
 * Turns typed calls into request texts and reply texts back into typed results. A command builds
 * its text from a name and key=value arguments, SendRequest passes it through GetItem, IsOk sorts
 * the reply, and the parsers then cut numbers one after another off the front of a local copy.
 * Out-values are assigned only once the reply has been read, so one that breaks off halfway
 * changes nothing for the caller. The display texts need no DTM; event texts need a binding
 * object, which SetGui remembers per thread and GetText locks for one lookup.
 */
#include "IOLinkComm/IOLinkComm.h"
#include <limits>
#include <string>
#include "ClsDevice/ClsDevice.h"
#include "ClsGUI/ClsGUI.h"
#include "RuntimeErrors/RuntimeErrors.h"
#include "Tools/Tools.h"
#include "comdef.h"
#include "uierror.h"
#include "uitext.h"
#include "wtext.h"

namespace orvandi::IOLinkComm {
namespace {

using plat::ui::UiError;

// The binding object of the controls on this thread.
thread_local std::weak_ptr<ClsGUI> t_gui;

using Tools::DecimalText;

// Two upper-case digits per element (more for an element above 255), one blank between elements.
std::u16string HexList(const std::vector<std::int32_t>& values, std::size_t count)
{
    // `count` must not exceed the size of `values`. {10, 255, 256} gives "0A FF 100".
    std::u16string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += u' ';
        text += Tools::ToHex(values[i], 2, u"", true);
    }
    return text;
}

bool IsOk(std::u16string_view reply) { return reply.starts_with(u"OK:"); }

// The failure number of a reply that is not "OK:": the number from its seventh character on.
std::int32_t FailureNumber(std::u16string_view reply)
{
    // "ERROR:" fills the first six characters. The size test keeps substr from throwing on a
    // shorter reply, which reaches GetNumber as an empty text.
    std::u16string rest(reply.size() > 6 ? reply.substr(6) : std::u16string_view{});
    return Tools::GetNumber(rest, false, false, u"");
}

// 0 for "OK:", else the failure number.
std::int32_t Result(std::u16string_view reply) { return IsOk(reply) ? 0 : FailureNumber(reply); }

// The text behind the reply's first ":".
std::u16string Payload(std::u16string_view reply)
{
    const auto colon = reply.find(u':');
    return colon == std::u16string_view::npos ? std::u16string{} : std::u16string(reply.substr(colon + 1));
}

// The next number cut from the front of `text`, up to `separator`.
std::int32_t NextNumber(std::u16string& text, std::u16string_view separator)
{
    // The first flag makes GetNumber remove what it read, so repeated calls walk through the
    // payload; FailureNumber passes false because it reads just once.
    return Tools::GetNumber(text, true, false, separator);
}

template <class T>
T Narrow(std::int32_t value)
{
    // Compared before the cast: for a BYTE, 256 raises the overflow error instead of becoming 0,
    // and -1 raises it instead of becoming 255.
    if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max())
        throw UiError::Runtime(UiError::kOverflow, u"IOLinkComm");
    return static_cast<T>(value);
}

// A count and that many numbers, blank-separated; no value for a count of 0 or less. Elements
// are read one by one, so an announced count that the payload does not hold fails on the first
// missing number instead of reserving room for it.
ByteList CountedList(std::u16string& text)
{
    // "2 5 7" gives {5, 7}; what follows the counted numbers stays in `text`.
    const std::int32_t count = NextNumber(text, u" ");
    if (count <= 0) return std::nullopt;
    std::vector<std::int32_t> values;
    for (std::int32_t i = 0; i < count; ++i) values.push_back(NextNumber(text, u" "));
    return values;
}

std::u16string VariantText(const _variant_t& reply)
{
    if (reply.vt == VT_EMPTY) return {};
    // SysStringLen keeps characters behind an embedded null and gives 0 for a null BSTR.
    if (reply.vt == VT_BSTR) return std::u16string(reply.bstrVal, SysStringLen(reply.bstrVal));
    VARIANT text;
    VariantInit(&text);
    if (FAILED(VariantChangeType(&text, &reply, 0, VT_BSTR)))
        throw UiError::Runtime(UiError::kTypeMismatch, u"IOLinkComm");
    // `false` hands over the converted BSTR without a copy, so it is freed when the function
    // returns.
    const _variant_t owned(text, false);
    return std::u16string(owned.bstrVal, SysStringLen(owned.bstrVal));
}

void RequireDtm(const IPrivateActiveXCommunication* dtm)
{
    if (dtm == nullptr) throw RuntimeErrors::Error(RuntimeErrors::kObjectNotSet, u"IOLinkComm");
}

std::u16string IsduErrorText(std::int32_t value)
{
    switch (value) {
    case 0x5200: return u"Device buffer too small for complete PDU";
    case 0x5600: return u"checksum error in SPDU or sequence error";
    case 0x5700: return u"Unknown service primitive or wrong response";
    case 0x5800: return u"Unknown service primitive";
    case 0x1000: return u"Negative service response initiated by a communication error";
    default: break;
    }
    // In 0x8000 to 0x8FFF only the low byte picks the text: 0x8011 and 0x8111 both give
    // "Application Index not available", and 0x80FF gives "unknown". Other numbers not listed
    // above get ":unknown".
    if (value < 0x8000 || value > 0x8FFF) return u":unknown";
    switch (value & 0xFF) {
    case 0x00: return u"Application No details";
    case 0x11: return u"Application Index not available";
    case 0x12: return u"Application Subindex not available";
    case 0x20: return u"Application Service temporarily not available";
    case 0x21: return u"Application Service temporarily not available, local control";
    case 0x22: return u"Application Service temporarily not available, device control";
    case 0x23: return u"Application Access denied";
    case 0x30: return u"Application Parameter value out of range";
    case 0x31: return u"Application Parameter value above limit";
    case 0x32: return u"Application Parameter value below limit";
    case 0x40: return u"Application Interfering parameter";
    case 0x81: return u"Application Application failure";
    case 0x82: return u"Application Application not ready";
    default: return u"unknown";
    }
}

std::u16string InstanceText(std::int32_t instance)
{
    switch (instance) {
    case 0: return u"UNKNOWN";
    case 1: return u"PHL";
    case 2: return u"DL";
    case 3: return u"AL";
    case 4: return u"APPL";
    default: return DecimalText(instance);
    }
}

// Both numbers come unshifted: the type counts in steps of 16 and the mode in steps of 64. Mode
// 192 with type 48 gives "ERR-COMING"; an unlisted type is shown in decimal and an unlisted mode
// adds nothing.
std::u16string ModeText(std::int32_t mode, std::int32_t type)
{
    std::u16string text;
    switch (type) {
    case 48: text = u"ERR"; break;
    case 32: text = u"WARN"; break;
    case 16: text = u"MSG"; break;
    default: text = DecimalText(type); break;
    }
    switch (mode) {
    case 64: text += u"-SINGLE"; break;
    case 128: text += u"-GOING"; break;
    case 192: text += u"-COMING"; break;
    default: break;
    }
    return text;
}

} // namespace

// The views refer to string literals and stay valid after the call. EventText takes the empty view
// as the sign to go on with its code ranges and the device's own texts.
std::u16string_view MasterEventKey(std::int32_t code, std::int32_t extra)
{
    switch (code) {
    case 2: return u"M_PDU_CHECK";
    case 12: return u"A_MESSAGE";
    case 13: return u"A_WARNING";
    case 14: return u"A_DEVICE";
    case 15: return u"A_PARAMETER";
    case 16: return extra == 0 ? u"S_DEVICELOST_COMING" : u"S_DEVICELOST_GOING";
    case 26: return u"S_WRONGSENSOR";
    case 27: return u"S_RETRY";
    case 30: return u"P_SHORT";
    case 31: return u"P_SENSOR";
    case 32: return u"P_ACTOR";
    case 33: return u"P_POWER";
    case 34: return u"P_RESET";
    case 35: return u"S_FALLBACK";
    case 36: return u"S_PREOPERATE";
    case 40: return u"DS_NOCHANGE";
    case 41: return u"DS_IDENTFAULT";
    case 42: return u"DS_SIZEFAULT";
    case 43: return u"DS_UPLOADFAULT";
    case 44: return u"DS_DOWNLOADFAULT";
    case 47: return u"DS_DEVICELOCKED";
    case 50: return u"DS_DOWNLOAD";
    case 51: return u"DS_UPLOAD";
    // What the master sends when a download is done: the device model's log names it so too.
    case 52: return u"DS_DOWNLOAD";
    default: return {};
    }
}

std::u16string EventText(const ClsGUI& gui, std::int32_t code, std::int32_t extra)
{
    const auto label = [&gui](const std::u16string& key) { return gui.GetUILabel(key, -1); };
    // A key without any text answers "Unknown".
    const auto missing = [](const std::u16string& text) { return plat::ToLowerW(text) == u"unknown"; };

    if (const std::u16string_view key = MasterEventKey(code, extra); !key.empty()) return label(std::u16string(key));

    const std::u16string digits = Tools::ToHex(code, 4, u"", true);
    const std::u16string shown = u" (0x" + digits + u")";
    // One text serves the whole range, so the code is added to tell the events apart: 0x1805 gives
    // the text of EVNT_1800 followed by " (0x1805)".
    if (code >= 0x1800 && code <= 0x1FFF) return label(u"EVNT_1800") + shown;
    if (code >= 0x8CA0 && code <= 0x8CFF) return label(u"EVNT_8CA0") + shown;
    if (code >= 0x8D00 && code <= 0x8DFF) return label(u"EVNT_8D00") + shown;
    if (code >= 0xFF00 && code <= 0xFFFF) {
        const std::u16string text = label(u"EVNT_" + digits);
        return missing(text) ? label(u"EVNT_FF00") + shown : text;
    }
    // Goes from the most specific key to the least: 0x5000 at revision "1.1" tries EVNT_5000_V11,
    // then EVNT_5000, and ends as "0x5000" when neither has a text. Every revision other than
    // "1.1" uses _V10. Only codes that get this far read gui.m_Device.
    const std::u16string suffix = gui.m_Device->Revision() == u"1.1" ? u"_V11" : u"_V10";
    std::u16string text = label(u"EVNT_" + digits + suffix);
    if (!missing(text)) return text;
    text = label(u"EVNT_" + digits);
    if (!missing(text)) return text;
    return u"0x" + digits;
}

std::u16string SendRequest(IPrivateActiveXCommunication* dtm, std::u16string_view request)
{
    RequireDtm(dtm);
    const _bstr_t text(request);
    VARIANT reply;
    VariantInit(&reply);
    const HRESULT hr = dtm->GetItem(text.GetBSTR(), &reply);
    if (FAILED(hr)) {
        // `reply` has no owner yet on this path, so it is cleared by hand before the throw.
        VariantClear(&reply);
        throw RuntimeErrors::FromComCall(hr, dtm, IPrivateActiveXCommunication::iid);
    }
    // Takes the VARIANT over without copying it, so it is freed even when VariantText throws.
    const _variant_t owned(reply, false);
    return VariantText(owned);
}

void SendItem(IPrivateActiveXCommunication* dtm, std::u16string_view name, std::u16string_view value)
{
    RequireDtm(dtm);
    const _bstr_t item(name);
    const _variant_t text{_bstr_t(value)};
    VARIANT_BOOL accepted = VARIANT_FALSE;
    const HRESULT hr = dtm->SetItem(item.GetBSTR(), text, &accepted);
    if (FAILED(hr)) throw RuntimeErrors::FromComCall(hr, dtm, IPrivateActiveXCommunication::iid);
}

bool Connect(IPrivateActiveXCommunication* dtm)
{
    if (SendRequest(dtm, u"USBDevice").empty()) return false;
    // This command answers with a word and not with "OK:", so Result cannot judge it.
    return plat::ToUpperW(SendRequest(dtm, u"IOL::Connect")) == u"TRUE";
}

// The reply is dropped, but a failed DTM call still raises.
void Disconnect(IPrivateActiveXCommunication* dtm) { SendRequest(dtm, u"IOL::Disconnect"); }

std::int32_t ReadIsdu(IPrivateActiveXCommunication* dtm, std::int16_t index, std::int16_t subindex, ByteList& data)
{
    const std::u16string reply =
        SendRequest(dtm, u"IOL::Read Index=" + DecimalText(index) + u" SubIndex=" + DecimalText(subindex));
    if (!IsOk(reply)) {
        // Read before `data` is reset: a failure reply without a number raises here and leaves
        // `data` as it was.
        const std::int32_t error = FailureNumber(reply);
        data.reset();
        return error;
    }
    std::u16string payload = reply.substr(3);
    data = CountedList(payload);
    return 0;
}

std::int32_t WriteIsdu(IPrivateActiveXCommunication* dtm, std::int16_t index, std::int16_t subindex,
                       const ByteList& data)
{
    // No value and an empty list are sent alike, as "Data=" with nothing behind it. Index 16,
    // subindex 0 and {1, 171} give "IOL::Write Index=16 SubIndex=0 Data=01 AB".
    const std::u16string bytes = data ? HexList(*data, data->size()) : std::u16string{};
    const std::u16string command = u"IOL::Write Index=" + DecimalText(index) + u" SubIndex=" + DecimalText(subindex) +
                                   u" Data=" + bytes;
    return Result(SendRequest(dtm, plat::ui::Trim(command)));
}

std::int32_t GetMode(IPrivateActiveXCommunication* dtm, ModeRecord& record, std::int16_t port)
{
    // Each port number other than 0 asks for port 1.
    const std::u16string reply = SendRequest(dtm, port == 0 ? u"IOL::GetMode" : u"IOL::GetPortMode Port=1");
    if (!IsOk(reply)) return FailureNumber(reply);
    std::u16string rest(plat::ui::Trim(Payload(reply)));
    // The reply lists the 16 page bytes up to the first comma, then port mode, transmission-rate
    // code and port status. The record has another order, with the status at byte 0, so the
    // numbers are placed by offset.
    std::u16string page = Tools::GetToken(rest, true, u",");
    // A copy of the record takes the numbers, so an overflow in the last one leaves the caller's
    // record whole.
    ModeRecord read = record;
    for (std::size_t k = 0; k < 16; ++k) read[kDirectParameters + k] = Narrow<BYTE>(NextNumber(page, u" "));
    read[kPortMode] = Narrow<BYTE>(NextNumber(rest, u","));
    read[kBaudrateCode] = Narrow<BYTE>(NextNumber(rest, u","));
    read[kPortStatus] = Narrow<BYTE>(NextNumber(rest, u","));
    record = read;
    return 0;
}

std::int32_t TransferImage(IPrivateActiveXCommunication* dtm, const ByteList& outputs, ByteList& inputs,
                           std::int16_t& status, std::int16_t outputCount)
{
    std::u16string command = u"IOL::TransferImage Data=";
    if (outputCount > 0) {
        // Without this check HexList would read past the end of the list.
        if (!outputs || outputs->size() < static_cast<std::size_t>(outputCount))
            throw RuntimeErrors::Error(RuntimeErrors::kSubscriptOutOfRange, u"IOLinkComm.TransferImage");
        command += HexList(*outputs, static_cast<std::size_t>(outputCount));
    }
    const std::u16string reply = SendRequest(dtm, command);
    if (!IsOk(reply)) return FailureNumber(reply);
    std::u16string rest = Payload(reply);
    // "OK:2 5 7,1" gives the inputs {5, 7} and the status 1. The image part is cut off first, so
    // that a count that is too high cannot run on into the status.
    std::u16string image = Tools::GetToken(rest, true, u",");
    ByteList read = CountedList(image);
    const std::int16_t readStatus = Narrow<std::int16_t>(NextNumber(rest, u" "));
    inputs = std::move(read);
    status = readStatus;
    return 0;
}

std::int32_t TransferSIO(IPrivateActiveXCommunication* dtm, std::int16_t value, std::int16_t& result)
{
    const std::u16string reply = SendRequest(dtm, u"IOL::TransferSIO Data=" + DecimalText(value));
    if (!IsOk(reply)) return FailureNumber(reply);
    std::u16string rest = Payload(reply);
    result = Narrow<std::int16_t>(NextNumber(rest, u" "));
    return 0;
}

std::int32_t ReadOutputImage(IPrivateActiveXCommunication* dtm, ByteList& outputs)
{
    const std::u16string reply = SendRequest(dtm, u"IOL::ReadOutputImage");
    if (!IsOk(reply)) return FailureNumber(reply);
    std::u16string rest = Payload(reply);
    // TransferImage hands on a missing list, but here it must not wipe the outputs that the caller
    // holds.
    if (ByteList read = CountedList(rest)) outputs = std::move(read);
    return 0;
}

std::int32_t GetEvent(IPrivateActiveXCommunication* dtm, TEventReply& event)
{
    const std::u16string reply = SendRequest(dtm, u"IOL::GetEvent");
    if (IsOk(reply)) {
        std::u16string rest = Payload(reply);
        TEventReply read;
        // The order of this list is the order of the numbers in the reply: one that begins
        // "OK:3,16," sets nr to 3 and code to 16.
        for (std::int32_t* field :
             {&read.nr, &read.code, &read.instance, &read.mode, &read.type, &read.pdValid, &read.local})
            *field = NextNumber(rest, u",");
        event = read;
        return 0;
    }
    if (reply.starts_with(u"EMPTY:")) {
        // No waiting event counts as success, so callers have to look at nr before the other
        // fields, which keep their old values.
        event.nr = -1;
        return 0;
    }
    return FailureNumber(reply);
}

std::int32_t DsConfigure(IPrivateActiveXCommunication* dtm, std::int16_t setting)
{
    return Result(SendRequest(dtm, u"IOL::DsConfigure config=" + DecimalText(setting)));
}

std::int32_t DsCommand(IPrivateActiveXCommunication* dtm, std::int16_t command)
{
    return Result(SendRequest(dtm, u"IOL::DsCommand command=" + DecimalText(command)));
}

std::int32_t DsStore(IPrivateActiveXCommunication* dtm, std::u16string_view fileName)
{
    return Result(SendRequest(dtm, u"IOL::DsStore filename=" + std::u16string(fileName)));
}

std::int32_t DsLoad(IPrivateActiveXCommunication* dtm, std::u16string_view fileName)
{
    return Result(SendRequest(dtm, u"IOL::DsLoad filename=" + std::u16string(fileName)));
}

// Mode 3, cycle 20, port 0 and a true StayInPreoperate give "IOL::SetMode Mode=3 Cycle=20Port=0
// Preop=1".
std::int32_t SetMode(IPrivateActiveXCommunication* dtm, BYTE mode, std::int16_t cycle, bool StayInPreoperate,
                     std::int16_t port)
{
    // No blank before "Port=": the DTM finds its arguments by searching for their keys.
    const std::u16string command = u"IOL::SetMode Mode=" + DecimalText(mode) + u" Cycle=" + DecimalText(cycle) + u"Port=" +
                                   DecimalText(port) + (StayInPreoperate ? u" Preop=1" : u" Preop=0");
    return Result(SendRequest(dtm, command));
}

std::int32_t ChangeCycle(IPrivateActiveXCommunication* dtm, std::int16_t code)
{
    return Result(SendRequest(dtm, u"IOL::ChangeCycle Cycle=" + DecimalText(code)));
}

std::int32_t StartLogging(IPrivateActiveXCommunication* dtm, std::u16string_view fileName, std::int32_t interval)
{
    const std::u16string reply = SendRequest(
        dtm, u"IOL::StartLogging cycle=" + DecimalText(interval) + u" filename=" + std::u16string(fileName));
    if (IsOk(reply)) {
        std::u16string rest = reply.substr(3);
        // Only the reading of the number is guarded. Errors of the DTM call itself raise above,
        // before a log is known to run.
        try {
            return NextNumber(rest, u" ");
        } catch (const UiError&) {
            // The log runs, at an interval this side cannot tell: its caller takes the error for
            // a start that failed, so no log may be left running unseen.
            StopLogging(dtm);
            throw;
        }
    }
    // The master's refusal comes as its positive status; callers take every positive answer for
    // the interval in use.
    const std::int32_t error = FailureNumber(reply);
    // 5 becomes -5; -5 and 0 pass unchanged, so no failure comes out above 0.
    return error > 0 ? -error : error;
}

std::int32_t StopLogging(IPrivateActiveXCommunication* dtm) { return Result(SendRequest(dtm, u"IOL::StopLogging")); }

std::int32_t CloseLogging(IPrivateActiveXCommunication* dtm) { return Result(SendRequest(dtm, u"IOL::CloseLogging")); }

std::int32_t RunningLog(IPrivateActiveXCommunication* dtm)
{
    const std::u16string reply = SendRequest(dtm, u"IOL::RunningLog");
    if (!IsOk(reply)) return -1;
    std::u16string rest = reply.substr(3);
    // A number that cannot be read gives -1 like a refusal, but a failed DTM call still raises,
    // because SendRequest stands outside the try.
    try {
        return NextNumber(rest, u" ");
    } catch (const UiError&) {
        return -1;
    }
}

// Replaces the binding set before on this thread; a null pointer clears it.
void SetGui(const std::shared_ptr<ClsGUI>& gui) { t_gui = gui; }

std::u16string GetText(std::int32_t kind, std::int32_t value, std::int32_t extra)
{
    switch (kind) {
    case 1: {
        const std::shared_ptr<ClsGUI> gui = t_gui.lock();
        if (!gui) throw RuntimeErrors::Error(RuntimeErrors::kObjectNotSet, u"IOLinkComm.GetText");
        return EventText(*gui, value, extra);
    }
    case 2: return InstanceText(value);
    case 3: return ModeText(value, extra);
    case 4:
    case 5: return DecimalText(value);
    case 6: return IsduErrorText(value);
    default: return {};
    }
}

} // namespace orvandi::IOLinkComm
