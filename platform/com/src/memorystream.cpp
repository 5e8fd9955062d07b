/*
 * Implements IStream over a growable byte vector, with settings that can make calls fail or cap
 * the size. Each stream has its own position but shares a reference-counted Buffer with its
 * clones, and the buffer's mutex guards both the bytes and the positions of the streams on it.
 * Read, Write and Seek check the configured failure before they lock and work from the position;
 * CopyTo loops over Read and the target's Write without holding the lock itself.
 */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>
#include "comruntime.h"
#include "objbase.h"

namespace {

// The largest signed 64-bit value: Seek computes in LONGLONG, so a position or size beyond it
// could not be expressed there.
constexpr ULONGLONG kMaxSize = 0x7FFFFFFFFFFFFFFFull;

struct Buffer {
    std::mutex mutex;
    std::vector<BYTE> bytes;
};

// A growable stream over memory. Clones share the bytes and keep their own position. The fault
// settings let tests see what callers do with a medium that fails or fills up.
class MemoryStream final : public plat::detail::CountedObject<MemoryStream, IStream> {
public:
    MemoryStream(std::shared_ptr<Buffer> buffer, const plat::StreamFaults& faults)
        : m_buffer(std::move(buffer)), m_faults(faults)
    {
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
            *ppv = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        if (pcbRead != nullptr) *pcbRead = 0;
        if (pv == nullptr && cb != 0) return STG_E_INVALIDPOINTER;
        if (FAILED(m_faults.readResult)) return m_faults.readResult;
        std::lock_guard lock(m_buffer->mutex);
        const ULONGLONG size = m_buffer->bytes.size();
        // Seek may leave the position past the end, where the unsigned subtraction would wrap.
        // With 10 bytes and position 12 nothing is available and the read returns 0 bytes.
        const ULONGLONG available = m_position < size ? size - m_position : 0;
        const ULONG n = static_cast<ULONG>(std::min<ULONGLONG>(cb, available));
        if (n != 0) std::memcpy(pv, m_buffer->bytes.data() + m_position, n);
        m_position += n;
        if (pcbRead != nullptr) *pcbRead = n;
        // Fewer bytes than asked for is S_FALSE unless the fault settings ask for S_OK; the count
        // is the same in both cases.
        return n == cb || m_faults.shortReadsAnswerOk ? S_OK : S_FALSE;
    }

    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        if (pcbWritten != nullptr) *pcbWritten = 0;
        if (pv == nullptr && cb != 0) return STG_E_INVALIDPOINTER;
        if (FAILED(m_faults.writeResult)) return m_faults.writeResult;
        std::lock_guard lock(m_buffer->mutex);
        ULONGLONG room = kMaxSize - std::min(m_position, kMaxSize);
        // A capacity limits the highest offset, not the bytes per call. With capacity 10, position
        // 8 and cb 5, room is 2: two bytes are stored, the position becomes 10 and the result is
        // STG_E_MEDIUMFULL with a count of 2.
        if (m_faults.capacity != plat::StreamFaults::kUnlimited)
            room = m_position < m_faults.capacity ? m_faults.capacity - m_position : 0;
        const ULONG n = static_cast<ULONG>(std::min<ULONGLONG>(cb, room));
        if (n != 0) {
            const ULONGLONG end = m_position + n;
            try {
                // Growing from a position past the end fills the gap with zero bytes. The resize
                // precedes the copy and the move of the position, so a failed allocation changes
                // neither.
                if (end > m_buffer->bytes.size()) m_buffer->bytes.resize(static_cast<std::size_t>(end));
            } catch (const std::bad_alloc&) {
                return E_OUTOFMEMORY;
            }
            std::memcpy(m_buffer->bytes.data() + m_position, pv, n);
            m_position = end;
        }
        if (pcbWritten != nullptr) *pcbWritten = n;
        return n == cb ? S_OK : STG_E_MEDIUMFULL;
    }

    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override
    {
        if (FAILED(m_faults.seekResult)) return m_faults.seekResult;
        std::lock_guard lock(m_buffer->mutex);
        LONGLONG base = 0;
        switch (origin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(m_position); break;
        case STREAM_SEEK_END: base = static_cast<LONGLONG>(m_buffer->bytes.size()); break;
        default: return STG_E_INVALIDFUNCTION;
        }
        LONGLONG target = 0;
        // The sum is checked for signed overflow and for a negative result; either leaves the
        // position as it was. A target past the end is accepted, and the buffer grows to it when
        // bytes are next written there.
        if (__builtin_add_overflow(base, move.QuadPart, &target) || target < 0) return STG_E_INVALIDFUNCTION;
        m_position = static_cast<ULONGLONG>(target);
        if (newPosition != nullptr) newPosition->QuadPart = m_position;
        return S_OK;
    }

    HRESULT SetSize(ULARGE_INTEGER newSize) override
    {
        if (FAILED(m_faults.writeResult)) return m_faults.writeResult;
        if (newSize.QuadPart > kMaxSize ||
            (m_faults.capacity != plat::StreamFaults::kUnlimited && newSize.QuadPart > m_faults.capacity))
            return STG_E_MEDIUMFULL;
        std::lock_guard lock(m_buffer->mutex);
        try {
            // Growth adds zero bytes and shrinking cuts the tail. Positions are not touched, so
            // one beyond the new end reads nothing.
            m_buffer->bytes.resize(static_cast<std::size_t>(newSize.QuadPart));
        } catch (const std::exception&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    HRESULT CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override
    {
        if (pcbRead != nullptr) pcbRead->QuadPart = 0;
        if (pcbWritten != nullptr) pcbWritten->QuadPart = 0;
        if (target == nullptr) return STG_E_INVALIDPOINTER;
        ULONGLONG left = cb.QuadPart;
        BYTE chunk[4096];
        while (left > 0) {
            ULONG got = 0;
            // Read takes the lock and drops it before the target is written, so a target that is a
            // clone on the same buffer can lock the mutex in turn.
            HRESULT hr = Read(chunk, static_cast<ULONG>(std::min<ULONGLONG>(left, sizeof chunk)), &got);
            if (FAILED(hr)) return hr;
            if (pcbRead != nullptr) pcbRead->QuadPart += got;
            if (got == 0) break;
            ULONG put = 0;
            hr = target->Write(chunk, got, &put);
            if (pcbWritten != nullptr) pcbWritten->QuadPart += put;
            if (FAILED(hr)) return hr;
            left -= got;
        }
        return S_OK;
    }

    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

    HRESULT Stat(STATSTG* stat, DWORD) override
    {
        if (stat == nullptr) return STG_E_INVALIDPOINTER;
        std::memset(stat, 0, sizeof *stat);
        stat->type = STGTY_STREAM;
        std::lock_guard lock(m_buffer->mutex);
        stat->cbSize.QuadPart = m_buffer->bytes.size();
        return S_OK;
    }

    HRESULT Clone(IStream** out) override
    {
        if (out == nullptr) return STG_E_INVALIDPOINTER;
        auto* clone = new (std::nothrow) MemoryStream(m_buffer, m_faults);
        if (clone == nullptr) return E_OUTOFMEMORY;
        // The source position is guarded by this mutex, so it is read under the lock; from here on
        // the two positions move independently.
        std::lock_guard lock(m_buffer->mutex);
        clone->m_position = m_position;
        *out = clone;
        return S_OK;
    }

private:
    friend class plat::detail::CountedObject<MemoryStream, IStream>;
    ~MemoryStream() = default;

    std::shared_ptr<Buffer> m_buffer;
    const plat::StreamFaults m_faults;
    ULONGLONG m_position = 0; // guarded by the buffer's mutex
};

} // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL, LPSTREAM* ppstm)
{
    if (ppstm == nullptr) return E_INVALIDARG;
    *ppstm = nullptr;
    // Global memory handles do not exist here: only a fresh stream can be asked for.
    if (hGlobal != nullptr) return E_INVALIDARG;
    return plat::CreateMemoryStream(plat::StreamFaults{}, ppstm);
}

namespace plat {

// The caller receives the first reference to the new stream, which starts empty at position 0.
HRESULT CreateMemoryStream(const StreamFaults& faults, IStream** ppstm)
{
    if (ppstm == nullptr) return E_INVALIDARG;
    auto* stream = new (std::nothrow) MemoryStream(std::make_shared<Buffer>(), faults);
    *ppstm = stream;
    return stream == nullptr ? E_OUTOFMEMORY : S_OK;
}

} // namespace plat
