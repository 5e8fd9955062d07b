// A device DTM's transaction: classifies the FDT IO-Link request when it is made and carries it
// out on the driver as the device DTMs' client: ISDU read and write, process data in and out, and
// the event subscription (subscribe, unsubscribe, and the appeared events that arm it). A request
// the job cannot serve is answered with the communication error "unknownError".
#pragma once
#include <string>
#include <vector>
#include "Communication/CJobTransactionBase.h"
#include "IOLink/IOLinkRequestKind.h"
#include "wintypes.h"

class CSimpleIOLinkDriver;
class IEventJobQueue;

class CCommJobTransaction : public CJobTransactionBase {
public:
    // `eventJobs` receives the event jobs of a subscription this job starts.
    CCommJobTransaction(IJobEnvironment* environment, IEventJobQueue& eventJobs, CSimpleIOLinkDriver& driver);

    // On the requester's thread: 526 for no XML, 545 without a communication reference or without
    // an attribute the request's kind needs, 551 for an empty reference, 546 when no connection
    // has it. A request of no known kind is accepted and answered "unknownError".
    void Initialize(const std::u16string& invokeId, const std::u16string& request);

    IOLinkRequestKind GetKind() const { return m_kind; }

protected:
    void DoExecute(IConnection* connection) override;

private:
    std::u16string Read(const std::u16string& reference);
    std::u16string Write(const std::u16string& reference);
    std::u16string ReadProcessData(const std::u16string& reference);
    std::u16string WriteOutputProcessData(const std::u16string& reference);
    std::u16string Subscribe(const std::u16string& reference);
    std::u16string AppearedEvents(const std::u16string& reference);
    // The decoded byte array, which must hold 1 to `maximum` bytes.
    std::vector<BYTE> DecodedBytes(std::size_t maximum);
    [[noreturn]] void Fail();

    CSimpleIOLinkDriver& m_driver;
    std::u16string m_byteArray;
    std::u16string m_subscriptionReference;
    IOLinkRequestKind m_kind = IOLinkRequestKind::None;
    WORD m_index = 0;
    BYTE m_subIndex = 0;
    bool m_directionOutput = false;
    IEventJobQueue& m_eventJobs;
    bool m_pdValid = false;
};
