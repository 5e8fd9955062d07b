/*
 * Forwards the COM calls of a frame application to the embedded engine object and returns its
 * answers. Building takes two steps: the constructor hands over the module directory, and
 * FinalConstruct then gives the engine the module handle and the object's own IDtm interface. A
 * few calls do more than forward: Environment holds the container, SetCommunication logs before
 * and after, and SetLanguage undoes a change that the engine refuses. The object has no state of
 * its own beyond the embedded engine, so a change in behaviour mostly belongs there.
 */
#include "CDTMCore.h"
#include <sys/syscall.h>
#include <unistd.h>
#include <cstdio>
#include "Exceptions/CBaseException.h"
#include "Logging/CLogger.h"
#include "wtext.h"

namespace {

// The origin is formatted on each call, and the two unused fields of the log entry stay empty.
void Log(std::u16string_view origin, std::u16string_view message)
{
    CLogger::Instance().Log(LogLevels::LibraryTrace, u"", FormatSourceLocation(origin), message, u"");
}

// Any address inside the module names it.
HMODULE ThisModuleHandle()
{
    return reinterpret_cast<HMODULE>(&ThisModuleHandle);
}

} // namespace

// Only stores the directory and builds the engine object. What needs a finished COM object waits
// for FinalConstruct.
CDTMCore::CDTMCore(std::string moduleDirectory) : impl(std::move(moduleDirectory)) {}

CDTMCore::~CDTMCore() = default;

std::string CDTMCore::ModuleDirectory()
{
    // Recorded once: the module does not move while it is loaded.
    static const std::string directory = [] {
        const std::string path = plat::ThisModulePath();
        const std::size_t cut = path.find_last_of('/');
        // The slash stays, so callers can append a name directly: /opt/dtm/lib.so gives /opt/dtm/.
        // A path without a slash gives an empty string.
        return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    }();
    return directory;
}

HRESULT CDTMCore::FinalConstruct()
{
    // QueryInterface adds a reference, so from here to the Release below this method owns one.
    IDtm* self = nullptr;
    if (FAILED(static_cast<IDtm*>(this)->QueryInterface(IDtm::iid, reinterpret_cast<void**>(&self))))
        return E_FAIL;
    // Initialize gets the interface pointer while the reference is surely held. Its result is kept
    // in a variable so that the Release below runs on success and on failure alike; a reference
    // left behind would keep the object alive for good.
    const bool initialized = impl.Initialize(ThisModuleHandle(), self);
    self->Release();
    return initialized ? S_OK : E_FAIL;
}

// Does no clean-up. The engine object takes itself down in its destructor, which runs with this
// object's own.
void CDTMCore::FinalRelease()
{
    Log(u"CDTMCore::FinalRelease", u"FinalRelease");
}

// Rich error information is promised for IDTMCore only. S_FALSE is the regular no for the other
// interfaces and not a failure.
HRESULT CDTMCore::InterfaceSupportsErrorInfo(REFIID riid)
{
    return riid == IDTMCore::iid ? S_OK : S_FALSE;
}

HRESULT CDTMCore::Environment(BSTR systemTag, IFdtContainer* container, VARIANT_BOOL* result)
{
    // Held for the call: the frame may drop its own reference while the engine works with it.
    const CComPtr<IFdtContainer> held(container);
    return impl._Environment(systemTag, held, result);
}

HRESULT CDTMCore::SetCommunication(IFdtCommunication* communication, VARIANT_BOOL* result)
{
    // The longest text is 10 characters plus 8 hexadecimal digits and the terminator, so 32 bytes
    // are enough. The thread id helps to match this call with entries from other threads.
    char thread[32];
    std::snprintf(thread, sizeof thread, " Thread:0x%X", static_cast<unsigned>(::syscall(SYS_gettid)));
    Log(u"CDTMCore::SetCommunication", u"SetCommunication:" + plat::AnsiToUtf16(thread));
    // The outcome is held so that the closing log line can follow. An opening line without its
    // closing line means that the call has not returned or was left by an exception.
    const HRESULT hr = impl._SetCommunication(communication, result);
    Log(u"CDTMCore::SetCommunication", u"SetCommunication fertig");
    return hr;
}

// Works in two stages: the DTM checks and stores the language first, then the engine is asked.
// With 0x407 in use and 0x409 requested, the DTM takes 0x409; if the engine then answers no,
// KeepLanguage puts 0x407 back.
HRESULT CDTMCore::SetLanguage(LONG languageId, VARIANT_BOOL* result)
{
    // Has to be read before SetLanguage, which overwrites the stored language when it accepts the
    // new one.
    const int before = impl.GetLanguageId();
    if (impl.SetLanguage(languageId)) {
        const HRESULT hr = impl._SetLanguage(languageId, result);
        // The engine refuses a language in a state that does not take one (a device DTM online
        // through the channel): the DTM then keeps the language it had, so that its pages and its
        // functions say what its answer says.
        if (result != nullptr && *result != VARIANT_TRUE) impl.KeepLanguage(before, languageId);
        return hr;
    }
    // A refused language is no success, whatever the frame had in its variable.
    if (result != nullptr) *result = VARIANT_FALSE;
    // The refusal travels in the result alone, so a caller that looks only at the HRESULT sees a
    // success.
    return S_OK;
}

HRESULT CDTMCore::GetClassID(CLSID* classId)
{
    return impl._GetClassID(classId);
}

// By COM convention this method answers with S_OK or S_FALSE, which both count as success, so the
// engine's value must pass through as it is.
HRESULT CDTMCore::IsDirty()
{
    return impl._IsDirty();
}

HRESULT CDTMCore::Load(IStream* stream)
{
    return impl._Load(stream);
}

HRESULT CDTMCore::Save(IStream* stream, BOOL clearDirty)
{
    return impl._Save(stream, clearDirty);
}

HRESULT CDTMCore::GetSizeMax(ULARGE_INTEGER* size)
{
    return impl._GetSizeMax(size);
}

// This overload belongs to IPersistStreamInit and the one below to IDtm. They lead to different
// entries of the engine, told apart by their parameters.
HRESULT CDTMCore::InitNew()
{
    return impl._InitNew();
}

HRESULT CDTMCore::InitNew(BSTR deviceType, VARIANT_BOOL* result)
{
    return impl._InitNew(deviceType, result);
}

HRESULT CDTMCore::Config(BSTR userInformation, VARIANT_BOOL* result)
{
    return impl._Config(userInformation, result);
}

HRESULT CDTMCore::PrepareToRelease(VARIANT_BOOL* result)
{
    return impl._PrepareToRelease(result);
}

HRESULT CDTMCore::PrepareToReleaseCommunication(VARIANT_BOOL* result)
{
    return impl._PrepareToReleaseCommunication(result);
}

HRESULT CDTMCore::ReleaseCommunication(VARIANT_BOOL* result)
{
    return impl._ReleaseCommunication(result);
}

HRESULT CDTMCore::PrepareToDelete(VARIANT_BOOL* result)
{
    return impl._PrepareToDelete(result);
}

HRESULT CDTMCore::GetFunctions(BSTR operationPhase, BSTR* result)
{
    return impl._GetFunctions(operationPhase, result);
}

HRESULT CDTMCore::InvokeFunctionRequest(BSTR invokeId, BSTR functionCall, VARIANT_BOOL* result)
{
    return impl._InvokeFunctionRequest(invokeId, functionCall, result);
}

HRESULT CDTMCore::PrivateDialogEnabled(VARIANT_BOOL enabled, VARIANT_BOOL* result)
{
    return impl._PrivateDialogEnabled(enabled, result);
}

HRESULT CDTMCore::Environment2(BSTR systemTag, IFdtContainer* container, BSTR frameInformation, VARIANT_BOOL* result)
{
    return impl._Environment2(systemTag, container, frameInformation, result);
}

HRESULT CDTMCore::SetSystemGuiLabel(BSTR label, VARIANT_BOOL* result)
{
    return impl._SetSystemGuiLabel(label, result);
}

// The path is left unnamed because the engine's entry takes none: it has no influence on the
// answer.
HRESULT CDTMCore::GetInformation(BSTR, BSTR* result)
{
    return impl._GetInformation(result);
}

HRESULT CDTMCore::GetDeviceIdentificationInformation(BSTR deviceType, BSTR protocolId, BSTR* result)
{
    return impl._GetDeviceIdentificationInformation(deviceType, protocolId, result);
}

HRESULT CDTMCore::GetParameters(BSTR parameterPath, BSTR* result)
{
    return impl._GetParameters(parameterPath, result);
}

HRESULT CDTMCore::SetParameters(BSTR parameterPath, BSTR xmlDocument, VARIANT_BOOL* result)
{
    return impl._SetParameters(parameterPath, xmlDocument, result);
}

HRESULT CDTMCore::GetActiveXGuid(BSTR functionCall, BSTR* result)
{
    return impl._GetActiveXGuid(functionCall, result);
}

HRESULT CDTMCore::GetActiveXProgId(BSTR functionCall, BSTR* result)
{
    return impl._GetActiveXProgId(functionCall, result);
}

// Hands out interface pointers, which by COM rules the caller releases.
HRESULT CDTMCore::GetChannels(IChannelCollection** channels)
{
    return impl._GetChannels(channels);
}

HRESULT CDTMCore::OnChildParameterChanged(BSTR childSystemTag)
{
    return impl._OnChildParameterChanged(childSystemTag);
}

HRESULT CDTMCore::OnParameterChanged(BSTR systemTag, BSTR parameterInformation)
{
    return impl._OnParameterChanged(systemTag, parameterInformation);
}

HRESULT CDTMCore::OnLockDataSet(BSTR systemTag, BSTR lockInformation)
{
    return impl._OnLockDataSet(systemTag, lockInformation);
}

HRESULT CDTMCore::OnUnlockDataSet(BSTR systemTag, BSTR lockInformation, VARIANT_BOOL* result)
{
    return impl._OnUnlockDataSet(systemTag, lockInformation, result);
}

HRESULT CDTMCore::RegisterActiveXControl(BSTR progId, BSTR invokeId, IUnknown* control, VARIANT_BOOL lock, VARIANT_BOOL* done)
{
    return impl._RegisterActiveXControl(progId, invokeId, control, lock, done);
}

HRESULT CDTMCore::UnregisterActiveXControl(BSTR invokeId, VARIANT_BOOL unlock, VARIANT_BOOL* done)
{
    return impl._UnregisterActiveXControl(invokeId, unlock, done);
}

HRESULT CDTMCore::Refresh(BSTR query, BSTR protocolId)
{
    return impl._Refresh(query, protocolId);
}

HRESULT CDTMCore::Clear()
{
    return impl._Clear();
}

HRESULT CDTMCore::GetTag(LONG index, BSTR* tag)
{
    return impl._GetTag(index, tag);
}

HRESULT CDTMCore::GetName(LONG index, BSTR* name)
{
    return impl._GetName(index, name);
}

HRESULT CDTMCore::GetBusInformation(LONG index, BSTR* busInformation)
{
    return impl._GetBusInformation(index, busInformation);
}

HRESULT CDTMCore::SetBusInformation(LONG index, BSTR busInformation)
{
    return impl._SetBusInformation(index, busInformation);
}

HRESULT CDTMCore::GetCount(LONG* count)
{
    return impl._GetCount(count);
}

HRESULT CDTMCore::RegisterActiveX(BSTR progId, BSTR invokeId)
{
    return impl._RegisterActiveX(progId, invokeId);
}

HRESULT CDTMCore::UnregisterActiveX(BSTR invokeId)
{
    return impl._UnregisterActiveX(invokeId);
}

HRESULT CDTMCore::CloseRequest(BSTR invokeId)
{
    return impl._CloseRequest(invokeId);
}

// Goes to a method without the leading underscore that the neighbouring engine entries carry, so
// it is easy to miss when the entries are searched by name.
HRESULT CDTMCore::GetLanguageText(BSTR key, BSTR* text)
{
    return impl.GetLanguageText(key, text);
}

HRESULT CDTMCore::LockDataSet(VARIANT_BOOL* locked)
{
    return impl._LockDataSet(locked);
}

HRESULT CDTMCore::UnlockDataSet(VARIANT_BOOL* unlocked)
{
    return impl._UnlockDataSet(unlocked);
}

HRESULT CDTMCore::GetVersionInfo(BSTR* versionInfo)
{
    return impl._GetVersionInfo(versionInfo);
}

HRESULT CDTMCore::GetDTMInfo(BSTR* dtmInfo)
{
    return impl._GetDTMInfo(dtmInfo);
}

HRESULT CDTMCore::GetItem(BSTR item, VARIANT* reply)
{
    return impl._GetItem(item, reply);
}

// The VARIANT comes by value, yet a string in it still belongs to the caller. Callback_SetItem
// therefore converts into a variant of its own.
HRESULT CDTMCore::SetItem(BSTR item, VARIANT value, VARIANT_BOOL* accepted)
{
    return impl._SetItem(item, value, accepted);
}

HRESULT CDTMCore::GetDocumentation(BSTR functionCall, BSTR* result)
{
    return impl._GetDocumentation(functionCall, result);
}
