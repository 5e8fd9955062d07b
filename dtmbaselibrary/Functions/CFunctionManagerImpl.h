// The function manager of one DTM. Used on the thread that serves the frame's calls; it holds
// no lock.
#pragma once
#include <map>
#include "Functions/CFunctionManager.h"

class CFunctionManagerImpl : public CFunctionManager {
public:
    CFunctionManagerImpl();
    CFunctionManagerImpl(const CFunctionManagerImpl&) = delete;
    CFunctionManagerImpl& operator=(const CFunctionManagerImpl&) = delete;
    ~CFunctionManagerImpl() override;

    void Initialize(IDTMStatus* status, IDTMNotification* notification, IFunctionUIManager* uiManager,
                    IFunctionDeviceCallback* callback) override;
    std::u16string FindActiveXClassId(const std::u16string& functionCall) override;
    std::u16string FindActiveXProgId(const std::u16string& functionCall) override;
    void ExecuteFunction(const std::u16string& invokeId, const std::u16string& functionCall) override;
    OperationPhase GetOperationPhase(const std::u16string& operationPhaseDocument) override;
    void UpdateFunctionStatus(OperationPhase phase) override;
    void RegisterFunction(IFunction* function) override;
    std::u16string GetXML(const std::u16string& operationPhaseDocument) override;
    void LoadTemplate(const std::u16string& text) override;
    void LoadTemplateFromFile(const std::u16string& path) override;
    plat::xml::IXMLDOMDocumentPtr GetDocument() override;
    void CheckFunctionAvailable(std::int32_t functionId, bool printing) override;
    std::u16string CreateFunctionCall(std::int32_t functionId, bool check, OperationPhase phase,
                                      FdtApplicationId applicationId) override;
    std::u16string CreatePrintFunctionCall(std::int32_t functionId, bool check, OperationPhase phase,
                                           FdtApplicationId applicationId) override;
    CFunctionBase* AddFunction(std::int32_t functionId, const std::u16string& name, FunctionOnlineMode onlineMode,
                               bool printable) override;
    CFunctionActiveX* AddActiveXFunction(std::int32_t functionId, const std::u16string& name,
                                         const std::u16string& progId, FunctionOnlineMode onlineMode,
                                         bool printable) override;
    CFunctionActiveX* AddStandardFunction(std::int32_t functionId, FdtApplicationId applicationId,
                                          const std::u16string& progId, FunctionOnlineMode onlineMode,
                                          bool printable) override;
    void SetDefaultFunctionId(std::int32_t functionId) override;

    // Replaces every "{key}" attribute value of the functions document by the key's text.
    void Translate();
    // The registered entry of the id; null when there is none.
    IFunction* FindFunction(std::int32_t functionId) const;
    // Destroys every entry and drops the functions document.
    void Clear();
    // The display name of a standard function of the application id: the language text of the
    // id's key, or the id in decimal for an id outside the table.
    static std::u16string GetApplicationIdLabel(FdtApplicationId applicationId);

    // The function id that a function call document names; 0 when it names none.
    std::int32_t GetFunctionId(const std::u16string& functionCall);
    IFunction* FindFunctionForCall(const std::u16string& functionCall);
    // A new function call document for the function, phase and application id (none for 0).
    std::u16string BuildFunctionCall(std::int32_t functionId, OperationPhase phase, FdtApplicationId applicationId);

private:
    // The element under which the add operations write; 558 when the document has none.
    plat::xml::IXMLDOMNodePtr FunctionsElement() const;
    // Registers a new entry made for an add operation and gives it its online mode; the entry
    // is destroyed when registration refuses it.
    template <class Entry>
    Entry* Adopt(Entry* entry, FunctionOnlineMode onlineMode);
    // The COM error of a missing document when there is none yet.
    void CheckDocument() const;

    std::map<std::int32_t, IFunction*> m_functions;
    plat::xml::IXMLDOMDocumentPtr m_document;
    IDTMNotification* m_notification = nullptr;
    IDTMStatus* m_status = nullptr;
    IFunctionDeviceCallback* m_callback = nullptr;
    IFunctionUIManager* m_uiManager = nullptr;
};
