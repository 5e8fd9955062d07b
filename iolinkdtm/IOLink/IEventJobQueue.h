// Where the driver's event thread sends its work. While a subscription is armed, the thread asks
// once per period for one event job: a job on the job queue that collects the driver's new events
// for the device DTMs and, when there are any, answers the subscription with them.
#pragma once
#include <string>

class CSimpleIOLinkDriver;
class IJobEnvironment;

class IEventJobQueue {
public:
    virtual ~IEventJobQueue() = default;
    // Creates the event job for the subscription (its invoke id and communication reference),
    // initialises it and queues it. Throws when the job cannot be initialised (the subscribing
    // connection is no longer open); nothing is queued then.
    virtual void QueueEventJob(IJobEnvironment* environment, CSimpleIOLinkDriver& driver, const std::u16string& invokeId,
                               const std::u16string& communicationReference) = 0;
};
