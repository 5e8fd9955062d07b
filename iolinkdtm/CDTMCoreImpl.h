// The IO-Link communication DTM itself: the DTM engine made specific for the USB master. It owns
// the IO-Link driver, the device job handler, the DTM's two data-set sections (tag and chosen
// master) and the translation table; it describes the DTM to the frame, checks the device type,
// finds and opens the master when the frame sets up communication and releases it again, keeps
// at most one device DTM below its one channel, and hands that device DTM's identity to the
// driver so that the master validates the connected device.
//
// The COM class embeds one of these and forwards every FDT call into the CDTMBase entries, which
// call back here. All callbacks come on the frame's thread, except UpdateValidationFromChild,
// which the connect job also calls from the job thread.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include "Communication/CChannelCallbackBase.h"
#include "DTMCore/CDTMBase.h"
#include "IOLink/CCommJobHandler.h"
#include "IOLink/CMasterWatch.h"
#include "IOLink/CSimpleIOLinkDriver.h"
#include "IOLink/CTextCommandService.h"
#include "IOLink/CTranslationTable.h"
#include "IOLink/ICommJobOwner.h"
#include "IOLink/ITextCommandHost.h"
#include "Utilities/CStringObject.h"
#include "guid.h"

class CDTMCoreImpl : public CDTMBase,
                     public CChannelCallbackBase,
                     public ITextCommandHost,
                     public ICommJobOwner {
public:
    // The DTM's fixed identity.
    static constexpr GUID kClassId = plat::MakeGuid("00155FED-59E1-41BD-884B-0D08F70BD698");
    static constexpr std::u16string_view kDeviceTypeName = u"Quarnel Master 2.0";
    static constexpr std::u16string_view kDeviceTypeId = u"C7639AA9-952B-4eac-B3B0-D26648320B1C";
    static constexpr std::u16string_view kBusCategory = u"2C4CD8B8-D509-4ECB-94A7-019F12569C8B";
    static constexpr std::u16string_view kBusCategoryName = u"IO-Link";
    static constexpr std::u16string_view kProtocolName = u"IOLink";
    static constexpr std::u16string_view kChannelId = u"Channel_Id_IOLink";
    static constexpr std::u16string_view kUserInterfaceProgId = u"Orvandi.DTMGUI";
    static constexpr int kDefaultLanguageId = 1033;
    // How many masters the search asks the master library for.
    static constexpr int kMaxMasters = 10;
    // The message of a master another program holds, where the translation file has none; the
    // master's COM name takes the place of "%1".
    static constexpr std::u16string_view kMasterInUseText =
        u"The USB IO-Link master %1 is in use by another program. Please close that program or choose another master.";
    static constexpr std::u16string_view kMasterNamePlace = u"%1";
    // What the frame hears of a master that stopped answering, where the translation file has no text.
    static constexpr std::u16string_view kNoAnswerText = u"Master not answering";

    // `moduleDirectory` is where the module lies, ending with "/": the translation file is read
    // from there and the information document names its "Schema/" directory.
    explicit CDTMCoreImpl(std::string moduleDirectory);
    // The driver is not closed here: the frame's PrepareToReleaseCommunication did that.
    ~CDTMCoreImpl() override;

    // The frame's language: accepted when its primary language is German or English. Either way
    // the function list is rebuilt and the frame told that it changed.
    bool SetLanguage(LONG languageId);
    // Goes back to the language `kept` after the engine refused `refused`.
    void KeepLanguage(int kept, LONG refused);
    // Loads the function template; with `registerFunctions` also registers the three functions.
    void BuildFunctions(bool registerFunctions);
    // Reads the device DTM's manufacturer and device type ids into the driver's validation fields.
    void UpdateValidationFromChild() override;
    // When the user interface had connected the port, connects it again on the opened master.
    void ReconnectUserInterface();

    // "yyyy-mm-dd" of a date text in the compiler's form ("Dec 15 2021").
    static std::u16string FormatBuildDate(std::string_view compilerDate);

    CSimpleIOLinkDriver& GetDriver() { return driver; }
    CCommJobHandler& GetJobHandler() { return jobHandler; }
    const CTranslationTable& GetTranslationTable() const { return translationTable; }

    // IDTMBaseCallback
    bool Callback_VerifyDeviceType(CDeviceType& deviceType) override;
    std::u16string Callback_myGetDTMInformation() override;
    GUID Callback_GetClassID(GUID classId) override;
    void Callback_PreInitialize() override;
    void Callback_Initialize(CDeviceType& deviceType) override;
    std::u16string Callback_GetTag() override;
    bool Callback_SetCommunication() override;
    bool Callback_PrepareToReleaseCommunication(bool& deferred) override;
    bool Callback_ReleaseCommunication() override;
    bool Callback_SetExportedVariables(CDTMParameterDocumentImpl& document) override;
    void Callback_GetItem(const std::u16string& itemName, VARIANT& value) override;
    bool Callback_SetItem(const std::u16string& itemName, const VARIANT& value) override;

    // CChannelCallbackBase: the channel holds at most one device DTM.
    bool Callback_ValidateChild(const std::u16string& channelId, CDTMProxy& child, bool adding) override;

    // ITextCommandHost
    std::u16string GetMasterIdentifier() override;
    int GetLanguageId() override;
    std::u16string GetBuildDate() override;
    int GetOpenUserInterfaceCount() override;
    bool TakeClosingUserInterfaceControl() override;

    // ICommJobOwner
    IDTMNotification* GetNotification() override;

private:
    // Opens the stored master, else the first accepted master that the library lists. When none
    // opens, `inUse` names a listed master whose port another program holds (empty: none).
    bool OpenMaster(std::u16string& inUse);
    // What the frame hears when no master opens.
    std::u16string NoMasterText(const std::u16string& inUse) const;
    void CreateIOLinkChannel();
    // The manufacturer and device type ids of the child DTM's information document; both stay -1
    // when either is missing.
    void ReadChildIdentity(const std::u16string& child, int& deviceId, int& vendorId);
    void Log(std::u16string_view origin, std::u16string_view message) const;
    // The master watch's report: the frame hears that the master does not answer ("STATNoAnswer",
    // the same words as the controls' status bar, as an error message, then offline) or answers
    // again (online).
    void ReportMaster(bool answering);

    const std::string moduleDirectory;
    // The tag names the log lines of the worker threads too; the frame's thread changes it.
    std::mutex tagLock;
    CStringObject tagSection;
    CStringObject masterSection;
    // Shared with the text commands' polls, which may outlive this object.
    const std::shared_ptr<CSimpleIOLinkDriver> sharedDriver = std::make_shared<CSimpleIOLinkDriver>();
    CSimpleIOLinkDriver& driver = *sharedDriver;
    std::atomic<int> languageId{kDefaultLanguageId};
    CCommJobHandler jobHandler;
    const std::u16string buildDate;
    CTranslationTable translationTable;
    const std::shared_ptr<CTextCommandService> textCommands;
    // The goodbyes of closing user-interface controls taken so far (frame's thread only).
    std::uint64_t userInterfaceGoodbyes = 0;
    // Watches the master while a device DTM holds the port (see CMasterWatch); last, since its
    // reports use the members above.
    CMasterWatch masterWatch;
};
