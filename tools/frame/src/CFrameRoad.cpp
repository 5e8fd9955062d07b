/*
 * Takes one DTM through its whole life in a frame, from registering its module to loading its
 * stored data set into a second object, and prints what happens. Run walks through the steps in
 * order, and Step turns a thrown failure into a printed line and a stop. Later steps need what
 * earlier ones left behind: the DTM, its channel, the communication reference and the master's
 * identifier. Requests go to the DTM inside m_apartment->Call; their answers come back through
 * m_device and m_frame, and are awaited outside that call by invoke id or method name.
 */
#include "CFrameRoad.h"

#include <dlfcn.h>
#include <cstdio>
#include <filesystem>
#include "CDocumentPrinter.h"
#include "WorkFolder.h"
#include "channelcollection.h"
#include "clock.h"
#include "comutil.h"
#include "guid.h"
#include "oleauto.h"
#include "privateinterfaces.h"
#include "process.h"
#include "winmsg.h"
#include "winreg.h"
#include "wtext.h"
#include "xmldom.h"

namespace fs = std::filesystem;

namespace {

std::string N(std::u16string_view text) { return plat::Utf16ToUtf8(text); }

// Takes over a BSTR that a call returned: copies the text, then frees it. Null is fine, as
// SysFreeString ignores it, and gives an empty string.
std::u16string Take(BSTR text)
{
    std::u16string out = text == nullptr ? std::u16string() : std::u16string(text, SysStringLen(text));
    SysFreeString(text);
    return out;
}

std::string Hr(HRESULT hr)
{
    char text[16];
    // The cast to unsigned prints a negative HRESULT as eight hex digits, E_FAIL as 0x80004005.
    // That is ten characters and the end mark, which fit into the 16.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// A rough test that only steers the printing: a single < anywhere is enough, so "a<b" counts as
// well.
bool LooksLikeXml(std::u16string_view text) { return !text.empty() && text.find(u'<') != std::u16string_view::npos; }

// The value of the first attribute of that name anywhere in the document; none when the text is
// no XML or has no such attribute.
std::optional<std::u16string> Attribute(const std::u16string& document, const std::u16string& name)
{
    plat::xml::IXMLDOMDocumentPtr dom;
    if (FAILED(plat::xml::CreateDOMDocument(dom)) || !dom || !dom->loadXML(document)) return std::nullopt;
    const plat::xml::IXMLDOMNodePtr node = dom->selectSingleNode(u"//@" + name);
    if (!node) return std::nullopt;
    // A node without a value gives an empty string, not none, so callers can tell a present but
    // empty attribute from a missing one.
    return node->nodeValue().value_or(u"");
}

bool HasElement(const std::u16string& document, const std::u16string& name)
{
    plat::xml::IXMLDOMDocumentPtr dom;
    // A text that cannot be parsed is treated like a document without the element.
    if (FAILED(plat::xml::CreateDOMDocument(dom)) || !dom || !dom->loadXML(document)) return false;
    return static_cast<bool>(dom->selectSingleNode(u"//" + name));
}

HRESULT CallEntry(const std::string& module, const char* entry, std::string& error)
{
    // RTLD_NOW resolves the module's symbols here, so an unresolved one fails the load with a
    // reason instead of stopping the process in mid-call. RTLD_LOCAL keeps its symbols out of
    // later loaded modules.
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        error = reason != nullptr ? reason : "cannot be loaded";
        return CO_E_DLLNOTFOUND;
    }
    auto function = reinterpret_cast<HRESULT (*)()>(dlsym(handle, entry));
    // A module without the entry gets its own code and an error text. When the entry itself fails,
    // its HRESULT is passed on and error stays as it was.
    const HRESULT hr = function == nullptr ? CO_E_ERRORINDLL : function();
    if (function == nullptr) error = std::string("it has no ") + entry;
    // Only after the function has returned, since its code may be unmapped from here on.
    dlclose(handle);
    return hr;
}

const std::u16string kDeviceType =
    u"<?xml version='1.0'?><FDT xmlns:fdt='x-schema:FDTDataTypesSchema.xml'><fdt:DtmDeviceType>"
    u"<fdt:VersionInformation name='Quarnel Master 2.0' vendor='IO-Link' version='2.01.0020' date='2021-12-15'/>"
    u"</fdt:DtmDeviceType></FDT>";
// Passed to Config both in StartUp and in LoadStoredDataSet, so the first and the reloaded DTM run
// under the same user level.
const std::u16string kUserInformation =
    u"<?xml version='1.0'?><FDT xmlns='x-schema:FDTUserInformationSchema.xml'>"
    u"<UserInformation userLevel='planningEngineer'/></FDT>";
// Goes only to Environment2, so a DTM without IDtm2 never gets it.
const std::u16string kFrameInformation =
    u"<?xml version='1.0'?><FDT xmlns='x-schema:DTMInformationSchema.xml'><FDTVersion major='1' minor='2' release='1'/></FDT>";

} // namespace

// Tests the start of the locale's name: "de_DE.UTF-8" gives German, and any other name, an empty
// one included, gives English.
LONG LanguageOfLocale() { return plat::MessagesLocale().rfind("de", 0) == 0 ? kLanguageGerman : kLanguageEnglish; }

// Two languages are known; an id other than kLanguageGerman falls back to "en".
std::string LocaleOfLanguage(LONG language) { return language == kLanguageGerman ? "de" : "en"; }

CFrameRoad::CFrameRoad(FrameOptions options, std::ostream& out)
    : m_options(std::move(options)), m_out(out),
      m_dataSet((fs::path(m_options.workDirectory) / "dataset.bin").string())
{
    // The work folder has to exist first, because the registry file and dataset.bin are both
    // placed in it.
    frame::WriteInWorkFolder([this] { fs::create_directories(m_options.workDirectory); });
    m_apartment = m_options.apartmentOnCallingThread
                      ? std::make_unique<CApartmentThread>(CApartmentThread::OnCallingThread{})
                      : std::make_unique<CApartmentThread>();
    CFrameContainer::CreateInstance(&m_frame);
    // CreateInstance returns an object with a reference count of zero, as in ATL. This AddRef
    // takes the first reference, and the destructor's Release gives it back.
    m_frame->AddRef();
    // A frame collects the schemas of the DTMs it hosts; this one hosts one DTM, whose schema
    // folder lies beside its module.
    if (m_options.schemaDirectory.empty())
        m_options.schemaDirectory = (fs::path(m_options.dtmModule).parent_path() / "Schema").string();
    // Without an option, a module "lib/x.so" leads to "lib/Schema". The slash added below makes it
    // "lib/Schema/"; an empty path stays empty.
    std::u16string schema = plat::Utf8ToUtf16(m_options.schemaDirectory);
    if (!schema.empty() && schema.back() != u'/') schema += u'/';
    m_frame->SetSchemaPath(schema);
    m_frame->SetListener([this](const FrameCall& call) {
        PrintFrameCall(call);
        std::function<void(const FrameCall&)> observer;
        {
            // Only the copy is made under the lock. The observer then runs without it and may call
            // SetFrameCallObserver itself.
            std::lock_guard lock(m_observerLock);
            observer = m_observer;
        }
        if (observer) observer(call);
    });
    CDeviceDtm::CreateInstance(&m_device);
    m_device->AddRef();
    m_device->SetIdentity(m_options.vendorId, m_options.deviceId);
    m_device->SetListener([this](const DeviceResponse& response) { PrintResponse(response); });
    // From here on a SaveRequest from the DTM is carried out at once, inside the DTM's own call.
    m_frame->SetSaveHandler([this] { SaveNow(); });
}

CFrameRoad::~CFrameRoad()
{
    // The DTM goes first, while the listeners are still in place, so its last callbacks are still
    // printed. The listeners capture this object and are taken away next; the apartment goes last,
    // because the DTM has to be released on it.
    m_apartment->Call([this] { AbandonDtm(); });
    m_frame->SetListener(nullptr);
    m_device->SetListener(nullptr);
    m_frame->SetChild(nullptr);
    m_frame->Release();
    m_device->Release();
    m_apartment.reset();
}

// Runs in the destructor. Answers are ignored, as no step is left to fail. After a completed run
// m_dtm is already empty, and the DTM part is skipped.
void CFrameRoad::AbandonDtm()
{
    // The control was started with a pointer to the DTM, so it is closed before the DTM is.
    if (m_control) {
        VARIANT_BOOL result = VARIANT_FALSE;
        m_control->PrepareToRelease(&result);
        m_control.Release();
    }
    // The channel pointers belong to the DTM's side and are dropped before the DTM is told to go.
    m_communication.Release();
    m_channel.Release();
    if (m_dtm) {
        // A road that stopped half-way still gives the DTM back properly, so nothing keeps running.
        VARIANT_BOOL result = VARIANT_FALSE;
        m_dtm->PrepareToReleaseCommunication(&result);
        m_dtm->ReleaseCommunication(&result);
        m_dtm->PrepareToRelease(&result);
        // PrepareToRelease may leave messages behind; they are dispatched while the DTM is still
        // held.
        plat::PumpUntilIdle();
        m_dtm.Release();
    }
}

void CFrameRoad::Print(const std::string& text)
{
    // One call writes its whole text under the lock, so blocks from different threads do not mix.
    // The flush makes each block visible at once, even if the process ends during a step.
    std::lock_guard lock(m_printLock);
    m_out << text;
    m_out.flush();
}

void CFrameRoad::PrintFrameCall(const FrameCall& call)
{
    if (m_options.quiet) return;
    std::string text = "  frame <- " + call.method;
    std::vector<std::u16string> documents;
    std::string plain;
    // Short arguments go into the parentheses, XML ones below as indented documents. A call with
    // "T1" and a document prints ("T1") on the first line and the document under it, so its place
    // among the arguments is not shown.
    for (const std::u16string& argument : call.arguments) {
        if (LooksLikeXml(argument)) {
            documents.push_back(argument);
            continue;
        }
        // The inner parentheses build a std::string first; without them two plain character
        // pointers would be added, which does not compile.
        plain += (plain.empty() ? "" : ", ") + ("\"" + N(argument) + "\"");
    }
    text += "(" + plain + ")\n";
    for (const std::u16string& document : documents) text += CDocumentPrinter::Print(document, "      ");
    Print(text);
}

void CFrameRoad::PrintResponse(const DeviceResponse& response)
{
    if (m_options.quiet) return;
    Print("  device DTM <- " + response.callback + " invoke id \"" + N(response.invokeId) + "\"\n" +
          CDocumentPrinter::Print(response.document, "      "));
}

// Returns false for a failed step instead of throwing. Only exceptions derived from std::exception
// or StepFailure are caught here; others pass through to the caller of Run.
bool CFrameRoad::Step(const std::string& title, const std::function<void()>& body)
{
    Print("\n== " + title + "\n");
    try {
        body();
        // Inside the try, so a save that the DTM asked for and that went wrong fails the step in
        // which it was asked.
        SaveIfRequested();
        return true;
    } catch (const StepFailure& failure) {
        Print(std::string("  FAILED: ") + failure.what() + "\n");
    } catch (const std::exception& failure) {
        Print(std::string("  FAILED: unexpected error: ") + failure.what() + "\n");
    }
    return false;
}

// The order is fixed by what the steps leave behind: Connect needs the channel from step 4,
// requests need the reference from Connect, and loading needs the file from StoreDataSet. The
// result suits a process exit code: 0 when all passed, 1 at the first failure.
int CFrameRoad::Run()
{
    const std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"Registering the DTM module into the frame's class registry", [this] { RegisterDtm(); }},
        {"Creating the DTM by its ProgID on the frame's apartment thread", [this] { CreateDtm(); }},
        {"Start-up: InitNew, Environment, InitNew with the device type, Config", [this] { StartUp(); }},
        {"Placing a device DTM below the IO-Link channel", [this] { PlaceDeviceBelowChannel(); }},
        {"SetCommunication: the DTM opens the master", [this] { SetCommunication(); }},
        {"The device DTM connects", [this] { Connect(); }},
        {"ISDU read", [this] { ReadParameters(); }},
        {"ISDU write", [this] { WriteParameter(); }},
        {"Process data in and out", [this] { ExchangeProcessData(); }},
        {"Event subscription and appeared events", [this] { SubscribeEvents(); }},
        {"Port scan", [this] { ScanPort(); }},
        {"Text commands of the user interface", [this] { SendTextCommands(); }},
        {"The device DTM disconnects", [this] { Disconnect(); }},
        {"PrepareToReleaseCommunication and ReleaseCommunication", [this] { ReleaseCommunication(); }},
        {"Storing the data set", [this] { StoreDataSet(); }},
        {"PrepareToRelease and OnPreparedToRelease", [this] { ReleaseDtm(); }},
        {"Loading the stored data set into a new DTM object", [this] { LoadStoredDataSet(); }},
    };
    int number = 1;
    for (const auto& [title, body] : steps) {
        // The number is raised while the title is built, so the message below subtracts one: if
        // step 3 fails, number is already 4 and the text says 3.
        if (!Step(std::to_string(number++) + ". " + title, body)) {
            Print("\nThe road stopped at step " + std::to_string(number - 1) + ".\n");
            return 1;
        }
    }
    Print("\nEvery step of the road passed.\n");
    return 0;
}

// FDT calls can fail in two ways, by the HRESULT or by a false result, and both end the step. The
// HRESULT is looked at first, since the result means nothing after a failed call.
void CFrameRoad::ExpectTrue(const char* call, HRESULT hr, VARIANT_BOOL result)
{
    if (FAILED(hr)) throw StepFailure(std::string(call) + " failed with " + Hr(hr));
    if (result == VARIANT_FALSE) {
        std::string reason;
        const std::vector<FrameCall> errors = m_frame->CallsOf("OnErrorMessage");
        // The latest OnErrorMessage supplies the reason. Its arguments are tag and message, so the
        // second must exist before it is read.
        if (!errors.empty() && errors.back().arguments.size() > 1)
            reason = ": the DTM reported \"" + N(errors.back().arguments[1]) + "\"";
        throw StepFailure(std::string(call) + " answered false" + reason);
    }
    if (!m_options.quiet) Print(std::string("  ") + call + " -> true\n");
}

// Called through the frame's save handler, while the DTM is still inside its SaveRequest. It
// therefore stores the outcome instead of throwing through the DTM's code; SaveIfRequested picks
// it up when the step ends.
void CFrameRoad::SaveNow()
{
    // Clears the flag SaveRequest has just raised, as the request is being met now.
    m_frame->TakeSaveRequest();
    IDtm* dtm = m_dtm;
    // With no DTM held there is nothing to save, and neither an error nor a save is noted.
    if (dtm == nullptr) return;
    std::string error;
    CComQIPtr<IPersistStreamInit> persist(dtm);
    const HRESULT hr = persist ? m_dataSet.SaveFrom(persist, error) : E_NOINTERFACE;
    std::lock_guard lock(m_saveLock);
    if (FAILED(hr))
        m_saveError = "the frame could not save the data set it was asked to save: " + error;
    else
        m_saves++;
}

void CFrameRoad::SaveIfRequested()
{
    std::string error;
    int saves = 0;
    {
        std::lock_guard lock(m_saveLock);
        // The swap and the reset below take the outcome away, so each is reported once. Several
        // saves within a step give a single line, and a failure wins over saves that worked.
        error.swap(m_saveError);
        saves = m_saves;
        m_saves = 0;
    }
    if (!error.empty()) throw StepFailure(error);
    if (saves > 0) Print("  frame saved the data set to " + m_dataSet.Path() + " as the DTM asked\n");
}

// ---- The steps ----

void CFrameRoad::RegisterDtm()
{
    const std::string registry = (fs::path(m_options.workDirectory) / "registry").string();
    // The registry file is set before any module is called, because DllRegisterServer writes its
    // classes there.
    frame::WriteInWorkFolder([&] { plat::SetRegistryFile(registry); });
    Print("  class registry: " + registry + "\n");
    std::vector<std::string> modules;
    // The order is satellite, DTM, control. The two optional modules are left out when their
    // option is empty.
    if (!m_options.satelliteModule.empty()) modules.push_back(m_options.satelliteModule);
    modules.push_back(m_options.dtmModule);
    if (!m_options.controlModule.empty()) modules.push_back(m_options.controlModule);
    for (const std::string& module : modules) {
        if (!fs::exists(module)) throw StepFailure("the module " + module + " does not exist (not built yet?)");
        std::string error;
        const HRESULT hr = CallEntry(module, "DllRegisterServer", error);
        if (FAILED(hr)) throw StepFailure("DllRegisterServer of " + module + " failed with " + Hr(hr) + ": " + error);
        Print("  DllRegisterServer of " + module + " -> " + Hr(hr) + "\n");
        // The registry file holds the first module, and the next ones are still to be written.
        if (module != modules.back()) frame::ReachStage("registry");
    }
    CLSID clsid{};
    // Proves that registration left the entry CreateDtm depends on, so a gap shows here and not as
    // a failed creation later.
    if (FAILED(CLSIDFromProgID(kProgId, &clsid)))
        throw StepFailure("after registration the registry has no class for the ProgID \"" + N(kProgId) + "\"");
    Print("  ProgID \"" + N(kProgId) + "\" -> class " + plat::FormatGuid(clsid) + "\n");
}

// Both callers run this inside m_apartment->Call, so the object is created on the thread that
// later uses and releases it.
CComPtr<IDtm> CFrameRoad::NewDtm()
{
    CComPtr<IDtm> dtm;
    const HRESULT hr = dtm.CoCreateInstance(kProgId);
    if (FAILED(hr) || !dtm)
        throw StepFailure("CoCreateInstance(\"" + N(kProgId) + "\") failed with " + Hr(hr));
    return dtm;
}

void CFrameRoad::CreateDtm()
{
    m_apartment->Call([&] { m_dtm = NewDtm(); });
    frame::ReachStage("dtm");
    Print("  the DTM object lives on the frame's apartment thread\n");
}

// The order follows the interfaces: COM wants InitNew or Load on a persistent object before other
// use. Then the DTM gets its tag and frame, then its device type, then the user's level. Each
// answer is checked before the next call.
void CFrameRoad::StartUp()
{
    m_apartment->Call([&] {
        CComQIPtr<IPersistStreamInit> persist(m_dtm.p);
        if (!persist) throw StepFailure("the DTM offers no IPersistStreamInit");
        HRESULT hr = persist->InitNew();
        if (FAILED(hr)) throw StepFailure("IPersistStreamInit::InitNew failed with " + Hr(hr));
        Print("  IPersistStreamInit::InitNew -> S_OK\n");
        VARIANT_BOOL result = VARIANT_FALSE;
        CComQIPtr<IDtm2> dtm2(m_dtm.p);
        // The newer interface is used when offered, since it also takes the frame information. The
        // _bstr_t temporaries live to the end of the whole statement, and so throughout the call.
        if (dtm2) {
            hr = dtm2->Environment2(_bstr_t(kSystemTag).GetBSTR(), static_cast<IFdtContainer*>(m_frame),
                                    _bstr_t(kFrameInformation).GetBSTR(), &result);
            ExpectTrue("IDtm2::Environment2", hr, result);
        } else {
            hr = m_dtm->Environment(_bstr_t(kSystemTag).GetBSTR(), static_cast<IFdtContainer*>(m_frame), &result);
            ExpectTrue("IDtm::Environment", hr, result);
        }
        hr = m_dtm->InitNew(_bstr_t(kDeviceType).GetBSTR(), &result);
        ExpectTrue("IDtm::InitNew", hr, result);
        hr = m_dtm->Config(_bstr_t(kUserInformation).GetBSTR(), &result);
        ExpectTrue("IDtm::Config", hr, result);
        // This happens inside the Call that is still open here, and SetLanguage makes a Call of
        // its own. The apartment therefore has to run nested calls directly.
        if (m_options.language) SetLanguage(*m_options.language);
        CComQIPtr<IDtmInformation> information(m_dtm.p);
        if (information) {
            BSTR document = nullptr;
            // This is only for display: a missing interface or a failed answer does not fail the
            // step. Take frees the document in either case.
            const HRESULT asked = information->GetInformation(_bstr_t(u"").GetBSTR(), &document);
            const std::u16string text = Take(document);
            if (SUCCEEDED(asked) && !m_options.quiet)
                Print("  IDtmInformation::GetInformation:\n" + CDocumentPrinter::Print(text, "      "));
        }
    });
}

void CFrameRoad::PlaceDeviceBelowChannel()
{
    m_apartment->Call([&] {
        CComQIPtr<IDtmChannel> channels(m_dtm.p);
        if (!channels) throw StepFailure("the DTM offers no IDtmChannel");
        CComPtr<IChannelCollection> collection;
        HRESULT hr = channels->GetChannels(&collection);
        if (FAILED(hr) || !collection) throw StepFailure("IDtmChannel::GetChannels failed with " + Hr(hr));
        LONG count = 0;
        collection->get_Count(&count);
        if (count < 1) throw StepFailure("the DTM has no channel");
        VARIANT index;
        VariantInit(&index);
        // Channel collections count from 1, as scripting collections do.
        index.vt = VT_I4;
        index.lVal = 1;
        hr = collection->Item(index, &m_channel);
        if (FAILED(hr) || !m_channel) throw StepFailure("the channel collection's first item failed with " + Hr(hr));
        BSTR path = nullptr;
        m_channel->GetChannelPath(&path);
        Print("  channel \"" + N(Take(path)) + "\" (" + std::to_string(count) + " in the collection)\n");
        // The query adds a reference that m_communication now owns, until it is released in
        // ReleaseDtm or AbandonDtm.
        if (FAILED(m_channel->QueryInterface(IFdtCommunication::iid, reinterpret_cast<void**>(&m_communication))))
            throw StepFailure("the channel offers no IFdtCommunication");
        BSTR protocols = nullptr;
        m_communication->GetSupportedProtocols(&protocols);
        const std::u16string supported = Take(protocols);
        if (!m_options.quiet) Print("  supported protocols:\n" + CDocumentPrinter::Print(supported, "      "));

        // The child is set before the channel is asked, so a DTM that calls GetDtmForSystemTag
        // while validating finds it. GetChildren does not list it yet.
        m_frame->SetChild(static_cast<IFdtCommunicationEvents*>(m_device));
        CComQIPtr<IFdtChannelSubTopology> topology(m_channel.p);
        // A channel without this interface is not asked, and the child is placed all the same.
        if (topology) {
            VARIANT_BOOL accepted = VARIANT_FALSE;
            hr = topology->ValidateAddChild(_bstr_t(CFrameContainer::kChildTag).GetBSTR(), &accepted);
            ExpectTrue("IFdtChannelSubTopology::ValidateAddChild", hr, accepted);
        }
        // Comes after the consent and before OnAddChild, so a DTM that reads GetChildren from
        // within OnAddChild already sees the new child.
        m_frame->PlaceChild(true);
        if (topology) topology->OnAddChild(_bstr_t(CFrameContainer::kChildTag).GetBSTR());
    });
}

void CFrameRoad::SetCommunication()
{
    m_apartment->Call([&] {
        // The master has to be chosen before SetCommunication, which makes the DTM open it.
        // Without the option the DTM keeps its own choice.
        if (!m_options.master.empty()) {
            CComQIPtr<IPrivateActiveXCommunication> priv(m_dtm.p);
            if (!priv) throw StepFailure("the DTM offers no IPrivateActiveXCommunication to choose the master");
            VARIANT value;
            VariantInit(&value);
            value.vt = VT_BSTR;
            value.bstrVal = SysAllocString(plat::Utf8ToUtf16(m_options.master).c_str());
            VARIANT_BOOL accepted = VARIANT_FALSE;
            const HRESULT hr = priv->SetItem(_bstr_t(u"USBDevice").GetBSTR(), value, &accepted);
            // The VARIANT owns the string allocated above. It is cleared before ExpectTrue, which
            // may throw and would otherwise leave the string behind.
            VariantClear(&value);
            ExpectTrue("SetItem(\"USBDevice\")", hr, accepted);
        }
        VARIANT_BOOL result = VARIANT_FALSE;
        // Null means that no parent channel is handed over.
        const HRESULT hr = m_dtm->SetCommunication(nullptr, &result);
        ExpectTrue("IDtm::SetCommunication", hr, result);
    });
    // Kept for LoadStoredDataSet, which compares it with what the reloaded DTM answers.
    m_masterIdentifier = TextCommand(u"USBDevice");
}

// Each request gets its own id, by which WaitFor finds the matching answer. With the counter at 7
// the id is "frame-7", and the next is "frame-8".
std::u16string CFrameRoad::NewInvokeId()
{
    return u"frame-" + plat::Utf8ToUtf16(std::to_string(m_nextInvokeId++));
}

void CFrameRoad::CheckErrorCode(const std::string& what, const std::u16string& response)
{
    // A missing, empty or "0" errorCode passes. With errorCode "5" and no additionalCode the
    // failure reads "errorCode 5 additionalCode ?".
    const std::optional<std::u16string> code = Attribute(response, u"errorCode");
    if (code && !code->empty() && *code != u"0")
        throw StepFailure(what + " answered errorCode " + N(*code) + " additionalCode " +
                          N(Attribute(response, u"additionalCode").value_or(u"?")));
    // Here the mere presence of the attribute is a failure, even with an empty value.
    if (const std::optional<std::u16string> error = Attribute(response, u"communicationError"))
        throw StepFailure(what + " answered with the communication error \"" + N(*error) + "\"");
}

void CFrameRoad::Connect()
{
    const std::u16string invokeId = NewInvokeId();
    const std::u16string request = CDeviceDtm::ConnectRequest();
    if (!m_options.quiet) Print("  device DTM -> ConnectRequest\n" + CDocumentPrinter::Print(request, "      "));
    m_apartment->Call([&] {
        VARIANT_BOOL result = VARIANT_FALSE;
        const HRESULT hr = m_communication->ConnectRequest(static_cast<IFdtCommunicationEvents*>(m_device),
                                                           _bstr_t(invokeId).GetBSTR(), _bstr_t(kProtocolId).GetBSTR(),
                                                           _bstr_t(request).GetBSTR(), &result);
        ExpectTrue("IFdtCommunication::ConnectRequest", hr, result);
    });
    // Waits after the Call has ended, so the apartment is not kept inside the request while the
    // answer is on its way.
    const std::optional<DeviceResponse> response = m_device->WaitFor(invokeId, m_options.responseLimit);
    if (!response) throw StepFailure("no connect response came within the frame's limit");
    CheckErrorCode("the connect", response->document);
    const std::optional<std::u16string> reference = Attribute(response->document, u"communicationReference");
    // The later requests carry this reference to name the connection, so an empty one is as
    // useless as none.
    if (!reference || reference->empty()) throw StepFailure("the connect response carries no communication reference");
    m_reference = *reference;
}

// Folds a failed HRESULT and a false result into one false instead of throwing, so the caller can
// name the request in its own message.
bool CFrameRoad::SendTransaction(const std::u16string& invokeId, const std::u16string& request)
{
    bool accepted = false;
    m_apartment->Call([&] {
        VARIANT_BOOL result = VARIANT_FALSE;
        const HRESULT hr =
            m_communication->TransactionRequest(_bstr_t(invokeId).GetBSTR(), _bstr_t(request).GetBSTR(), &result);
        accepted = SUCCEEDED(hr) && result != VARIANT_FALSE;
    });
    return accepted;
}

// One full exchange: send under a new id, wait for the answer to that id, check its error fields,
// return the document. It throws when the request is refused, unanswered within responseLimit or
// answered with an error, so callers may ignore the result.
std::u16string CFrameRoad::Transaction(const std::string& what, const std::u16string& request)
{
    const std::u16string invokeId = NewInvokeId();
    if (!m_options.quiet) Print("  device DTM -> " + what + "\n" + CDocumentPrinter::Print(request, "      "));
    if (!SendTransaction(invokeId, request)) throw StepFailure("the channel refused the " + what);
    const std::optional<DeviceResponse> response = m_device->WaitFor(invokeId, m_options.responseLimit);
    if (!response) throw StepFailure("no response to the " + what + " came within the frame's limit");
    CheckErrorCode("the " + what, response->document);
    return response->document;
}

void CFrameRoad::ReadParameters()
{
    frame::ReachStage("running");
    const std::u16string product = Transaction("ReadRequest", CDeviceDtm::ReadRequest(m_reference, 0x12, 0));
    // Only the attribute's absence fails the step; an empty byteArray passes.
    if (!Attribute(product, u"byteArray")) throw StepFailure("the read response carries no data");
    // Some device DTMs write their requests without the schema's namespace.
    Transaction("ReadRequest without a default namespace", CDeviceDtm::ReadRequest(m_reference, 0x10, 0, false));
}

void CFrameRoad::WriteParameter()
{
    const std::vector<std::uint8_t> tag{'f', 'r', 'a', 'm', 'e'};
    Transaction("WriteRequest", CDeviceDtm::WriteRequest(m_reference, 0x18, 0, tag));
    const std::u16string back = Transaction("ReadRequest", CDeviceDtm::ReadRequest(m_reference, 0x18, 0));
    // The bytes of "frame" are 66 72 61 6D 65, hence this text. The comparison is exact, so
    // lower-case hex digits would not match.
    if (Attribute(back, u"byteArray").value_or(u"") != u"6672616D65")
        throw StepFailure("the parameter read back is not what was written");
}

void CFrameRoad::ExchangeProcessData()
{
    // The three answers are not compared with one another; the step passes when each arrives
    // without an error. The output is written before it is read.
    Transaction("ReadProcessDataRequest (input)", CDeviceDtm::ReadProcessDataRequest(m_reference, u"input"));
    Transaction("WriteOutputProcessDataRequest", CDeviceDtm::WriteOutputProcessDataRequest(m_reference, {0x12, 0x34}, true));
    Transaction("ReadProcessDataRequest (output)", CDeviceDtm::ReadProcessDataRequest(m_reference, u"output"));
}

void CFrameRoad::SubscribeEvents()
{
    // Sent by hand instead of through Transaction, because the id is needed below: Transaction
    // keeps its id to itself, and later events arrive under this one.
    const std::u16string invokeId = NewInvokeId();
    const std::u16string request = CDeviceDtm::SubscribeRequest(m_reference);
    if (!m_options.quiet) Print("  device DTM -> SubscribeRequest\n" + CDocumentPrinter::Print(request, "      "));
    if (!SendTransaction(invokeId, request)) throw StepFailure("the channel refused the SubscribeRequest");
    if (!m_device->WaitFor(invokeId, m_options.responseLimit))
        throw StepFailure("no response to the SubscribeRequest came within the frame's limit");
    // A device DTM asks for the events active now; from then on new ones come by themselves,
    // answered under the subscription's invoke id.
    Transaction("AppearedEventsRequest", CDeviceDtm::AppearedEventsRequest(m_reference));
    // Optional: without a way to raise an event, the step covers only subscribing, asking and
    // unsubscribing.
    if (m_options.raiseEvent) {
        Print("  the device raises an event\n");
        m_options.raiseEvent();
        const auto appeared = m_device->WaitUntil(
            [&](const DeviceResponse& response) {
                // The id alone would also match the answer to the subscription itself, so the
                // document must hold an EventData element too.
                return response.invokeId == invokeId && HasElement(response.document, u"EventData");
            },
            m_options.responseLimit);
        if (!appeared) throw StepFailure("the raised event never appeared at the device DTM");
    }
    Transaction("UnsubscribeRequest", CDeviceDtm::UnsubscribeRequest(m_reference));
}

void CFrameRoad::ScanPort()
{
    const std::u16string invokeId = NewInvokeId();
    m_apartment->Call([&] {
        VARIANT_BOOL result = VARIANT_FALSE;
        // Stays in place when the channel offers neither scan interface, and ExpectTrue then
        // reports it as 0x80004002. IFdtChannelScan is preferred when both exist.
        HRESULT hr = E_NOINTERFACE;
        CComQIPtr<IFdtChannelScan> scan(m_channel.p);
        CComQIPtr<IFdtChannelSubTopology> topology(m_channel.p);
        if (scan)
            hr = scan->ScanRequest(_bstr_t(invokeId).GetBSTR(), _bstr_t(u"").GetBSTR(), &result);
        else if (topology)
            hr = topology->ScanRequest(_bstr_t(invokeId).GetBSTR(), &result);
        ExpectTrue("ScanRequest", hr, result);
    });
    // The scan result goes to the frame's OnScanResponse, not to the device DTM, so the wait is on
    // m_frame.
    if (!m_frame->WaitForCall("OnScanResponse", m_options.responseLimit))
        throw StepFailure("no scan response reached the frame within its limit");
}

// Prints the exchange around ItemText, with a second line when ReplyBytes finds bytes in the
// reply. In quiet mode it only returns the reply.
std::u16string CFrameRoad::TextCommand(const std::u16string& command)
{
    const std::u16string reply = ItemText(command);
    if (!m_options.quiet) {
        std::string line = "  GetItem(\"" + N(command) + "\") -> \"" + N(reply) + "\"\n";
        if (const auto bytes = CDocumentPrinter::ReplyBytes(reply); !bytes.empty())
            line += "      bytes " + CDocumentPrinter::Bytes(bytes) + "\n";
        Print(line);
    }
    return reply;
}

// Asks at least once and returns the last reply even if it still says busy, so the caller has to
// check it. With a limit of 1000 ms and instant replies it asks at 0, 250, 500, 750 and 1000 ms.
std::u16string CFrameRoad::TextCommandWhenFree(const std::u16string& command,
                                               const std::function<bool(const std::u16string&)>& busy)
{
    plat::Clock& clock = plat::CurrentClock();
    const std::uint64_t end = clock.NowMs() + static_cast<std::uint64_t>(m_options.responseLimit.count());
    std::u16string reply = TextCommand(command);
    while (busy(reply) && clock.NowMs() < end) {
        // As a person asks again: not at once, which only finds the earlier work still under way.
        clock.SleepMs(250);
        reply = TextCommand(command);
    }
    return reply;
}

std::u16string CFrameRoad::ItemText(const std::u16string& command)
{
    std::u16string reply;
    HRESULT hr = E_FAIL;
    m_apartment->Call([&] {
        CComQIPtr<IPrivateActiveXCommunication> priv(m_dtm.p);
        if (!priv) throw StepFailure("the DTM offers no IPrivateActiveXCommunication");
        VARIANT answer;
        VariantInit(&answer);
        hr = priv->GetItem(_bstr_t(command).GetBSTR(), &answer);
        VARIANT text;
        VariantInit(&text);
        // An answer of another type is converted to text, so the number 3 gives "3". VT_EMPTY, or
        // a value that cannot be converted, leaves the reply empty without an error.
        if (SUCCEEDED(hr) && answer.vt != VT_EMPTY && SUCCEEDED(VariantChangeType(&text, &answer, 0, VT_BSTR)))
            reply = text.bstrVal == nullptr ? u"" : std::u16string(text.bstrVal, SysStringLen(text.bstrVal));
        // The reply already holds its own copy, so both variants can be cleared. The failed
        // HRESULT is thrown only after that, outside the Call.
        VariantClear(&text);
        VariantClear(&answer);
    });
    if (FAILED(hr)) throw StepFailure("the text command \"" + N(command) + "\" failed with " + Hr(hr));
    return reply;
}

void CFrameRoad::SendTextCommands()
{
    // These replies are shown but not judged: an error text from the DTM passes, and only a failed
    // GetItem ends the step.
    for (const char16_t* command : {u"ConnectionState", u"USBDevice", u"DTMVersion", u"IOL::GetMode",
                                    u"IOL::Read Index=18 SubIndex=0", u"IOL::GetEvent"})
        TextCommand(command);
    // The commands above open the master; on a loaded machine that outlasts the DTM's brief wait
    // for it, and the read is answered as for a busy master until the opening is done.
    const std::u16string read = TextCommandWhenFree(u"IOL::Read Index=16 SubIndex=0");
    // Also catches a reply that was still busy when TextCommandWhenFree ran out of time.
    if (read.rfind(u"OK:", 0) != 0) throw StepFailure("the text command read answered \"" + N(read) + "\"");
}

void CFrameRoad::Disconnect()
{
    if (!DisconnectWithin(m_options.responseLimit)) throw StepFailure("no disconnect response came within the frame's limit");
}

// For a shutdown that should go on with a silent master: a missing answer gives a note and false.
// A refused request or an error code in the answer still throws.
bool CFrameRoad::DisconnectForGoodbye(std::chrono::milliseconds limit)
{
    if (DisconnectWithin(limit)) return true;
    Print("  the device DTM's disconnect was not answered within " + std::to_string(limit.count()) +
          " ms: the master does not answer, and the release gives the disconnect up\n");
    return false;
}

bool CFrameRoad::DisconnectWithin(std::chrono::milliseconds limit)
{
    const std::u16string invokeId = NewInvokeId();
    const std::u16string request = CDeviceDtm::DisconnectRequest(m_reference);
    if (!m_options.quiet) Print("  device DTM -> DisconnectRequest\n" + CDocumentPrinter::Print(request, "      "));
    m_apartment->Call([&] {
        VARIANT_BOOL result = VARIANT_FALSE;
        const HRESULT hr =
            m_communication->DisconnectRequest(_bstr_t(invokeId).GetBSTR(), _bstr_t(request).GetBSTR(), &result);
        ExpectTrue("IFdtCommunication::DisconnectRequest", hr, result);
    });
    const std::optional<DeviceResponse> response = m_device->WaitFor(invokeId, limit);
    // False stands for the timeout alone; other troubles leave as a StepFailure.
    if (!response) return false;
    CheckErrorCode("the disconnect", response->document);
    return true;
}

void CFrameRoad::ReleaseCommunication()
{
    m_apartment->Call([&] {
        VARIANT_BOOL result = VARIANT_FALSE;
        HRESULT hr = m_dtm->PrepareToReleaseCommunication(&result);
        // Throws unless the DTM agreed, so ReleaseCommunication is called only after a successful
        // preparation.
        ExpectTrue("IDtm::PrepareToReleaseCommunication", hr, result);
        hr = m_dtm->ReleaseCommunication(&result);
        ExpectTrue("IDtm::ReleaseCommunication", hr, result);
    });
}

void CFrameRoad::StoreDataSet()
{
    frame::ReachStage("shutting-down");
    std::string error;
    HRESULT hr = E_FAIL;
    m_apartment->Call([&] {
        CComQIPtr<IPersistStreamInit> persist(m_dtm.p);
        // The error text and code are carried out of the Call and checked after it.
        hr = persist ? m_dataSet.SaveFrom(persist, error) : E_NOINTERFACE;
    });
    if (FAILED(hr)) throw StepFailure("storing the data set failed: " + error);
    Print("  data set stored in " + m_dataSet.Path() + " (" + std::to_string(fs::file_size(m_dataSet.Path())) +
          " bytes)\n");
}

void CFrameRoad::PrepareAndRelease(CComPtr<IDtm>& dtm)
{
    // Remembers earlier reports, so that one from a former DTM object is not taken for this one's:
    // with 1 already counted, the wait below needs 2.
    const std::size_t before = m_frame->CallCount("OnPreparedToRelease");
    m_apartment->Call([&] {
        VARIANT_BOOL result = VARIANT_FALSE;
        const HRESULT hr = dtm->PrepareToRelease(&result);
        ExpectTrue("IDtm::PrepareToRelease", hr, result);
    });
    // The DTM reports OnPreparedToRelease when the frame's thread dispatches its close message.
    m_apartment->Pump();
    if (!m_frame->WaitForCall("OnPreparedToRelease", m_options.responseLimit, before + 1))
        throw StepFailure("the DTM never reported OnPreparedToRelease");
    // The last reference is given up on the apartment thread, where the object was created, and
    // only after it has reported that it is ready.
    m_apartment->Call([&] { dtm.Release(); });
    // A released DTM holds no lock; the next DTM object of the same tag starts unlocked.
    if (m_frame->DataSetLocked()) {
        Print("  note: the DTM was released still holding the data-set lock\n");
        m_frame->ReleaseLock();
    }
}

void CFrameRoad::ReleaseDtm()
{
    // The channel's pointers go first, so nothing here still holds a part of the DTM when it is
    // released.
    m_communication.Release();
    m_channel.Release();
    PrepareAndRelease(m_dtm);
}

CComPtr<IDtmActiveXControl> CFrameRoad::CreateControl(const std::u16string& functionCall, const std::u16string& invokeId,
                                                      std::u16string* progId)
{
    CComPtr<IDtmActiveXControl> control;
    m_apartment->Call([&] {
        CComQIPtr<IDtmActiveXInformation> information(m_dtm.p);
        if (!information) throw StepFailure("the DTM offers no IDtmActiveXInformation");
        _bstr_t named;
        HRESULT hr = information->GetActiveXProgId(_bstr_t(functionCall).GetBSTR(), named.GetAddress());
        // An empty name is a failure too, even when the HRESULT reports success.
        if (FAILED(hr) || named.length() == 0)
            throw StepFailure("IDtmActiveXInformation::GetActiveXProgId failed with " + Hr(hr));
        const std::u16string name(named.GetBSTR(), named.length());
        // Written before the control is created, so the caller knows the name even if the creation
        // fails. The pointer may be null.
        if (progId != nullptr) *progId = name;
        Print("  GetActiveXProgId -> \"" + N(name) + "\"\n");
        hr = control.CoCreateInstance(name.c_str());
        if (FAILED(hr) || !control) throw StepFailure("CoCreateInstance(\"" + N(name) + "\") failed with " + Hr(hr));
        VARIANT_BOOL result = VARIANT_FALSE;
        hr = control->Init(_bstr_t(invokeId).GetBSTR(), _bstr_t(functionCall).GetBSTR(), m_dtm, &result);
        // The cleanup comes before ExpectTrue throws and uses its own variable, so hr and result
        // still describe Init there. Without it, unwinding would drop the control with no
        // PrepareToRelease.
        if (FAILED(hr) || result == VARIANT_FALSE) {
            // A control that refused its start is let go the way a frame closes one.
            VARIANT_BOOL released = VARIANT_FALSE;
            control->PrepareToRelease(&released);
            control.Release();
            plat::PumpUntilIdle();
        }
        ExpectTrue("IDtmActiveXControl::Init", hr, result);
    });
    return control;
}

void CFrameRoad::ReleaseControl(CComPtr<IDtmActiveXControl>& control)
{
    m_apartment->Call([&] {
        if (!control) return;
        CComPtr<IDtmActiveXControl> going;
        // Detach and Attach move the reference without changing its count. The caller's pointer is
        // thus empty at once, even if a message dispatched below looks at it or ExpectTrue throws.
        // An empty pointer is accepted and does nothing.
        going.Attach(control.Detach());
        VARIANT_BOOL result = VARIANT_FALSE;
        const HRESULT hr = going->PrepareToRelease(&result);
        going.Release();
        // Lets the messages left over from closing run before the answer is judged.
        plat::PumpUntilIdle();
        ExpectTrue("IDtmActiveXControl::PrepareToRelease", hr, result);
    });
}

void CFrameRoad::OpenUserInterface(const std::u16string& functionCall)
{
    // Assigned only when CreateControl succeeds; if it throws, m_control keeps its former value.
    m_control = CreateControl(functionCall, NewInvokeId());
}

void CFrameRoad::CloseUserInterface()
{
    if (!m_control) throw StepFailure("no user interface is open");
    ReleaseControl(m_control);
}

void CFrameRoad::SetLanguage(LONG languageId)
{
    m_apartment->Call([&] {
        if (!m_dtm) throw StepFailure("no DTM is running");
        VARIANT_BOOL result = VARIANT_FALSE;
        const HRESULT hr = m_dtm->SetLanguage(languageId, &result);
        ExpectTrue(("IDtm::SetLanguage(" + std::to_string(languageId) + ")").c_str(), hr, result);
        Print("  IDtm::SetLanguage(" + std::to_string(languageId) + ") -> true\n");
    });
    // Remembered only after the DTM has accepted it, so a refused language does not replace the
    // former one.
    m_options.language = languageId;
}

std::vector<DtmFunction> CFrameRoad::Functions()
{
    std::u16string document;
    m_apartment->Call([&] {
        if (!m_dtm) throw StepFailure("no DTM is running");
        BSTR text = nullptr;
        const HRESULT hr = m_dtm->GetFunctions(_bstr_t(CFunctionDocument::OperationPhase()).GetBSTR(), &text);
        // Taken over before the HRESULT is checked, so the text is freed even when the call
        // failed.
        document = Take(text);
        if (FAILED(hr)) throw StepFailure("IDtm::GetFunctions failed with " + Hr(hr));
    });
    return CFunctionDocument::Parse(document);
}

void CFrameRoad::SetFrameCallObserver(std::function<void(const FrameCall&)> observer)
{
    std::lock_guard lock(m_observerLock);
    m_observer = std::move(observer);
}

// Makes no apartment Call of its own, so the caller must already be on the apartment thread, as
// LoadStoredDataSet is.
HRESULT CFrameRoad::LoadInto(IPersistStreamInit* dtm, std::string& error) { return m_dataSet.LoadInto(dtm, error); }

void CFrameRoad::LoadStoredDataSet()
{
    m_apartment->Call([&] {
        // Relies on ReleaseDtm having let the first object go. The new one gets Load in place of
        // IPersistStreamInit::InitNew, and no IDtm::InitNew with a device type follows, only
        // Environment and Config.
        m_dtm = NewDtm();
        CComQIPtr<IPersistStreamInit> persist(m_dtm.p);
        if (!persist) throw StepFailure("the new DTM offers no IPersistStreamInit");
        std::string error;
        if (FAILED(LoadInto(persist, error))) throw StepFailure(error);
        Print("  IPersistStreamInit::Load of " + m_dataSet.Path() + " -> S_OK\n");
        VARIANT_BOOL result = VARIANT_FALSE;
        HRESULT hr = m_dtm->Environment(_bstr_t(kSystemTag).GetBSTR(), static_cast<IFdtContainer*>(m_frame), &result);
        ExpectTrue("IDtm::Environment", hr, result);
        hr = m_dtm->Config(_bstr_t(kUserInformation).GetBSTR(), &result);
        ExpectTrue("IDtm::Config", hr, result);
    });
    const std::u16string master = TextCommand(u"USBDevice");
    // The new object was not told which master to use, so an equal identifier shows that the
    // setting was restored from the file.
    if (master != m_masterIdentifier)
        throw StepFailure("the stored master \"" + N(m_masterIdentifier) + "\" came back as \"" + N(master) + "\"");
    Print("  the master setting came back: \"" + N(master) + "\"\n");
    // Uses the same orderly way out as the first object, which leaves m_dtm empty for the
    // destructor.
    PrepareAndRelease(m_dtm);
}
