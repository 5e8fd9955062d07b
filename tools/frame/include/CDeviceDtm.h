// A device DTM below the DTM's IO-Link channel, as a frame places one there: it tells the DTM its
// device identity through its information document, sends the FDT IO-Link communication requests
// a real device DTM sends, and collects the responses that reach its callback on the DTM's result
// thread. Thread-safe: responses arrive on worker threads while the frame's thread waits.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include "CRecentRecord.h"
#include "atlcom.h"
#include "fdt.h"
#include "fdtchannel.h"

struct DeviceResponse {
    std::string callback;       // "OnConnectResponse", "OnTransactionResponse", ...
    std::u16string invokeId;    // the communication reference for OnAbort
    std::u16string document;
};
// What a response's texts take, in bytes.
std::size_t RecordSize(const DeviceResponse& response);

class CDeviceDtmBase : public CComObjectRootEx<CComMultiThreadModel>,
                       public IDispatchImpl<IFdtCommunicationEvents>,
                       public IDispatchImpl<IFdtCommunicationEvents2>,
                       public IDispatchImpl<IDtmInformation>,
                       public IDispatchImpl<IDtmParameter> {
public:
    using ComMap = plat::ComMap<plat::ComEntry<IFdtCommunicationEvents>, plat::ComEntry<IFdtCommunicationEvents2>,
                                plat::ComEntry<IDtmInformation>, plat::ComEntry<IDtmParameter>,
                                plat::ComEntryAs<IDispatch, IFdtCommunicationEvents>>;

    // The responses it keeps: the newest ones, within both bounds.
    static constexpr std::size_t kKeptResponses = 512;
    static constexpr std::size_t kKeptBytes = 2 * 1024 * 1024;

    // The communication documents a device DTM sends. `reference` is what the connect response
    // gave. With `defaultNamespace` false the request is written the way some device DTMs write
    // it: a bare FDT root without the schema's namespace.
    static std::u16string ConnectRequest();
    static std::u16string DisconnectRequest(const std::u16string& reference);
    static std::u16string ReadRequest(const std::u16string& reference, unsigned index, unsigned subIndex,
                                      bool defaultNamespace = true);
    static std::u16string WriteRequest(const std::u16string& reference, unsigned index, unsigned subIndex,
                                       const std::vector<std::uint8_t>& data);
    static std::u16string ReadProcessDataRequest(const std::u16string& reference, const std::u16string& direction);
    static std::u16string WriteOutputProcessDataRequest(const std::u16string& reference,
                                                        const std::vector<std::uint8_t>& data, bool valid);
    static std::u16string SubscribeRequest(const std::u16string& reference);
    static std::u16string UnsubscribeRequest(const std::u16string& reference);
    static std::u16string AppearedEventsRequest(const std::u16string& reference);

    // The identity the DTM reads to have the master validate the device; none: not validated.
    void SetIdentity(std::optional<std::uint32_t> vendorId, std::optional<std::uint32_t> deviceId);
    // Told of every response as it arrives (on the thread it arrives on).
    void SetListener(std::function<void(const DeviceResponse&)> listener);

    // Waits for the first response to the invoke id not taken yet; none when `limit` passed.
    std::optional<DeviceResponse> WaitFor(const std::u16string& invokeId, std::chrono::milliseconds limit);
    // Waits for a response that `match` accepts, taken or not.
    std::optional<DeviceResponse> WaitUntil(const std::function<bool(const DeviceResponse&)>& match,
                                            std::chrono::milliseconds limit);
    // The responses kept, oldest first: the newest kKeptResponses, at most kKeptBytes of them.
    std::vector<DeviceResponse> Responses();
    // How many of the kept responses answer the invoke id.
    std::size_t CountFor(const std::u16string& invokeId);
    // Forgets the responses received so far, so that a long run keeps no history.
    void ClearResponses();

    // IFdtCommunicationEvents
    HRESULT OnConnectResponse(BSTR invokeId, BSTR response) override;
    HRESULT OnDisconnectResponse(BSTR invokeId, BSTR response) override;
    HRESULT OnTransactionResponse(BSTR invokeId, BSTR response) override;
    HRESULT OnAbort(BSTR communicationReference) override;
    // IFdtCommunicationEvents2
    HRESULT OnConnectResponse2(BSTR invokeId, BSTR fdtVersion, BSTR response) override;
    // IDtmInformation
    HRESULT GetInformation(BSTR informationPath, BSTR* result) override;
    // IDtmParameter: the bus information a channel checks before it takes the device DTM as its
    // child (IO-Link, required); the parameters themselves are not the frame's business here.
    HRESULT GetParameters(BSTR parameterPath, BSTR* result) override;
    HRESULT SetParameters(BSTR parameterPath, BSTR xmlDocument, VARIANT_BOOL* result) override;

private:
    std::u16string DeviceType();
    void Record(const char* callback, BSTR invokeId, BSTR document);

    std::mutex m_mutex;
    std::condition_variable m_arrived;
    struct Kept {
        DeviceResponse response;
        bool taken = false;
    };
    static std::size_t KeptSize(const Kept& kept) { return RecordSize(kept.response); }
    CRecentRecord<Kept, &KeptSize> m_responses{kKeptResponses, kKeptBytes};
    std::function<void(const DeviceResponse&)> m_listener;
    std::optional<std::uint32_t> m_vendorId;
    std::optional<std::uint32_t> m_deviceId;
};

using CDeviceDtm = CComObjectNoLock<CDeviceDtmBase>;
