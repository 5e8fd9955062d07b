// Turns the DTM's state changes into the frame's online-state events (FDT 1.2: online true or
// false; FDT 1.2.1: a state-transition document) and into the state note for the controls.
#pragma once
#include <array>
#include <string>
#include "DTMCore/IStateObserver.h"
#include "wintypes.h"

class CStateTracker;
class CUIManager;
class IContainerServices;
class IDTMStatus;

class COnlineStateObserver : public IStateObserver {
public:
    COnlineStateObserver() = default;
    ~COnlineStateObserver() override = default;
    COnlineStateObserver(const COnlineStateObserver&) = delete;
    COnlineStateObserver& operator=(const COnlineStateObserver&) = delete;

    // None of the four is owned; the observer registers itself for Online, CommunicationSet,
    // GoingOffline, GoingOnline and Configured.
    void Initialize(CStateTracker* tracker, IContainerServices* containerServices, IDTMStatus* status,
                    CUIManager* uiManager);
    void Uninitialize();

    void OnTransition(DTMState previousState, DTMState newState, const std::u16string& reason) override;

    // The steps of OnTransition.
    void UseIDtmEvents(DTMState previousState, DTMState newState);
    std::u16string MakeTransitionDocument(DTMState previousState, DTMState newState, const std::u16string& reason);
    void UseIDtmEvents2(DTMState previousState, DTMState newState, const std::u16string& reason);

    // The state's name in the transition document; empty for the states the frame is not told of.
    static std::u16string GetFdtStateName(DTMState state);

private:
    std::u16string Tag();
    void LogFailure(std::u16string_view origin, HRESULT hr);

    IContainerServices* m_containerServices = nullptr;
    CStateTracker* m_tracker = nullptr;
    IDTMStatus* m_status = nullptr;
    CUIManager* m_uiManager = nullptr;
    // Online, CommunicationSet, GoingOffline, GoingOnline, Configured.
    std::array<ULONG, 5> m_triggerIds{};
};
