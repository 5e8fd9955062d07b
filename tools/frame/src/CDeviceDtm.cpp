/*
 * Plays a device DTM towards its communication partner: it builds the request documents and keeps
 * the responses that arrive through the callbacks. The callbacks end in Record, which stores the
 * response, tells the listener and wakes the waiters; WaitFor and WaitUntil search that store
 * until something matches or the time is up. The store drops its oldest entries, so searches,
 * lists and counts cover only what is still kept. One mutex guards the store, the listener and the
 * identity that goes into the information and parameter documents.
 */
#include "CDeviceDtm.h"

#include <cstdio>
#include "clock.h"
#include "wtext.h"

namespace {

const std::u16string kHead = u"<?xml version='1.0'?><FDT xmlns='x-schema:FDTIOLinkCommunicationSchema.xml' "
                             u"xmlns:fdt='x-schema:FDTDataTypesSchema.xml'>";
const std::u16string kTail = u"</FDT>";

std::u16string Document(const std::u16string& body) { return kHead + body + kTail; }

std::u16string Number(unsigned value) { return plat::Utf8ToUtf16(std::to_string(value)); }

// Two uppercase digits a byte with nothing between them: the bytes 10 and 255 give "0AFF". No
// bytes give an empty text.
std::u16string Hex(const std::vector<std::uint8_t>& data)
{
    std::string text;
    char pair[3];
    for (std::uint8_t byte : data) {
        std::snprintf(pair, sizeof pair, "%02X", byte);
        text += pair;
    }
    return plat::Utf8ToUtf16(text);
}

std::u16string Reference(const std::u16string& reference) { return u" communicationReference='" + reference + u"'"; }

// A null BSTR is a valid empty string, hence the check. The length comes from the BSTR itself, so
// a zero character inside does not cut the text.
std::u16string Text(BSTR text) { return text == nullptr ? std::u16string() : std::u16string(text, SysStringLen(text)); }

} // namespace

std::u16string CDeviceDtmBase::ConnectRequest() { return Document(u"<ConnectRequest/>"); }

std::u16string CDeviceDtmBase::DisconnectRequest(const std::u16string& reference)
{
    return Document(u"<DisconnectRequest" + Reference(reference) + u"/>");
}

std::u16string CDeviceDtmBase::ReadRequest(const std::u16string& reference, unsigned index, unsigned subIndex,
                                           bool defaultNamespace)
{
    const std::u16string element =
        u"<ReadRequest" + Reference(reference) + u" index='" + Number(index) + u"' subIndex='" + Number(subIndex) + u"'/>";
    // This root declares no namespace, so its elements belong to none. It stays well formed
    // because a read request uses no fdt: prefix.
    if (!defaultNamespace) return u"<FDT>" + element + kTail;
    return Document(element);
}

std::u16string CDeviceDtmBase::WriteRequest(const std::u16string& reference, unsigned index, unsigned subIndex,
                                            const std::vector<std::uint8_t>& data)
{
    return Document(u"<WriteRequest" + Reference(reference) + u" index='" + Number(index) + u"' subIndex='" +
                    Number(subIndex) + u"'><fdt:CommunicationData byteArray='" + Hex(data) + u"'/></WriteRequest>");
}

std::u16string CDeviceDtmBase::ReadProcessDataRequest(const std::u16string& reference, const std::u16string& direction)
{
    return Document(u"<ReadProcessDataRequest" + Reference(reference) + u" direction='" + direction + u"'/>");
}

std::u16string CDeviceDtmBase::WriteOutputProcessDataRequest(const std::u16string& reference,
                                                             const std::vector<std::uint8_t>& data, bool valid)
{
    return Document(u"<WriteOutputProcessDataRequest" + Reference(reference) + u" pdValid='" +
                    (valid ? u"1" : u"0") + u"'><fdt:CommunicationData byteArray='" + Hex(data) +
                    u"'/></WriteOutputProcessDataRequest>");
}

std::u16string CDeviceDtmBase::SubscribeRequest(const std::u16string& reference)
{
    return Document(u"<SubscribeRequest" + Reference(reference) + u"/>");
}

std::u16string CDeviceDtmBase::UnsubscribeRequest(const std::u16string& reference)
{
    return Document(u"<UnsubscribeRequest" + Reference(reference) + u"/>");
}

std::u16string CDeviceDtmBase::AppearedEventsRequest(const std::u16string& reference)
{
    return Document(u"<AppearedEventsRequest" + Reference(reference) + u"/>");
}

// An empty optional leaves its attribute out of the DeviceType element altogether.
void CDeviceDtmBase::SetIdentity(std::optional<std::uint32_t> vendorId, std::optional<std::uint32_t> deviceId)
{
    std::lock_guard lock(m_mutex);
    m_vendorId = vendorId;
    m_deviceId = deviceId;
}

// Replaces the former listener, and an empty function turns the telling off. A Record that has
// already copied the former one may still call it after this returns.
void CDeviceDtmBase::SetListener(std::function<void(const DeviceResponse&)> listener)
{
    std::lock_guard lock(m_mutex);
    m_listener = std::move(listener);
}

void CDeviceDtmBase::Record(const char* callback, BSTR invokeId, BSTR document)
{
    DeviceResponse response{callback, Text(invokeId), Text(document)};
    std::function<void(const DeviceResponse&)> listener;
    {
        // The listener is copied here and called after the lock is gone, so it may use methods
        // that take m_mutex, such as Responses, and a slow one does not keep other threads from
        // the store.
        std::lock_guard lock(m_mutex);
        m_responses.Add({response});
        listener = m_listener;
    }
    // Told before the waiter wakes, so that what is printed keeps the order of the road.
    if (listener) listener(response);
    m_arrived.notify_all();
}

// Hands out each kept response once, oldest first: with two responses to the same invoke id, the
// first call gets the earlier one and the next call the later one. The search covers everything
// kept, so a response that came before the call is found too. Nothing is returned when the time
// runs out.
std::optional<DeviceResponse> CDeviceDtmBase::WaitFor(const std::u16string& invokeId, std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    std::optional<DeviceResponse> found;
    plat::WaitFor(m_arrived, lock, static_cast<DWORD>(limit.count()), [&] {
        for (Kept& kept : m_responses.Entries()) {
            if (!kept.taken && kept.response.invokeId == invokeId) {
                kept.taken = true;
                found = kept.response;
                return true;
            }
        }
        return false;
    });
    return found;
}

// Counts the texts only, at two bytes for each UTF-16 unit: "OnAbort" with a reference of 4 units
// and no document takes 7 + 4 * 2 = 15 bytes.
std::size_t RecordSize(const DeviceResponse& response)
{
    return response.callback.size() + (response.invokeId.size() + response.document.size()) * sizeof(char16_t);
}

// Drops taken and untaken responses alike. It wakes nobody: a wait under way goes on until a later
// response matches or its time is up.
void CDeviceDtmBase::ClearResponses()
{
    std::lock_guard lock(m_mutex);
    m_responses.Clear();
}

// Unlike WaitFor, this neither looks at `taken` nor sets it, so a response already handed out
// matches, and matches again at the next call. To wait for a new one, clear the store first or let
// `match` tell them apart. `match` runs with m_mutex held and must not call a method of this class
// that locks it.
std::optional<DeviceResponse> CDeviceDtmBase::WaitUntil(const std::function<bool(const DeviceResponse&)>& match,
                                                        std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    std::optional<DeviceResponse> found;
    plat::WaitFor(m_arrived, lock, static_cast<DWORD>(limit.count()), [&] {
        for (const Kept& kept : m_responses.Entries()) {
            if (match(kept.response)) {
                found = kept.response;
                return true;
            }
        }
        return false;
    });
    return found;
}

// Gives copies, so the caller can go through them without the lock while new responses arrive.
std::vector<DeviceResponse> CDeviceDtmBase::Responses()
{
    std::lock_guard lock(m_mutex);
    std::vector<DeviceResponse> responses;
    for (const Kept& kept : m_responses.Entries()) responses.push_back(kept.response);
    return responses;
}

// Taken responses count as well, so a second response to one request shows as 2 even after WaitFor
// has handed out the first.
std::size_t CDeviceDtmBase::CountFor(const std::u16string& invokeId)
{
    std::lock_guard lock(m_mutex);
    std::size_t count = 0;
    for (const Kept& kept : m_responses.Entries())
        if (kept.response.invokeId == invokeId) ++count;
    return count;
}

HRESULT CDeviceDtmBase::OnConnectResponse(BSTR invokeId, BSTR response)
{
    Record("OnConnectResponse", invokeId, response);
    return S_OK;
}

HRESULT CDeviceDtmBase::OnDisconnectResponse(BSTR invokeId, BSTR response)
{
    Record("OnDisconnectResponse", invokeId, response);
    return S_OK;
}

HRESULT CDeviceDtmBase::OnTransactionResponse(BSTR invokeId, BSTR response)
{
    Record("OnTransactionResponse", invokeId, response);
    return S_OK;
}

HRESULT CDeviceDtmBase::OnAbort(BSTR communicationReference)
{
    // An abort brings no invoke id, so the communication reference is stored in its place: WaitFor
    // finds the abort by that reference. Its document is empty.
    Record("OnAbort", communicationReference, nullptr);
    return S_OK;
}

HRESULT CDeviceDtmBase::OnConnectResponse2(BSTR invokeId, BSTR fdtVersion, BSTR response)
{
    // The version document comes first; the connect response itself is what the road needs.
    (void)fdtVersion;
    Record("OnConnectResponse2", invokeId, response);
    return S_OK;
}

// Takes m_mutex itself, so a caller must not hold it. With vendor 42 and no device id the element
// carries only manufacturerId='42'.
std::u16string CDeviceDtmBase::DeviceType()
{
    std::u16string identity;
    std::lock_guard lock(m_mutex);
    if (m_vendorId) identity += u" manufacturerId='" + Number(*m_vendorId) + u"'";
    if (m_deviceId) identity += u" deviceTypeId='" + Number(*m_deviceId) + u"'";
    return u"<fdt:DtmDeviceType" + identity +
           u"><fdt:BusCategories><fdt:BusCategory busCategory='2C4CD8B8-D509-4ECB-94A7-019F12569C8B'>"
           u"<fdt:CommunicationTypeEntry communicationType='required'/></fdt:BusCategory></fdt:BusCategories>"
           u"</fdt:DtmDeviceType>";
}

// The answer is the same whatever path is asked for. By the COM convention the returned string
// belongs to the caller, who frees it with SysFreeString.
HRESULT CDeviceDtmBase::GetInformation(BSTR informationPath, BSTR* result)
{
    (void)informationPath;
    if (result == nullptr) return E_POINTER;
    const std::u16string document =
        u"<?xml version='1.0'?><FDT xmlns='x-schema:DTMInformationSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml'>"
        u"<DtmInfo name='IO-Link device' vendor='Frame' version='1.0'>" + DeviceType() + u"</DtmInfo></FDT>";
    *result = SysAllocStringLen(document.data(), static_cast<UINT>(document.size()));
    return S_OK;
}

HRESULT CDeviceDtmBase::GetParameters(BSTR parameterPath, BSTR* result)
{
    (void)parameterPath;
    if (result == nullptr) return E_POINTER;
    const std::u16string document =
        u"<?xml version='1.0'?><FDT xmlns='x-schema:DTMParameterSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml'>" +
        DeviceType() + u"</FDT>";
    *result = SysAllocStringLen(document.data(), static_cast<UINT>(document.size()));
    return S_OK;
}

// Takes no parameters over: S_OK says that the call itself worked, VARIANT_FALSE that the document
// was not accepted.
HRESULT CDeviceDtmBase::SetParameters(BSTR, BSTR, VARIANT_BOOL* result)
{
    if (result == nullptr) return E_POINTER;
    *result = VARIANT_FALSE;
    return S_OK;
}
