/*
 * Decides whether a function entry is enabled and supplies its texts. IsEnabled joins the entry's
 * own flag with a test of the operation phase and one of the DTM state, which is read from the
 * status object when needed, so the answer follows the DTM without notice of changes. Label and
 * name are stored as given and looked up in the language support when asked for.
 */
#include "Functions/CFunctionBase.h"
#include <algorithm>
#include "DTMCore/CDTMStateMachine.h"
#include "DTMCore/IDTMStatus.h"
#include "Language/CLanguageSupport.h"

namespace {

// A text that the current language knows as a key becomes that language's text.
std::u16string Translated(const std::u16string& text)
{
    CLanguageSupport& language = CLanguageSupport::Instance();
    return language.HasText(text) ? language.GetText(text) : text;
}

} // namespace

CFunctionBase::CFunctionBase(std::int32_t id) : m_id(id) {}

CFunctionBase::~CFunctionBase() = default;

std::int32_t CFunctionBase::GetId()
{
    return m_id;
}

bool CFunctionBase::IsEnabled(OperationPhase phase)
{
    return m_enabled && PassesPhaseTest(phase) && PassesOnlineTest();
}

bool CFunctionBase::PassesPhaseTest(OperationPhase phase) const
{
    // OperationPhase_NotSupported passes even an entry that is restricted to certain phases.
    if (phase == OperationPhase_NotSupported || m_operationPhases.empty())
        return true;
    return std::find(m_operationPhases.begin(), m_operationPhases.end(), phase) != m_operationPhases.end();
}

bool CFunctionBase::PassesOnlineTest()
{
    // Without a status object IsOnline and IsOffline are both false, so OnlineOnly and OfflineOnly
    // entries are both disabled and just the default mode passes.
    switch (m_onlineMode) {
    case OnlineOnly:
        return IsOnline();
    case OfflineOnly:
        return IsOffline();
    default:
        return true;
    }
}

bool CFunctionBase::IsVisible(OperationPhase)
{
    return m_visible;
}

bool CFunctionBase::IsChecked(OperationPhase)
{
    return m_checked;
}

bool CFunctionBase::HasLabel()
{
    return m_hasLabel;
}

std::u16string CFunctionBase::GetLabel()
{
    return Translated(m_label);
}

bool CFunctionBase::HasName()
{
    return m_hasName;
}

std::u16string CFunctionBase::GetName()
{
    return Translated(m_name);
}

void CFunctionBase::SetDTMStatus(IDTMStatus* status)
{
    m_status = status;
}

void CFunctionBase::SetOnlineMode(FunctionOnlineMode mode)
{
    m_onlineMode = mode;
}

void CFunctionBase::SetLabel(const std::u16string& label)
{
    m_label = label;
    m_hasLabel = true;
}

void CFunctionBase::AddOperationPhase(OperationPhase phase)
{
    m_operationPhases.push_back(phase);
}

bool CFunctionBase::IsOnline()
{
    return m_status != nullptr && CDTMStateMachine::IsCommunicationState(m_status->GetState());
}

bool CFunctionBase::IsOffline()
{
    return m_status != nullptr && !CDTMStateMachine::IsCommunicationState(m_status->GetState());
}
