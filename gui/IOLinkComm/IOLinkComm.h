// The user interface's client of the DTM's text commands: each procedure writes one request text,
// sends it with GetItem on the DTM object it is given and reads the reply into its result and
// out-values. Everything runs on the controls' thread and waits for the reply.
//
// Reply forms: "OK:" with a payload is success (result 0); any other reply is a failure whose
// result is the number from its seventh character on ("ERROR:-5" gives -5). A reply that fits
// neither form raises the type-mismatch error, a payload number that does not fit its field the
// overflow error (plat::ui::UiError). A DTM call that fails raises its HRESULT as the error number
// before anything is read, and a missing DTM object raises the object-not-set error; out-values
// then keep what they held.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "privateinterfaces.h"

namespace orvandi {

class ClsGUI;

// A byte list as the procedures hand it over: elements are 32-bit numbers, indexed from 0; no
// value stands for "no data" (an empty Variant), which differs from a list of no elements.
using ByteList = std::optional<std::vector<std::int32_t>>;

// One event as "IOL::GetEvent" reports it. pdValid is the master's raw flag: 0 means the process
// data are valid. local is not 0 for events that the master generated itself.
struct TEventReply {
    std::int32_t nr = 0;
    std::int32_t code = 0;
    std::int32_t instance = 0;
    std::int32_t mode = 0;
    std::int32_t type = 0;
    std::int32_t pdValid = 0;
    std::int32_t local = 0;
};

// The port's mode record: byte 0 port status, 1 port mode, 2 transmission-rate code, 3 + k byte k
// of the device's direct parameter page 1.
using ModeRecord = std::array<BYTE, 19>;

namespace IOLinkComm {

// Offsets into ModeRecord.
inline constexpr std::size_t kPortStatus = 0;
inline constexpr std::size_t kPortMode = 1;
inline constexpr std::size_t kBaudrateCode = 2;
inline constexpr std::size_t kDirectParameters = 3;

// GetItem(request) on the DTM, the reply as text (an empty reply Variant is the empty text).
std::u16string SendRequest(IPrivateActiveXCommunication* dtm, std::u16string_view request);
// SetItem(name, value) on the DTM with a text value; the DTM's answer is not used.
void SendItem(IPrivateActiveXCommunication* dtm, std::u16string_view name, std::u16string_view value);

// Sends "IOL::Connect" when the DTM holds a master identifier ("USBDevice" is not empty); true
// when the DTM answers "TRUE" in any letter case.
bool Connect(IPrivateActiveXCommunication* dtm);
void Disconnect(IPrivateActiveXCommunication* dtm);

// ISDU read: 0 and the data (no value when the device sent none), or the error number and no data.
std::int32_t ReadIsdu(IPrivateActiveXCommunication* dtm, std::int16_t index, std::int16_t subindex, ByteList& data);
// ISDU write of the elements of `data`, each as upper-case hexadecimal; 0 or the error number.
std::int32_t WriteIsdu(IPrivateActiveXCommunication* dtm, std::int16_t index, std::int16_t subindex,
                       const ByteList& data);
// 0 and the record, or the error number with the record unchanged. Port 1 (the second SIO
// channel) fills only the port mode with meaning.
std::int32_t GetMode(IPrivateActiveXCommunication* dtm, ModeRecord& record, std::int16_t port = 0);
// Sends the first `outputCount` elements of `outputs` (none for a count of 0 or less: the inputs are
// only read) and reads the inputs (no value when none came) and the port status. A count beyond
// the outputs held raises the subscript error without sending anything.
std::int32_t TransferImage(IPrivateActiveXCommunication* dtm, const ByteList& outputs, ByteList& inputs,
                           std::int16_t& status, std::int16_t outputCount);
// Sends the SIO output bits and reads the input bits.
std::int32_t TransferSIO(IPrivateActiveXCommunication* dtm, std::int16_t value, std::int16_t& result);
// The output image the master holds; an image of no bytes leaves `outputs` as it was.
std::int32_t ReadOutputImage(IPrivateActiveXCommunication* dtm, ByteList& outputs);
// 0 and the event; 0 with nr -1 when no event waits; or the error number.
std::int32_t GetEvent(IPrivateActiveXCommunication* dtm, TEventReply& event);
std::int32_t DsConfigure(IPrivateActiveXCommunication* dtm, std::int16_t setting);
std::int32_t DsCommand(IPrivateActiveXCommunication* dtm, std::int16_t command);
// File names travel with their blanks written as "#"; the caller has rewritten them.
std::int32_t DsStore(IPrivateActiveXCommunication* dtm, std::u16string_view fileName);
std::int32_t DsLoad(IPrivateActiveXCommunication* dtm, std::u16string_view fileName);
std::int32_t SetMode(IPrivateActiveXCommunication* dtm, BYTE mode, std::int16_t cycle, bool StayInPreoperate,
                     std::int16_t port);
// Stores the cycle-time code that the DTM's next connect uses.
std::int32_t ChangeCycle(IPrivateActiveXCommunication* dtm, std::int16_t code);
// The interval (ms) that the master logs at, above 0; or the failure as a number of 0 or less: a
// master that refuses with a positive status answers that status negated, so that a refusal is
// never taken for an interval.
std::int32_t StartLogging(IPrivateActiveXCommunication* dtm, std::u16string_view fileName, std::int32_t interval);
// 0, or the failure number: a stop that did not reach the master leaves its log running.
std::int32_t StopLogging(IPrivateActiveXCommunication* dtm);
// A closing control's stop of its log, which the DTM makes without the caller waiting: 0 when the
// log is stopped or none runs, or the failure number of a log not stopped now (the DTM stops it
// once its master answers, or closes it with the connection).
std::int32_t CloseLogging(IPrivateActiveXCommunication* dtm);
// The number of the process-data log that runs, 0 when none does; -1 when the DTM cannot tell.
std::int32_t RunningLog(IPrivateActiveXCommunication* dtm);

// The binding object whose translations the event texts of GetText use; one per thread, held
// without keeping it alive.
void SetGui(const std::shared_ptr<ClsGUI>& gui);
// The event text of kind 1 in the texts of `gui`. A control that shows events passes its own
// binding: the thread's one is that of the control opened last, and goes when that one closes.
std::u16string EventText(const ClsGUI& gui, std::int32_t code, std::int32_t extra = 0);

// Display texts. Kinds: 1 event code (translated; `extra` 0 selects the coming text of the
// device-lost event), 2 event instance, 3 event mode with `extra` the event type, 4 and 5 the
// value in decimal, 6 ISDU error number; any other kind the empty text. Kind 1 without a binding
// object raises the object-not-set error.
std::u16string GetText(std::int32_t kind, std::int32_t value, std::int32_t extra = 0);
// The translation key of an event that the master generates itself (code 16: coming with extra
// 0, going otherwise); empty for other codes.
std::u16string_view MasterEventKey(std::int32_t code, std::int32_t extra);

} // namespace IOLinkComm
} // namespace orvandi
