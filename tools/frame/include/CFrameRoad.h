// The whole road a frame application drives a communication DTM through, step by step: register
// and create it by ProgID on the frame's apartment thread, start it up, set up communication,
// let a device DTM below its channel connect and exchange every kind of IO-Link request, scan
// the port, send the user interface's text commands, shut it down and store its data set, then
// load that data set into a new DTM object. Each step prints what it sends and what the frame
// and the device DTM receive; a step that fails says why and the road stops.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>
#include "CApartmentThread.h"
#include "CDataSetFile.h"
#include "CFunctionDocument.h"
#include "CDeviceDtm.h"
#include "CFrameContainer.h"
#include "atlbase.h"
#include "fdt.h"
#include "fdtchannel.h"
#include "objidl.h"

// The languages a frame hands to the DTM, as language ids.
inline constexpr LONG kLanguageGerman = 1031;
inline constexpr LONG kLanguageEnglish = 1033;

// The user's language as a frame knows it: German when the locale that messages follow
// (plat::MessagesLocale: LC_ALL, LC_MESSAGES, then LANG) is a German one, else English.
LONG LanguageOfLocale();
// The locale whose texts Qt's own dialogs take for the frame's language, so that they speak the
// pages' language: "de" or "en".
std::string LocaleOfLanguage(LONG language);

struct FrameOptions {
    std::string dtmModule;          // libvarnex.so
    std::string satelliteModule;    // registered too when not empty (a frame's installation does)
    std::string controlModule;      // liborvandi.so: registered too when not empty
    std::string schemaDirectory;    // what the container answers as the schema path; empty: the
                                    // "Schema" folder beside the DTM module
    std::string workDirectory;      // the registry file and the stored data set live here
    std::string master;             // "COM<n>": that master; empty: the one the DTM finds
    std::optional<std::uint32_t> vendorId;  // the device identity the master validates
    std::optional<std::uint32_t> deviceId;
    // How long the frame waits for one answer of the DTM before the step fails.
    std::chrono::milliseconds responseLimit{std::chrono::seconds(90)};
    // Makes the device send an event once events are subscribed (the simulated master); none:
    // the road waits only for the subscription's answer.
    std::function<void()> raiseEvent;
    bool quiet = false;  // print step titles and failures only
    // The user's language, handed to the DTM at start-up as a frame does (IDtm::SetLanguage): a
    // language id such as 1031 (German) or 1033 (English); none leaves the DTM's own.
    std::optional<LONG> language;
    // The calling thread is the frame's apartment (a window's thread that serves its queue)
    // instead of a thread of the road's own.
    bool apartmentOnCallingThread = false;
};

class StepFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CFrameRoad {
public:
    static constexpr const char16_t* kProgId = u"VarnexDTM2.DTMCore";
    static constexpr const char16_t* kSystemTag = u"IOLinkMaster_1";
    static constexpr const char16_t* kProtocolId = u"2C4CD8B8-D509-4ECB-94A7-019F12569C8B";

    CFrameRoad(FrameOptions options, std::ostream& out);
    ~CFrameRoad();
    CFrameRoad(const CFrameRoad&) = delete;
    CFrameRoad& operator=(const CFrameRoad&) = delete;

    // The whole road; 0 when every step passed, 1 otherwise (the failure is printed).
    int Run();
    // One titled step: runs it, prints its failure; false when it failed.
    bool Step(const std::string& title, const std::function<void()>& body);

    // The steps, in road order. Each throws StepFailure with a sentence for a person.
    void RegisterDtm();
    void CreateDtm();
    void StartUp();
    void PlaceDeviceBelowChannel();
    void SetCommunication();
    void Connect();
    void ReadParameters();
    void WriteParameter();
    void ExchangeProcessData();
    void SubscribeEvents();
    void ScanPort();
    void SendTextCommands();
    void Disconnect();
    // The device DTM's disconnect as the frame says goodbye: its answer is waited for at most
    // `limit`, since a goodbye waits for no master; a disconnect still unanswered then is said in
    // the log and left to the DTM's release, which gives it up. False when it went unanswered.
    bool DisconnectForGoodbye(std::chrono::milliseconds limit);
    void ReleaseCommunication();
    void StoreDataSet();
    void ReleaseDtm();
    void LoadStoredDataSet();

    // The user interface of a DTM function, hosted as a frame hosts it: the DTM names the control's
    // ProgID for the function call, the frame creates it through the class registry on its own
    // thread and calls Init. Closing calls PrepareToRelease and lets the control go.
    void OpenUserInterface(const std::u16string& functionCall);
    void CloseUserInterface();

    // Hands the user's language to the DTM (IDtm::SetLanguage) and keeps it for a later start-up;
    // throws StepFailure when the DTM refuses it. On the frame's thread.
    void SetLanguage(LONG languageId);
    // The language the start-up hands over, before the DTM runs.
    void SetStartLanguage(LONG languageId) { m_options.language = languageId; }

    // The functions the DTM offers now, from its functions document (on the frame's thread).
    std::vector<DtmFunction> Functions();
    // The control of a function, created and initialised as OpenUserInterface does, under the
    // invoke id the frame chose; `progId` receives the ProgID the DTM named. On the frame's thread.
    CComPtr<IDtmActiveXControl> CreateControl(const std::u16string& functionCall, const std::u16string& invokeId,
                                              std::u16string* progId = nullptr);
    // PrepareToRelease, then lets the control go; on the frame's thread. Throws StepFailure when
    // the control refused, after letting it go all the same.
    void ReleaseControl(CComPtr<IDtmActiveXControl>& control);
    // Told of every call the DTM makes on the frame, on the thread that made it, after it is printed.
    void SetFrameCallObserver(std::function<void(const FrameCall&)> observer);

    // A transaction of the device DTM: sent on the frame's thread, answered on the DTM's result
    // thread. Returns the response document.
    std::u16string Transaction(const std::string& what, const std::u16string& request);
    // Sends the request and answers whether the DTM accepted it, without waiting for the response.
    bool SendTransaction(const std::u16string& invokeId, const std::u16string& request);
    std::u16string NewInvokeId();
    // A text command of the user interface; the reply as text.
    std::u16string TextCommand(const std::u16string& command);
    // The same without printing it, for what the frame looks up again and again.
    std::u16string ItemText(const std::u16string& command);
    // A text command asked again, a moment later each time, while the DTM answers it as for a
    // master still busy with an earlier poll, up to the frame's limit. The last reply.
    std::u16string TextCommandWhenFree(const std::u16string& command,
                                       const std::function<bool(const std::u16string&)>& busy = RefusedAsBusy);
    static bool RefusedAsBusy(const std::u16string& reply) { return reply == u"ERROR:-6"; }

    // A stored data set the DTM refuses must leave the frame with a clear error, not a DTM.
    HRESULT LoadInto(IPersistStreamInit* dtm, std::string& error);

    CApartmentThread& Apartment() { return *m_apartment; }
    CFrameContainer& Frame() { return *m_frame; }
    CDeviceDtm& Device() { return *m_device; }
    const CDataSetFile& DataSet() const { return m_dataSet; }
    const std::u16string& CommunicationReference() const { return m_reference; }
    IFdtCommunication* Channel() { return m_communication; }
    IDtm* Dtm() { return m_dtm; }
    const FrameOptions& Options() const { return m_options; }

    void Print(const std::string& text);

private:
    void PrintFrameCall(const FrameCall& call);
    void PrintResponse(const DeviceResponse& response);
    void ExpectTrue(const char* call, HRESULT hr, VARIANT_BOOL result);
    void CheckErrorCode(const std::string& what, const std::u16string& response);
    // Asks for the device DTM's disconnect and waits for its answer at most `limit`: false when
    // none came.
    bool DisconnectWithin(std::chrono::milliseconds limit);
    // Called inside the DTM's SaveRequest; a failure is reported when the step ends.
    void SaveNow();
    void SaveIfRequested();
    // Releases the DTM object the way a frame does after PrepareToRelease.
    void PrepareAndRelease(CComPtr<IDtm>& dtm);
    void AbandonDtm();
    CComPtr<IDtm> NewDtm();

    FrameOptions m_options;
    std::ostream& m_out;
    std::mutex m_printLock;
    std::mutex m_observerLock;
    std::function<void(const FrameCall&)> m_observer;
    std::unique_ptr<CApartmentThread> m_apartment;
    CFrameContainer* m_frame = nullptr;
    CDeviceDtm* m_device = nullptr;
    CDataSetFile m_dataSet;
    CComPtr<IDtm> m_dtm;
    CComPtr<IFdtChannel> m_channel;
    CComPtr<IFdtCommunication> m_communication;
    CComPtr<IDtmActiveXControl> m_control;
    std::u16string m_reference;
    std::u16string m_masterIdentifier;
    std::atomic<unsigned> m_nextInvokeId{1};
    std::mutex m_saveLock;
    std::string m_saveError;
    int m_saves = 0;
};
