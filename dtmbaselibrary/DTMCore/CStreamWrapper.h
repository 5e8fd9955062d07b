// Typed values on a stream, in the byte forms of the data-set stream that the frame application
// stores (so every form here must stay as it is, or stored data sets become unreadable):
// - DWORD: 4 bytes, little-endian;
// - String: DWORD byte length (2 per UTF-16 code unit), then the text, no terminator;
// - Variant: WORD type code, then 1, 2, 4 or 8 value bytes for the fixed-size types, the class id
//   and the object's own persistent data for VT_UNKNOWN and VT_DISPATCH (16 zero bytes for none),
//   and for every other type the value as text: DWORD byte length including a terminator, the
//   text and the 2-byte terminator (DWORD 0 for a null text).
// Besides, the bookkeeping of the stream position that a data-set load needs.
//
// Failures are exceptions: CBaseException 522 "Stream error" with the stream's result code in
// decimal as its text, 528 "Class is not initialized" for a wrapper without a stream. A stream
// that answers success but moves fewer bytes than asked counts as failed too (result code 1 for
// DWORDs, E_FAIL inside a Variant): a truncated data set must not load as zeros.
//
// One wrapper is used by one thread at a time; it keeps its own reference to the stream.
#pragma once
#include <string>
#include <string_view>
#include "comdef.h"

class CStreamWrapper {
public:
    explicit CStreamWrapper(IStream* stream);
    virtual ~CStreamWrapper();

    // Keeps the current position (all 64 bits) for RestoreSeekPointer; answers its low 32 bits.
    ULONG StoreSeekPointer();
    void RestoreSeekPointer();
    // Back to offset 0; the kept position stays. Without a stream: _com_error(E_POINTER).
    void ResetSeekPointer();
    // Where a stream handed over by the frame really starts: at 0 nothing changes; a stream left
    // at its end is read from 0 (both notes logged at level 2); anywhere else it is read from
    // where it stands, and that position is kept.
    void FindInitialReadPosition();

    DWORD ReadDWORD();
    void WriteDWORD(DWORD value);
    // The String form, through CStringUtilities: its standard exceptions pass unchanged.
    std::u16string ReadString();
    void WriteString(std::u16string_view text);
    // Any type code is accepted. Objects (VT_UNKNOWN, VT_DISPATCH) are created through the class
    // registry on the calling thread; an unregistered class reads as a null object.
    _variant_t ReadVariant();
    // Writes the value a by-reference variant points at, with its own type code. A value that
    // cannot be copied throws CAtlException with the copy's failure code.
    void WriteVariant(const VARIANT& value);

    // The low 32 bits of the current position: the bytes before it, not the stream's size.
    // Without a stream: _com_error(E_POINTER).
    ULONG GetDataSizeInBytes();
    static ULONG GetDataSizeInBytes(IStream* stream);

    // A new growable memory stream that frees its memory with its last reference; 534 "Failed
    // to create a COM object" (text "IStream") when none can be made.
    static IStreamPtr CreateMemoryStream();

private:
    IStreamPtr m_stream;
    ULONGLONG m_storedPosition = 0;
};
