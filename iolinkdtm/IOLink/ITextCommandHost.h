// What the text-command service needs of the DTM that owns it: the stored master identifier,
// the frame's language, the build date, the user interface's open and closing controls, and reading
// the identity the master is to validate from the device DTM below the channel.
#pragma once
#include <string>

class ITextCommandHost {
public:
    // The identifier of the chosen master (the data-set section); empty when none is stored.
    virtual std::u16string GetMasterIdentifier() = 0;
    // The frame's language as a Windows language identifier.
    virtual int GetLanguageId() = 0;
    // The build date, "yyyy-mm-dd".
    virtual std::u16string GetBuildDate() = 0;
    // Hands the device DTM's identity to the driver before a connect.
    virtual void UpdateValidationFromChild() = 0;
    // How many of the user interface's controls are registered with the DTM now. They all share
    // the driver's user-interface client.
    virtual int GetOpenUserInterfaceCount() = 0;
    // Whether a control of the user interface has unregistered and not yet said its goodbye (a
    // closing control unregisters, then disconnects). True takes one such goodbye as said.
    virtual bool TakeClosingUserInterfaceControl() = 0;

protected:
    ~ITextCommandHost() = default;
};
