// The periodic event job of a subscription: the driver's event thread queues one every period
// while the subscription is armed. It collects the device DTMs' new events and, when there are
// any, answers the subscribing connection with them under the subscription's invoke id; when
// there are none it answers nothing.
#pragma once
#include <string>
#include "Communication/CJobTransactionBase.h"

class CSimpleIOLinkDriver;

class CEventJobTransaction : public CJobTransactionBase {
public:
    CEventJobTransaction(IJobEnvironment* environment, CSimpleIOLinkDriver& driver);

    // 546 when the subscribing connection is no longer open.
    void Initialize(const std::u16string& invokeId, const std::u16string& communicationReference);

protected:
    void DoExecute(IConnection* connection) override;

private:
    CSimpleIOLinkDriver& m_driver;
    std::u16string m_invokeId;
    std::u16string m_communicationReference;
};
