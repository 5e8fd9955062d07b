// A plain function entry: an id, the operation phases and DTM states in which it is enabled, and
// its label and name (each a language key or a plain text).
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "Functions/IFunction.h"

class IDTMStatus;

class CFunctionBase : public IFunction {
public:
    explicit CFunctionBase(std::int32_t id);
    ~CFunctionBase() override;

    std::int32_t GetId() override;
    bool IsEnabled(OperationPhase phase) override;
    bool IsVisible(OperationPhase phase) override;
    bool IsChecked(OperationPhase phase) override;
    bool HasLabel() override;
    std::u16string GetLabel() override;
    bool HasName() override;
    std::u16string GetName() override;

    // Given by the function manager when it registers the entry; not owned.
    void SetDTMStatus(IDTMStatus* status);
    void SetOnlineMode(FunctionOnlineMode mode);
    // Marks the entry as labelled, also with an empty text.
    void SetLabel(const std::u16string& label);
    // Restricts the entry to the phases added; without any, every phase is allowed.
    void AddOperationPhase(OperationPhase phase);

    // Whether the DTM is in a communication state. Without a DTM status neither is known, and
    // both answer false.
    bool IsOnline();
    bool IsOffline();

private:
    bool PassesPhaseTest(OperationPhase phase) const;
    bool PassesOnlineTest();

    const std::int32_t m_id;
    std::vector<OperationPhase> m_operationPhases;
    bool m_checked = false;
    bool m_visible = true;
    bool m_enabled = true;
    IDTMStatus* m_status = nullptr;
    FunctionOnlineMode m_onlineMode = OnlineAndOffline;
    std::u16string m_label;
    bool m_hasLabel = false;
    std::u16string m_name;
    bool m_hasName = false;
};
