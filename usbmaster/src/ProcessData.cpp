// Process data in and out, events and the callbacks.
#include <cstring>
#include "ConnectionTable.h"
#include "Exchange.h"
#include "tessivo.h"

using namespace tessivo;

namespace {

// Copies the input blocks of a command-10 or -12 reply and fills length and status.
int TakeInputs(const ConnectionPtr& c, const Exchange& x, int port, std::uint8_t* data, int* length, int* status)
{
    // The pointer and length describe the reply payload. Only the outputs change here: on -11
    // neither the caller's buffer nor its length and status have been touched.
    const std::uint8_t* reply = x.ReplyPayload();
    const int payload = x.ReplyPayloadLength();
    if (port != IOL_ALL_PORTS) {
        // This check also keeps n from going negative, which the cast for memcpy would turn into a
        // huge size. A payload of 5 gives 4 input bytes with the status at reply[4]; a payload of
        // 1 succeeds with length 0.
        if (payload < 1) return -11; // no status byte
        const int n = payload - 1;
        std::memcpy(data, reply, static_cast<std::size_t>(n));
        *length = n;
        c->SetProcessDataValid(port, reply[n] == 0);
        *status = c->GetPortStatus(port);
        return 0;
    }
    // An empty payload passes: length becomes 0 and the walk below does not start.
    if (payload < 0) return -11;
    std::memcpy(data, reply, static_cast<std::size_t>(payload));
    *length = payload;
    // Block i: a length byte n, n - 1 input bytes, a status byte. The walk ends where a block's
    // status byte would lie beyond the copied bytes, after the last port with a state, or at a
    // block length of 0.
    int at = 0;
    // For the payload 03 AA BB 00 02 CC 01, port 0 has n = 3 and status data[3] = 0, so it is
    // valid and at moves to 4. Port 1 has n = 2 and status data[6] = 1, so it is not valid, and at
    // = 7 ends the walk.
    for (int i = 0; i < kPorts && at < payload; ++i) {
        const int n = data[at];
        if (n == 0 || at + n >= payload) break;
        c->SetProcessDataValid(i, data[at + n] == 0);
        // The device's status byte must be read before this line replaces it in the caller's
        // buffer with the connection's port status. The block keeps its size, so the walk and the
        // returned length still hold.
        data[at + n] = c->GetPortStatus(i);
        at += n + 1;
    }
    *status = c->GetPortStatus(IOL_ALL_PORTS);
    return 0;
}

// Both input calls run through here and differ only in command and outputs. Bad arguments give -10
// before anything is sent, and a reply under another command gives -11.
int ExchangeInputs(int handle, int port, std::uint8_t command, const std::uint8_t* outputs, int outputLength,
                   std::uint8_t* data, int* length, int* status)
{
    ConnectionPtr c;
    if (int r = ConnectionTable::CheckRequest(handle, c)) return r;
    if (!data || !length || !status || outputLength < 0 || (outputLength > 0 && !outputs)) return -10;
    // Must come before the copy, as it bounds what goes into the frame's payload.
    if (outputLength > kMaxPayload) return -10;
    RequestFrame frame(command);
    if (outputLength > 0) std::memcpy(frame.Payload(), outputs, static_cast<std::size_t>(outputLength));
    Exchange exchange(c);
    if (int r = exchange.Request(frame, port, kHeaderSize + outputLength)) return r;
    return exchange.ReplyCommand() == command ? TakeInputs(c, exchange, port, data, length, status) : -11;
}

} // namespace

extern "C" {

TESSIVO_API int IOL_ReadInputs(int handle, int port, std::uint8_t* data, int* length, int* status)
{
    return ExchangeInputs(handle, port, kReadInputs, nullptr, 0, data, length, status);
}

TESSIVO_API int IOL_TransferProcessData(int handle, int port, const std::uint8_t* outputs, int outputLength,
                                        std::uint8_t* inputs, int* inputLength, int* status)
{
    return ExchangeInputs(handle, port, kTransferProcessData, outputs, outputLength, inputs, inputLength, status);
}

TESSIVO_API int IOL_ReadOutputs(int handle, int port, std::uint8_t* data, int* length, int* status)
{
    ConnectionPtr c;
    if (int r = ConnectionTable::CheckRequest(handle, c)) return r;
    if (!data || !length || !status) return -10;
    Exchange exchange(c);
    RequestFrame frame(kReadOutputs);
    if (int r = exchange.Request(frame, port, kHeaderSize)) return r;
    const int n = exchange.ReplyPayloadLength();
    // Unlike the inputs, this payload is copied whole, with no status byte split off.
    if (exchange.ReplyCommand() != kReadOutputs || n < 0) return -11;
    std::memcpy(data, exchange.ReplyPayload(), static_cast<std::size_t>(n));
    *length = n;
    *status = c->GetPortStatus(port);
    return 0;
}

TESSIVO_API int IOL_WriteOutputs(int handle, int port, const std::uint8_t* data, int length)
{
    ConnectionPtr c;
    if (int r = ConnectionTable::CheckRequest(handle, c)) return r;
    if (length < 0 || length > kMaxPayload || (length > 0 && !data)) return -10;
    RequestFrame frame(kWriteOutputs);
    if (length > 0) std::memcpy(frame.Payload(), data, static_cast<std::size_t>(length));
    Exchange exchange(c);
    if (int r = exchange.Request(frame, port, kHeaderSize + length)) return r;
    // Success rests on the reply's command alone; its payload is not looked at.
    return exchange.ReplyCommand() == kWriteOutputs ? 0 : -11;
}

TESSIVO_API int IOL_ReadEvent(int handle, EventRecord* record, int* status)
{
    ConnectionPtr c;
    if (int r = ConnectionTable::CheckHandle(handle, c)) return r;
    if (!record || !status) return -10;
    // On a nonzero result status stays unwritten, and the caller gets what CloseIfFailed returns.
    if (int r = c->ReadEvent(record)) return ConnectionTable::CloseIfFailed(c, r);
    *status = c->GetPortStatus(IOL_ALL_PORTS);
    return 0;
}

TESSIVO_API int IOL_SetCallbacks(int handle, const CallbackTable* table)
{
    ConnectionPtr c;
    if (int r = ConnectionTable::CheckHandle(handle, c)) return r;
    return ConnectionTable::CloseIfFailed(c, c->SetCallbacks(table));
}

} // extern "C"
