// The master's data-storage content: commands, upload and download in chunks.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include "ConnectionTable.h"
#include "Exchange.h"
#include "clock.h"
#include "tessivo.h"

using namespace tessivo;

namespace {

constexpr int kMaxChunk = kMaxPayload - kChunkHeaderSize; // what fits the send frame
constexpr DWORD kChunkPauseMs = 50;

// The chunks of an upload, up to the last one or the code-25 answer.
int ReceiveContent(Exchange& x, std::uint8_t* buffer, int* length)
{
    int total = 0;
    for (;; x.Next()) {
        if (int w = x.Wait()) return w;
        const std::uint8_t* p = x.ReplyPayload();
        const int payload = x.ReplyPayloadLength();
        if (x.ReplyCommand() == kDsNoContent) {
            const int status = payload >= 1 ? p[0] : -11;
            *length = 0;
            return status;
        }
        if (payload < kChunkHeaderSize) return -11;
        const bool last = (p[0] & 0x80) != 0;
        const int chunk = p[1] | (p[2] << 8);
        // A chunk that runs past its frame, or past the content limit, is a wrong reply (the
        // exchange leaves the rest of the series due).
        if (kChunkHeaderSize + chunk > payload || total + chunk > IOL_DS_CONTENT_MAX) return -11;
        std::memcpy(buffer + total, p + kChunkHeaderSize, static_cast<std::size_t>(chunk));
        total += chunk;
        std::fputs(last ? "+" : ".", stdout);
        std::fflush(stdout);
        if (last) break;
    }
    *length = total;
    return 0;
}

} // namespace

extern "C" {

TESSIVO_API int IOL_DS_Command(int handle, int port, int command)
{
    ConnectionPtr c;
    if (int r = ConnectionTable::CheckRequest(handle, c)) return r;
    RequestFrame frame(kDsCommand);
    frame.Payload()[0] = static_cast<std::uint8_t>(command);
    Exchange exchange(c);
    if (int r = exchange.Request(frame, port, kHeaderSize + 1)) return r;
    return exchange.ReplyPayloadLength() >= 1 ? exchange.ReplyPayload()[0] : -11;
}

TESSIVO_API int IOL_DS_ContentGet(int handle, int port, std::uint8_t* buffer, int* length)
{
    ConnectionPtr c;
    if (int r = ConnectionTable::CheckRequest(handle, c)) return r;
    if (!buffer || !length) return -10;
    RequestFrame frame(kDsContentGet);
    Exchange exchange(c);
    // The chunks come under any code, and may come faster than they are taken.
    if (int r = exchange.Send(frame, port, kHeaderSize)) return r;
    return ReceiveContent(exchange, buffer, length);
}

TESSIVO_API int IOL_DS_ContentSet(int handle, int port, const std::uint8_t* data, int length)
{
    ConnectionPtr c;
    if (int r = ConnectionTable::CheckRequest(handle, c)) return r;
    if (length < 0 || (length > 0 && !data)) return -10;
    Exchange exchange(c);
    // The transfer's final reply must not find a late one of an earlier transfer due: that wait
    // comes before the first frame, not between the chunks.
    if (int r = exchange.AwaitDue(kDsChunk)) return r;
    RequestFrame opening(kDsContentSetOpen);
    if (int r = exchange.Request(opening, port, kHeaderSize)) return r;
    const std::uint8_t* p = exchange.ReplyPayload();
    if (exchange.ReplyPayloadLength() < 5) return -11;
    const int status = p[0];
    const int maxChunk = std::min(p[1] | (p[2] << 8), kMaxChunk);
    const int capacity = p[3] | (p[4] << 8);
    if (status != 0) return status;
    if (capacity < length) return -4;
    if (maxChunk == 0 && length > 0) return -11; // would never finish

    int sent = 0;
    std::uint8_t sequence = 0;
    while (sent < length) {
        const int chunk = std::min(maxChunk, length - sent);
        const bool last = sent + chunk == length;
        RequestFrame frame(kDsChunk);
        std::uint8_t* q = frame.Payload();
        q[0] = static_cast<std::uint8_t>(sequence | (last ? 0x80 : 0));
        q[1] = static_cast<std::uint8_t>(chunk & 0xFF);
        q[2] = static_cast<std::uint8_t>(chunk >> 8);
        std::memcpy(q + kChunkHeaderSize, data + sent, static_cast<std::size_t>(chunk));
        // The last chunk is answered by the transfer's final reply, whatever its code.
        if (int r = exchange.Send(frame, port, kHeaderSize + kChunkHeaderSize + chunk, last ? AnswerTo(kDsChunk).await : Await::Nothing))
            return r;
        sent += chunk;
        sequence = static_cast<std::uint8_t>((sequence + 1) & 0x7F);
        Sleep(kChunkPauseMs);
    }
    // The final reply: the exchange was armed for it as the last chunk went out.
    if (length == 0) exchange.Expect(kDsChunk);
    if (int w = exchange.Wait()) return w;
    return exchange.ReplyPayloadLength() >= 1 ? exchange.ReplyPayload()[0] : -11;
}

} // extern "C"
