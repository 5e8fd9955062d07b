// One unit of work of the job handler: executed once on the job thread, its result delivered at
// most once on the result thread.
#pragma once
#include <string>
#include "Communication/IReferenceCounted.h"

class IJob : public IReferenceCounted {
public:
    virtual void Execute() = 0;
    virtual void DeliverResult() = 0;
    // Tells in `matches` whether the job belongs to the connection with this communication
    // reference (the handler asks with the flag false; a job that never matches may leave it).
    // Called under a queue's lock: it must neither block nor call back into the job handler.
    virtual void MatchesConnection(const std::u16string& communicationReference, bool& matches) = 0;
};
