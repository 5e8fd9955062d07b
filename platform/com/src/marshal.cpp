/*
 * Passes one interface pointer from one thread to another inside a process by wrapping it in a
 * private stream. The marshal call queries the object for the requested interface and stores that
 * counted reference; the unmarshal call or the release call recognises the stream by a private
 * interface id and takes the reference out once. No proxy is built, so the receiving thread ends
 * up calling the object directly.
 */
#include <atomic>
#include <mutex>
#include "comruntime.h"

namespace {

// Identifies the layer's own marshalling stream among streams handed back to it.
constexpr IID kIidMarshalHolder = plat::MakeGuid("7C3E1B52-90A4-4E1F-8B6D-2F5A9C0E4D11");

// A stream that carries one counted interface reference instead of marshalled bytes.
class MarshalStream final : public plat::detail::CountedObject<MarshalStream, IStream> {
public:
    // Adopts the caller's reference without an AddRef, so the caller must not release it
    // afterwards.
    explicit MarshalStream(IUnknown* held) : m_held(held) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream || riid == kIidMarshalHolder) {
            *ppv = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

    // Takes the interface out; the second taker finds nothing.
    IUnknown* Take()
    {
        // Swapping the pointer out under the lock lets one of two racing takers get the reference
        // and leaves the other with null.
        std::lock_guard lock(m_mutex);
        IUnknown* held = m_held;
        m_held = nullptr;
        return held;
    }

    HRESULT Read(void*, ULONG, ULONG* pcbRead) override
    {
        if (pcbRead != nullptr) *pcbRead = 0;
        return S_FALSE;
    }
    HRESULT Write(const void*, ULONG, ULONG* pcbWritten) override
    {
        if (pcbWritten != nullptr) *pcbWritten = 0;
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER* pos) override
    {
        if (pos != nullptr) pos->QuadPart = 0;
        return S_OK;
    }
    HRESULT SetSize(ULARGE_INTEGER) override { return STG_E_INVALIDFUNCTION; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return STG_E_INVALIDFUNCTION; }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT Stat(STATSTG*, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT Clone(IStream**) override { return STG_E_INVALIDFUNCTION; }

private:
    friend class plat::detail::CountedObject<MarshalStream, IStream>;
    ~MarshalStream()
    {
        // Drops the reference when the stream dies before anyone has taken it.
        if (m_held != nullptr) m_held->Release();
    }

    std::mutex m_mutex;
    IUnknown* m_held;
};

} // namespace

HRESULT CoMarshalInterThreadInterfaceInStream(REFIID riid, IUnknown* pUnk, LPSTREAM* ppStm)
{
    if (ppStm == nullptr) return E_INVALIDARG;
    *ppStm = nullptr;
    if (pUnk == nullptr) return E_INVALIDARG;
    if (plat::CurrentApartmentState().kind == plat::Apartment::None) return CO_E_NOTINITIALIZED;
    IUnknown* held = nullptr;
    const HRESULT hr = pUnk->QueryInterface(riid, reinterpret_cast<void**>(&held));
    if (FAILED(hr)) return hr;
    auto* stream = new (std::nothrow) MarshalStream(held);
    if (stream == nullptr) {
        // No stream exists to own the reference yet, so it has to be given back here.
        held->Release();
        return E_OUTOFMEMORY;
    }
    *ppStm = stream;
    return S_OK;
}

HRESULT CoGetInterfaceAndReleaseStream(LPSTREAM pStm, REFIID iid, void** ppv)
{
    if (ppv == nullptr) return E_INVALIDARG;
    *ppv = nullptr;
    if (pStm == nullptr) return E_INVALIDARG;
    MarshalStream* ours = nullptr;
    HRESULT hr = pStm->QueryInterface(kIidMarshalHolder, reinterpret_cast<void**>(&ours));
    if (FAILED(hr)) {
        // A stream of another kind is refused, but the caller's reference to it is used up all the
        // same.
        pStm->Release();
        return E_INVALIDARG;
    }
    IUnknown* held = ours->Take();
    // One release pairs with the QueryInterface above, the other uses up the caller's own
    // reference.
    ours->Release();
    pStm->Release();
    if (held == nullptr) return E_UNEXPECTED;
    // The apartment check comes after the take, so the reference is dropped here and the call
    // cannot be repeated with the same stream.
    if (plat::CurrentApartmentState().kind == plat::Apartment::None) {
        held->Release();
        return CO_E_NOTINITIALIZED;
    }
    hr = held->QueryInterface(iid, ppv);
    held->Release();
    return hr;
}

// Unlike the call above, this leaves the caller's stream reference alone; a second call on the
// same stream finds nothing held and returns E_UNEXPECTED.
HRESULT CoReleaseMarshalData(LPSTREAM pStm)
{
    if (pStm == nullptr) return E_INVALIDARG;
    MarshalStream* ours = nullptr;
    if (FAILED(pStm->QueryInterface(kIidMarshalHolder, reinterpret_cast<void**>(&ours)))) return E_INVALIDARG;
    IUnknown* held = ours->Take();
    ours->Release();
    if (held == nullptr) return E_UNEXPECTED;
    held->Release();
    return S_OK;
}
