#include "IOLink/CCommJobTransaction.h"
#include <array>
#include "Communication/IConnection.h"
#include "Exceptions/CBaseException.h"
#include "IOLink/CIOLinkXMLBuilder.h"
#include "IOLink/CIOLinkXMLExtractor.h"
#include "IOLink/CSimpleIOLinkDriver.h"
#include "IOLink/CommJobSupport.h"
#include "Utilities/CConversions.h"

namespace {

constexpr int kDevice = CSimpleIOLinkDriver::kDeviceClient;
constexpr std::size_t kBufferSize = 256;
// The most an ISDU write carries, and the output image.
constexpr std::size_t kIsduMax = 255;
constexpr std::size_t kOutputsMax = CSimpleIOLinkDriver::kOutputImageSize;
// Master commands that mark the outputs valid or invalid before they are written.
constexpr BYTE kCommandOutputsValid = 6;
constexpr BYTE kCommandOutputsInvalid = 7;
// A failed output write's error code.
constexpr int kOutputWriteFailed = 16;

// No data (a device's empty answer, or no master) gives an empty byte array.
std::u16string Hex(const BYTE* bytes, int length)
{
    if (length <= 0) return {};
    return CConversions::to_hex_string(bytes, static_cast<ULONG>(length));
}

} // namespace

CCommJobTransaction::CCommJobTransaction(IJobEnvironment* environment, IEventJobQueue& eventJobs,
                                         CSimpleIOLinkDriver& driver)
    : CJobTransactionBase(environment), m_driver(driver), m_eventJobs(eventJobs)
{
}

void CCommJobTransaction::Initialize(const std::u16string& invokeId, const std::u16string& request)
{
    CIOLinkXMLExtractor extractor;
    extractor.LoadXML(request);
    const std::u16string reference = extractor.GetCommunicationReference();
    CommJobSupport::LogDetails(*GetEnvironment(), FormatSourceLocation(u"CCommJobTransaction::Initialize"), request);
    InitializeBase(invokeId, reference);
    m_kind = extractor.GetRequestKind();
    switch (m_kind) {
    case IOLinkRequestKind::Write:
        m_byteArray = extractor.GetByteArray();
        [[fallthrough]];
    case IOLinkRequestKind::Read:
        m_index = extractor.GetIndex();
        m_subIndex = extractor.GetSubIndex();
        break;
    case IOLinkRequestKind::ReadProcessData: m_directionOutput = extractor.IsDirectionOutput(); break;
    case IOLinkRequestKind::WriteOutputProcessData:
        m_byteArray = extractor.GetByteArray();
        m_pdValid = extractor.GetPdValid();
        break;
    default: break;
    }
}

void CCommJobTransaction::Fail()
{
    CommJobSupport::FailWith(*GetEnvironment(), CommJobSupport::kUnknownError,
                             FormatSourceLocation(u"CCommJobTransaction::DoExecute"));
}

void CCommJobTransaction::DoExecute(IConnection* connection)
{
    const std::u16string reference = connection->GetId();
    std::u16string response;
    switch (m_kind) {
    case IOLinkRequestKind::Read: response = Read(reference); break;
    case IOLinkRequestKind::Write: response = Write(reference); break;
    case IOLinkRequestKind::ReadProcessData: response = ReadProcessData(reference); break;
    case IOLinkRequestKind::WriteOutputProcessData: response = WriteOutputProcessData(reference); break;
    case IOLinkRequestKind::Subscribe: response = Subscribe(reference); break;
    case IOLinkRequestKind::Unsubscribe:
        m_driver.StopEventThread();
        response = CIOLinkXMLBuilder().BuildUnsubscribeResponse(reference);
        break;
    case IOLinkRequestKind::AppearedEvents: response = AppearedEvents(reference); break;
    default: Fail();
    }
    CommJobSupport::LogDetails(*GetEnvironment(), FormatSourceLocation(u"CCommJobTransaction::DoExecute"), response);
    SetResult(response);
}

std::u16string CCommJobTransaction::Read(const std::u16string& reference)
{
    if (m_driver.UpdateState(kDevice) == 0) Fail();
    std::array<BYTE, kBufferSize> data{};
    int length = 0;
    // The requested length is not the master's business: the device answers what it holds.
    const int r = m_driver.ReadIsdu(kDevice, m_index, m_subIndex, data, 0xFF, length);
    if (r < 0) Fail();
    return CIOLinkXMLBuilder().BuildReadResponse(reference, r >> 8, r & 0xFF, Hex(data.data(), length));
}

std::vector<BYTE> CCommJobTransaction::DecodedBytes(std::size_t maximum)
{
    ULONG length = 0;
    const std::unique_ptr<BYTE[]> bytes = CConversions::to_byte_array(m_byteArray, length, false);
    // Nothing to write, or more than the request can carry: nothing reaches the device.
    if (length == 0 || length > maximum) Fail();
    return std::vector<BYTE>(bytes.get(), bytes.get() + length);
}

std::u16string CCommJobTransaction::Write(const std::u16string& reference)
{
    const std::vector<BYTE> bytes = DecodedBytes(kIsduMax);
    // The driver answers 0 for a write it cannot send (no master to open, no device), which the
    // response would report as success: the device DTM would take a lost write for done.
    bool sent = false;
    const int r = m_driver.WriteIsdu(kDevice, m_index, m_subIndex, bytes, sent);
    if (!sent) Fail();
    // Negative results too: each code keeps its low 8 bits, so -1 answers 255 and 255.
    return CIOLinkXMLBuilder().BuildWriteResponse(reference, r >> 8, r & 0xFF);
}

std::u16string CCommJobTransaction::ReadProcessData(const std::u16string& reference)
{
    std::array<BYTE, kBufferSize> data{};
    int length = 0;
    const int r = m_directionOutput
                      ? m_driver.ReadOutputImage(kDevice, std::span<BYTE, kOutputsMax>(data.data(), kOutputsMax), length)
                      : m_driver.ReadInputs(kDevice, data, length);
    return CIOLinkXMLBuilder().BuildReadProcessDataResponse(reference, 0, 0, Hex(data.data(), length), r == 1,
                                                            m_directionOutput);
}

std::u16string CCommJobTransaction::WriteOutputProcessData(const std::u16string& reference)
{
    const std::vector<BYTE> bytes = DecodedBytes(kOutputsMax);
    m_driver.SetMode(kDevice, m_pdValid ? kCommandOutputsValid : kCommandOutputsInvalid, 0, 1, 0);
    const int r = m_driver.WriteOutputs(kDevice, bytes);
    return CIOLinkXMLBuilder().BuildWriteOutputProcessDataResponse(reference, r < 0 ? kOutputWriteFailed : 0, 0);
}

std::u16string CCommJobTransaction::Subscribe(const std::u16string& reference)
{
    m_subscriptionReference = reference;
    // The thread keeps this request's invoke id: every event answer carries it.
    if (!m_driver.StartEventThread(GetEnvironment(), GetInvokeId(), m_subscriptionReference, &m_eventJobs)) Fail();
    return CIOLinkXMLBuilder().BuildSubscribeResponse(reference);
}

std::u16string CCommJobTransaction::AppearedEvents(const std::u16string& reference)
{
    m_subscriptionReference = reference;
    // The events waiting now are answered by the active list; the event jobs must not send them again.
    EventRecord discarded{};
    int status = 0;
    while (m_driver.GetEvent(kDevice, discarded, status) == 0) {}
    const IOLinkActiveEventList active = m_driver.GetActiveEvents();
    const std::u16string response =
        CIOLinkXMLBuilder().BuildAppearedEventsResponse(reference, active.ProcessDataValid(), active.Records());
    m_driver.subscribed = 1;
    return response;
}
