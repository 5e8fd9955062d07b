/*
 * Reaches another DTM through the frame by its system tag and edits the bus information in its
 * parameter document. The parameter operations go through LoadDTM, which keeps the pointer in
 * m_dtm, and then ask that DTM for IDtmParameter. SetBusInformation is a read, change, write and
 * read-back cycle built from the other operations. After ReleaseDTM the next operation fetches the
 * DTM anew.
 */
#include "DTMCore/CDTMProxy.h"
#include <source_location>
#include <utility>
#include "BusInformation/CBusInformation.h"
#include "DTMCore/IContainerServices.h"
#include "Documents/CDTMParameterDocumentImpl.h"
#include "Exceptions/CBaseException.h"
#include "Exceptions/HandlerLadder.h"
#include "fdt.h"

namespace {

constexpr WORD kDtmNotFound = 539;
constexpr WORD kInterfaceNotSupported = 540;
constexpr WORD kDocumentNotAccepted = 541;

// The default argument is evaluated where Location is called, so the reported position is that of
// the failing operation, not of this helper.
std::u16string Location(std::u16string_view operation, const std::source_location& where = std::source_location::current())
{
    return FormatSourceLocation(u"CDTMProxy::" + std::u16string(operation), where);
}

// The DTM's parameter interface; 540 naming the interface, at the caller's location, without it.
IDtmParameterPtr ParameterInterface(const CComPtr<IUnknown>& dtm, const std::u16string& location)
{
    IDtmParameterPtr parameters;
    if (FAILED(dtm.QueryInterface(&parameters)) || !parameters)
        throw CBaseException(location, kInterfaceNotSupported, u"IDtmParameter");
    return parameters;
}

} // namespace

CDTMProxy::CDTMProxy(IContainerServices* containerServices, std::u16string_view systemTag)
    : m_containerServices(containerServices), m_systemTag(systemTag)
{
}

CDTMProxy::~CDTMProxy()
{
    // An exception leaving a destructor would end the process, so a failed hand-back is logged and
    // dropped.
    try {
        ReleaseDTM();
    } catch (...) {
        LogCaughtException(u"", Location(u"~CDTMProxy"));
    }
}

CComPtr<IUnknown> CDTMProxy::LoadDTM()
{
    if (!m_dtm) {
        if (m_containerServices == nullptr)
            throw CBaseException(Location(u"LoadDTM"), ErrorCode::ClassNotInitialized, u"");
        m_dtm = m_containerServices->GetDTMForSystemTag(m_systemTag);
        if (!m_dtm)
            throw CBaseException(Location(u"LoadDTM"), kDtmNotFound, u"");
    }
    return m_dtm;
}

void CDTMProxy::ReleaseDTM()
{
    if (!m_dtm)
        return;
    // Our reference goes whatever the frame answers.
    const CComPtr<IUnknown> dtm = std::move(m_dtm);
    // m_containerServices cannot be null here, since LoadDTM fills m_dtm only after checking it.
    // m_dtm is already empty, so a throw from this call does not lead to a second release.
    m_containerServices->ReleaseDTMForSystemTag(m_systemTag);
}

void CDTMProxy::GetBusInformation(CDTMParameterDocumentImpl& document)
{
    const IDtmParameterPtr parameters = ParameterInterface(LoadDTM(), Location(u"GetBusInformation"));
    // A failed call leaves the text empty, which the load refuses.
    BSTR text = nullptr;
    parameters->GetParameters(_bstr_t(u"FDT").GetBSTR(), &text);
    // The false makes _bstr_t take the string over without copying it, so the wrapper frees what
    // GetParameters allocated.
    document.LoadTemplate(_bstr_t(text, false).str());
}

void CDTMProxy::SetParameterDocument(CDTMParameterDocumentImpl& document)
{
    const IDtmParameterPtr parameters = ParameterInterface(LoadDTM(), Location(u"SetParameterDocument"));
    // Starting from false makes a DTM that succeeds without setting the flag count as refusing.
    VARIANT_BOOL accepted = VARIANT_FALSE;
    const HRESULT hr = parameters->SetParameters(_bstr_t(u"FDT").GetBSTR(), _bstr_t(document.GetXML()).GetBSTR(), &accepted);
    if (FAILED(hr) || accepted != VARIANT_TRUE)
        throw CBaseException(Location(u"SetParameterDocument"), kDocumentNotAccepted, u"");
}

void CDTMProxy::SetBusInformation(const CBusInformation& busInformation)
{
    GuardRethrow(Location(u"SetBusInformation"), [&] {
        CDTMParameterDocumentImpl document;
        document.Initialize(nullptr, u"");
        // SetParameterDocument writes a whole document, so the whole one is read first and the
        // other parameters travel back with the changed part.
        GetBusInformation(document);
        document.SetBusInformation(busInformation);
        SetParameterDocument(document);

        // What the DTM reports now must be what it was given.
        GetBusInformation(document);
        const std::unique_ptr<CBusInformation> reported = busInformation.Clone();
        document.GetBusInformation(*reported);
        if (!reported->IsEqual(busInformation))
            throw CBaseException(Location(u"SetBusInformation"), kDocumentNotAccepted, u"");
    });
}
