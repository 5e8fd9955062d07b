// Fuzz target: what a device DTM or a user interface can hand a running DTM through COM. One DTM,
// loaded by its ProgID on a frame's apartment thread over a simulated master, lives for the whole
// run. Each input puts it in a state (a device DTM connected, communication set without a
// connection, or communication released), then makes calls: transaction, connect and disconnect
// requests with generated documents (as given, as raw UTF-16, deeply nested, oversized, naming
// unknown references), null and empty strings, scans and text commands through GetItem. Every
// request the DTM accepts must be answered exactly once; afterwards the DTM must still serve a good
// request. Anything else aborts.
#include <dlfcn.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include "CFrameRoad.h"
#include "FuzzInput.h"
#include "clock.h"
#include "comutil.h"
#include "privateinterfaces.h"
#include "simmaster.h"
#include "wtext.h"

namespace fs = std::filesystem;

namespace {

// The layer's limits on its fast clock: a master's reply time-out is half a second of real time.
constexpr std::chrono::milliseconds kAnswerLimit{120000};
constexpr std::size_t kOversized = 1 << 20;

[[noreturn]] void Fault(const std::string& what, const std::string& detail = {})
{
    std::fprintf(stderr, "com_boundary_fuzzer: %s\n%s\n", what.c_str(), detail.c_str());
    std::abort();
}

enum class State { Connected, CommunicationSet, Released };

class Harness {
public:
    Harness()
    {
        // The modules are instrumented for coverage: the fuzzer must find their counters mapped
        // for the whole run, however often the class registry loads and unloads them.
        for (const char* module : {FUZZ_DTM_MODULE, FUZZ_SATELLITE_MODULE})
            if (::dlopen(module, RTLD_NOW | RTLD_NODELETE) == nullptr) Fault(std::string("cannot load ") + module);
        char directory[PATH_MAX];
        std::snprintf(directory, sizeof directory, "%s/com-boundary-XXXXXX",
                      fs::temp_directory_path().string().c_str());
        if (::mkdtemp(directory) == nullptr) Fault("no temporary directory");
        m_work = directory;
        const simmaster::Options simOptions = simmaster::PublishedUnder(m_work.string());
        m_sim = std::make_unique<simmaster::SimMaster>(simOptions);
        FrameOptions frame;
        frame.dtmModule = FUZZ_DTM_MODULE;
        frame.satelliteModule = FUZZ_SATELLITE_MODULE;
        frame.workDirectory = (m_work / "frame").string();
        frame.master = m_sim->ComName();
        frame.quiet = true;
        frame.responseLimit = kAnswerLimit;
        m_road = std::make_unique<CFrameRoad>(frame, m_log);
        try {
            for (auto step : {&CFrameRoad::RegisterDtm, &CFrameRoad::CreateDtm, &CFrameRoad::StartUp,
                              &CFrameRoad::PlaceDeviceBelowChannel, &CFrameRoad::SetCommunication, &CFrameRoad::Connect})
                (m_road.get()->*step)();
        } catch (const StepFailure& failure) {
            Fault(std::string("the DTM did not start: ") + failure.what(), m_log.str());
        }
    }
    ~Harness()
    {
        m_road.reset();
        m_sim->Stop();
        std::error_code ec;
        fs::remove_all(m_work, ec);
    }

    CFrameRoad& Road() { return *m_road; }

    void MoveTo(State state)
    {
        Guard([&] {
            if (m_state == state) return;
            // Down first, then up again as far as asked.
            if (m_state == State::Connected) m_road->Disconnect();
            if (state == State::Released && m_state != State::Released) m_road->ReleaseCommunication();
            if (state != State::Released && m_state == State::Released) m_road->SetCommunication();
            if (state == State::Connected) m_road->Connect();
            m_state = state;
        });
    }

    // A fresh connection, as a device DTM makes after its user changed the device's settings.
    void Reconnect()
    {
        MoveTo(State::CommunicationSet);
        MoveTo(State::Connected);
    }

    void ExpectGoodRequest()
    {
        Guard([&] {
            m_road->Transaction("ReadRequest", CDeviceDtm::ReadRequest(m_road->CommunicationReference(), 0x12, 0));
        });
    }

    std::u16string NewInvokeId() { return u"fuzz-" + plat::Utf8ToUtf16(std::to_string(m_next++)); }

private:
    template <class Body>
    void Guard(Body body)
    {
        try {
            body();
        } catch (const StepFailure& failure) {
            Fault(std::string("the DTM no longer serves a good request: ") + failure.what(), m_log.str());
        }
        m_log.str({});
    }

    fs::path m_work;
    std::ostringstream m_log;
    plat::ScopedClock m_clock{std::make_shared<plat::ScaledClock>(20.0)};
    std::unique_ptr<simmaster::SimMaster> m_sim;
    std::unique_ptr<CFrameRoad> m_road;
    State m_state = State::Connected;
    unsigned m_next = 1;
};

Harness& TheHarness()
{
    static Harness harness;
    return harness;
}

std::u16string Nested(const std::u16string& inner, std::size_t depth)
{
    std::u16string text = u"<?xml version='1.0'?><FDT xmlns='x-schema:FDTIOLinkCommunicationSchema.xml'>";
    for (std::size_t i = 0; i < depth; ++i) text += u"<ReadRequest>";
    text += inner;
    for (std::size_t i = 0; i < depth; ++i) text += u"</ReadRequest>";
    return text + u"</FDT>";
}

std::u16string Oversized(const std::u16string& part)
{
    std::u16string text = u"<?xml version='1.0'?><FDT xmlns='x-schema:FDTIOLinkCommunicationSchema.xml'><ReadRequest ";
    const std::u16string filler = part.empty() ? u"x" : part;
    std::u16string value;
    while (value.size() < kOversized) value += filler;
    return text + u"communicationReference='" + value + u"' index='18' subIndex='0'/></FDT>";
}

std::u16string WithReference(std::u16string text, const std::u16string& reference)
{
    for (std::size_t at = text.find(u"$REF"); at != std::u16string::npos; at = text.find(u"$REF", at + reference.size()))
        text.replace(at, 4, reference);
    return text;
}

// Text commands that write files where the text says, or change the port for good, are the user's
// own choice of action; they are not what this target is about.
bool TextAllowed(const std::u16string& text)
{
    for (const char16_t* word : {u"Logging", u"DsLoad", u"DsStore", u"DsCommand", u"DsConfigure"})
        if (text.find(word) != std::u16string::npos) return false;
    return true;
}

struct Sent {
    std::u16string invokeId;
    bool connect = false;
    bool scan = false;
};

} // namespace

IOLINK_FUZZ_TARGET(bytes)
{
    Harness& harness = TheHarness();
    CFrameRoad& road = harness.Road();
    const std::uint8_t stateByte = fuzzinput::TakeByte(bytes);
    const State state = stateByte % 3 == 0 ? State::Connected : stateByte % 3 == 1 ? State::CommunicationSet : State::Released;
    harness.MoveTo(state);
    const std::u16string reference = road.CommunicationReference();

    std::vector<Sent> sent;
    bool textSent = false;
    std::size_t calls = 0;
    for (fuzzinput::Bytes part : fuzzinput::Split(bytes, "\n--\n")) {
        if (++calls > 16) break;
        const std::uint8_t op = fuzzinput::TakeByte(part);
        const std::u16string utf8 = plat::Utf8ToUtf16(fuzzinput::Narrow(part));
        const std::u16string invokeId = harness.NewInvokeId();
        std::u16string document;
        bool nullStrings = false;
        enum { Transaction, Connect, Disconnect, Scan, Text } call = Transaction;
        switch (op % 14) {
        case 0: document = utf8; break;
        case 1: document = fuzzinput::Utf16(part); break;
        case 2: document = fuzzinput::Widened(part); break;
        case 3: document = CDeviceDtm::ReadRequest(utf8, 0x12, 0); break; // an unknown reference
        case 4: document = Nested(CDeviceDtm::ReadRequest(reference, 0x12, 0), 1 + part.size() * 64); break;
        case 5: document = Oversized(utf8); break;
        case 6: nullStrings = true; break;
        case 7: call = Connect; document = utf8; break;
        case 8: call = Disconnect; document = utf8.empty() ? CDeviceDtm::DisconnectRequest(u"") : utf8; break;
        case 9: call = Scan; document = utf8; break;
        case 10: call = Text; document = utf8; break;
        case 11: call = Text; nullStrings = true; break;
        // A document that names the open connection wherever it writes $REF: requests the DTM
        // takes in, with whatever else the input gives them.
        case 12: document = WithReference(utf8, reference); break;
        case 13: document = Nested(WithReference(utf8, reference), part.size() * 16); break;
        }
        if (call == Text) {
            if (!nullStrings && !TextAllowed(document)) continue;
            textSent = true;
            road.Apartment().Call([&] {
                CComQIPtr<IPrivateActiveXCommunication> priv(road.Dtm());
                if (!priv) Fault("the DTM lost its IPrivateActiveXCommunication");
                VARIANT answer;
                VariantInit(&answer);
                BSTR text = nullStrings ? nullptr : SysAllocStringLen(document.data(), static_cast<UINT>(document.size()));
                priv->GetItem(text, &answer);
                SysFreeString(text);
                VariantClear(&answer);
            });
            continue;
        }
        bool accepted = false;
        road.Apartment().Call([&] {
            BSTR id = nullStrings ? nullptr : SysAllocStringLen(invokeId.data(), static_cast<UINT>(invokeId.size()));
            BSTR text = nullStrings ? nullptr : SysAllocStringLen(document.data(), static_cast<UINT>(document.size()));
            VARIANT_BOOL result = VARIANT_FALSE;
            HRESULT hr = E_FAIL;
            IFdtCommunication* channel = road.Channel();
            if (call == Transaction) {
                hr = channel->TransactionRequest(id, text, &result);
            } else if (call == Connect) {
                hr = channel->ConnectRequest(static_cast<IFdtCommunicationEvents*>(&road.Device()), id,
                                             _bstr_t(CFrameRoad::kProtocolId).GetBSTR(), text, &result);
            } else if (call == Disconnect) {
                hr = channel->DisconnectRequest(id, text, &result);
            } else {
                CComQIPtr<IFdtChannelScan> scan(channel);
                if (scan) hr = scan->ScanRequest(id, text, &result);
            }
            accepted = SUCCEEDED(hr) && result != VARIANT_FALSE;
            SysFreeString(id);
            SysFreeString(text);
        });
        // A request without an invoke id cannot be told apart from others when it is answered.
        if (accepted && !nullStrings) sent.push_back({invokeId, call == Connect, call == Scan});
    }

    // The one-response rule: each accepted request answered once, a scan's answer going to the frame.
    CDeviceDtm& device = road.Device();
    auto answersTo = [&](const Sent& request) {
        std::size_t answers = device.CountFor(request.invokeId);
        for (const FrameCall& call : road.Frame().CallsOf("OnScanResponse"))
            if (!call.arguments.empty() && call.arguments[0] == request.invokeId) ++answers;
        return answers;
    };
    for (const Sent& request : sent) {
        if (request.scan) {
            for (int slice = 0; slice < 1200 && answersTo(request) == 0; ++slice)
                road.Frame().WaitForCall("OnScanResponse", std::chrono::milliseconds(100),
                                         road.Frame().CallsOf("OnScanResponse").size() + 1);
        } else {
            device.WaitFor(request.invokeId, kAnswerLimit);
        }
    }
    // A second answer would come on the same result queue right after the first.
    road.Apartment().Pump();
    for (const Sent& request : sent) {
        const std::size_t answers = answersTo(request);
        if (answers != 1)
            Fault("the request " + plat::Utf16ToUtf8(request.invokeId) + " was answered " + std::to_string(answers) +
                  " times");
        if (!request.connect) continue;
        // A connection the generated document opened is closed again, as its device DTM would.
        for (const DeviceResponse& response : device.Responses()) {
            if (response.invokeId != request.invokeId) continue;
            const std::size_t at = response.document.find(u"communicationReference='");
            if (at == std::u16string::npos || response.document.find(u"errorCode") != std::u16string::npos) continue;
            const std::size_t start = at + 24;
            const std::u16string opened = response.document.substr(start, response.document.find(u'\'', start) - start);
            const std::u16string id = harness.NewInvokeId();
            bool closing = false;
            road.Apartment().Call([&] {
                VARIANT_BOOL result = VARIANT_FALSE;
                const HRESULT hr = road.Channel()->DisconnectRequest(
                    _bstr_t(id).GetBSTR(), _bstr_t(CDeviceDtm::DisconnectRequest(opened)).GetBSTR(), &result);
                closing = SUCCEEDED(hr) && result != VARIANT_FALSE;
            });
            if (closing && !device.WaitFor(id, kAnswerLimit)) Fault("a disconnect went unanswered");
        }
    }
    device.ClearResponses();
    road.Frame().ClearCalls();

    // Text commands may have moved the port or closed the master; a device DTM connects again.
    if (textSent || state != State::Connected)
        harness.Reconnect();
    else
        harness.MoveTo(State::Connected);
    harness.ExpectGoodRequest();
    device.ClearResponses();
    road.Frame().ClearCalls();
}
