// The device customisation as a test sets it up: a tag, and a hook that completes the parameter
// document; every other customisation point answers a neutral value.
#pragma once
#include <functional>
#include <string>
#include "DTMCore/IDTMBaseCallback.h"

namespace testsupport {

// The fields are public so that a test can set the tag and hook before use and read the counter
// afterwards. A test needing another answer can derive from this class and override that one
// operation.
class CallbackDouble : public IDTMBaseCallback {
public:
    std::u16string Callback_GetTag() override { return tag; }
    void Callback_FillParameterDocument(CDTMParameterDocumentImpl& document) override
    {
        // Counted before the hook runs and even when none is set, so a hook reading the counter
        // during the first call sees 1.
        ++fillCalls;
        // An empty std::function throws when called, hence the check. The hook gets the caller's
        // own document by reference, so what it fills in is visible to the caller.
        if (fillParameterDocument)
            fillParameterDocument(document);
    }

    void Callback_SetLanguage(const std::u16string&) override {}
    bool Callback_VerifyDeviceType(CDeviceType&) override { return true; }
    std::u16string Callback_GetVersionInfo() override { return u""; }
    void Callback_FillDTMInformation(CDTMInformationDocumentImpl&) override {}
    std::u16string Callback_myGetDTMInformation() override { return u""; }
    // Echoes the given class id, so the caller goes on with the id it passed in.
    GUID Callback_GetClassID(GUID classId) override { return classId; }
    void Callback_PreInitialize() override {}
    void Callback_Initialize(CDeviceType&) override {}
    bool Callback_SetCommunication() override { return true; }
    // The bool argument is left untouched, so whatever the caller put there before the call still
    // stands.
    bool Callback_PrepareToReleaseCommunication(bool&) override { return true; }
    bool Callback_ReleaseCommunication() override { return true; }
    bool Callback_PrepareToRelease() override { return true; }
    bool Callback_PrepareToDelete() override { return true; }
    // Answers false and leaves both output arguments as the caller set them.
    bool Callback_ExecuteFunction(std::int32_t, const std::u16string&, std::u16string&, bool&) override { return false; }
    bool Callback_SetExportedVariables(CDTMParameterDocumentImpl&) override { return true; }
    void Callback_GetDocumentation(std::int32_t, OperationPhase, CDocumentation&) override {}
    void Callback_OnDataSetTransfer(DataSetTransferEvent) override {}
    void Callback_ProcessFunctionsDocument(plat::xml::IXMLDOMDocumentPtr, OperationPhase) override {}
    // Writes nothing to the VARIANT, so the caller must have initialised it before reading it
    // back.
    void Callback_GetItem(const std::u16string&, VARIANT&) override {}
    bool Callback_SetItem(const std::u16string&, const VARIANT&) override { return false; }
    void Callback_OnChildParameterChanged(const std::u16string&) override {}
    bool Callback_Reserved24(const VARIANT&) override { return false; }
    bool Callback_Reserved25(const VARIANT&) override { return false; }
    std::u16string Callback_GetDeviceIdentificationInformation(CDeviceType&, const std::u16string&) override
    {
        return u"";
    }

    std::u16string tag = u"_tag_not_available";
    std::function<void(CDTMParameterDocumentImpl&)> fillParameterDocument;
    int fillCalls = 0;
};

} // namespace testsupport
