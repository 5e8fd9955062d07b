// What the IO-Link jobs need of the DTM that owns their handler: reading the identity the master
// is to validate from the device DTM below the channel (before the port comes up for a device
// DTM), and the DTM's notifications to the frame (a scan's progress and answer).
#pragma once

class IDTMNotification;

class ICommJobOwner {
public:
    virtual void UpdateValidationFromChild() = 0;
    virtual IDTMNotification* GetNotification() = 0;

protected:
    ~ICommJobOwner() = default;
};
