#include "DTMCore/CopyStreamBytes.h"
#include "DTMCore/array_ptr.h"
#include "Exceptions/CBaseException.h"
#include "Utilities/CConversions.h"
#include "comdef.h"

namespace {

[[noreturn]] void ThrowCopyFailed(HRESULT hr)
{
    throw CBaseException(FormatSourceLocation(u"CopyStreamBytes"), ErrorCode::StreamError,
                         CConversions::to_string(static_cast<LONG>(hr)));
}

} // namespace

ULONG CopyStreamBytes(IStream* source, IStream* destination, ULONG count)
{
    if (source == nullptr) _com_issue_error(E_POINTER);
    // One buffer of exactly the count, one read and one write: a data set is copied whole.
    array_ptr<unsigned char> buffer(new unsigned char[count]);
    ULONG read = 0;
    const HRESULT readResult = source->Read(buffer.get(), count, &read);
    // S_FALSE only says the source held less: what it gave is copied.
    if (FAILED(readResult)) ThrowCopyFailed(readResult);
    // A source that claims more than it was asked for would have the write read past the buffer.
    if (read > count) ThrowCopyFailed(E_UNEXPECTED);
    if (destination == nullptr) _com_issue_error(E_POINTER);
    ULONG written = 0;
    const HRESULT writeResult = destination->Write(buffer.get(), read, &written);
    if (FAILED(writeResult)) ThrowCopyFailed(writeResult);
    if (written != read) ThrowCopyFailed(STG_E_MEDIUMFULL);
    return written;
}
