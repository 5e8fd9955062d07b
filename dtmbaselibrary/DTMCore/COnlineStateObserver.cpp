/*
 * Listens to the state tracker and passes the DTM's transitions on, first to the frame and then to
 * the controls. For the frame it picks one of two event interfaces by the FDT version: a plain
 * online flag, or an XML document with both states and, where the reason holds one, the
 * communication error. Exceptions and failed calls on the way to the frame are logged and go no
 * further, so the controls are still notified. Initialize has to supply the four collaborators
 * before a transition arrives.
 */
#include "DTMCore/COnlineStateObserver.h"
#include "DTMCore/CDTMStateMachine.h"
#include "DTMCore/CStateTracker.h"
#include "DTMCore/CUIManager.h"
#include "DTMCore/IContainerServices.h"
#include "DTMCore/IDTMStatus.h"
#include "Exceptions/HandlerLadder.h"
#include "Utilities/CConversions.h"
#include "Logging/CLogger.h"
#include "Xml/CXMLLoader.h"
#include "Xml/CXMLUtilities.h"
#include "fdt.h"

namespace {

// Parallel to m_triggerIds: Initialize registers entry i and keeps its id at index i, so the table
// needs an entry for each id in the array.
constexpr DTMState kWatchedStates[] = {DTMState_Online, DTMState_CommunicationSet, DTMState_GoingOffline,
                                       DTMState_GoingOnline, DTMState_Configured};

constexpr std::u16string_view kTransitionTemplate =
    u"<FDT xmlns='x-schema:DTMStateSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml' >\t<DtmStateTransition>"
    u"\t\t<PreviousState fdt:dtmStateMachine='' />\t\t<CurrentState fdt:dtmStateMachine='' />"
    u"</DtmStateTransition></FDT>";

} // namespace

void COnlineStateObserver::Initialize(CStateTracker* tracker, IContainerServices* containerServices,
                                      IDTMStatus* status, CUIManager* uiManager)
{
    m_tracker = tracker;
    m_containerServices = containerServices;
    m_status = status;
    m_uiManager = uiManager;
    for (std::size_t i = 0; i < m_triggerIds.size(); ++i)
        m_triggerIds[i] = m_tracker->AddTrigger(kWatchedStates[i], this);
}

// Takes the observer out of the tracker, which otherwise keeps the pointer given to AddTrigger;
// the defaulted destructor does not do this. Without an earlier Initialize there is no tracker and
// nothing happens.
void COnlineStateObserver::Uninitialize()
{
    if (m_tracker == nullptr)
        return;
    for (ULONG& id : m_triggerIds) {
        m_tracker->RemoveTrigger(id);
        id = 0;
    }
}

void COnlineStateObserver::OnTransition(DTMState previousState, DTMState newState, const std::u16string& reason)
{
    // A transition into or out of Configured is not reported to the frame; it only produces the
    // note for the controls below.
    if (previousState != DTMState_Configured && newState != DTMState_Configured) {
        if (m_status->GetFdtVersion() >= 1)
            UseIDtmEvents2(previousState, newState, reason);
        else
            UseIDtmEvents(previousState, newState);
    }
    std::u16string note;
    // A reason on the way to CommunicationSet marks the connection as aborted. GoingOffline to
    // CommunicationSet without a reason gives the note with the plain state name instead.
    if (newState == DTMState_CommunicationSet && !reason.empty())
        note = u"<DTMInfo state='Aborted' />";
    else
        note = u"<DTMInfo state='" + CDTMStateMachine::GetStateName(newState) + u"' />";
    m_uiManager->NotifyAll(CUIManager::DtmInfoEvent, note);
}

void COnlineStateObserver::UseIDtmEvents(DTMState previousState, DTMState newState)
{
    try {
        bool online = false;
        // Only a change of the online flag is reported: GoingOnline to Online sends true,
        // GoingOffline or Online to CommunicationSet sends false. Anything else returns silently;
        // GoingOnline to CommunicationSet, for example, was never online and sends nothing.
        if (previousState == DTMState_GoingOnline && newState == DTMState_Online)
            online = true;
        else if (!((previousState == DTMState_GoingOffline || previousState == DTMState_Online) &&
                   newState == DTMState_CommunicationSet))
            return;
        // Starts as a failure so that a container without the event interface is logged just like
        // a call that fails.
        HRESULT hr = E_FAIL;
        IDtmEventsPtr events(m_containerServices->GetContainer().p);
        if (events)
            hr = events->OnOnlineStateChanged(_bstr_t(m_status->GetSystemTag()).GetBSTR(),
                                              online ? VARIANT_TRUE : VARIANT_FALSE);
        if (FAILED(hr))
            LogFailure(u"COnlineStateObserver::UseIDtmEvents", hr);
    } catch (...) {
        LogCaughtException(Tag(), FormatSourceLocation(u"COnlineStateObserver::UseIDtmEvents"));
    }
}

void COnlineStateObserver::UseIDtmEvents2(DTMState previousState, DTMState newState, const std::u16string& reason)
{
    try {
        HRESULT hr = E_FAIL;
        IDtmEvents2Ptr events(m_containerServices->GetContainer().p);
        if (events) {
            const std::u16string document = MakeTransitionDocument(previousState, newState, reason);
            hr = events->OnStateTransition(_bstr_t(m_status->GetSystemTag()).GetBSTR(), _bstr_t(document).GetBSTR());
        }
        if (FAILED(hr))
            LogFailure(u"COnlineStateObserver::UseIDtmEvents2", hr);
    } catch (...) {
        LogCaughtException(Tag(), FormatSourceLocation(u"COnlineStateObserver::UseIDtmEvents2"));
    }
}

std::u16string COnlineStateObserver::MakeTransitionDocument(DTMState previousState, DTMState newState,
                                                            const std::u16string& reason)
{
    plat::xml::IXMLDOMNodePtr communicationError;
    // The error detail is optional: a reason that cannot be parsed is logged, one without a
    // CommunicationError node yields null, and in both cases the document is still built with the
    // two states.
    if (!reason.empty()) {
        try {
            const plat::xml::IXMLDOMDocumentPtr reasonDocument = CXMLLoader::Instance().LoadFromString(reason, false);
            communicationError = reasonDocument->selectSingleNode(u"//fdt:CommunicationError");
        } catch (...) {
            LogCaughtException(Tag(), FormatSourceLocation(u"COnlineStateObserver::MakeTransitionDocument"));
        }
    }
    const plat::xml::IXMLDOMDocumentPtr document = CXMLLoader::Instance().LoadFromString(kTransitionTemplate, false);
    if (communicationError)
        CXMLUtilities::InsertNodeAt(document, u"//DtmStateTransition", communicationError, true, false);
    // GoingOnline to Online, for example, fills in goingOnline here and online in the next call.
    CXMLUtilities::SetAttributeValue(document, u"//PreviousState", u"fdt:dtmStateMachine",
                                     GetFdtStateName(previousState));
    CXMLUtilities::SetAttributeValue(document, u"//CurrentState", u"fdt:dtmStateMachine", GetFdtStateName(newState));
    const std::u16string text = document->xml();
    CLogger::Instance().Log(LogLevels::LibraryTrace, Tag(),
                            FormatSourceLocation(u"COnlineStateObserver::MakeTransitionDocument"), text, u"");
    return text;
}

std::u16string COnlineStateObserver::GetFdtStateName(DTMState state)
{
    switch (state) {
    case DTMState_GoingOffline:
        return u"goingOffline";
    case DTMState_Online:
        return u"online";
    case DTMState_GoingOnline:
        return u"goingOnline";
    case DTMState_CommunicationSet:
        return u"communicationSet";
    default:
        return u"";
    }
}

std::u16string COnlineStateObserver::Tag()
{
    // Log lines written while no status is set carry an empty tag.
    return m_status != nullptr ? m_status->GetTag() : std::u16string();
}

void COnlineStateObserver::LogFailure(std::u16string_view origin, HRESULT hr)
{
    CLogger::Instance().Log(LogLevels::Error, Tag(), FormatSourceLocation(origin), u"Failed!", CConversions::to_string(hr));
}
