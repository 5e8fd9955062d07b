#include "Exchange.h"
#include <algorithm>
#include <cstring>
#include "clock.h"
#include "commport.h"

namespace tessivo {
namespace {

// Frames a stream may hold back: more than the chunks of the largest content at one byte each.
constexpr std::size_t kMaxQueued = 8192;

} // namespace

Exchange::Exchange(const ConnectionPtr& connection, Kind kind) : connection_(connection), c_(*connection), kind_(kind)
{
    std::unique_lock guard(c_.routeMutex_);
    if ((refused_ = c_.Refusal(this)) != 0) return;
    if (kind_ == kForClose) {
        // Every request before it has been told to leave: it waits only for the one on the wire.
        c_.routeCv_.wait(guard, [&] { return c_.turn_ == nullptr || c_.Refusal(this) != 0; });
    } else {
        // First come, first served, so that no thread waits for ever behind busier ones. A
        // connection that closes or loses its device refuses every waiting request: the tickets
        // of those that leave are never served, nor need to be.
        const std::uint64_t ticket = c_.nextTicket_++;
        c_.routeCv_.wait(guard, [&] {
            return (c_.turn_ == nullptr && c_.servedTicket_ == ticket) || c_.Refusal(this) != 0;
        });
        if (c_.Refusal(this) == 0) ++c_.servedTicket_;
    }
    if ((refused_ = c_.Refusal(this)) != 0) return;
    c_.turn_ = this;
    hasTurn_ = true;
}

Exchange::~Exchange()
{
    {
        std::lock_guard guard(c_.routeMutex_);
        // Its answer may still come: it must answer no later request, on this connection or on
        // the next one to the port. A device that has gone owes nothing any more.
        // Ended early (a close), it stays due as long as it would after a time-out.
        if (Awaiting() && c_.connected.load()) {
            const std::uint64_t now = plat::CurrentClock().NowMs();
            c_.due_->Add(codes_, std::max(now, armedMs_ + kReplyTimeoutMs), await_ == Await::Stream);
        }
        armed_ = false;
        if (hasTurn_) c_.turn_ = nullptr;
    }
    if (hasTurn_) c_.routeCv_.notify_all();
}

int Exchange::Fail(int code)
{
    if ((code == -1 || code == -5) && kind_ == kForRequest) ConnectionTable::Close(connection_);
    return code;
}

int Exchange::AwaitDue(std::uint8_t command)
{
    if (refused_) return Fail(refused_);
    std::uint8_t codes[2];
    RepliesTo(command, codes);
    return Fail(c_.AwaitDueReplies(codes, this));
}

int Exchange::Send(RequestFrame& frame, int port, int length, Await await)
{
    if (refused_) return Fail(refused_);
    const bool awaits = await != Await::Nothing;
    if (awaits) {
        // Without the connection lock, which the receiver needs to pass the late reply over. The
        // frame is this request's own, so whatever is sent meanwhile, it goes out as built.
        if (int r = AwaitDue(frame.Command())) return r;
        sending_ = await;
    }
    return Fail(c_.WriteFrame(frame, port, length, this, awaits));
}

void Exchange::Expect(std::uint8_t command, Await await)
{
    std::lock_guard guard(c_.routeMutex_);
    sending_ = await;
    Arm(command);
}

void Exchange::Arm(std::uint8_t command)
{
    RepliesTo(command, codes_);
    await_ = sending_;
    armedMs_ = plat::CurrentClock().NowMs();
    firstWait_ = true;
    armed_ = true;
    received_ = false;
    streamEnded_ = false;
    queued_.clear();
    full_ = false;
    length_ = 0;
}

bool Exchange::Take(const std::uint8_t* frame, int length, bool endsStream)
{
    if (!Awaiting()) return false; // a repeated answer, or one for nobody
    received_ = true;
    streamEnded_ = endsStream;
    const std::size_t bytes = static_cast<std::size_t>(std::max(length, kHeaderSize));
    if (!full_) {
        std::memcpy(frame_, frame, bytes);
        length_ = length;
        full_ = true;
    } else if (queued_.size() < kMaxQueued) {
        std::vector<std::uint8_t> copy(frame, frame + bytes);
        copy.push_back(static_cast<std::uint8_t>(length & 0xFF));
        copy.push_back(static_cast<std::uint8_t>(length >> 8));
        queued_.push_back(std::move(copy));
    }
    return true;
}

void Exchange::Next()
{
    std::lock_guard guard(c_.routeMutex_);
    full_ = false;
    length_ = 0;
    if (queued_.empty()) return;
    const std::vector<std::uint8_t>& next = queued_.front();
    std::memcpy(frame_, next.data(), next.size() - 2);
    length_ = next[next.size() - 2] | (next[next.size() - 1] << 8);
    full_ = true;
    queued_.pop_front();
}

int Exchange::Wait()
{
    if (refused_) return Fail(refused_);
    plat::Clock& clock = plat::CurrentClock();
    std::unique_lock guard(c_.routeMutex_);
    const std::uint64_t deadline = (firstWait_ ? armedMs_ : clock.NowMs()) + kReplyTimeoutMs;
    firstWait_ = false;
    while (true) {
        if (c_.HoldsReader()) {
            guard.unlock();
            c_.ReadOwnReply(*this, deadline);
            guard.lock();
            const bool handedOver = c_.handoff_ != 0 || c_.head_ < c_.tail_;
            guard.unlock();
            c_.ReleaseRequestReader(handedOver);
            guard.lock();
        }
        if (full_) return 0;
        if (const int r = c_.Refusal(this)) {
            guard.unlock();
            return Fail(r);
        }
        const std::uint64_t now = clock.NowMs();
        if (now >= deadline) return -6; // its answer is due from the end of the exchange
        if (c_.TakeReader()) {
            guard.unlock();
            plat::WatchCommInput(c_.port, FALSE);
            guard.lock();
            continue;
        }
        c_.routeCv_.wait_for(guard, clock.RealSlice(deadline - now), [&] {
            return full_.load() || c_.Refusal(this) != 0 || (c_.reader_ == MasterConnection::Reader::None && c_.handoff_ == 0);
        });
    }
}

} // namespace tessivo
