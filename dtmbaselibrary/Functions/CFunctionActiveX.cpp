/*
 * Adds the control's open state to the base class's enabled test, and turns an invocation into a
 * request to the user-interface manager, whose answer goes to the notification.
 */
#include "Functions/CFunctionActiveX.h"
#include "DTMCore/IDTMNotification.h"
#include "Functions/IFunctionUIManager.h"

CFunctionActiveX::CFunctionActiveX(std::int32_t id, const std::u16string& progId, IFunctionUIManager* uiManager)
    : CFunctionBase(id), m_progId(progId), m_uiManager(uiManager)
{
}

CFunctionActiveX::~CFunctionActiveX() = default;

bool CFunctionActiveX::IsEnabled(OperationPhase phase)
{
    if (!CFunctionBase::IsEnabled(phase))
        return false;
    // A control that is open already cannot be opened a second time.
    return m_uiManager == nullptr || !m_uiManager->IsFunctionOpen(m_progId, GetId());
}

std::u16string CFunctionActiveX::GetProgId()
{
    return m_progId;
}

void CFunctionActiveX::Invoke(const std::u16string& invokeId, IDTMNotification* notification)
{
    const bool opened = m_uiManager != nullptr && m_uiManager->OpenFunction(this);
    // The end is signalled also when there is no manager or the control did not open; the result
    // is then false.
    if (notification != nullptr)
        notification->SignalFunctionFinished(invokeId, opened);
}
