// ISDU parameter read and write, synchronous or completed through callbacks.
#include "Isdu.h"
#include <cstring>
#include "Exchange.h"
#include "tessivo.h"

using namespace tessivo;

namespace {

// A request refused without traffic: IO-Link error 0x80 with the given additional code.
int RefuseLocally(IsduRequest* request, std::uint8_t additional)
{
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

// Reads the synchronous answer into `record`: the export's result.
using ReadAnswer = int (*)(const Exchange& exchange, IsduRequest* record);

// Sends the built request down the road the connection's callbacks choose, decided in one step:
// asynchronous (-14; the receiver completes `asyncRecord`, its frame perhaps sent later), busy (3:
// another asynchronous request is pending), refused in a callback (-15),
// or synchronous, in an exchange of its own, whose answer `answer` reads into `record`.
int SendIsdu(const ConnectionPtr& c, RequestFrame& frame, int port, int length, IsduRequest* record,
             IsduRequest* asyncRecord, std::uint16_t index, std::uint8_t subindex, ReadAnswer answer)
{
    const int command = frame.Command();
    for (std::uint64_t roomBy = 0;;) {
        // One hold of the connection lock decides the road and, for an asynchronous request,
        // sends its frame, so that a request that goes out pending is pending when its answer
        // comes, and one whose frame did not go out is pending no more, whatever the lock's
        // other holders do. No lock in time: -6, nothing done (-7, -5 once a close, an unplug came).
        std::unique_lock<ConnectionLock> hold;
        if (const int r = c->LockForCaller(hold)) return ConnectionTable::CloseIfFailed(c, r);
        switch (c->BeginIsdu(command, asyncRecord, index, subindex)) {
        case MasterConnection::IsduRoad::Busy: return 3;
        case MasterConnection::IsduRoad::InCallback: return IOL_E_IN_CALLBACK;
        case MasterConnection::IsduRoad::Async: {
            // No turn to wait for: the request holding it may wait for the receiver, which runs
            // the callback that makes this one.
            const int r = c->Write(frame, port, length);
            if (r == 0) {
                c->PendingSent();
                return -14;
            }
            c->CancelPending(asyncRecord);
            hold.unlock(); // a close waits for the receiver, which may wait for the lock
            return ConnectionTable::CloseIfFailed(c, r);
        }
        case MasterConnection::IsduRoad::Deferred:
            // A reply owed to an earlier request of its kind may still come, which would complete
            // it: its frame goes out from the receiver once that reply came or its time passed.
            c->Defer(frame, port, length);
            return -14;
        case MasterConnection::IsduRoad::Full: {
            hold.unlock();
            // A callback does not hold up the receiver, whose reading makes room, for that.
            if (c->OnReceiverThread()) return IOL_E_TIMEOUT;
            if (const int r = c->AwaitRoom(roomBy)) return ConnectionTable::CloseIfFailed(c, r);
            continue;
        }
        case MasterConnection::IsduRoad::Sync: break;
        }
        break;
    }
    // Ends after the exchange, whose end leaves a missing reply due first.
    struct SyncEnd {
        const ConnectionPtr& c;
        int command;
        ~SyncEnd() { c->EndSyncIsdu(command); }
    } syncEnd{c, command};
    ClearResult(record);
    Exchange exchange(c);
    if (int r = exchange.Request(frame, port, length)) return r;
    return answer(exchange, record);
}

int ReadAnswerOf(const Exchange& x, IsduRequest* request)
{
    const std::uint8_t* reply = x.ReplyPayload();
    const int payload = x.ReplyPayloadLength();
    if (x.ReplyCommand() == kIsduReadOk && payload >= 1 && 1 + reply[0] <= payload) {
        request->length = reply[0];
        std::memcpy(request->data, reply + 1, reply[0]);
        return 0;
    }
    if (x.ReplyCommand() == kIsduReadError && payload >= 2) {
        request->error = reply[0];
        request->additional = reply[1];
        return reply[0] * 256 + reply[1];
    }
    request->error = payload >= 1 ? reply[0] : 0;
    request->additional = x.ReplyCommand();
    return -11;
}

int WriteAnswerOf(const Exchange& x, IsduRequest* request)
{
    const std::uint8_t* reply = x.ReplyPayload();
    if (x.ReplyCommand() == kIsduWriteOk) return 0;
    if (x.ReplyCommand() == kIsduWriteError && x.ReplyPayloadLength() >= 2) {
        request->error = reply[0];
        request->additional = reply[1];
        return reply[0] * 256 + reply[1];
    }
    return -11;
}

// A synchronous request waits for its reply, which a callback of its connection cannot receive:
// refused there before anything changes. Asynchronous ones may be made from callbacks.
int CheckIsduRequest(int handle, ConnectionPtr& c, int command)
{
    if (int r = ConnectionTable::CheckHandle(handle, c)) return r;
    if (c->OnReceiverThread() && !c->AsyncMode(command)) return IOL_E_IN_CALLBACK;
    return 0;
}

} // namespace

namespace tessivo {

int ReadIsdu(const ConnectionPtr& c, int port, std::uint16_t index, std::uint8_t subindex, IsduRequest* record,
             IsduRequest* asyncRecord)
{
    if (index <= 1 && subindex > 16) return RefuseLocally(record, 0x12);
    RequestFrame frame(kIsduRead);
    std::uint8_t* p = frame.Payload();
    p[0] = static_cast<std::uint8_t>(index & 0xFF);
    p[1] = static_cast<std::uint8_t>(index >> 8);
    p[2] = subindex;
    return SendIsdu(c, frame, port, kHeaderSize + 3, record, asyncRecord, index, subindex, ReadAnswerOf);
}

} // namespace tessivo

extern "C" {

TESSIVO_API int IOL_ReadReq(int handle, int port, IsduRequest* request)
{
    ConnectionPtr c;
    if (int r = CheckIsduRequest(handle, c, kIsduRead)) return r;
    if (!request) return -10;
    return ReadIsdu(c, port, request->index, request->subindex, request, request);
}

TESSIVO_API int IOL_WriteReq(int handle, int port, IsduRequest* request)
{
    ConnectionPtr c;
    if (int r = CheckIsduRequest(handle, c, kIsduWrite)) return r;
    if (!request) return -10;
    const std::uint16_t index = request->index;
    const std::uint8_t subindex = request->subindex;
    const std::uint8_t length = request->length;
    if (index == 0 && !(subindex == 16 && length == 1)) return RefuseLocally(request, 0x23);
    if (index == 1) {
        if (subindex > 16) return RefuseLocally(request, 0x12);
        if ((subindex == 0 && length != 16) || (subindex >= 1 && length != 1)) return RefuseLocally(request, 0x30);
    }
    RequestFrame frame(kIsduWrite);
    std::uint8_t* p = frame.Payload();
    p[0] = static_cast<std::uint8_t>(index & 0xFF);
    p[1] = static_cast<std::uint8_t>(index >> 8);
    p[2] = subindex;
    p[3] = length;
    std::memcpy(p + 4, request->data, length);
    return SendIsdu(c, frame, port, kHeaderSize + 4 + length, request, request, index, subindex, WriteAnswerOf);
}

} // extern "C"
