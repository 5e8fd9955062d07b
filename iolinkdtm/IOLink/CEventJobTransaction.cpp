/*
 * Gathers the device events waiting in the driver into a single answer. Initialize keeps the
 * invoke id and the reference and registers both with the base; DoExecute leaves its connection
 * argument unused and addresses the answer by the stored reference.
 */
#include "IOLink/CEventJobTransaction.h"
#include <vector>
#include "Exceptions/CBaseException.h"
#include "IOLink/CIOLinkXMLBuilder.h"
#include "IOLink/CSimpleIOLinkDriver.h"
#include "IOLink/CommJobSupport.h"

CEventJobTransaction::CEventJobTransaction(IJobEnvironment* environment, CSimpleIOLinkDriver& driver)
    : CJobTransactionBase(environment), m_driver(driver)
{
}

void CEventJobTransaction::Initialize(const std::u16string& invokeId, const std::u16string& communicationReference)
{
    CommJobSupport::LogDetails(*GetEnvironment(), FormatSourceLocation(u"CEventJobTransaction::Initialize"), invokeId);
    m_invokeId = invokeId;
    m_communicationReference = communicationReference;
    InitializeBase(m_invokeId, m_communicationReference);
}

void CEventJobTransaction::DoExecute(IConnection*)
{
    // The flag of the last event collected tells whether the process data are valid.
    int processDataValid = 1;
    std::vector<EventRecord> events;
    EventRecord record{};
    int status = 0;
    // GetEvent answers 0 for each event it hands over, and another value ends the loop.
    while (m_driver.GetEvent(CSimpleIOLinkDriver::kDeviceClient, record, status) == 0) {
        // The flag is inverted, and a later event overwrites an earlier one: flags 0 and then 1
        // leave 0, not valid.
        processDataValid = record.pdFlag == 0 ? 1 : 0;
        events.push_back(record);
    }
    if (events.empty()) return;
    const std::u16string response = CIOLinkXMLBuilder().BuildAppearedEventsResponse(
        m_communicationReference, processDataValid, events, CIOLinkXMLBuilder::AppearedEventsForm::EventJob);
    CommJobSupport::LogDetails(*GetEnvironment(), FormatSourceLocation(u"CCommJobTransaction::CheckForEvents"),
                               response);
    SetResult(response);
}
