/*
 * Keeps the GUI's picture of the attached device and turns its requests into IOLinkComm calls made
 * through m_Dtm. Identification is decoded from one mode record that CheckInfo reads and caches;
 * the name texts and the two SIO channels have caches of their own. SetSensorState and ForgetUnit
 * drop these caches when the device is gone or the unit has changed, so old answers are not shown
 * for a new one. UpdateEvents stores incoming events in a fixed number of slots, where EventCount
 * is the slot of the newest entry. Paths that need the GUI throw if SetGui has not supplied one
 * that still exists.
 */
#include "ClsDevice/ClsDevice.h"
#include <algorithm>
#include <string>
#include "RuntimeErrors/RuntimeErrors.h"
#include "TextCommandFileName.h"
#include "Tools/Tools.h"
#include "uierror.h"

namespace orvandi {
namespace {

// The DTM's answer to work on a master it did not reach (silent, or a request still under way).
constexpr std::int32_t kNotReached = -6;

// Bytes of direct parameter page 1.
constexpr std::size_t kMasterCycleTime = 1;
constexpr std::size_t kMinCycleTime = 2;
constexpr std::size_t kMSequenceCapability = 3;
constexpr std::size_t kRevisionId = 4;
constexpr std::size_t kProcessDataIn = 5;
constexpr std::size_t kProcessDataOut = 6;
// Two bytes with the high one first, so the device id can only start at 9.
constexpr std::size_t kVendorId = 7;
// Three bytes, 9 to 11, again with the high one first.
constexpr std::size_t kDeviceId = 9;

// ISDU indexes of the identification texts.
constexpr std::int16_t kVendorNameIndex = 16;
constexpr std::int16_t kDeviceNameIndex = 18;
constexpr std::int16_t kProductIdIndex = 19;
constexpr std::int16_t kFunctionNameIndex = 20;

// The master's event: the device stopped in preoperate.
constexpr std::int32_t kPreoperateEvent = 36;

// States in which a device answers.
bool HasDevice(eState state) { return state == FOUND || state == WRONG || state == PREOP; }

using Tools::DecimalText;

std::u16string ByteHex(BYTE value) { return Tools::ToHex(value, 2, u"0x", true); }

// The high four bits are the major number and the low four the minor one: 0x11 gives "1.1" and
// 0x10 gives "1.0".
std::u16string RevisionText(std::int32_t revisionId)
{
    return DecimalText((revisionId & 0xF0) / 16) + u"." + DecimalText(revisionId & 0x0F);
}

std::u16string Characters(const ByteList& data)
{
    if (!data || data->empty()) return {};
    return Tools::BytesToText(*data, Tools::FormatCharacters, -1, u"", false);
}

// Bit lengths are rounded up to whole bytes: 8 bits give 15 / 8 = 1, 9 bits give 16 / 8 = 2, and 0
// stays 0.
std::int16_t ByteLength(bool inBytes, std::int16_t length)
{
    return inBytes ? length : static_cast<std::int16_t>((length + 7) / 8);
}

// Copies as many values as both sides have. The image keeps its size: two values for a list of 32
// change the first two entries and leave the other 30, and surplus values are ignored.
template <class T>
void TakeOutputs(ByteList& outputs, std::span<const T> v)
{
    if (!outputs) return;
    const std::size_t n = std::min(v.size(), outputs->size());
    for (std::size_t i = 0; i < n; ++i) (*outputs)[i] = v[i];
}

} // namespace

ClsDevice::ClsDevice()
    : ProcessInputs(std::vector<std::int32_t>(32, 0)), ProcessOutputs(std::vector<std::int32_t>(32, 0))
{
}

void ClsDevice::SetDtm(IPrivateActiveXCommunication* dtm) { m_Dtm = dtm; }

void ClsDevice::SetGui(const std::shared_ptr<ClsGUI>& g) { m_Gui = g; }

// The GUI is held weakly, so this object does not keep it alive. Callers get an owning pointer for
// the length of their call, or an exception instead of null.
std::shared_ptr<ClsGUI> ClsDevice::Gui() const
{
    std::shared_ptr<ClsGUI> gui = m_Gui.lock();
    if (!gui) throw RuntimeErrors::Error(RuntimeErrors::kObjectNotSet, u"ClsDevice");
    return gui;
}

// The caches survive a change among FOUND, WRONG and PREOP. Any other state clears them, so the
// next device is asked for its names and its mode record again.
void ClsDevice::SetSensorState(eState newSensorstate)
{
    SensorState = newSensorstate;
    if (HasDevice(newSensorstate)) return;
    m_VendorNameRead = m_DeviceNameRead = m_FunctionNameRead = false;
    m_InfoValid = false;
    // In SIO the input image is left as it is; in the other states without a device, old inputs
    // would look like live values.
    if (newSensorstate != SIO && ProcessInputs) std::fill(ProcessInputs->begin(), ProcessInputs->end(), 0);
}

// Only OFFLINE has an effect. Otherwise the flag follows the data storage events, see
// HandleDataStorageEvent.
void ClsDevice::DSState(eState state)
{
    if (state == OFFLINE) m_DSLoaded = false;
}

// The channel modes are always marked as unread, so ReadSIOModes asks for them again even if the
// same unit comes back. Everything else is kept for the same unit and reset for another one.
void ClsDevice::ForgetUnit(bool sameUnit)
{
    m_SIORead = {};
    if (sameUnit) return;
    ++m_Unit;
    m_VendorNameRead = m_DeviceNameRead = m_FunctionNameRead = false;
    m_InfoValid = false;
    for (TSIOConfig& channel : m_SIOConfig) channel = {TSIOConfig::kNotKnown, 0, 0};
    ProcessSIOIn = ProcessSIOOut = m_SIOOutHeld = 0;
    if (ProcessInputs) std::fill(ProcessInputs->begin(), ProcessInputs->end(), 0);
    m_DSLoaded = false;
    // Stays set until UpdateEvents stores an event of the new unit; a mark from MarkUnit does not
    // clear it.
    m_NewestEventOfEarlierUnit = true;
}

// Asks each port only until it has answered, so it can be called on every tick at little cost. The
// result tells whether a channel's mode changed, not whether a read succeeded.
bool ClsDevice::ReadSIOModes()
{
    // The comparison relies on the order of eState: OFFLINE and the values below it mean there is
    // nobody to ask.
    if (!m_Dtm || SensorState <= OFFLINE) return false;
    bool changed = false;
    for (std::int16_t port : {0, 1}) {
        bool& read = m_SIORead[static_cast<std::size_t>(port)];
        if (read) continue;
        ModeRecord record{};
        try {
            // The DTM's time-out is a master it did not reach this time: asked again next tick.
            // Any other refusal is the unit's answer, not asked again.
            const std::int32_t result = IOLinkComm::GetMode(m_Dtm, record, port);
            if (result != 0) {
                read = result != kNotReached;
                continue;
            }
        } catch (const plat::ui::UiError&) {
            // Not read: the channel shows what it showed until a later tick reads it.
            continue;
        }
        read = true;
        // The master's port modes of digital input and output; any other is no SIO mode.
        const BYTE portMode = record[IOLinkComm::kPortMode];
        // Port mode 3 becomes 0 (input), 4 becomes 1 (output), and anything else becomes 2.
        const std::int16_t mode = portMode == 3 ? 0 : portMode == 4 ? 1 : 2;
        TSIOConfig& channel = Channel(port);
        // An unchanged mode must not reach the assignment below, which would wipe the channel's
        // known circuit and value.
        if (channel.Mode == mode) continue;
        // The circuit of an output is not taken from the record, so it counts as not known until
        // SetCircuitSIO sets one.
        channel = {mode, static_cast<std::int16_t>(mode == 1 ? TSIOConfig::kNotKnown : 0), 0};
        changed = true;
    }
    return changed;
}

// The methods that decode the page call this first and use the record only if it returns true. The
// record is read once and then reused, unless bReRead asks for a new one. After a failed first
// read the flag stays false, so the next call tries again.
bool ClsDevice::CheckInfo(bool bReRead)
{
    if (bReRead || !m_InfoValid) {
        AddTrace(u"CheckInfo: Sensorstate=" + DecimalText(SensorState));
        if (HasDevice(SensorState) && m_Dtm) {
            const std::int32_t r = IOLinkComm::GetMode(m_Dtm, m_ModeRecord);
            AddTrace(u"");
            if (r == 0) m_InfoValid = true;
        }
    }
    return m_InfoValid;
}

// Returns the byte as the page holds it, 0 if there is no record. MinCycleTime, in contrast,
// converts its byte to milliseconds.
BYTE ClsDevice::ActualCycleTime(bool bReRead) { return CheckInfo(bReRead) ? PageByte(kMasterCycleTime) : 0; }

double ClsDevice::MinCycleTime() { return CheckInfo(false) ? Tools::CycleTimeToMs(PageByte(kMinCycleTime)) : 0; }

std::u16string ClsDevice::MSeqCapabilities()
{
    return CheckInfo(false) ? ByteHex(PageByte(kMSequenceCapability)) : u"0";
}

std::u16string ClsDevice::Revision() { return CheckInfo(false) ? RevisionText(PageByte(kRevisionId)) : u""; }

// Bit 7 selects the unit, which is also the return value: true for bytes, false for bits. The low
// five bits hold the length, stored one less for bytes: 0x83 gives 3 + 1 = 4 bytes, 0x10 gives 16
// bits.
bool ClsDevice::ProcessDataLength(std::size_t pageByte, std::int16_t& Length)
{
    const BYTE b = PageByte(pageByte);
    if (b & 0x80) {
        Length = static_cast<std::int16_t>((b & 0x1F) + 1);
        return true;
    }
    Length = static_cast<std::int16_t>(b & 0x1F);
    return false;
}

// In SIO there is no mode record, so the length is fixed at one byte. With neither a record nor
// SIO the answer is 0 bits.
bool ClsDevice::InLength(std::int16_t& Length)
{
    AddTrace(u"InLength: Begin");
    bool inBytes = false;
    if (CheckInfo(false)) {
        AddTrace(u"InLength: CheckInfo returns true, data=" + ByteHex(PageByte(kProcessDataIn)) + u" " +
                 ByteHex(PageByte(kProcessDataOut)));
        inBytes = ProcessDataLength(kProcessDataIn, Length);
    } else if (SensorState == SIO) {
        AddTrace(u"InLength: SIO State");
        Length = 1;
        inBytes = true;
    } else {
        AddTrace(u"InLength: CheckInfo returns false");
        Length = 0;
    }
    AddTrace(u"InLength: End, Return Length=" + DecimalText(Length) + u" value=" + (inBytes ? u"True" : u"False"));
    return inBytes;
}

// Unlike InLength this has no case for SIO: without a record the length is 0 bits.
bool ClsDevice::OutLength(std::int16_t& Length)
{
    if (CheckInfo(false)) return ProcessDataLength(kProcessDataOut, Length);
    Length = 0;
    return false;
}

// Bit 6 shares the byte with the input length; ProcessDataLength masks it out.
bool ClsDevice::SIOSupport() { return CheckInfo(false) && (PageByte(kProcessDataIn) & 0x40) != 0; }

// Bytes 0x01 and 0x2C give 1 * 256 + 44 = 300, or 012C in hex. Without a record the text is empty,
// not "0".
std::u16string ClsDevice::VendorID(bool optHex)
{
    if (!CheckInfo(false)) return {};
    const std::int32_t id = PageByte(kVendorId) * 256 + PageByte(kVendorId + 1);
    return optHex ? Tools::ToHex(id, 4, u"0x", true) : DecimalText(id);
}

// Bytes 1, 0 and 2 give 65536 + 0 + 2 = 65538. Three bytes fit the 32-bit value without overflow.
std::u16string ClsDevice::DeviceID(bool optHex)
{
    if (!CheckInfo(false)) return {};
    const std::int32_t id = PageByte(kDeviceId) * 65536 + PageByte(kDeviceId + 1) * 256 + PageByte(kDeviceId + 2);
    return optHex ? Tools::ToHex(id, 6, u"0x", true) : DecimalText(id);
}

std::u16string ClsDevice::CurrentBaudrate()
{
    if (!CheckInfo(false)) return {};
    switch (m_ModeRecord[IOLinkComm::kBaudrateCode]) {
    case 0: return u"4800";
    case 1: return u"38400";
    case 2: return u"230400";
    default: return {};
    }
}

std::int16_t ClsDevice::ByteInputLength()
{
    std::int16_t length = 0;
    const bool inBytes = InLength(length);
    return ByteLength(inBytes, length);
}

std::int16_t ClsDevice::ByteOutputLength()
{
    std::int16_t length = 0;
    const bool inBytes = OutLength(length);
    return ByteLength(inBytes, length);
}

// The text and its flag are the caller's members, so each name has a cache of its own and costs
// one read per device. The text "not supported" is cached like a real name.
std::u16string ClsDevice::CachedName(std::int16_t index, std::u16string& name, bool& read)
{
    if (HasDevice(SensorState)) {
        if (read) return name;
        if (m_Dtm) {
            ByteList data;
            const std::int32_t r = IOLinkComm::ReadIsdu(m_Dtm, index, 0, data);
            // A failed read is not repeated until the state changes.
            name = r != 0 ? u"not supported" : Characters(data);
            read = true;
            return name;
        }
    }
    // Reached without a device or without a DTM. The flag is left alone, so the text is read as
    // soon as both are there.
    name.clear();
    return name;
}

std::u16string ClsDevice::VendorName() { return CachedName(kVendorNameIndex, m_VendorName, m_VendorNameRead); }

std::u16string ClsDevice::DeviceName() { return CachedName(kDeviceNameIndex, m_DeviceName, m_DeviceNameRead); }

std::u16string ClsDevice::FunctionName()
{
    return CachedName(kFunctionNameIndex, m_FunctionName, m_FunctionNameRead);
}

// This text is not cached; each call reads it from the device. A failure is not hidden but shown
// as the code in hex followed by its description.
std::u16string ClsDevice::ProductID()
{
    if (!CheckInfo(false)) return {};
    ByteList data;
    const std::int32_t code = ReadParameter(kProductIdIndex, 0, data);
    if (code != 0)
        return Tools::CaptionText(Tools::ToHex(code, 4, u"0x", true) + u": " + IOLinkComm::GetText(6, code));
    return Characters(data);
}

// The -1 is this class's own answer and means that nothing was sent; other codes come from
// IOLinkComm.
std::int32_t ClsDevice::ReadParameter(std::int16_t index, std::int16_t Subindex, ByteList& data)
{
    if (!HasDevice(SensorState) || !m_Dtm) return -1;
    return IOLinkComm::ReadIsdu(m_Dtm, index, Subindex, data);
}

std::int32_t ClsDevice::WriteParameter(std::int16_t index, std::int16_t Subindex, const ByteList& data)
{
    if (!HasDevice(SensorState) || !m_Dtm) return -1;
    return IOLinkComm::WriteIsdu(m_Dtm, index, Subindex, data);
}

// The output length comes first, because it may have to read the mode record before the image is
// exchanged. Twelve output bits, for example, are passed on as 2 bytes.
std::int32_t ClsDevice::ExchangeProcessImage()
{
    const std::int16_t n = ByteOutputLength();
    return IOLinkComm::TransferImage(m_Dtm, ProcessOutputs, ProcessInputs, ActualStatus, n);
}

// The same transfer with an output length of 0, so the length does not have to be determined.
std::int32_t ClsDevice::ReadProcessImage()
{
    return IOLinkComm::TransferImage(m_Dtm, ProcessOutputs, ProcessInputs, ActualStatus, 0);
}

std::int32_t ClsDevice::ReadProcessOutputs()
{
    // Only for its side effect: the identification is read before the image, as on every exchange.
    ByteOutputLength();
    return IOLinkComm::ReadOutputImage(m_Dtm, ProcessOutputs);
}

void ClsDevice::SetOutputs(std::span<const std::int32_t> v) { TakeOutputs(ProcessOutputs, v); }

void ClsDevice::SetOutputs(std::span<const BYTE> v) { TakeOutputs(ProcessOutputs, v); }

// The output value is copied first, so that m_SIOOutHeld gets exactly what was sent even if
// ProcessSIOOut changes during the call. A failed transfer leaves the held value at the last one
// taken.
std::int32_t ClsDevice::ExchangeProcessImageSIO()
{
    const std::int16_t sent = ProcessSIOOut;
    const std::int32_t result = IOLinkComm::TransferSIO(m_Dtm, sent, ProcessSIOIn);
    if (result == 0) m_SIOOutHeld = sent;
    return result;
}

std::int32_t ClsDevice::SetModeIOLink(std::int16_t cycle, bool StayInPreoperate)
{
    return IOLinkComm::SetMode(m_Dtm, 1, cycle, StayInPreoperate, 0);
}

std::int32_t ClsDevice::SetOperate() { return IOLinkComm::SetMode(m_Dtm, 8, 0, false, 0); }

std::int32_t ClsDevice::SetOutputsValid(bool valid) { return IOLinkComm::SetMode(m_Dtm, valid ? 6 : 7, 0, false, 0); }

// The way back depends on the state. A wrong device is disconnected and 0 is returned in any case;
// in the other states the caller gets the result of SetMode.
std::int32_t ClsDevice::SetFallback()
{
    switch (SensorState) {
    case FOUND:
    case PREOP: return IOLinkComm::SetMode(m_Dtm, 5, 0, false, 0);
    case WRONG: IOLinkComm::Disconnect(m_Dtm); return 0;
    default: return IOLinkComm::SetMode(m_Dtm, 3, 0, false, 0);
    }
}

void ClsDevice::TargetCycleTimer(double ms)
{
    m_TargetCycleTime = ms;
    IOLinkComm::ChangeCycle(m_Dtm, Tools::MsToCycleTime(ms));
}

// The one range check for ports: 0 and 1 are valid, anything else throws before the array is
// touched. Methods that index m_SIORead by the same port rely on having called this first.
TSIOConfig& ClsDevice::Channel(std::int16_t port)
{
    if (port < 0 || port > 1) throw RuntimeErrors::Error(RuntimeErrors::kSubscriptOutOfRange, u"ClsDevice");
    return m_SIOConfig[static_cast<std::size_t>(port)];
}

// The other overload changes nothing itself, so the cast only serves to share its range check.
const TSIOConfig& ClsDevice::Channel(std::int16_t port) const
{
    return const_cast<ClsDevice*>(this)->Channel(port);
}

TSIOConfig ClsDevice::SIOState(std::int16_t port) const { return Channel(port); }

// Changes the stored value only; nothing is sent to the master from here.
void ClsDevice::SetSIO(std::int16_t port, std::int16_t val) { Channel(port).value = val; }

std::int16_t ClsDevice::GetSIO(std::int16_t port) const { return Channel(port).value; }

std::int32_t ClsDevice::SetCircuitSIO(std::int16_t port, std::int16_t Mode)
{
    TSIOConfig& channel = Channel(port);
    const std::int16_t held = channel.Circuit;
    // Has to be stored before the call, because SetModeSIO takes the circuit from the channel and
    // not from an argument. The old one is put back on both ways of failing, an exception and a
    // result other than 0.
    channel.Circuit = Mode;
    // The circuit goes out with the channel's mode; one the master did not take is not the
    // channel's circuit.
    std::int32_t result = 0;
    try {
        result = SetModeSIO(port, channel.Mode);
    } catch (...) {
        channel.Circuit = held;
        throw;
    }
    if (result != 0) channel.Circuit = held;
    return result;
}

std::int32_t ClsDevice::SetModeSIO(std::int16_t port, std::int16_t Mode)
{
    TSIOConfig& channel = Channel(port);
    // The channel keeps the mode the master holds: a mode it refused (or never got) is not stored.
    std::int32_t result = 0;
    switch (Mode) {
    case 0: result = IOLinkComm::SetMode(m_Dtm, 3, 0, false, port); break;
    case 1: {
        // The master's codes of the output circuits.
        static constexpr std::int16_t kCircuits[] = {0, 128, 64};
        // The circuit is an index into the table, so it is checked first; the value for not known
        // must not get through. Circuit 1 is sent as 128 and circuit 2 as 64.
        if (channel.Circuit >= 0 && channel.Circuit <= 2)
            result = IOLinkComm::SetMode(m_Dtm, 4, kCircuits[channel.Circuit], false, port);
        break;
    }
    case 2:
        result = IOLinkComm::SetMode(m_Dtm, 0, 0, false, port);
        // Done only once the master has accepted the mode; after a refusal the GUI's flag keeps
        // its value.
        if (result == 0) Gui()->ConnectNextTime = false;
        break;
    default: break;
    }
    if (result == 0) {
        channel.Mode = Mode;
        // The unit took the mode: it holds it, whatever an earlier read said.
        m_SIORead[static_cast<std::size_t>(port)] = true;
    }
    return result;
}

std::int32_t ClsDevice::DSConfigure(std::int16_t config)
{
    return m_Dtm ? IOLinkComm::DsConfigure(m_Dtm, config) : -1;
}

std::int32_t ClsDevice::DSCommand(std::int16_t command) { return m_Dtm ? IOLinkComm::DsCommand(m_Dtm, command) : -1; }

std::int32_t ClsDevice::DSStore(std::u16string_view fn) { return IOLinkComm::DsStore(m_Dtm, textcommand::EncodeFileName(fn)); }

std::int32_t ClsDevice::DSLoad(std::u16string_view fn) { return IOLinkComm::DsLoad(m_Dtm, textcommand::EncodeFileName(fn)); }

std::int32_t ClsDevice::StartDataLogging(std::u16string_view fn, std::int32_t ms)
{
    return IOLinkComm::StartLogging(m_Dtm, textcommand::EncodeFileName(fn), ms);
}

std::int32_t ClsDevice::StopDataLogging() { return IOLinkComm::StopLogging(m_Dtm); }

std::int32_t ClsDevice::StopDataLoggingAtClose() { return IOLinkComm::CloseLogging(m_Dtm); }

std::int32_t ClsDevice::RunningDataLog() { return IOLinkComm::RunningLog(m_Dtm); }

// Takes at most one event per call. True means that one was stored; false means that there was
// none, that the request failed, or that the event was dropped.
bool ClsDevice::UpdateEvents()
{
    TEventReply e;
    if (IOLinkComm::GetEvent(m_Dtm, e) != 0 || e.nr < 0) return false;

    // A revision 1.0 device reports the stop in preoperate for nothing: those events are dropped.
    if (e.local != 0 && e.code == kPreoperateEvent) {
        std::u16string rev = Revision();
        // The revision may be missing because the mode record could not be read yet. Each of the
        // up to ten rounds refreshes the online state and then asks the device directly; the first
        // read that fails ends the attempts.
        for (int attempt = 0; rev.empty() && attempt < 10; ++attempt) {
            Gui()->CheckOnlineState();
            CheckInfo(false);
            ByteList data;
            // Subindexes of the parameter page count from 1, so subindex 5 is the same byte as
            // kRevisionId at offset 4.
            if (IOLinkComm::ReadIsdu(m_Dtm, 0, 5, data) != 0) break;
            if (data && !data->empty()) rev = RevisionText(data->front());
        }
        // A revision that is still empty after the attempts drops the event as well.
        if (rev != u"1.1") return false;
    }

    // Called before the log line so that the count written there is already the one after
    // shifting. The second call in NewStoredEvent then finds a free slot and does nothing.
    MakeRoomForAnEvent();
    Gui()->LogEvent(u" Event empfange nr=" + DecimalText(m_NextEventNr) + u"  cnt=" + DecimalText(EventCount) +
                    u"  EvntCode=" + DecimalText(e.code));
    ClsEvent& event = NewStoredEvent();
    // Slots are reused, so the text of an earlier mark would otherwise stay and make this event
    // look like a mark.
    event.UnitMark.clear();
    event.Instance = e.instance;
    event.EventCode = e.code;
    event.LocalGenerated = e.local;
    event.Mode = e.mode;
    event.nr = m_NextEventNr;
    event.PDValid = e.pdValid;
    event.Typ = e.type;
    // The number runs on independently of the slot, so events keep their numbers when the log
    // shifts.
    m_NextEventNr += 1;
    m_NewestEventOfEarlierUnit = false;
    HandleDataStorageEvent(e.code);
    return true;
}

// When the slots are full, the oldest entry is lost and the last slot becomes free. With three
// slots holding a, b and c, the result is b, c, c and a count of 2, and the next entry overwrites
// the second c.
void ClsDevice::MakeRoomForAnEvent()
{
    if (EventCount < kMaxEvents) return;
    // Must run upwards, so that each slot is read before it is overwritten. The contents move and
    // the objects stay, so a pointer from GetEvent shows the following entry afterwards.
    for (std::int16_t slot = 1; slot < kMaxEvents; ++slot) GetEvent(slot)->Copy(*GetEvent(slot + 1));
    EventCount = kMaxEvents - 1;
}

// The entry returned may still hold old contents, so the caller has to fill in or reset every
// field.
ClsEvent& ClsDevice::NewStoredEvent()
{
    MakeRoomForAnEvent();
    EventCount += 1;
    // Counts marks too and does not fall when the log shifts, so it still changes with a new entry
    // when EventCount stands at its maximum.
    m_StoredEvents += 1;
    return *GetEvent(EventCount);
}

void ClsDevice::MarkUnit(const std::u16string& text)
{
    // The mark is no event: the newest event stays one of the earlier unit's, and the events'
    // numbers go on.
    ClsEvent& mark = NewStoredEvent();
    // Resets all that a reused slot still holds of an earlier event; the text has to be set after
    // this.
    mark.Copy(ClsEvent{});
    mark.UnitMark = text;
    DataStorageLog += u"\r\n" + text;
    bDSLogChanged = true;
}

// Codes in the table set the loaded flag and add a line to the data storage log: 51 sets it to
// true, 41 to false. Any other code leaves the flag and the log untouched.
void ClsDevice::HandleDataStorageEvent(std::int32_t code)
{
    struct Entry {
        std::int32_t code;
        bool loaded;
        const char16_t* key;
    };
    static constexpr Entry kEntries[] = {
        {40, true, u"DS_NOCHANGE"},      {41, false, u"DS_IDENTFAULT"},   {42, false, u"DS_SIZEFAULT"},
        {43, false, u"DS_UPLOADFAULT"},  {44, false, u"DS_DOWNLOADFAULT"}, {47, false, u"DS_DEVICELOCKED"},
        {51, true, u"DS_UPLOAD"},        {52, true, u"DS_DOWNLOAD"},
    };
    for (const Entry& entry : kEntries) {
        if (entry.code != code) continue;
        m_DSLoaded = entry.loaded;
        bDSLogChanged = true;
        DataStorageLog += u"\r\n" + Gui()->GetUILabel(entry.key, -1);
        return;
    }
}

// Indexes run from 1 to kMaxEvents, as EventCount does. An empty slot gets its object on first
// access, so the result is not null, even for a slot beyond EventCount.
std::shared_ptr<ClsEvent> ClsDevice::GetEvent(std::int16_t index)
{
    if (index < 1 || index > kMaxEvents)
        throw RuntimeErrors::Error(RuntimeErrors::kSubscriptOutOfRange, u"ClsDevice.GetEvent");
    std::shared_ptr<ClsEvent>& slot = m_Events[static_cast<std::size_t>(index - 1)];
    if (!slot) slot = std::make_shared<ClsEvent>();
    return slot;
}

// The objects stay in their slots and are reused. Numbering starts again at 1, while
// m_StoredEvents keeps counting.
void ClsDevice::ClearEvents()
{
    EventCount = 0;
    m_NextEventNr = 1;
}

void ClsDevice::Traceon() { m_TraceOn = true; }

// Discards what was collected; ReadTrace(true) also stops the trace but hands the text out first.
void ClsDevice::Traceoff()
{
    m_TraceOn = false;
    m_TraceText.clear();
}

std::u16string ClsDevice::ReadTrace(bool StopTrace)
{
    std::u16string text = std::move(m_TraceText);
    // A moved-from string has no guaranteed content, so it is emptied explicitly before new lines
    // are added.
    m_TraceText.clear();
    if (StopTrace) m_TraceOn = false;
    return text;
}

// The line break goes in front of each entry, so the collected text begins with one. While the
// trace is off, nothing is kept.
void ClsDevice::AddTrace(std::u16string_view text)
{
    if (m_TraceOn) m_TraceText += u"\r\n" + std::u16string(text);
}

} // namespace orvandi
