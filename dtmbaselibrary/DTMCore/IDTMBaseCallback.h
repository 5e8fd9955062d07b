// The customisation points through which the DTM base asks the device-specific DTM for everything
// that depends on the device. The base always calls through this interface; the DTM base class
// answers each with a neutral default, and a device DTM overrides what it needs. The order of the
// operations is fixed (the last two keep their places although nothing calls them).
#pragma once
#include <cstdint>
#include <string>
#include "Functions/FunctionTypes.h"
#include "guid.h"
#include "oaidl.h"
#include "xmldom.h"

class CDeviceType;
class CDTMInformationDocumentImpl;
class CDTMParameterDocumentImpl;
class CDocumentation;

// Data-set transfer events reported around reading and writing the data set.
enum DataSetTransferEvent : std::int32_t {
    DataSetTransfer_ImportBegins = 2,
    DataSetTransfer_ImportEnded = 3,
    DataSetTransfer_ExportBegins = 4,
    DataSetTransfer_ExportEnded = 5,
};

class IDTMBaseCallback {
public:
    virtual ~IDTMBaseCallback() = default;
    // The language code text (the LCID in decimal) the DTM uses from now on.
    virtual void Callback_SetLanguage(const std::u16string& language) = 0;
    virtual bool Callback_VerifyDeviceType(CDeviceType& deviceType) = 0;
    virtual std::u16string Callback_GetVersionInfo() = 0;
    virtual void Callback_FillDTMInformation(CDTMInformationDocumentImpl& document) = 0;
    // A complete DTM information document, or the empty text to have it filled instead.
    virtual std::u16string Callback_myGetDTMInformation() = 0;
    virtual GUID Callback_GetClassID(GUID classId) = 0;
    virtual void Callback_PreInitialize() = 0;
    virtual void Callback_Initialize(CDeviceType& deviceType) = 0;
    // Must answer on any thread and without the implementation object: it names every log line.
    virtual std::u16string Callback_GetTag() = 0;
    virtual bool Callback_SetCommunication() = 0;
    // `deferred` starts false; set, the device signals the prepared release itself later.
    virtual bool Callback_PrepareToReleaseCommunication(bool& deferred) = 0;
    virtual bool Callback_ReleaseCommunication() = 0;
    virtual bool Callback_PrepareToRelease() = 0;
    virtual bool Callback_PrepareToDelete() = 0;
    virtual bool Callback_ExecuteFunction(std::int32_t functionId, const std::u16string& invokeId,
                                          std::u16string& resultText, bool& handled) = 0;
    virtual void Callback_FillParameterDocument(CDTMParameterDocumentImpl& document) = 0;
    virtual bool Callback_SetExportedVariables(CDTMParameterDocumentImpl& document) = 0;
    virtual void Callback_GetDocumentation(std::int32_t functionId, OperationPhase phase,
                                           CDocumentation& documentation) = 0;
    virtual void Callback_OnDataSetTransfer(DataSetTransferEvent event) = 0;
    virtual void Callback_ProcessFunctionsDocument(plat::xml::IXMLDOMDocumentPtr document, OperationPhase phase) = 0;
    // Leaves `value` empty for an item it does not know.
    virtual void Callback_GetItem(const std::u16string& itemName, VARIANT& value) = 0;
    virtual bool Callback_SetItem(const std::u16string& itemName, const VARIANT& value) = 0;
    virtual void Callback_OnChildParameterChanged(const std::u16string& text) = 0;
    virtual bool Callback_Reserved24(const VARIANT& argument) = 0;
    virtual bool Callback_Reserved25(const VARIANT& argument) = 0;
    virtual std::u16string Callback_GetDeviceIdentificationInformation(CDeviceType& deviceType,
                                                                       const std::u16string& protocol) = 0;
};
