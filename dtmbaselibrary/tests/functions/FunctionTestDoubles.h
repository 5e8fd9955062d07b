// Small stand-ins for the parts of the DTM that functions and the function manager talk to: the
// DTM status (only its state matters), the frame notifications (the finished reports are
// recorded), the user-interface manager (open controls by hand) and the device callback.
#pragma once
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include "DTMCore/IDTMNotification.h"
#include "DTMCore/IDTMStatus.h"
#include "Functions/IFunction.h"
#include "Functions/IFunctionDeviceCallback.h"
#include "Functions/IFunctionUIManager.h"
#include "tests/support/QuietNotification.h"

namespace functionstest {

class FakeStatus : public IDTMStatus {
public:
    // The one value that can be changed here. A test may set it directly or through SetState, and
    // both take effect at once.
    DTMState state = DTMState_Running;

    // Takes over any state without checking the transition and drops the flag and the text, so a
    // test can jump straight to the state it needs.
    void SetState(DTMState newState, bool, const std::u16string&) override { state = newState; }
    void SetDataSetState(std::int32_t) override {}
    void SetIsCommunicating(int) override {}
    void SetIsCommunicating(bool) override {}
    DTMState GetState() override { return state; }
    std::int32_t GetDataSetState() override { return 0; }
    // Both overloads hold for any argument, so a condition never stops the code under test; what
    // it does can then differ only through GetState.
    bool VerifyCondition(FrameCallbackId) override { return true; }
    bool VerifyCondition(StateCondition) override { return true; }
    bool GetAuxiliaryFlag() override { return false; }
    // The flag is not kept: after SetAuxiliaryFlag(true) the getter still answers false.
    void SetAuxiliaryFlag(bool) override {}
    std::u16string GetTag() override { return u"tag"; }
    std::u16string GetSystemTag() override { return u"systemTag"; }
    std::u16string GetVersionInfo() override { return u""; }
    bool IsPrivateDialogEnabled() override { return false; }
    void CanOpenPrivateDialog(bool) override {}
    int GetFdtVersion() override { return 0; }
    std::u16string GetSystemGuiLabel() override { return u""; }
    void SetSystemGuiLabel(const std::u16string&) override {}
    void SetIsModifiedInDevice(bool) override {}
    bool IsModifiedInDevice() override { return false; }
    std::u16string GetAuxiliaryText() override { return u""; }
};

class FakeNotification : public testsupport::QuietNotification {
public:
    // Invoke id and success of each report in order of arrival. Repeats are kept, so a function
    // reported twice shows up as two entries.
    std::vector<std::pair<std::u16string, bool>> finished;

    void SignalFunctionFinished(std::u16string invokeId, bool success) override
    {
        finished.emplace_back(std::move(invokeId), success);
    }
};

class FakeUIManager : public IFunctionUIManager {
public:
    // Pairs of progId and function id that count as open. OpenFunction adds nothing here; a test
    // has to insert the pair itself.
    std::set<std::pair<std::u16string, std::int32_t>> open;
    // The frame's answer to an open request.
    bool frameAccepts = true;
    std::vector<std::int32_t> openRequests;

    bool IsFunctionOpen(const std::u16string& progId, std::int32_t functionId) override
    {
        return open.count({progId, functionId}) != 0;
    }
    bool OpenFunction(IFunction* function) override
    {
        // Recorded before the answer is given, so a refused request is listed as well. The
        // function must not be null.
        openRequests.push_back(function->GetId());
        return frameAccepts;
    }
};

class FakeCallback : public IFunctionDeviceCallback {
public:
    // Runs in place of the device's function; by default the device knows no function.
    std::function<bool(std::int32_t, bool&)> execute = [](std::int32_t, bool& handled) {
        // Written explicitly so that the result does not depend on what the caller's variable held
        // before.
        handled = false;
        return false;
    };
    std::vector<std::pair<std::int32_t, std::u16string>> executed;
    std::vector<OperationPhase> processedPhases;
    // Optional hook, empty by default, which is why it is tested before the call; calling an empty
    // std::function would throw.
    std::function<void(const plat::xml::IXMLDOMDocumentPtr&)> process;

    bool Callback_ExecuteFunction(std::int32_t functionId, const std::u16string& invokeId, std::u16string&,
                                  bool& handled) override
    {
        // The call is noted before the hook runs, so it stays on record even if the hook throws.
        // The unnamed text parameter is left untouched. Unlike process, the execute hook is called
        // untested and must not be emptied.
        executed.emplace_back(functionId, invokeId);
        return execute(functionId, handled);
    }
    void Callback_ProcessFunctionsDocument(plat::xml::IXMLDOMDocumentPtr document, OperationPhase phase) override
    {
        processedPhases.push_back(phase);
        if (process)
            process(document);
    }
};

} // namespace functionstest
