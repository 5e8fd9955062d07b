// Replies still due on one master's port: the reply of a request that timed out, or of an
// asynchronous request its caller gave up, may still come for a while. The protocol has no
// sequence numbers, so such a reply looks like the answer to whatever waits next on the port: on
// the connection that sent the request, or on a new one to the same master after a close. The
// memory therefore belongs to the port, shared by every connection to it in this process.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tessivo {

class DueReplies {
public:
    // The memory of the port with this device path, made on first use.
    static std::shared_ptr<DueReplies> ForPort(const std::string& devicePath);
    // Forgets every port's due replies (the module's unload).
    static void ForgetAll();

    // A reply under one of `codes` may come until `until` (the layer's clock). A `stream` is a
    // reply of several frames (an upload's chunks): it stays due until its last frame, and each
    // frame of it that comes gives the rest the same time again.
    void Add(const std::uint8_t codes[2], std::uint64_t until, bool stream = false);
    // Whether a frame under `code` is a due reply. A single reply is then no longer due; a
    // stream only when the frame `endsStream`.
    bool Take(std::uint8_t code, bool endsStream, std::uint64_t now);
    // The last moment a reply under one of `codes` may still come; 0 when none is due.
    std::uint64_t DueUntil(const std::uint8_t codes[2], std::uint64_t now);
    // Nothing due will come any more (the device went away).
    void Clear();

private:
    struct Entry {
        std::uint8_t codes[2];
        std::uint64_t until;
        const void* clock; // whose time `until` is
        bool stream;
    };
    // Under mutex_: drops the entries whose bound has passed.
    void Expire(std::uint64_t now);

    std::mutex mutex_;
    std::vector<Entry> entries_;
};

} // namespace tessivo
