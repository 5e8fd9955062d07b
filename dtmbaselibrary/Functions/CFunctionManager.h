// The DTM's functions: the registry of function entries, the functions document that the frame
// receives, and the answers to the frame's requests about functions. The slot order is fixed.
#pragma once
#include <cstdint>
#include <string>
#include "Functions/FunctionTypes.h"
#include "xmldom.h"

class IDTMStatus;
class IDTMNotification;
class IFunction;
class IFunctionUIManager;
class IFunctionDeviceCallback;
class CFunctionBase;
class CFunctionActiveX;

class CFunctionManager {
public:
    virtual ~CFunctionManager() = default;
    // None of the four is owned.
    virtual void Initialize(IDTMStatus* status, IDTMNotification* notification, IFunctionUIManager* uiManager,
                            IFunctionDeviceCallback* callback) = 0;
    // The class id of the control of the function that the function call document names:
    // 36 characters, without braces.
    virtual std::u16string FindActiveXClassId(const std::u16string& functionCall) = 0;
    virtual std::u16string FindActiveXProgId(const std::u16string& functionCall) = 0;
    virtual void ExecuteFunction(const std::u16string& invokeId, const std::u16string& functionCall) = 0;
    virtual OperationPhase GetOperationPhase(const std::u16string& operationPhaseDocument) = 0;
    virtual void UpdateFunctionStatus(OperationPhase phase) = 0;
    // Takes the entry over; an id that is registered already is refused and the entry stays
    // the caller's.
    virtual void RegisterFunction(IFunction* function) = 0;
    virtual std::u16string GetXML(const std::u16string& operationPhaseDocument) = 0;
    virtual void LoadTemplate(const std::u16string& text) = 0;
    virtual void LoadTemplateFromFile(const std::u16string& path) = 0;
    virtual plat::xml::IXMLDOMDocumentPtr GetDocument() = 0;
    // Throws 530 when the functions document does not offer the function for execution, or for
    // printing.
    virtual void CheckFunctionAvailable(std::int32_t functionId, bool printing) = 0;
    virtual std::u16string CreateFunctionCall(std::int32_t functionId, bool check, OperationPhase phase,
                                              FdtApplicationId applicationId) = 0;
    virtual std::u16string CreatePrintFunctionCall(std::int32_t functionId, bool check, OperationPhase phase,
                                                   FdtApplicationId applicationId) = 0;
    // The add operations write the function's element into the functions document and register
    // a new entry for it; the entry answered stays the manager's.
    virtual CFunctionBase* AddFunction(std::int32_t functionId, const std::u16string& name,
                                       FunctionOnlineMode onlineMode, bool printable) = 0;
    virtual CFunctionActiveX* AddActiveXFunction(std::int32_t functionId, const std::u16string& name,
                                                 const std::u16string& progId, FunctionOnlineMode onlineMode,
                                                 bool printable) = 0;
    virtual CFunctionActiveX* AddStandardFunction(std::int32_t functionId, FdtApplicationId applicationId,
                                                  const std::u16string& progId, FunctionOnlineMode onlineMode,
                                                  bool printable) = 0;
    virtual void SetDefaultFunctionId(std::int32_t functionId) = 0;
};
