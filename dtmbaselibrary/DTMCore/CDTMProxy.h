// Short-lived access to another DTM of the frame's topology, named by its system tag: the DTM is
// fetched from the frame when it is first needed and handed back when the proxy goes. Through it
// the DTM's parameter document is read and written, and its bus information replaced.
#pragma once
#include <string>
#include <string_view>
#include "atlbase.h"

class CBusInformation;
class CDTMParameterDocumentImpl;
class IContainerServices;

class CDTMProxy {
public:
    // Neither argument is used before the first operation; the container services are not owned.
    CDTMProxy(IContainerServices* containerServices, std::u16string_view systemTag);
    // Hands a loaded DTM back to the frame.
    virtual ~CDTMProxy();
    CDTMProxy(const CDTMProxy&) = delete;
    CDTMProxy& operator=(const CDTMProxy&) = delete;

    // The DTM (a new reference), fetched from the frame the first time; 539 when the frame does
    // not know the system tag.
    CComPtr<IUnknown> LoadDTM();
    // Gives the DTM back to the frame and lets go of it; nothing when none is loaded.
    void ReleaseDTM();

    // Loads the DTM's whole parameter document into the document object; 540 when the DTM has
    // no IDtmParameter.
    void GetBusInformation(CDTMParameterDocumentImpl& document);
    // Writes the document to the DTM; 541 unless the DTM accepts it.
    void SetParameterDocument(CDTMParameterDocumentImpl& document);
    // Puts the bus information into the DTM's parameters and checks that the DTM kept it
    // (541 otherwise).
    void SetBusInformation(const CBusInformation& busInformation);

    const std::u16string& GetSystemTag() const noexcept { return m_systemTag; }

private:
    IContainerServices* m_containerServices;
    std::u16string m_systemTag;
    CComPtr<IUnknown> m_dtm;
};
