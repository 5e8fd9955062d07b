/*
 * Moves DWORDs, strings and Variants between memory and an IStream, and keeps one stream position
 * to return to. The wrapper's methods report failures as exceptions, while the Variant helpers
 * underneath pass HRESULTs up to ReadVariant and WriteVariant, which convert them. After the type
 * code a Variant takes one of three layouts: raw value, object or text. Writer and reader choose
 * it through the same two functions, FixedValueSize and IsObjectType, so a change to either of
 * these alters both directions and the form of stored data.
 */
#include "DTMCore/CStreamWrapper.h"
#include <bit>
#include <source_location>
#include <string>
#include "Exceptions/CBaseException.h"
#include "Logging/CLogger.h"
#include "Utilities/CConversions.h"
#include "Utilities/CStringUtilities.h"
#include "atlbase.h"
#include "objbase.h"

// The stored forms are the in-memory forms of a little-endian machine (numbers, UTF-16 text).
static_assert(std::endian::native == std::endian::little);

namespace {

// A text longer than this (in bytes, terminator included) is refused when read: a corrupt length
// must not make the reader allocate what the stream does not hold.
constexpr DWORD kMaxVariantTextBytes = 1048576;

// The result code becomes signed decimal text: E_FAIL (0x80004005) gives -2147467259. As a default
// argument, `where` is the place of the call; the helpers below pass their own on, so that the
// exception names the method that called them and not the helper.
[[noreturn]] void ThrowStreamError(std::u16string_view method, HRESULT hr,
                                   const std::source_location& where = std::source_location::current())
{
    throw CBaseException(FormatSourceLocation(method, where), ErrorCode::StreamError,
                         CConversions::to_string(static_cast<LONG>(hr)));
}

// Any answer but S_OK fails, S_FALSE too; a short transfer that answers S_OK fails as S_FALSE.
void CheckTransfer(std::u16string_view method, HRESULT hr, ULONG done, ULONG wanted,
                   const std::source_location& where = std::source_location::current())
{
    if (hr != S_OK) ThrowStreamError(method, hr, where);
    if (done != wanted) ThrowStreamError(method, S_FALSE, where);
}

ULONGLONG Seek(IStream* stream, LONGLONG offset, DWORD origin, std::u16string_view method,
               const std::source_location& where = std::source_location::current())
{
    LARGE_INTEGER move;
    move.QuadPart = offset;
    ULARGE_INTEGER position{};
    const HRESULT hr = stream->Seek(move, origin, &position);
    if (hr != S_OK) ThrowStreamError(method, hr, where);
    return position.QuadPart;
}

void RequireStream(const IStreamPtr& stream, std::u16string_view method,
                   const std::source_location& where = std::source_location::current())
{
    if (!stream) throw CBaseException(FormatSourceLocation(method, where), ErrorCode::ClassNotInitialized, u"");
}

// The Variant form. These answer HRESULTs; the wrapper turns a failure into 522.

HRESULT WriteAll(IStream* stream, const void* bytes, ULONG size)
{
    ULONG written = 0;
    const HRESULT hr = stream->Write(bytes, size, &written);
    if (FAILED(hr)) return hr;
    // Unlike ReadAll, this accepts a success code other than S_OK as long as all the bytes went
    // out.
    return written == size ? S_OK : E_FAIL;
}

HRESULT ReadAll(IStream* stream, void* bytes, ULONG size)
{
    ULONG read = 0;
    const HRESULT hr = stream->Read(bytes, size, &read);
    if (FAILED(hr)) return hr;
    // S_FALSE passes the FAILED test above, so S_OK is asked for explicitly. Reading 3 of 4 bytes
    // ends as E_FAIL, and so does a full read that answers S_FALSE.
    return hr == S_OK && read == size ? S_OK : E_FAIL;
}

// Bytes of the value of a fixed-size type; 0 for the types written otherwise.
ULONG FixedValueSize(VARTYPE vt)
{
    // Flags are part of the type code, so VT_ARRAY | VT_I4 matches no case and gives 0. Moving a
    // type into or out of this list changes its stored form.
    switch (vt) {
    case VT_I1: case VT_UI1:
        return 1;
    case VT_I2: case VT_BOOL: case VT_UI2:
        return 2;
    case VT_I4: case VT_R4: case VT_ERROR: case VT_UI4: case VT_INT: case VT_UINT:
        return 4;
    case VT_R8: case VT_CY: case VT_DATE: case VT_I8: case VT_UI8:
        return 8;
    default:
        return 0;
    }
}

bool IsObjectType(VARTYPE vt) { return vt == VT_UNKNOWN || vt == VT_DISPATCH; }

template <class Persist>
HRESULT SaveObject(IStream* stream, Persist* persist)
{
    CLSID clsid{};
    HRESULT hr = persist->GetClassID(&clsid);
    if (FAILED(hr)) return hr;
    // The class id goes ahead of the object's data because ReadObject must create the object
    // before the object can load itself.
    const auto bytes = plat::GuidToBytes(clsid);
    hr = WriteAll(stream, bytes.data(), static_cast<ULONG>(bytes.size()));
    if (FAILED(hr)) return hr;
    // TRUE asks the object to clear its own dirty flag once it is saved.
    return persist->Save(stream, TRUE);
}

HRESULT WriteObject(IStream* stream, IUnknown* object)
{
    if (object == nullptr) {
        const auto none = plat::GuidToBytes(CLSID_NULL);
        return WriteAll(stream, none.data(), static_cast<ULONG>(none.size()));
    }
    // IPersistStream is tried first, as in ReadObject, so an object that offers both interfaces is
    // loaded through the one that saved it.
    CComQIPtr<IPersistStream> persist(object);
    if (persist) return SaveObject(stream, persist.p);
    CComQIPtr<IPersistStreamInit> persistInit(object);
    if (persistInit) return SaveObject(stream, persistInit.p);
    return E_NOINTERFACE;
}

// Bytes of the text form after its length: the text and its terminator; none for a null text.
ULONGLONG TextBytes(BSTR text)
{
    // Calculated in 64 bits, so that a very long text cannot wrap round to a small size before the
    // limit is checked. A text of 3 code units gives 3 * 2 + 2 = 8, an empty one 2 and a null one
    // 0, which keeps empty and null apart in the stream.
    return text == nullptr ? 0 : static_cast<ULONGLONG>(SysStringLen(text)) * sizeof(OLECHAR) + sizeof(OLECHAR);
}

HRESULT WriteText(IStream* stream, BSTR text)
{
    // The narrowing loses nothing, since WriteVariantTo has already refused sizes above
    // kMaxVariantTextBytes.
    const DWORD length = static_cast<DWORD>(TextBytes(text));
    const HRESULT hr = WriteAll(stream, &length, sizeof length);
    if (FAILED(hr) || length == 0) return hr;
    // A BSTR has its terminator right behind the text in memory, so one write covers both.
    return WriteAll(stream, text, length);
}

HRESULT WriteVariantTo(IStream* stream, const VARIANT& value)
{
    if (stream == nullptr) return E_POINTER;
    const VARTYPE vt = value.vt;
    const ULONG fixedSize = FixedValueSize(vt);
    // The text form is made and checked before anything is written, so that a value without one
    // leaves no half-written Variant behind.
    _variant_t converted;
    BSTR text = nullptr;
    if (fixedSize == 0 && !IsObjectType(vt)) {
        if (vt == VT_BSTR) {
            text = value.bstrVal;
        } else {
            const HRESULT hr = VariantChangeType(&converted, &value, VARIANT_NOVALUEPROP, VT_BSTR);
            if (FAILED(hr)) return hr;
            text = converted.bstrVal;
        }
        // What the reader refuses is not written: a data set that cannot be loaded again is lost.
        if (TextBytes(text) > kMaxVariantTextBytes) return E_ACCESSDENIED;
    }
    const HRESULT hr = WriteAll(stream, &vt, sizeof vt);
    if (FAILED(hr)) return hr;
    // The value members of a VARIANT share one address, and on a little-endian machine the low
    // bytes come first. The leading fixedSize bytes at llVal are therefore the value itself,
    // whichever member is set: 2 bytes for VT_BOOL, 8 for VT_DATE.
    if (fixedSize != 0) return WriteAll(stream, &value.llVal, fixedSize);
    if (IsObjectType(vt)) return WriteObject(stream, value.punkVal);
    return WriteText(stream, text);
}

template <class Persist>
HRESULT LoadObject(IStream* stream, IUnknown* object, bool* loaded)
{
    // `loaded` says only that the object has this interface, not that the load worked. S_OK
    // together with false lets ReadObject go on to the other interface.
    CComQIPtr<Persist> persist(object);
    *loaded = persist != nullptr;
    return persist ? persist->Load(stream) : S_OK;
}

HRESULT ReadObject(IStream* stream, VARTYPE vt, VARIANT* out)
{
    BYTE bytes[16];
    HRESULT hr = ReadAll(stream, bytes, sizeof bytes);
    if (FAILED(hr)) return hr;
    const CLSID clsid = plat::GuidFromBytes(bytes);
    // Type and null pointer are set before the object exists, so that the early S_OK returns below
    // give a valid Variant of the stored type without an object.
    out->vt = vt;
    out->punkVal = nullptr;
    if (clsid == CLSID_NULL) return S_OK;
    IUnknownPtr object;
    // The interface asked for follows the type code, because for VT_DISPATCH the pointer put into
    // punkVal is later used as an IDispatch.
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, vt == VT_UNKNOWN ? IID_IUnknown : IID_IDispatch,
                          reinterpret_cast<void**>(&object));
    // An object whose class is not here reads as none (its own bytes stay unread).
    if (hr == REGDB_E_CLASSNOTREG) return S_OK;
    if (FAILED(hr)) return hr;
    bool loaded = false;
    hr = LoadObject<IPersistStream>(stream, object, &loaded);
    // The writer accepts objects that offer only IPersistStreamInit: read those back as well.
    if (!loaded) hr = LoadObject<IPersistStreamInit>(stream, object, &loaded);
    if (!loaded) return E_NOINTERFACE;
    if (FAILED(hr)) return hr;
    // Detach hands the reference over to the Variant. On the failure returns above, the smart
    // pointer releases the object instead and the Variant keeps its null pointer.
    out->punkVal = object.Detach();
    return S_OK;
}

HRESULT ReadText(IStream* stream, BSTR* out)
{
    *out = nullptr;
    DWORD length = 0;
    HRESULT hr = ReadAll(stream, &length, sizeof length);
    if (FAILED(hr)) return hr;
    if (length == 0) return S_OK;
    if (length > kMaxVariantTextBytes) return E_ACCESSDENIED;
    // A length of 1 leaves no room for the terminator; an odd one would end in half a code unit.
    if (length % 2 != 0) return E_FAIL;
    // The length is even and not 0 here, so it is at least 2 and the subtraction cannot wrap. A
    // length of 8 gives (8 - 2) / 2 = 3 code units; a length of 2 gives an empty text, not a null
    // one.
    std::u16string text((length - sizeof(OLECHAR)) / sizeof(OLECHAR), u'\0');
    hr = ReadAll(stream, text.data(), length - static_cast<ULONG>(sizeof(OLECHAR)));
    if (FAILED(hr)) return hr;
    // Read only to move the stream past it, so that the next value starts at the right place; its
    // content is not checked.
    OLECHAR terminator = 0;
    hr = ReadAll(stream, &terminator, sizeof terminator);
    if (FAILED(hr)) return hr;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT ReadVariantFrom(IStream* stream, VARIANT* out)
{
    if (stream == nullptr) return E_POINTER;
    VARTYPE vt = VT_EMPTY;
    HRESULT hr = ReadAll(stream, &vt, sizeof vt);
    if (FAILED(hr)) return hr;
    if (const ULONG fixedSize = FixedValueSize(vt)) {
        // Filled as a local first, so that `out` changes only when the whole value has arrived.
        VARIANT value;
        VariantInit(&value);
        hr = ReadAll(stream, &value.llVal, fixedSize);
        if (FAILED(hr)) return hr;
        value.vt = vt;
        *out = value;
        return S_OK;
    }
    if (IsObjectType(vt)) return ReadObject(stream, vt, out);
    _variant_t text;
    hr = ReadText(stream, &text.bstrVal);
    if (FAILED(hr)) return hr;
    // The type is set only after the text was read. From here on the variant owns the string and
    // frees it, unless Detach passes it on.
    text.vt = VT_BSTR;
    if (vt == VT_BSTR) {
        *out = text.Detach();
        return S_OK;
    }
    // The remaining types come back from their text: a VT_DECIMAL was written as text and is
    // converted to VT_DECIMAL again. A text that does not convert is a failure of the read.
    return VariantChangeType(out, &text, 0, vt);
}

} // namespace

CStreamWrapper::CStreamWrapper(IStream* stream) : m_stream(stream) {}

CStreamWrapper::~CStreamWrapper() = default;

ULONG CStreamWrapper::StoreSeekPointer()
{
    RequireStream(m_stream, u"CStreamWrapper::StoreSeekPointer");
    // A move by 0 from the current position reports where the stream stands without changing it.
    m_storedPosition = Seek(m_stream, 0, STREAM_SEEK_CUR, u"CStreamWrapper::StoreSeekPointer");
    return static_cast<ULONG>(m_storedPosition);
}

void CStreamWrapper::RestoreSeekPointer()
{
    RequireStream(m_stream, u"CStreamWrapper::RestoreSeekPointer");
    // If no position was kept before, this goes to offset 0.
    Seek(m_stream, static_cast<LONGLONG>(m_storedPosition), STREAM_SEEK_SET, u"CStreamWrapper::RestoreSeekPointer");
}

void CStreamWrapper::ResetSeekPointer()
{
    if (!m_stream) _com_issue_error(E_POINTER);
    Seek(m_stream, 0, STREAM_SEEK_SET, u"CStreamWrapper::ResetSeekPointer");
}

void CStreamWrapper::FindInitialReadPosition()
{
    static constexpr std::u16string_view kMethod = u"CStreamWrapper::FindInitialReadPosition";
    RequireStream(m_stream, kMethod);
    const ULONGLONG current = Seek(m_stream, 0, STREAM_SEEK_CUR, kMethod);
    if (current == 0) return;
    CLogger::Instance().Log(LogLevels::Warning, u"", FormatSourceLocation(kMethod), u"Stream pointer is not 0!", u"");
    // The end can be found only by moving there, so each way out below has to set the position
    // again. Standing at 40 of 100 bytes, the stream goes back to 40 and 40 is kept; standing at
    // 100, it goes to 0 and the kept position stays as it was.
    const ULONGLONG end = Seek(m_stream, 0, STREAM_SEEK_END, kMethod);
    if (current == end) {
        CLogger::Instance().Log(LogLevels::Warning, u"", FormatSourceLocation(kMethod),
                                u"Stream pointer was at the end of the stream. Set pointer to 0!", u"");
        Seek(m_stream, 0, STREAM_SEEK_SET, kMethod);
        return;
    }
    Seek(m_stream, static_cast<LONGLONG>(current), STREAM_SEEK_SET, kMethod);
    m_storedPosition = current;
}

DWORD CStreamWrapper::ReadDWORD()
{
    RequireStream(m_stream, u"CStreamWrapper::ReadDWORD");
    DWORD value = 0;
    ULONG read = 0;
    const HRESULT hr = m_stream->Read(&value, sizeof value, &read);
    CheckTransfer(u"CStreamWrapper::ReadDWORD", hr, read, sizeof value);
    return value;
}

void CStreamWrapper::WriteDWORD(DWORD value)
{
    RequireStream(m_stream, u"CStreamWrapper::WriteDWORD");
    ULONG written = 0;
    const HRESULT hr = m_stream->Write(&value, sizeof value, &written);
    CheckTransfer(u"CStreamWrapper::WriteDWORD", hr, written, sizeof value);
}

std::u16string CStreamWrapper::ReadString()
{
    RequireStream(m_stream, u"CStreamWrapper::ReadString");
    return CStringUtilities::ReadFromStream(m_stream);
}

void CStreamWrapper::WriteString(std::u16string_view text)
{
    RequireStream(m_stream, u"CStreamWrapper::WriteString");
    CStringUtilities::WriteToStream(text, m_stream);
}

_variant_t CStreamWrapper::ReadVariant()
{
    _variant_t value;
    const HRESULT hr = ReadVariantFrom(m_stream, &value);
    if (FAILED(hr)) ThrowStreamError(u"CStreamWrapper::ReadVariant", hr);
    return value;
}

void CStreamWrapper::WriteVariant(const VARIANT& value)
{
    // VariantCopyInd follows a by-reference variant to its value. WriteVariantTo relies on this:
    // with the VT_BYREF flag still in the type code, FixedValueSize would not recognise the type.
    _variant_t copy;
    const HRESULT copied = VariantCopyInd(&copy, &value);
    if (FAILED(copied)) AtlThrow(copied);
    const HRESULT hr = WriteVariantTo(m_stream, copy);
    if (FAILED(hr)) ThrowStreamError(u"CStreamWrapper::WriteVariant", hr);
}

ULONG CStreamWrapper::GetDataSizeInBytes() { return GetDataSizeInBytes(m_stream); }

ULONG CStreamWrapper::GetDataSizeInBytes(IStream* stream)
{
    if (stream == nullptr) _com_issue_error(E_POINTER);
    return static_cast<ULONG>(Seek(stream, 0, STREAM_SEEK_CUR, u"CStreamWrapper::GetDataSizeInBytes"));
}

IStreamPtr CStreamWrapper::CreateMemoryStream()
{
    IStreamPtr stream;
    const HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    if (FAILED(hr) || !stream)
        throw CBaseException(FormatSourceLocation(u"CStreamWrapper::CreateMemoryStream"),
                             ErrorCode::CreateComObjectFailed, u"IStream");
    return stream;
}
