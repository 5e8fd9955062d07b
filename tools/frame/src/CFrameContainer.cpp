/*
 * Plays the frame that a DTM calls back into: a callback is kept as a FrameCall and answered with
 * a fixed text or from a little state. Callbacks turn their BSTRs into strings and pass them to
 * Record, which stores and counts the call, tells the listener and wakes whoever sits in
 * WaitForCall. One mutex guards the child, the flags, the handlers and the record. Listener and
 * save handler are copied out under it and run after it is let go, so they may call back into this
 * object.
 */
#include "CFrameContainer.h"

#include "clock.h"
#include "wtext.h"

namespace {

// SysStringLen gives the length, so a text with embedded zeros is kept whole. A null BSTR, which
// in COM means the empty string, gives an empty string here.
std::u16string Text(BSTR text) { return text == nullptr ? std::u16string() : std::u16string(text, SysStringLen(text)); }

std::u16string Flag(VARIANT_BOOL value) { return value != VARIANT_FALSE ? u"true" : u"false"; }

// On success the caller owns the new BSTR and frees it with SysFreeString. An empty text still
// gives a BSTR of length 0, not null.
HRESULT Out(BSTR* result, const std::u16string& text)
{
    if (result == nullptr) return E_POINTER;
    *result = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return S_OK;
}

} // namespace

void CFrameContainerBase::FinalRelease()
{
    // Gives back the reference SetChild took on the child, which would otherwise outlive this
    // object.
    SetChild(nullptr);
}

void CFrameContainerBase::SetSchemaPath(std::u16string path)
{
    std::lock_guard lock(m_mutex);
    m_schemaPath = std::move(path);
}

void CFrameContainerBase::SetChild(IUnknown* child)
{
    IUnknown* old = nullptr;
    {
        std::lock_guard lock(m_mutex);
        // The new child gets its reference before the old one loses its own, so setting the same
        // child again cannot drop it to zero.
        if (child != nullptr) child->AddRef();
        old = m_child;
        m_child = child;
    }
    // The last Release may run the child's destructor, so it waits until the mutex is free.
    if (old != nullptr) old->Release();
}

void CFrameContainerBase::PlaceChild(bool placed)
{
    // GetChildren lists the child only once this flag is set, while GetDtmForSystemTag finds it by
    // its tag as soon as SetChild has run.
    std::lock_guard lock(m_mutex);
    m_placed = placed;
}

void CFrameContainerBase::SetListener(std::function<void(const FrameCall&)> listener)
{
    std::lock_guard lock(m_mutex);
    m_listener = std::move(listener);
}

// Counts text only, in bytes: one for each character of the method name and two for each UTF-16
// unit of the arguments. "OnPrint" with the arguments "AB" and "" gives 7 + 4 + 0 = 11.
std::size_t RecordSize(const FrameCall& call)
{
    std::size_t size = call.method.size();
    for (const std::u16string& argument : call.arguments) size += argument.size() * sizeof(char16_t);
    return size;
}

std::vector<FrameCall> CFrameContainerBase::Calls()
{
    std::lock_guard lock(m_mutex);
    // Hands out a copy, so the caller can walk through it without the lock while new calls come
    // in.
    return {m_calls.Entries().begin(), m_calls.Entries().end()};
}

std::size_t CFrameContainerBase::CallCount(const std::string& method)
{
    std::lock_guard lock(m_mutex);
    // Reads m_counts rather than counting stored entries; a method not recorded since the last
    // ClearCalls gives 0.
    const auto found = m_counts.find(method);
    return found == m_counts.end() ? 0 : found->second;
}

std::vector<FrameCall> CFrameContainerBase::CallsOf(const std::string& method)
{
    std::vector<FrameCall> found;
    // Calls takes the mutex and returns a copy, so this loop must not and need not hold the lock.
    for (const FrameCall& call : Calls())
        if (call.method == method) found.push_back(call);
    return found;
}

// Calls recorded before the wait count too, so it returns at once when the total since ClearCalls
// has reached times. To wait for a new call, read CallCount first and ask for one more: after 2
// earlier calls, pass 3.
bool CFrameContainerBase::WaitForCall(const std::string& method, std::chrono::milliseconds limit, std::size_t times)
{
    std::unique_lock lock(m_mutex);
    return plat::WaitFor(m_called, lock, static_cast<DWORD>(limit.count()), [&] {
        const auto found = m_counts.find(method);
        return found != m_counts.end() && found->second >= times;
    });
}

bool CFrameContainerBase::TakeSaveRequest()
{
    std::lock_guard lock(m_mutex);
    // Reading and clearing under one lock hands each raised flag to one taker only.
    const bool requested = m_saveRequested;
    m_saveRequested = false;
    return requested;
}

bool CFrameContainerBase::DataSetLocked()
{
    std::lock_guard lock(m_mutex);
    return m_locked;
}

void CFrameContainerBase::ReleaseLock()
{
    // Opens the lock from the frame's side; unlike UnlockDataSet it records no call.
    std::lock_guard lock(m_mutex);
    m_locked = false;
}

void CFrameContainerBase::ClearCalls()
{
    std::lock_guard lock(m_mutex);
    // List and counts go under the same lock, so no reader sees one cleared and the other not.
    m_calls.Clear();
    m_counts.clear();
}

void CFrameContainerBase::Record(std::string method, std::vector<std::u16string> arguments)
{
    FrameCall call{std::move(method), std::move(arguments)};
    std::function<void(const FrameCall&)> listener;
    {
        std::lock_guard lock(m_mutex);
        // The call is stored before the listener hears of it, so a listener that asks for Calls or
        // CallCount already finds it counted.
        m_calls.Add(call);
        ++m_counts[call.method];
        listener = m_listener;
    }
    // Runs on the thread that made the callback, which is held up until the listener returns.
    // Waiters are notified only afterwards.
    if (listener) listener(call);
    m_called.notify_all();
}

HRESULT CFrameContainerBase::Answer(VARIANT_BOOL* result, bool value)
{
    if (result == nullptr) return E_POINTER;
    *result = value ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// ---- IFdtContainer ----

void CFrameContainerBase::SetSaveHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_mutex);
    m_saveHandler = std::move(handler);
}

HRESULT CFrameContainerBase::SaveRequest(BSTR systemTag, VARIANT_BOOL* result)
{
    // Checked before anything else, so a call without a result pointer neither raises the save
    // flag nor leaves a record.
    if (result == nullptr) return E_POINTER;
    std::function<void()> handler;
    {
        std::lock_guard lock(m_mutex);
        m_saveRequested = true;
        handler = m_saveHandler;
    }
    Record("SaveRequest", {Text(systemTag)});
    // The handler has returned before the DTM gets its answer, and it can clear the flag raised
    // above with TakeSaveRequest. The answer is true whatever the handler achieved.
    if (handler) handler();
    return Answer(result, true);
}

// There is one lock for all system tags, and no owner is kept. The first call is granted; a second
// one, even with the same tag, gets false until UnlockDataSet or ReleaseLock.
HRESULT CFrameContainerBase::LockDataSet(BSTR systemTag, VARIANT_BOOL* result)
{
    bool granted;
    {
        std::lock_guard lock(m_mutex);
        granted = !m_locked;
        m_locked = true;
    }
    Record("LockDataSet", {Text(systemTag), granted ? u"granted" : u"already locked"});
    return Answer(result, granted);
}

HRESULT CFrameContainerBase::UnlockDataSet(BSTR systemTag, VARIANT_BOOL* result)
{
    bool wasLocked;
    {
        std::lock_guard lock(m_mutex);
        // The answer tells whether there was a lock to open, so a second unlock in a row answers
        // false. The tag is recorded but not compared.
        wasLocked = m_locked;
        m_locked = false;
    }
    Record("UnlockDataSet", {Text(systemTag)});
    return Answer(result, wasLocked);
}

HRESULT CFrameContainerBase::GetXMLSchemaPath(BSTR* path)
{
    std::u16string schemaPath;
    {
        std::lock_guard lock(m_mutex);
        schemaPath = m_schemaPath;
    }
    Record("GetXMLSchemaPath", {schemaPath});
    return Out(path, schemaPath);
}

// ---- IFdtTopology ----

HRESULT CFrameContainerBase::GetParentNodes(BSTR systemTag, BSTR* result)
{
    Record("GetParentNodes", {Text(systemTag)});
    return Out(result, u"<FDT xmlns='x-schema:DTMTopologySchema.xml'/>");
}

HRESULT CFrameContainerBase::GetChildren(BSTR systemTag, BSTR path, BSTR* result)
{
    bool hasChild;
    {
        std::lock_guard lock(m_mutex);
        // Decided before Record, so a listener that changes the child does not alter this answer.
        // Tag and path have no influence, and a child that is set but not placed gives an empty
        // DtmSystemTags element.
        hasChild = m_child != nullptr && m_placed;
    }
    Record("GetChildren", {Text(systemTag), Text(path)});
    std::u16string children;
    if (hasChild) children = u"<DtmSystemTag systemTag='" + std::u16string(kChildTag) + u"'/>";
    return Out(result, u"<?xml version='1.0'?><FDT xmlns='x-schema:DTMTopologySchema.xml'><DtmSystemTags>" + children +
                           u"</DtmSystemTags></FDT>");
}

HRESULT CFrameContainerBase::CreateChild(BSTR childDescription, BSTR path, BSTR* result)
{
    Record("CreateChild", {Text(childDescription), Text(path)});
    // A failing call must still leave its out parameter defined, or the caller might free a stray
    // pointer.
    if (result != nullptr) *result = nullptr;
    return E_NOTIMPL;
}

HRESULT CFrameContainerBase::DeleteChild(BSTR childSystemTag, BSTR path, VARIANT_BOOL* result)
{
    Record("DeleteChild", {Text(childSystemTag), Text(path)});
    return Answer(result, false);
}

HRESULT CFrameContainerBase::GetDtmForSystemTag(BSTR systemTag, IUnknown** dtm)
{
    if (dtm == nullptr) return E_POINTER;
    *dtm = nullptr;
    Record("GetDtmForSystemTag", {Text(systemTag)});
    // Taken only after Record, which locks the same mutex itself. Holding it from the check to the
    // AddRef keeps SetChild from releasing the child in between; the caller owes one Release.
    std::lock_guard lock(m_mutex);
    if (m_child == nullptr || Text(systemTag) != kChildTag) return E_INVALIDARG;
    m_child->AddRef();
    *dtm = m_child;
    return S_OK;
}

HRESULT CFrameContainerBase::GetDtmInfoList(BSTR* result)
{
    Record("GetDtmInfoList", {});
    return Out(result, u"");
}

HRESULT CFrameContainerBase::MoveChild(BSTR childSystemTag, BSTR path, VARIANT_BOOL* result)
{
    Record("MoveChild", {Text(childSystemTag), Text(path)});
    return Answer(result, false);
}

HRESULT CFrameContainerBase::ReleaseDtmForSystemTag(BSTR systemTag, VARIANT_BOOL* result)
{
    // Only records and agrees: the reference from GetDtmForSystemTag remains the caller's to
    // release.
    Record("ReleaseDtmForSystemTag", {Text(systemTag)});
    return Answer(result, true);
}

// ---- IFdtActiveX ----

HRESULT CFrameContainerBase::OpenActiveXControlRequest(BSTR systemTag, BSTR functionCall, VARIANT_BOOL* result)
{
    // Nothing is opened here; the answer is a plain yes, and the request reaches the host through
    // the listener or the record.
    Record("OpenActiveXControlRequest", {Text(systemTag), Text(functionCall)});
    return Answer(result, true);
}

HRESULT CFrameContainerBase::CloseActiveXControlRequest(BSTR invokeId, VARIANT_BOOL* result)
{
    Record("CloseActiveXControlRequest", {Text(invokeId)});
    return Answer(result, true);
}

// ---- IDtmEvents ----

HRESULT CFrameContainerBase::OnParameterChanged(BSTR systemTag, BSTR parameterInformation)
{
    Record("OnParameterChanged", {Text(systemTag), Text(parameterInformation)});
    return S_OK;
}

HRESULT CFrameContainerBase::OnErrorMessage(BSTR systemTag, BSTR message)
{
    // The order matters: CFrameRoad::ExpectTrue takes the message from the second argument.
    Record("OnErrorMessage", {Text(systemTag), Text(message)});
    return S_OK;
}

HRESULT CFrameContainerBase::OnProgress(BSTR systemTag, BSTR title, LONG percent, VARIANT_BOOL show)
{
    // Arguments are kept as strings, so a percent of 42 is recorded as "42" and show as "true" or
    // "false".
    Record("OnProgress", {Text(systemTag), Text(title), plat::Utf8ToUtf16(std::to_string(percent)), Flag(show)});
    return S_OK;
}

HRESULT CFrameContainerBase::OnUploadFinished(BSTR identifier, VARIANT_BOOL success)
{
    Record("OnUploadFinished", {Text(identifier), Flag(success)});
    return S_OK;
}

HRESULT CFrameContainerBase::OnDownloadFinished(BSTR identifier, VARIANT_BOOL success)
{
    Record("OnDownloadFinished", {Text(identifier), Flag(success)});
    return S_OK;
}

HRESULT CFrameContainerBase::OnApplicationClosed(BSTR invokeId)
{
    Record("OnApplicationClosed", {Text(invokeId)});
    return S_OK;
}

HRESULT CFrameContainerBase::OnFunctionChanged(BSTR systemTag)
{
    Record("OnFunctionChanged", {Text(systemTag)});
    return S_OK;
}

HRESULT CFrameContainerBase::OnPrint(BSTR systemTag, BSTR functionCall)
{
    Record("OnPrint", {Text(systemTag), Text(functionCall)});
    return S_OK;
}

HRESULT CFrameContainerBase::OnOnlineStateChanged(BSTR systemTag, VARIANT_BOOL online)
{
    Record("OnOnlineStateChanged", {Text(systemTag), Flag(online)});
    return S_OK;
}

HRESULT CFrameContainerBase::OnPreparedToRelease(BSTR systemTag)
{
    Record("OnPreparedToRelease", {Text(systemTag)});
    return S_OK;
}

HRESULT CFrameContainerBase::OnPreparedToReleaseCommunication(BSTR systemTag)
{
    Record("OnPreparedToReleaseCommunication", {Text(systemTag)});
    return S_OK;
}

HRESULT CFrameContainerBase::OnInvokedFunctionFinished(BSTR invokeId, VARIANT_BOOL success)
{
    Record("OnInvokedFunctionFinished", {Text(invokeId), Flag(success)});
    return S_OK;
}

HRESULT CFrameContainerBase::OnScanResponse(BSTR invokeId, BSTR response)
{
    Record("OnScanResponse", {Text(invokeId), Text(response)});
    return S_OK;
}

HRESULT CFrameContainerBase::OnChannelFunctionChanged(BSTR systemTag, BSTR channelPath)
{
    Record("OnChannelFunctionChanged", {Text(systemTag), Text(channelPath)});
    return S_OK;
}

HRESULT CFrameContainerBase::OnNavigation(BSTR systemTag, BSTR navigation)
{
    Record("OnNavigation", {Text(systemTag), Text(navigation)});
    return S_OK;
}

// ---- IDtmEvents2 ----

HRESULT CFrameContainerBase::OnStateTransition(BSTR systemTag, BSTR transitionDocument)
{
    Record("OnStateTransition", {Text(systemTag), Text(transitionDocument)});
    return S_OK;
}
