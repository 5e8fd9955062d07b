// ISDU parameter read and write, synchronous or completed through callbacks.
#include <cstring>
#include "ConnectionTable.h"
#include "tessivo.h"

using namespace tessivo;

namespace {

// A request refused without traffic: IO-Link error 0x80 with the given additional code.
int RefuseLocally(const ConnectionPtr& c, IsduRequest* request, std::uint8_t additional)
{
    c->EmptyReply();
    std::memset(request->data, 0, sizeof request->data);
    request->length = 0;
    request->error = 0x80;
    request->additional = additional;
    return 0x80 * 256 + additional;
}

void ClearResult(IsduRequest* request)
{
    std::memset(request->data, 0, sizeof request->data);
    request->length = 0;
    request->error = 0;
    request->additional = 0;
}

// A synchronous request waits for its reply, which a callback of its connection cannot receive:
// refused there before anything changes. Asynchronous ones may be made from callbacks.
int CheckIsduRequest(int handle, ConnectionPtr& c, int command)
{
    if (int r = ConnectionTable::CheckHandle(handle, c)) return r;
    if (c->OnReceiverThread() && !c->AsyncMode(command)) return IOL_E_IN_CALLBACK;
    return 0;
}

// Sends the built request; asynchronous when the completion callback is set.
int Send(const ConnectionPtr& c, RequestFrame& frame, int port, int length, IsduRequest* request, int command)
{
    if (c->AsyncMode(command)) {
        c->SetPending(request, command); // before the frame goes out, so the reply finds it
        if (int r = tessivo::Send(c, frame, port, length, Await::Nothing)) {
            c->SetPending(nullptr, 0);
            return r;
        }
        return -14;
    }
    return Exchange(c, frame, port, length);
}

} // namespace

extern "C" {

TESSIVO_API int IOL_ReadReq(int handle, int port, IsduRequest* request)
{
    ConnectionPtr c;
    if (int r = CheckIsduRequest(handle, c, kIsduRead)) return r;
    if (!request) return -10;
    const std::uint16_t index = request->index;
    const std::uint8_t subindex = request->subindex;
    if (index <= 1 && subindex > 16) return RefuseLocally(c, request, 0x12);
    if (c->AsyncBusy(kIsduRead)) return 3;
    RequestFrame frame(kIsduRead);
    std::uint8_t* p = frame.Payload();
    p[0] = static_cast<std::uint8_t>(index & 0xFF);
    p[1] = static_cast<std::uint8_t>(index >> 8);
    p[2] = subindex;
    ClearResult(request);
    if (int r = Send(c, frame, port, kHeaderSize + 3, request, kIsduRead)) return r;

    const std::uint8_t* reply = c->ReplyPayload();
    const int payload = c->ReplyPayloadLength();
    int result = -11;
    if (c->ReplyCommand() == kIsduReadOk && payload >= 1 && 1 + reply[0] <= payload) {
        request->length = reply[0];
        std::memcpy(request->data, reply + 1, reply[0]);
        result = 0;
    } else if (c->ReplyCommand() == kIsduReadError && payload >= 2) {
        request->error = reply[0];
        request->additional = reply[1];
        result = reply[0] * 256 + reply[1];
    } else {
        request->error = payload >= 1 ? reply[0] : 0;
        request->additional = c->ReplyCommand();
    }
    c->EmptyReply();
    return result;
}

TESSIVO_API int IOL_WriteReq(int handle, int port, IsduRequest* request)
{
    ConnectionPtr c;
    if (int r = CheckIsduRequest(handle, c, kIsduWrite)) return r;
    if (!request) return -10;
    const std::uint16_t index = request->index;
    const std::uint8_t subindex = request->subindex;
    const std::uint8_t length = request->length;
    if (index == 0 && !(subindex == 16 && length == 1)) return RefuseLocally(c, request, 0x23);
    if (index == 1) {
        if (subindex > 16) return RefuseLocally(c, request, 0x12);
        if ((subindex == 0 && length != 16) || (subindex >= 1 && length != 1)) return RefuseLocally(c, request, 0x30);
    }
    if (c->AsyncBusy(kIsduWrite)) return 3;
    RequestFrame frame(kIsduWrite);
    std::uint8_t* p = frame.Payload();
    p[0] = static_cast<std::uint8_t>(index & 0xFF);
    p[1] = static_cast<std::uint8_t>(index >> 8);
    p[2] = subindex;
    p[3] = length;
    std::memcpy(p + 4, request->data, length);
    ClearResult(request);
    if (int r = Send(c, frame, port, kHeaderSize + 4 + length, request, kIsduWrite)) return r;

    const std::uint8_t* reply = c->ReplyPayload();
    int result = -11;
    if (c->ReplyCommand() == kIsduWriteOk) {
        result = 0;
    } else if (c->ReplyCommand() == kIsduWriteError && c->ReplyPayloadLength() >= 2) {
        request->error = reply[0];
        request->additional = reply[1];
        result = reply[0] * 256 + reply[1];
    }
    c->EmptyReply();
    return result;
}

} // extern "C"
