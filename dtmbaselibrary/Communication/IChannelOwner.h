// What a channel needs of the DTM that owns it: the DTM's status (state checks, tag, system tag),
// its container services (to reach child DTMs in the frame's topology), its data-set persistence
// (the data-set lock and the repository that keeps the channel's properties), the publication of
// the data set, and the frame's error message. The DTM class implements it; the channel borrows
// the owner, which outlives it.
#pragma once
#include <string>

class CPersistenceManager;
class IContainerServices;
class IDTMStatus;

class IChannelOwner {
public:
    virtual ~IChannelOwner() = default;
    virtual IDTMStatus& GetChannelOwnerStatus() = 0;
    virtual IContainerServices& GetChannelOwnerContainerServices() = 0;
    virtual CPersistenceManager& GetPersistenceManager() = 0;
    // Locks the data set, rebuilds its stream and unlocks it again.
    virtual void LockPublishUnlockSequence() = 0;
    // Shows the message to the user through the frame; never fails towards the caller.
    virtual void SignalError(std::u16string message) = 0;
};
