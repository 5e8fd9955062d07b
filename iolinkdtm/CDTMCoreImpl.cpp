/*
 * Supplies the device side of the DTM: its identity documents, its three functions, its one
 * IO-Link channel, the connection to the master and the items that the controls read and write.
 * The engine base calls the callbacks; Callback_Initialize sets up the stored sections, functions
 * and channel before communication can be set. Callback_SetCommunication then opens a master and
 * starts the job queues, and Callback_PrepareToReleaseCommunication takes both down again. The
 * driver is shared by the job handler, the text commands and the watch on the master, so the order
 * of the closing steps matters. The language is atomic and the tag has a lock of its own.
 */
#include "CDTMCoreImpl.h"
#include "Communication/IConnectionList.h"
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "Communication/CChannel.h"
#include "DTMCore/CPersistenceManager.h"
#include "Documents/CDTMParameterDocumentImpl.h"
#include "Documents/CDeviceType.h"
#include "Exceptions/CBaseException.h"
#include "Exceptions/HandlerLadder.h"
#include "Functions/CFunctionActiveX.h"
#include "Functions/CFunctionManagerImpl.h"
#include "Logging/CLogger.h"
#include "Utilities/CConversions.h"
#include "Xml/CXMLLoader.h"
#include "fdt.h"
#include "oleauto.h"
#include "tessivo.h"
#include "wtext.h"

namespace {

// A text as the value of an attribute in single quotes.
std::u16string AttributeText(std::u16string_view text)
{
    // Goes through the text character by character, so the ampersand of an inserted entity is not
    // escaped again. Double quotes can stay because the value stands in single quotes.
    std::u16string quoted;
    for (const char16_t c : text) {
        if (c == u'&') quoted += u"&amp;";
        else if (c == u'<') quoted += u"&lt;";
        else if (c == u'\'') quoted += u"&apos;";
        else quoted += c;
    }
    return quoted;
}

// The functions document, each function named in the language `language` where the translation
// file holds its name, else as the document has always named it.
std::u16string FunctionsDocument(const CTranslationTable& texts, int language)
{
    // Both the translation and the fallback pass through the escaping, so a name with an
    // apostrophe cannot end the attribute early.
    const auto name = [&](std::u16string_view key, std::u16string_view otherwise) {
        return AttributeText(texts.GetTranslationOr(language, key, otherwise));
    };
    // The functionId values 1 to 3 have to match the ids that BuildFunctions registers. The first
    // function carries the translated text in fdt:name; the other two carry it in the label and
    // keep a fixed fdt:name.
    return u"<?xml version='1.0'?><FDT xmlns='x-schema:DTMFunctionsSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml' "
           u"xmlns:appId='x-schema:FDTApplicationIdSchema.xml'  >   <Functions label='Standard functions' fdt:name='' help=''>"
           u"     <StandardFunction fdt:name='" +
           name(CTranslationTable::kConfigurationKey, u"Configuration") +
           u"' help='Help text for Configuration' functionId='1'>"
           u"       <Status toggle='1' checked='0' enabled='1' hidden='0' separator='0'/>"
           u"       <appId:ApplicationId applicationId='fdtConfiguration' />     </StandardFunction>"
           u"     <Function label='" +
           name(CTranslationTable::kExpertModeKey, u"Experten Modus") +
           u"' fdt:name='ExpertMode' help='' hasGUI='1' resizable='1' functionId='2'>"
           u"       <Status toggle='1' checked='0' enabled='1' hidden='0' separator='0'/>     </Function>"
           u"     <Function label='" +
           name(CTranslationTable::kAboutKey, u"Info \u00FCber") +
           u"' fdt:name='About' help='' hasGUI='1' resizable='1' functionId='3'>"
           u"       <Status toggle='1' checked='0' enabled='1' hidden='0' separator='0'/>     </Function>   </Functions></FDT>";
}

// Reads a fixed-size character field. The length is capped at the capacity, so a name that fills
// the field without a terminator is read to its end and no further.
std::string Field(const char* text, std::size_t capacity)
{
    return std::string(text, strnlen(text, capacity));
}

// Lower-case hexadecimal, as the log lines write ids.
std::u16string Hex(int value)
{
    char text[16];
    // The cast shows a negative id as its bit pattern: -1, the value for no validation, is logged
    // as ffffffff. Eight digits and the terminator fit into 16 bytes.
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
    return plat::AnsiToUtf16(text);
}

// Formatted on the first call and kept for the life of the process, so the returned reference
// stays valid and later log lines cost no formatting.
const std::u16string& ValidateChildOrigin()
{
    static const std::u16string origin = FormatSourceLocation(u"CDTMCoreImpl::Callback_ValidateChild");
    return origin;
}

const std::u16string& SetItemOrigin()
{
    static const std::u16string origin = FormatSourceLocation(u"Callback_SetItem");
    return origin;
}

// The build date of this source in the compiler's form.
constexpr const char* kCompilerDate = __DATE__;

} // namespace

// The job handler, the text commands and the watch all get the driver here, and C++ builds members
// in the order the class declares them, not in the order of this list. Moving a declaration can
// therefore hand out a member that is not built yet.
CDTMCoreImpl::CDTMCoreImpl(std::string directory)
    : moduleDirectory(std::move(directory)),
      jobHandler(this, *this, driver),
      buildDate(FormatBuildDate(kCompilerDate)),
      textCommands(CTextCommandService::Create(*this, sharedDriver, this)),
      masterWatch(sharedDriver, CTextCommandService::kPatienceMs, [this](bool answering) { ReportMaster(answering); })
{
    // Loaded before any callback can run, since the function names and the list of languages come
    // from this table.
    translationTable.Load(CTranslationTable::FilePathIn(moduleDirectory));
    // Lets the driver wake the watch when its clients change. The lambda holds a bare pointer to
    // this object, so the destructor has to remove it.
    driver.SetClientWatcher([this] { masterWatch.Wake(); });
}

CDTMCoreImpl::~CDTMCoreImpl()
{
    // A text command's poll may keep the driver after this object: its event thread, which
    // queues into the job handler, goes now as it would with the driver.
    driver.StopEventThread();
    // The watch reports nothing from here on, and is not waited for.
    driver.SetClientWatcher(nullptr);
    // Comes after the watcher is removed, so the driver can no longer wake a watch that has been
    // stopped.
    masterWatch.Stop();
    // The channel borrows the job handler, which goes before the base does.
    if (GetImplementation() != nullptr) ClearChannels();
}

// Turns the compiler's date into year, month and day: "Jan  5 2024" becomes 2024-01-05. Upper and
// lower case do not matter.
std::u16string CDTMCoreImpl::FormatBuildDate(std::string_view compilerDate)
{
    static constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                              "jul", "aug", "sep", "oct", "nov", "dec"};
    std::string lower(compilerDate);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string month;
    // The first month name found anywhere in the text wins. If none is found the month stays empty
    // and the result has two dashes in a row.
    for (int i = 0; i < 12; ++i) {
        if (lower.find(kMonths[i]) != std::string::npos) {
            char text[4];
            std::snprintf(text, sizeof text, "%02d", i + 1);
            month = text;
            break;
        }
    }
    int day = 0;
    int year = 0;
    // Skips the month and its blank. The compiler pads a day below ten with a blank, which the
    // conversion passes over; a leading zero would make it read the day as octal. Text of four
    // characters or fewer leaves day and year at 0.
    if (lower.size() > 4) std::sscanf(lower.c_str() + 4, "%i %i", &day, &year);
    char text[32];
    std::snprintf(text, sizeof text, "%d-%s-%s%d", year, month.c_str(), day < 10 ? "0" : "", day);
    return plat::AnsiToUtf16(text);
}

void CDTMCoreImpl::Log(std::u16string_view origin, std::u16string_view message) const
{
    CLogger::Instance().Log(LogLevels::LibraryTrace, u"", origin, message, u"");
}

// ---------------------------------------------------------------------------------------------
// Identity and documents

bool CDTMCoreImpl::Callback_VerifyDeviceType(CDeviceType& deviceType)
{
    const std::u16string name = deviceType.GetVerInfo_Name();
    Log(FormatSourceLocation(u"CDTMCoreImpl::Callback_VerifyDeviceType"), name);
    // The whole name has to match. Another one is refused, and the frame gets an error message as
    // well as the false result.
    if (name == kDeviceTypeName) return true;
    SignalError(u"Wrong device type!");
    return false;
}

// Assembles the document from fixed text and three variable parts: the build date, which appears
// twice, the schema directory and the supported languages.
std::u16string CDTMCoreImpl::Callback_myGetDTMInformation()
{
    std::u16string text =
        u"<?xml version='1.0' encoding='utf-8'?><?xml-stylesheet type='text/xsl' href='DTMStyleSheet.xsl' ?>"
        u"<FDT xmlns='x-schema:DTMInformationSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml' "
        u"xmlns:appId='x-schema:FDTApplicationIdSchema.xml'  >   <DtmInfo>\t    "
        u"<FDTVersion major='1' minor='2' release='1' build='0' />\t    "
        u"<fdt:VersionInformation name='Quarnel Master 2.0' version='2.01.0020' vendor='IO-Link' date='";
    text += buildDate;
    text += u"' />     <DtmSchemaPaths>       <DtmSchemaPath fdt:busCategory='2C4CD8B8-D509-4ECB-94A7-019F12569C8B' "
            u"fdt:path='";
    // Relies on the directory ending with a slash: /opt/dtm/ becomes /opt/dtm/Schema/.
    text += plat::Utf8ToUtf16(moduleDirectory);
    text += u"Schema/' />     </DtmSchemaPaths>\t    <DtmDeviceTypes>\t\t    "
            u"<fdt:DtmDeviceType dtmDevTypeID='C7639AA9-952B-4eac-B3B0-D26648320B1C' dtmDevTypeIDVersion='1' "
            u"readAccess='1' writeAccess='1' >\t\t\t    "
            u"<fdt:VersionInformation name='Quarnel Master 2.0' version='2.01.0020' vendor='IO-Link' date='";
    text += buildDate;
    text += u"' readAccess='1' writeAccess='0' />\t\t\t    <fdt:SupportedLanguages>";
    // One entry for each language in the translation table. SetLanguage still makes its own check,
    // so an entry here does not by itself make a language selectable.
    for (const CTranslationTable::Language& language : translationTable.GetLanguages())
        text += u"<fdt:LanguageId languageId='" + CConversions::to_string(static_cast<LONG>(language.identifier)) + u"' />";
    text += u"\t\t\t    </fdt:SupportedLanguages>\t\t\t    <fdt:BusCategories>           "
            u"<fdt:BusCategory busCategory='2C4CD8B8-D509-4ECB-94A7-019F12569C8B' busCategoryName='IO-Link'>"
            u"             <fdt:CommunicationTypeEntry communicationType='supported'/>           </fdt:BusCategory>"
            u"\t\t\t    </fdt:BusCategories>\t\t    </fdt:DtmDeviceType>\t    </DtmDeviceTypes>   </DtmInfo></FDT>";
    Log(FormatSourceLocation(u"CDTMCoreImpl::Callback_myGetDTMInformation"), text);
    return text;
}

// The id passed in is ignored; the DTM has one fixed class id.
GUID CDTMCoreImpl::Callback_GetClassID(GUID)
{
    return kClassId;
}

void CDTMCoreImpl::Callback_PreInitialize() {}

std::u16string CDTMCoreImpl::Callback_GetTag()
{
    // The return value is built before the lock is released, so a tag that is being changed is
    // never read halfway.
    const std::lock_guard lock(tagLock);
    return tagSection.GetValue();
}

// ---------------------------------------------------------------------------------------------
// Initialisation, functions and the channel

void CDTMCoreImpl::Callback_Initialize(CDeviceType&)
{
    {
        // The device type's name serves as the tag until a parameter document brings another. The
        // lock covers just this update, not the longer steps after it.
        const std::lock_guard lock(tagLock);
        tagSection.Update(kDeviceTypeName);
    }
    // The persistence manager gets the address of a member, so the sections have to stay members
    // that live as long as this object.
    GetPersistenceManager().AddSection(&tagSection);
    masterSection.Update(u"");
    GetPersistenceManager().AddSection(&masterSection);
    // The only call that registers the functions; later calls just reload their names.
    BuildFunctions(true);
    CreateIOLinkChannel();
    Log(FormatSourceLocation(u"CDTMCoreImpl::Callback_Initialize"), u"End of Callback_Initialize");
}

// Loads the functions document in the current language and, on the first call only, registers the
// functions behind it. A language change passes false, otherwise ids 1 to 3 would be registered a
// second time.
void CDTMCoreImpl::BuildFunctions(bool registerFunctions)
{
    CFunctionManagerImpl& functions = GetFunctionManager();
    functions.LoadTemplate(FunctionsDocument(translationTable, static_cast<int>(languageId.load())));
    if (!registerFunctions) return;
    for (std::int32_t id = 1; id <= 3; ++id) {
        // All three ids open the same control.
        auto function = std::make_unique<CFunctionActiveX>(id, std::u16string(kUserInterfaceProgId), &GetUIManager());
        // Registered first and released afterwards: if the registration throws, the smart pointer
        // still owns the function and frees it.
        functions.RegisterFunction(function.get());
        function.release(); // the manager owns its functions
    }
}

// Creates the one channel below which a device DTM can sit. Its id and protocol are set before
// AddChannel makes it known, so nobody meets a channel that is half configured. A missing channel
// or configuration interface ends the initialisation with an exception.
void CDTMCoreImpl::CreateIOLinkChannel()
{
    // The channel borrows the job handler, which is why the destructor clears the channels while
    // the handler still exists.
    const CComPtr<IFdtChannel> channel = CreateChannel(CChannel::FlagFullChannel, this, &jobHandler, this, 0);
    CComPtr<IChannelConfiguration> configuration;
    if (!channel || FAILED(channel.QueryInterface(&configuration)) || !configuration)
        _com_issue_error(E_POINTER);
    // Kept in a named variable so that the string outlives the call that reads it. The bus and
    // protocol strings below follow the same pattern.
    const _bstr_t id{std::u16string(kChannelId)};
    configuration->SetChannelId(id.GetBSTR());
    const _bstr_t bus{std::u16string(kBusCategory)};
    const _bstr_t protocol{std::u16string(kProtocolName)};
    configuration->AddSupportedProtocol(bus.GetBSTR(), protocol.GetBSTR());
    AddChannel(std::u16string(kChannelId), channel);
}

bool CDTMCoreImpl::SetLanguage(LONG identifier)
{
    // Only the low byte decides, so regional variants pass: 1033 is 0x409 with low byte 9 and is
    // accepted, while 1036 is 0x40C with low byte 12 and is refused.
    const int primary = identifier & 0xFF;
    const bool accepted = primary == 7 || primary == 9;
    // The full identifier is stored, not just its low byte. A refused one leaves the old language
    // in place, and the rebuild below then uses that.
    if (accepted) languageId.store(identifier);
    BuildFunctions(false);
    SignalFunctionChanged();
    Log(FormatSourceLocation(u"CDTMCoreImpl::SetLanguage"),
        u"Language " + CConversions::to_string(identifier) + (accepted ? u" accepted" : u" refused"));
    return accepted;
}

void CDTMCoreImpl::KeepLanguage(int kept, LONG refused)
{
    // Swaps and compares in one atomic step. If the language was the kept one already, the names
    // are right and the frame needs no signal.
    if (languageId.exchange(kept) == kept) return;
    BuildFunctions(false);
    SignalFunctionChanged();
    Log(FormatSourceLocation(u"CDTMCoreImpl::SetLanguage"),
        u"Language " + CConversions::to_string(refused) + u" refused in this state, " +
            CConversions::to_string(static_cast<LONG>(kept)) + u" kept");
}

// ---------------------------------------------------------------------------------------------
// Communication

bool CDTMCoreImpl::OpenMaster(std::u16string& inUse)
{
    // Cleared at once, so a caller never reads a port name from an earlier attempt.
    inUse.clear();
    const std::u16string stored = masterSection.GetValue();
    // The stored port comes first, so the search below runs only when nothing is stored or that
    // port cannot be opened.
    if (!stored.empty() && driver.InitializeDriver(stored) == 0) return true;

    DeviceEntry entries[kMaxMasters] = {};
    const int listed = IOL_GetUSBDevices(entries, kMaxMasters);
    // Both limits are needed: the count comes from the library, while the array holds no more than
    // kMaxMasters entries. A count of zero or below skips the loop.
    for (int i = 0; i < listed && i < kMaxMasters; ++i) {
        Log(SetItemOrigin(), u" ger\u00E4t gefunden");
        // A device of another kind is passed over without an attempt to open its port.
        if (!CSimpleIOLinkDriver::IsAcceptedMaster(Field(entries[i].masterName, sizeof entries[i].masterName)))
            continue;
        Log(SetItemOrigin(), u" ger\u00E4t hat richtige id");
        const std::u16string comName = plat::AnsiToUtf16(Field(entries[i].comName, sizeof entries[i].comName));
        if (driver.InitializeDriver(comName) == 0) {
            // Remembers the port that worked, so the next attempt begins with it. If the stored
            // port fails, the first listed master is busy and the second opens, the second becomes
            // the stored one.
            masterSection.Update(comName);
            return true;
        }
        // A master that is plugged in and of the line, whose port cannot be opened: another
        // program (or another frame) holds it, since the port is opened for one user only.
        if (inUse.empty() && driver.LastOpenResult() == IOL_E_OPEN) inUse = comName;
    }
    // An empty inUse now means that no accepted master was found held by someone else; otherwise
    // it names the first such port. Callers read it only after this false result.
    return false;
}

// Called by the watch when the master stops answering and when it answers again. The loss brings
// an error message and an offline signal, the return just the online signal, so the user is not
// asked to confirm good news.
void CDTMCoreImpl::ReportMaster(bool answering)
{
    if (answering) {
        Log(FormatSourceLocation(u"CDTMCoreImpl::ReportMaster"), u"The master answers again");
        SignalOnlineStateChanged(true);
        return;
    }
    std::u16string text =
        translationTable.GetTranslation(static_cast<int>(languageId.load()), CTranslationTable::kNoAnswerKey);
    // A translation file of an earlier version lacks the text.
    if (text == u"unknown") text = std::u16string(kNoAnswerText);
    Log(FormatSourceLocation(u"CDTMCoreImpl::ReportMaster"), u"The master does not answer");
    SignalError(text);
    SignalOnlineStateChanged(false);
}

std::u16string CDTMCoreImpl::NoMasterText(const std::u16string& inUse) const
{
    const int language = static_cast<int>(languageId.load());
    // Without a busy port the plain message about a missing interface is enough.
    if (inUse.empty()) return translationTable.GetTranslation(language, CTranslationTable::kNoInterfaceKey);
    std::u16string text = translationTable.GetTranslation(language, CTranslationTable::kMasterInUseKey);
    // A translation file of an earlier version lacks the text.
    if (text == u"unknown") text = std::u16string(kMasterInUseText);
    const std::size_t at = text.find(kMasterNamePlace);
    // Replaces the first placeholder with the port name. A translation without the placeholder is
    // shown as it stands.
    if (at != std::u16string::npos) text.replace(at, kMasterNamePlace.size(), inUse);
    return text;
}

bool CDTMCoreImpl::Callback_SetCommunication()
{
    std::u16string inUse;
    if (!OpenMaster(inUse)) {
        SignalError(NoMasterText(inUse));
        // Set back to 0 so that an earlier successful call does not leave the port marked as
        // configured.
        driver.portConfigured.store(0);
        return false;
    }
    // The queues start only once a master is open, and the user interface is reconnected last,
    // when the port is marked as configured.
    jobHandler.StartQueues();
    driver.portConfigured.store(1);
    ReconnectUserInterface();
    return true;
}

void CDTMCoreImpl::ReconnectUserInterface()
{
    // Only a user interface that was connected before is restored. If none was, the child is not
    // asked for its identity either.
    if (!driver.clientConnected[CSimpleIOLinkDriver::kUserInterfaceClient].load()) return;
    UpdateValidationFromChild();
    // Uses the cycle the driver already holds, so the setting survives the change of
    // communication. The validation ids must be up to date by then, which is why the call above
    // comes first.
    driver.Connect(CSimpleIOLinkDriver::kUserInterfaceClient, driver.cycle.load());
}

void CDTMCoreImpl::UpdateValidationFromChild()
{
    std::vector<std::u16string> children;
    GetChildren(std::u16string(kChannelId), children);
    if (children.empty()) {
        // With no child there is nothing to compare a device with, and -1 in both ids says so.
        driver.SetValidationIds(-1, -1);
        return;
    }
    // The first child is enough, because Callback_ValidateChild refuses a second one.
    const std::u16string& child = children.front();
    // Both ids stay at -1 if the child's document cannot be read, and the driver then gets the
    // same values as with no child.
    int deviceId = -1;
    int vendorId = -1;
    try {
        ReadChildIdentity(child, deviceId, vendorId);
    } catch (...) {
        // The frame lent the child DTM: it gets it back whatever its documents held.
        ReleaseDTMForSystemTag(child);
        throw;
    }
    Log(ValidateChildOrigin(), u"Validation Information for Connect: did:" + Hex(deviceId) + u" vid:" + Hex(vendorId));
    driver.SetValidationIds(deviceId, vendorId);
    // Gives the child back on the normal path. Each lookup in ReadChildIdentity needs exactly one
    // such release, here or in the handler above.
    ReleaseDTMForSystemTag(child);
}

// Reads both ids from the child's information document, or leaves both as they were. Any missing
// piece ends it early: no interface, a failed call, no device type element or one attribute
// absent.
void CDTMCoreImpl::ReadChildIdentity(const std::u16string& child, int& deviceId, int& vendorId)
{
    const CComPtr<IUnknown> dtm = GetDTMForSystemTag(child);
    const CComQIPtr<IDtmInformation> information(dtm.p);
    BSTR text = nullptr;
    const _bstr_t protocol(u"FDT");
    if (!information || FAILED(information->GetInformation(protocol.GetBSTR(), &text))) return;
    // False means that the string is taken over and not copied, so it is freed when this variable
    // goes out of scope.
    const _bstr_t document(text, false);
    const plat::xml::IXMLDOMDocumentPtr loaded = CXMLLoader::Instance().LoadFromString(document.str(), false);
    const plat::xml::IXMLDOMElementPtr element(loaded ? loaded->selectSingleNode(u"//fdt:DtmDeviceType") : nullptr);
    const auto manufacturer = element ? element->getAttribute(u"manufacturerId") : std::nullopt;
    const auto deviceType = element ? element->getAttribute(u"deviceTypeId") : std::nullopt;
    // Checked together, so the driver never gets the vendor of a child without its device id.
    if (!manufacturer || !deviceType) return;
    // The attributes are read as decimal: "888" gives 888. Text that does not start with a number
    // gives 0, which is a different value from the -1 for nothing read.
    vendorId = static_cast<int>(std::strtoul(plat::Utf16ToAnsi(*manufacturer).c_str(), nullptr, 10));
    deviceId = static_cast<int>(std::strtoul(plat::Utf16ToAnsi(*deviceType).c_str(), nullptr, 10));
}

bool CDTMCoreImpl::Callback_PrepareToReleaseCommunication(bool&)
{
    // Comes first, so that no new event reaches the job handler while the connection is taken
    // down.
    driver.StopEventThread();
    // A release waits for no master. A device DTM's connection still there while a request holds
    // the driver is a disconnect that waits for a master that does not answer, which its frame
    // no longer waits for: what waits for the master is ended unsent, and the close follows.
    if (jobHandler.GetConnections()->GetCount() > 0 && driver.HeldElsewhere()) driver.EndRequests();
    textCommands->CloseDriver();
    driver.portConfigured.store(0);
    // The jobs are cleared last, after the driver is closed and the port is marked as not
    // configured.
    jobHandler.Clear();
    return true;
}

bool CDTMCoreImpl::Callback_ReleaseCommunication()
{
    // Nothing is left to do: the driver was closed in the preparing step.
    return true;
}

// ---------------------------------------------------------------------------------------------
// Children, parameters and items

bool CDTMCoreImpl::Callback_ValidateChild(const std::u16string& channelId, CDTMProxy&, bool adding)
{
    // The body runs inside the guard under this origin, so an exception is handled there and still
    // reaches the engine.
    return GuardRethrow(ValidateChildOrigin(), [&] {
        if (!adding) {
            Log(ValidateChildOrigin(), u"Removing child");
            // The event thread is stopped before the ids are reset, so it does not run on with a
            // child that is gone.
            driver.StopEventThread();
            driver.SetValidationIds(-1, -1);
            LockPublishUnlockSequence();
            return true;
        }
        std::vector<std::u16string> children;
        GetChildren(channelId, children);
        // At most one child fits below a channel. The first is accepted, and any further one is
        // refused until it has been removed.
        if (children.empty()) return true;
        Log(ValidateChildOrigin(), u"There is already a child ID:" + channelId);
        return false;
    });
}

bool CDTMCoreImpl::Callback_SetExportedVariables(CDTMParameterDocumentImpl& document)
{
    // Refused before the tag is touched, so a rejected document changes nothing.
    if (document.HasExportedVariables()) {
        SignalError(u"No exported variables supported!");
        return false;
    }
    // Read before the lock is taken, which keeps the lock to the update alone. Callback_GetTag
    // takes the same lock.
    const std::u16string tag = document.GetTag();
    const std::lock_guard lock(tagLock);
    tagSection.Update(tag);
    return true;
}

void CDTMCoreImpl::Callback_GetItem(const std::u16string& itemName, VARIANT& value)
{
    // Items that are read are text commands, and the service fills the value itself.
    textCommands->Serve(itemName, value);
}

bool CDTMCoreImpl::Callback_SetItem(const std::u16string& itemName, const VARIANT& value)
{
    VARIANT converted;
    VariantInit(&converted);
    std::u16string text;
    // Converts into a variant of its own, so the caller's value stays as it is. A value that
    // cannot become a string leaves the text empty, and the item is still handled below.
    if (SUCCEEDED(VariantChangeType(&converted, &value, 0, VT_BSTR)) && converted.bstrVal != nullptr)
        text = converted.bstrVal;
    // May come only now, after the text has been copied, because it frees the string.
    VariantClear(&converted);

    if (itemName == u"USBDevice") {
        masterSection.Update(text);
        // A master stored while the communication is set is the one to open from now on: the
        // main control stores the next master when the one in use was unplugged.
        textCommands->ChooseMaster(text);
        // 10 characters of text, up to 16 hexadecimal digits and the terminator fit into 32 bytes.
        // The address tells the log lines of several DTM objects apart.
        char address[32];
        std::snprintf(address, sizeof address, " Object:0x%llX",
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(this)));
        Log(SetItemOrigin(), plat::AnsiToUtf16(address) + u" " + itemName + u"=" + text);
    } else if (itemName == u"LOGGER") {
        Log(SetItemOrigin(), text);
    } else if (itemName == u"ERRORMESSAGE") {
        // What a control could not do as it closed: the frame shows it, since no page is left to.
        Log(SetItemOrigin(), text);
        // Only this item reaches the user; the text of LOGGER stays in the log.
        SignalError(text);
    }
    // Also the answer for names that match none of the branches, so true does not mean that the
    // item had an effect.
    return true;
}

// ---------------------------------------------------------------------------------------------
// ITextCommandHost

std::u16string CDTMCoreImpl::GetMasterIdentifier()
{
    return masterSection.GetValue();
}

int CDTMCoreImpl::GetLanguageId()
{
    // Read from the atomic, so threads other than the one that sets the language may ask.
    return languageId.load();
}

std::u16string CDTMCoreImpl::GetBuildDate()
{
    return buildDate;
}

int CDTMCoreImpl::GetOpenUserInterfaceCount()
{
    // Counts by the ProgID that all three functions share, so it does not tell which of them is
    // open.
    return GetUIManager().CountControls(std::u16string(kUserInterfaceProgId));
}

bool CDTMCoreImpl::TakeClosingUserInterfaceControl()
{
    // Compares all unregistrations so far with those already reported, so each one is reported
    // once. With two unregistrations and one reported, this call gives true and the next one
    // false.
    if (GetUIManager().CountUnregistrations(std::u16string(kUserInterfaceProgId)) <= userInterfaceGoodbyes) return false;
    ++userInterfaceGoodbyes;
    return true;
}

IDTMNotification* CDTMCoreImpl::GetNotification()
{
    // A plain pointer to this object without an added reference; the caller must not release it or
    // keep it longer than the object lives.
    return this;
}
