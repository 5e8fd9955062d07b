// The frame's own side, without a DTM: what it prints, what its device DTM sends and collects,
// how it stores a data set, its apartment thread and its container.
#include <unistd.h>
#include <gtest/gtest.h>
#include <atomic>
#include <filesystem>
#include <future>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include "CApartmentThread.h"
#include "CDataSetFile.h"
#include "CDeviceDtm.h"
#include "CDocumentPrinter.h"
#include "CFrameContainer.h"
#include "CFunctionDocument.h"
#include "ScratchDirectory.h"
#include "clock.h"
#include "comutil.h"
#include "objbase.h"
#include "winmsg.h"
#include "wtext.h"
#include "xmldom.h"

namespace {

namespace fs = std::filesystem;
using plat::Utf16ToUtf8;
using plat::Utf8ToUtf16;

// Takes over the string: it is freed here, so a caller must not touch the BSTR afterwards, but may
// reuse the variable for the next call. The length comes from SysStringLen rather than from a
// terminator, so a zero inside the text does not cut it short. Null gives an empty string, and
// SysFreeString accepts null.
std::string Take(BSTR text)
{
    std::string out = text == nullptr ? std::string() : Utf16ToUtf8(std::u16string(text, SysStringLen(text)));
    SysFreeString(text);
    return out;
}

// ---- Printing ----

TEST(DocumentPrinter, ShowsElementsAttributesAndTextButNoNamespaceDeclarations)
{
    // The second argument goes before every line, and each level of nesting adds two spaces after
    // it. The line break inside Note has to come out as a space, or one element would spread over
    // two lines. 5344 is 0x53 0x44, hence "SD".
    const std::string printed = CDocumentPrinter::Print(
        u"<?xml version='1.0'?><FDT xmlns='x-schema:FDTIOLinkCommunicationSchema.xml' "
        u"xmlns:fdt='x-schema:FDTDataTypesSchema.xml'><ReadResponse communicationReference='c1' errorCode='0'>"
        u"<fdt:CommunicationData byteArray='5344'/><Note>a\nb</Note></ReadResponse></FDT>",
        "> ");
    EXPECT_EQ(printed, "> FDT\n"
                       ">   ReadResponse communicationReference=\"c1\" errorCode=\"0\"\n"
                       ">     fdt:CommunicationData byteArray=\"5344\" (\"SD\")\n"
                       ">     Note = \"a b\"\n");
}

TEST(DocumentPrinter, ShowsBytesAsHexadecimalAndWherePrintableAsText)
{
    // Where no text is due, the expected string ends in a line break straight after the closing
    // quote. A text in brackets added there by mistake would then make the search fail.
    struct Case {
        std::u16string byteArray;
        std::string shown;
    } arrays[] = {
        {u"53494D2D4449535420313030", "byteArray=\"53494D2D4449535420313030\" (\"SIM-DIST 100\")"},
        {u"6672616d65", "byteArray=\"6672616d65\" (\"frame\")"},
        {u"0102", "byteArray=\"0102\"\n"},        // not printable: hexadecimal alone
        {u"534", "byteArray=\"534\"\n"},          // odd length: no bytes
        {u"5G", "byteArray=\"5G\"\n"},            // no hexadecimal
        {u"", "byteArray=\"\"\n"},
    };
    // Each array is wrapped in a document of its own, since the decoding is reached through the
    // printing of a byteArray attribute.
    for (const Case& c : arrays) {
        const std::string printed =
            CDocumentPrinter::Print(u"<FDT><CommunicationData byteArray='" + c.byteArray + u"'/></FDT>", "");
        EXPECT_NE(printed.find(c.shown), std::string::npos) << printed;
    }

    // A reply gives a count and then that many decimal bytes: "OK:2 0 255" counts two and yields
    // 00 FF. In the first one 83 is 0x53, the letter S.
    struct Reply {
        std::u16string reply;
        std::string shown; // empty: no bytes
    } replies[] = {
        {u"OK:12 83 73 77 45 68 73 83 84 32 49 48 48 ", "53 49 4D 2D 44 49 53 54 20 31 30 30 (\"SIM-DIST 100\")"},
        {u"OK:2 0 255", "00 FF"},
        {u"OK:3 1 2", ""},          // fewer bytes than counted
        {u"OK:1 256", ""},          // no byte
        {u"OK:1 99999999999", ""},  // no number that fits
        {u"ERROR:-4", ""},
        {u"OK:1 x", ""},
        {u"OK:", ""},
    };
    // A malformed reply and an error reply both come back as an empty vector, not as an exception,
    // and that is mapped to the empty string the table expects.
    for (const Reply& r : replies) {
        const auto bytes = CDocumentPrinter::ReplyBytes(r.reply);
        EXPECT_EQ(bytes.empty() ? std::string() : CDocumentPrinter::Bytes(bytes), r.shown) << Utf16ToUtf8(r.reply);
    }
}

TEST(DocumentPrinter, SaysPlainlyWhatIsNoDocument)
{
    // Just the beginning is fixed for each case: what follows "not XML: " is left open, so the
    // parser may word its reason as it likes.
    struct Case {
        std::u16string text;
        std::string starts;
    } cases[] = {
        {u"", "  (empty)"},
        {u"OK:0x12", "  (not XML: "},
        {u"<FDT><ReadRequest></FDT>", "  (not XML: "},
    };
    for (const Case& c : cases) {
        const std::string printed = CDocumentPrinter::Print(c.text, "  ");
        // With position 0 as the limit, rfind looks at the very start alone, which makes this a
        // "starts with" check.
        EXPECT_EQ(printed.rfind(c.starts, 0), 0u) << printed;
        EXPECT_EQ(printed.back(), '\n');
    }
}

TEST(DocumentPrinter, KeepsLongValuesAndDeepNestingToReadableLines)
{
    // A value this long must be cut and its full length stated. The bound of 300 covers the whole
    // output, so a printer that added the note but kept the 4000 characters would fail.
    const std::u16string longArray(4000, u'A');
    const std::string printed = CDocumentPrinter::Print(u"<FDT><D byteArray='" + longArray + u"'/></FDT>", "");
    EXPECT_NE(printed.find("...(4000 characters)"), std::string::npos);
    EXPECT_LT(printed.size(), 300u);

    // The 200 elements are all closed again, so the text is well-formed and depth alone is the
    // reason to stop. Fewer than 40 lines and a line ending in "..." show that the nesting was
    // cut, not printed to its end.
    std::u16string deep;
    for (int i = 0; i < 200; ++i) deep += u"<e>";
    for (int i = 0; i < 200; ++i) deep += u"</e>";
    const std::string nested = CDocumentPrinter::Print(deep, "");
    EXPECT_NE(nested.find(" ...\n"), std::string::npos);
    EXPECT_LT(std::count(nested.begin(), nested.end(), '\n'), 40);
}

// ---- The device DTM's documents ----

plat::xml::IXMLDOMDocumentPtr Parse(const std::u16string& text)
{
    plat::xml::IXMLDOMDocumentPtr dom = plat::xml::NewDOMDocument();
    // EXPECT and not ASSERT, because gtest's ASSERT can stand only in functions that return
    // nothing. After a failed load the caller therefore still gets the document and goes on with
    // it.
    EXPECT_TRUE(dom->loadXML(text)) << Utf16ToUtf8(text);
    return dom;
}

std::string AttributeOf(const plat::xml::IXMLDOMDocumentPtr& dom, const std::u16string& name)
{
    const plat::xml::IXMLDOMNodePtr node = dom->selectSingleNode(u"//@" + name);
    return node ? Utf16ToUtf8(node->nodeValue().value_or(u"")) : "<none>";
}

TEST(DeviceDtm, SendsTheIOLinkRequestsOfADeviceDtm)
{
    // Each row checks one attribute of one request. 65535 and 255 are the largest values of 16 and
    // 8 bits, so a narrower type on the way would show. 0x0A must become "0A": two upper-case
    // digits per byte, with the leading zero kept. The connect request must carry no
    // communicationReference at all.
    struct Case {
        std::u16string document;
        std::string element;
        std::string attribute;
        std::string value;
    } cases[] = {
        {CDeviceDtmBase::ConnectRequest(), "ConnectRequest", "communicationReference", "<none>"},
        {CDeviceDtmBase::DisconnectRequest(u"r1"), "DisconnectRequest", "communicationReference", "r1"},
        {CDeviceDtmBase::ReadRequest(u"r1", 65535, 255), "ReadRequest", "index", "65535"},
        {CDeviceDtmBase::ReadRequest(u"r1", 16, 3), "ReadRequest", "subIndex", "3"},
        {CDeviceDtmBase::WriteRequest(u"r1", 24, 0, {0x0A, 0xFF, 0x00}), "WriteRequest", "byteArray", "0AFF00"},
        {CDeviceDtmBase::ReadProcessDataRequest(u"r1", u"input"), "ReadProcessDataRequest", "direction", "input"},
        {CDeviceDtmBase::WriteOutputProcessDataRequest(u"r1", {0x12}, false), "WriteOutputProcessDataRequest", "pdValid", "0"},
        {CDeviceDtmBase::WriteOutputProcessDataRequest(u"r1", {0x12}, true), "WriteOutputProcessDataRequest", "byteArray", "12"},
        {CDeviceDtmBase::SubscribeRequest(u"r1"), "SubscribeRequest", "communicationReference", "r1"},
        {CDeviceDtmBase::UnsubscribeRequest(u"r1"), "UnsubscribeRequest", "communicationReference", "r1"},
        {CDeviceDtmBase::AppearedEventsRequest(u"r1"), "AppearedEventsRequest", "communicationReference", "r1"},
    };
    for (const Case& c : cases) {
        const plat::xml::IXMLDOMDocumentPtr dom = Parse(c.document);
        const plat::xml::IXMLDOMElementPtr root = dom->documentElement();
        // Stops here when there is no root, since the lines below call through it.
        ASSERT_TRUE(root);
        EXPECT_EQ(Utf16ToUtf8(root->nodeName()), "FDT");
        EXPECT_EQ(Utf16ToUtf8(root->getAttribute(u"xmlns").value_or(u"")), "x-schema:FDTIOLinkCommunicationSchema.xml");
        // The request must be the first child of FDT itself; the attribute search below would also
        // be content with a deeper one.
        EXPECT_EQ(Utf16ToUtf8(root->firstChild()->nodeName()), c.element);
        EXPECT_EQ(AttributeOf(dom, Utf8ToUtf16(c.attribute)), c.value) << c.element;
    }
}

TEST(DeviceDtm, CanWriteARequestWithoutTheDefaultNamespace)
{
    // The last argument leaves the namespace out. The whole text is searched for "xmlns", so a
    // prefixed declaration would fail as well.
    const std::u16string bare = CDeviceDtmBase::ReadRequest(u"r1", 18, 0, false);
    EXPECT_EQ(bare.find(u"xmlns"), std::u16string::npos);
    const plat::xml::IXMLDOMDocumentPtr dom = Parse(bare);
    EXPECT_TRUE(dom->selectSingleNode(u"//FDT/ReadRequest"));
    EXPECT_EQ(AttributeOf(dom, u"index"), "18");
}

TEST(DeviceDtm, TellsItsIdentityOnlyWhenItHasOne)
{
    // This pointer holds the one reference the test takes. The plain device pointer refers to the
    // same object and is good only while information lives.
    CComPtr<IDtmInformation> information;
    CDeviceDtm* device = nullptr;
    ASSERT_EQ(CDeviceDtm::CreateInstance(&device), S_OK);
    device->QueryInterface(IDtmInformation::iid, reinterpret_cast<void**>(&information));
    // Checks the result of the QueryInterface above, whose HRESULT is not looked at.
    ASSERT_TRUE(information);
    BSTR document = nullptr;
    ASSERT_EQ(information->GetInformation(nullptr, &document), S_OK);
    // Take frees the first document, so the variable can receive the second one below without a
    // leak.
    std::string text = Take(document);
    EXPECT_EQ(text.find("manufacturerId"), std::string::npos);
    EXPECT_NE(text.find("fdt:DtmDeviceType"), std::string::npos);

    // The identity has to appear in decimal: 66051 is 0x010203, that is 65536 + 512 + 3, and must
    // not be written as hexadecimal digits.
    device->SetIdentity(1338u, 66051u);
    ASSERT_EQ(information->GetInformation(nullptr, &document), S_OK);
    const plat::xml::IXMLDOMDocumentPtr dom = Parse(Utf8ToUtf16(Take(document)));
    EXPECT_EQ(AttributeOf(dom, u"manufacturerId"), "1338");
    EXPECT_EQ(AttributeOf(dom, u"deviceTypeId"), "66051");
    EXPECT_EQ(information->GetInformation(nullptr, nullptr), E_POINTER);
}

TEST(DeviceDtm, CollectsResponsesFromOtherThreadsEachTakenOnce)
{
    CComPtr<IFdtCommunicationEvents> events;
    CDeviceDtm* device = nullptr;
    ASSERT_EQ(CDeviceDtm::CreateInstance(&device), S_OK);
    device->QueryInterface(IFdtCommunicationEvents::iid, reinterpret_cast<void**>(&events));
    // The listener fills this without a lock, so it is read only after resultThread has been
    // joined.
    std::vector<std::string> heard;
    device->SetListener([&](const DeviceResponse& response) { heard.push_back(response.callback); });

    // The _bstr_t temporaries die at the end of each statement. The strings are valid just for the
    // length of the call, and the documents compared below must come from copies the device DTM
    // made.
    std::thread resultThread([&] {
        events->OnConnectResponse(_bstr_t(u"i1").GetBSTR(), _bstr_t(u"<FDT/>").GetBSTR());
        events->OnTransactionResponse(_bstr_t(u"i2").GetBSTR(), _bstr_t(u"<FDT><A/></FDT>").GetBSTR());
        events->OnTransactionResponse(_bstr_t(u"i2").GetBSTR(), _bstr_t(u"<FDT><B/></FDT>").GetBSTR());
    });
    // Works whether the answers come before or during the wait. A successful wait uses up one
    // answer, the oldest for that id: the first returns the document with A, the second the one
    // with B.
    const auto first = device->WaitFor(u"i2", std::chrono::seconds(20));
    const auto second = device->WaitFor(u"i2", std::chrono::seconds(20));
    resultThread.join();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(Utf16ToUtf8(first->document), "<FDT><A/></FDT>");
    EXPECT_EQ(Utf16ToUtf8(second->document), "<FDT><B/></FDT>");
    // The count still says two although both answers were taken: it tells how many arrived, not
    // how many are left.
    EXPECT_EQ(device->CountFor(u"i2"), 2u);
    // The listener hears every callback in order of arrival, including the answer to i1 that
    // nobody waited for.
    EXPECT_EQ(heard, (std::vector<std::string>{"OnConnectResponse", "OnTransactionResponse", "OnTransactionResponse"}));

    // None left for i2: the wait ends at its limit, on the layer's clock.
    plat::ScopedClock clock(std::make_shared<plat::ScaledClock>(10000.0));
    // At 10000 times real speed these 30 seconds pass in about 3 ms. The fast clock is set up only
    // now, because the 20-second limits of the waits above would have shrunk to 2 ms and the
    // thread could have missed them.
    EXPECT_FALSE(device->WaitFor(u"i2", std::chrono::seconds(30)));
}

// ---- The data-set file ----

// A DTM's persistence as far as the file needs it: writes its bytes or fails, reads them back.
class PersistDouble : public CComObjectRootEx<CComMultiThreadModel>, public IPersistStreamInit {
public:
    using ComMap = plat::ComMap<plat::ComEntry<IPersistStreamInit>>;
    // What Save writes out. Kept apart from loaded, so a test can compare what went into the file
    // with what came back.
    std::vector<std::uint8_t> content;
    std::vector<std::uint8_t> loaded;
    // Chosen by the test. Anything but S_OK also makes Save stop after half the content.
    HRESULT saveResult = S_OK;
    HRESULT loadResult = S_OK;

    HRESULT GetClassID(CLSID*) override { return E_NOTIMPL; }
    // For this interface S_OK means "changed since the last save"; S_FALSE would mean unchanged.
    HRESULT IsDirty() override { return S_OK; }
    // Reads the stream to its end before giving the chosen result, so the bytes are recorded even
    // when the load is refused.
    HRESULT Load(IStream* stream) override
    {
        // Smaller than the largest content used here: 5000 bytes take at least 20 reads, so a
        // stream that loses its position between reads would be noticed.
        std::uint8_t buffer[256];
        ULONG read = 0;
        // Without this a second load would append to the first one's bytes.
        loaded.clear();
        while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &read)) && read > 0) loaded.insert(loaded.end(), buffer, buffer + read);
        return loadResult;
    }
    // On success all of content is written. With a failing saveResult it is the first half, so 8
    // bytes leave 4 in the stream before the error is returned.
    HRESULT Save(IStream* stream, BOOL) override
    {
        // A failing save may already have written part of its data.
        const std::size_t count = saveResult == S_OK ? content.size() : content.size() / 2;
        ULONG written = 0;
        stream->Write(content.data(), static_cast<ULONG>(count), &written);
        return saveResult;
    }
    HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT InitNew() override { return S_OK; }
};

// Gives each test a persistence double and an empty directory of its own to keep data sets in.
class DataSetFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CComObjectNoLock<PersistDouble>::CreateInstance(&m_dtm), S_OK);
        // A new object starts with no reference. This one belongs to the test and keeps the object
        // alive while the file takes and drops its own; TearDown gives it back.
        m_dtm->AddRef();
    }
    void TearDown() override
    {
        m_dtm->Release();
    }
    // Reads the file without going through CDataSetFile, so a mistake made alike in its writing
    // and its reading cannot hide. A missing file reads as empty.
    std::vector<std::uint8_t> FileBytes(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // One directory per test and process: CTest runs the cases side by side.
    testsupport::ScratchDirectory m_scratch{"frame-dataset-"};
    // Must stay declared after m_scratch: members are initialised in the order of their
    // declaration, and this one is taken from it.
    const fs::path m_directory = m_scratch.Path();
    CComObjectNoLock<PersistDouble>* m_dtm = nullptr;
};

TEST_F(DataSetFileTest, StoresExactlyTheStreamAndHandsItBack)
{
    const CDataSetFile file((m_directory / "ds.bin").string());
    EXPECT_FALSE(file.Exists());
    // Cut to a byte, i * 31 runs through all 256 values before it repeats, as 31 is odd; i = 9
    // gives 279 - 256 = 23. Zeros and line-end bytes are thus among them, and any handling of the
    // data as text would change the file.
    for (int i = 0; i < 5000; ++i) m_dtm->content.push_back(static_cast<std::uint8_t>(i * 31));
    std::string error;
    ASSERT_EQ(file.SaveFrom(m_dtm, error), S_OK) << error;
    EXPECT_EQ(FileBytes(file.Path()), m_dtm->content);
    ASSERT_EQ(file.LoadInto(m_dtm, error), S_OK) << error;
    EXPECT_EQ(m_dtm->loaded, m_dtm->content);
}

TEST_F(DataSetFileTest, AFailedSaveLeavesTheStoredDataSetWhole)
{
    const CDataSetFile file((m_directory / "ds.bin").string());
    m_dtm->content = {1, 2, 3, 4, 5, 6};
    std::string error;
    ASSERT_EQ(file.SaveFrom(m_dtm, error), S_OK);

    // Differs from the stored content in length and in every byte, so any part of it in the file
    // would show. The failing save hands over four of these eight bytes before it reports E_FAIL.
    m_dtm->content = {9, 9, 9, 9, 9, 9, 9, 9};
    m_dtm->saveResult = E_FAIL;
    EXPECT_EQ(file.SaveFrom(m_dtm, error), E_FAIL);
    EXPECT_NE(error.find("left as it was"), std::string::npos) << error;
    EXPECT_EQ(FileBytes(file.Path()), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
    // One entry means ds.bin alone: a save that failed must not leave a temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_directory), fs::directory_iterator()), 1);

    // A directory that cannot take the file: the old content stays, nothing half-written appears.
    const CDataSetFile unwritable((m_directory / "missing" / "ds.bin").string());
    m_dtm->saveResult = S_OK;
    EXPECT_EQ(unwritable.SaveFrom(m_dtm, error), E_FAIL);
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
}

TEST_F(DataSetFileTest, ReportsAMissingFileAndARefusedLoad)
{
    const CDataSetFile file((m_directory / "ds.bin").string());
    std::string error;
    // There is no file yet. "cannot read" here and "refused" below keep trouble with the file
    // apart from a DTM that does not accept the data.
    EXPECT_EQ(file.LoadInto(m_dtm, error), E_FAIL);
    EXPECT_NE(error.find("cannot read"), std::string::npos);

    // Puts bytes in place without any DTM, so the load below gets as far as the double and fails
    // there.
    ASSERT_TRUE(file.WriteBytes({0xDE, 0xAD}, error));
    m_dtm->loadResult = E_FAIL;
    EXPECT_EQ(file.LoadInto(m_dtm, error), E_FAIL);
    EXPECT_NE(error.find("refused"), std::string::npos) << error;
    // The double did receive the bytes, which shows that the error came from its answer and not
    // from reading the file.
    EXPECT_EQ(m_dtm->loaded, (std::vector<std::uint8_t>{0xDE, 0xAD}));
}

// ---- The apartment thread ----

TEST(ApartmentThread, RunsEveryCallOnItsOwnApartmentAndCarriesExceptionsBack)
{
    CApartmentThread apartment;
    std::thread::id first;
    std::thread::id second;
    HRESULT again = S_OK;
    // The closure writes to locals of the test by reference. That is sound because Call returns
    // only after it has run, so first and again can be read straight afterwards.
    apartment.Call([&] {
        first = std::this_thread::get_id();
        // Already in a single-threaded apartment: entering again only counts.
        again = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // Every successful CoInitializeEx needs its CoUninitialize, and S_FALSE is a success.
        // Without this the thread would stay one entry too deep.
        if (SUCCEEDED(again)) CoUninitialize();
    });
    apartment.Call([&] { second = std::this_thread::get_id(); });
    EXPECT_EQ(first, second);
    EXPECT_NE(first, std::this_thread::get_id());
    EXPECT_EQ(again, S_FALSE);
    // The exception is thrown on the apartment's thread and has to reappear here with its type.
    // Left uncaught over there, it would end the process.
    EXPECT_THROW(apartment.Call([] { throw std::runtime_error("inside"); }), std::runtime_error);
    bool nested = false;
    // The inner call is made on the apartment's own thread. It has to run at once: queued and
    // waited for, it would block the one thread that could serve it, and the test would hang.
    apartment.Call([&] { apartment.Call([&] { nested = apartment.IsCurrent(); }); });
    EXPECT_TRUE(nested);
}

TEST(ApartmentThread, CanMakeTheCallingThreadTheApartmentThatItsOwnLoopServes)
{
    // A window's thread: it becomes the apartment and serves the queue from its own loop.
    std::promise<CApartmentThread*> made;
    // Written before the promise is fulfilled and read after the future is taken, so it needs no
    // lock.
    std::thread::id loopThread;
    std::thread window([&] {
        loopThread = std::this_thread::get_id();
        // Lives on the stack of the window's thread. The pointer handed out next is good until the
        // loop ends, so the test may not use it after the quit message is posted.
        CApartmentThread apartment{CApartmentThread::OnCallingThread{}};
        made.set_value(&apartment);
        MSG message{};
        while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    });
    // Waits until the apartment exists. Calls made before the loop has started are simply served
    // when it does.
    CApartmentThread* apartment = made.get_future().get();
    std::thread::id ran;
    apartment->Call([&] { ran = std::this_thread::get_id(); });
    EXPECT_EQ(ran, loopThread);
    EXPECT_FALSE(apartment->IsCurrent());
    // The exception must be caught before it leaves the dispatching of the message, or it would
    // tear down the window's loop instead of reaching the caller.
    EXPECT_THROW(apartment->Call([] { throw std::runtime_error("inside"); }), std::runtime_error);
    // PostQuitMessage acts on the queue of the thread that calls it, so it has to run inside the
    // apartment. GetMessageW then returns 0, the loop ends and the join below can finish.
    apartment->Call([] { PostQuitMessage(0); });
    window.join();
}

TEST(ApartmentThread, DispatchesWhatOthersPostToItsWindows)
{
    CApartmentThread apartment;
    // Atomic because the window procedure counts on the apartment's thread and the test reads on
    // its own.
    std::atomic<int> closes{0};
    HWND window = nullptr;
    // A DTM's message window, created on the frame's thread like the DTM object itself.
    apartment.Call([&] {
        window = plat::CreateMessageWindow([&](HWND h, UINT message, WPARAM w, LPARAM l) -> LRESULT {
            // Answered here and not passed on: DefWindowProcW would destroy the window on
            // WM_CLOSE, and the test destroys it itself at the end.
            if (message == WM_CLOSE) {
                ++closes;
                return 0;
            }
            return DefWindowProcW(h, message, w, l);
        });
    });
    ASSERT_NE(window, nullptr);
    // The join makes sure that the message is in the queue before Pump is called.
    std::thread([&] { PostMessageW(window, WM_CLOSE, 0, 0); }).join();
    // Gives the apartment its turn to dispatch what is queued; without it the count might be read
    // too early.
    apartment.Pump();
    EXPECT_EQ(closes.load(), 1);
    // A window can be destroyed only by the thread that created it, hence the call into the
    // apartment.
    apartment.Call([&] { DestroyWindow(window); });
}

// ---- The container ----

class ContainerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CFrameContainer::CreateInstance(&m_frame), S_OK);
        // As with any object fresh from CreateInstance, the reference is the test's to add and
        // TearDown's to release.
        m_frame->AddRef();
        ASSERT_EQ(CDeviceDtm::CreateInstance(&m_device), S_OK);
        m_device->AddRef();
    }
    void TearDown() override
    {
        m_frame->Release();
        m_device->Release();
    }
    CFrameContainer* m_frame = nullptr;
    CDeviceDtm* m_device = nullptr;
};

TEST_F(ContainerTest, LocksTheDataSetForOneHolderAndRemembersSaveRequests)
{
    VARIANT_BOOL result = VARIANT_FALSE;
    _bstr_t tag(u"IOLinkMaster_1");
    EXPECT_EQ(m_frame->LockDataSet(tag.GetBSTR(), &result), S_OK);
    EXPECT_EQ(result, VARIANT_TRUE);
    // The same tag asks again and is turned down: the lock is not counted per holder. A refusal is
    // no error, so the HRESULT stays S_OK and the answer lies in result.
    EXPECT_EQ(m_frame->LockDataSet(tag.GetBSTR(), &result), S_OK);
    EXPECT_EQ(result, VARIANT_FALSE);
    EXPECT_TRUE(m_frame->DataSetLocked());
    EXPECT_EQ(m_frame->UnlockDataSet(tag.GetBSTR(), &result), S_OK);
    EXPECT_EQ(result, VARIANT_TRUE);
    EXPECT_FALSE(m_frame->DataSetLocked());

    // The frame takes back the lock of a DTM object it released.
    m_frame->LockDataSet(tag.GetBSTR(), &result);
    // Needs no tag, unlike UnlockDataSet: the lock goes whoever holds it.
    m_frame->ReleaseLock();
    EXPECT_FALSE(m_frame->DataSetLocked());

    EXPECT_FALSE(m_frame->TakeSaveRequest());
    m_frame->SaveRequest(tag.GetBSTR(), &result);
    // Taking the request also clears it, so one SaveRequest leads to one save; the second call
    // finds nothing.
    EXPECT_TRUE(m_frame->TakeSaveRequest());
    EXPECT_FALSE(m_frame->TakeSaveRequest());
    EXPECT_EQ(m_frame->SaveRequest(tag.GetBSTR(), nullptr), E_POINTER);

    m_frame->SetSchemaPath(u"/opt/schemas/");
    BSTR path = nullptr;
    EXPECT_EQ(m_frame->GetXMLSchemaPath(&path), S_OK);
    EXPECT_EQ(Take(path), "/opt/schemas/");
}

TEST_F(ContainerTest, TopologyShowsTheDeviceDtmOnceItIsPlaced)
{
    BSTR children = nullptr;
    m_frame->GetChildren(_bstr_t(u"IOLinkMaster_1").GetBSTR(), _bstr_t(u"Channel_Id_IOLink").GetBSTR(), &children);
    const plat::xml::IXMLDOMDocumentPtr empty = Parse(Utf8ToUtf16(Take(children)));
    // Before SetChild the topology is a well-formed document without children, and the child's tag
    // is refused, not answered with a null object and S_OK.
    EXPECT_FALSE(empty->selectSingleNode(u"//DtmSystemTag"));
    IUnknown* dtm = nullptr;
    EXPECT_EQ(m_frame->GetDtmForSystemTag(_bstr_t(CFrameContainer::kChildTag).GetBSTR(), &dtm), E_INVALIDARG);
    EXPECT_EQ(dtm, nullptr);

    // Two separate steps: SetChild makes the device DTM reachable by its tag, while GetChildren
    // goes on leaving it out until PlaceChild(true).
    m_frame->SetChild(static_cast<IFdtCommunicationEvents*>(m_device));
    ASSERT_EQ(m_frame->GetDtmForSystemTag(_bstr_t(CFrameContainer::kChildTag).GetBSTR(), &dtm), S_OK);
    // The frame hands out a reference of its own with the object, so every successful lookup needs
    // this Release.
    dtm->Release();
    m_frame->GetChildren(_bstr_t(u"IOLinkMaster_1").GetBSTR(), _bstr_t(u"Channel_Id_IOLink").GetBSTR(), &children);
    EXPECT_EQ(Take(children).find("DtmSystemTag "), std::string::npos);
    m_frame->PlaceChild(true);
    m_frame->GetChildren(_bstr_t(u"IOLinkMaster_1").GetBSTR(), _bstr_t(u"Channel_Id_IOLink").GetBSTR(), &children);
    const plat::xml::IXMLDOMDocumentPtr placed = Parse(Utf8ToUtf16(Take(children)));
    EXPECT_EQ(AttributeOf(placed, u"systemTag"), Utf16ToUtf8(CFrameContainer::kChildTag));

    ASSERT_EQ(m_frame->GetDtmForSystemTag(_bstr_t(CFrameContainer::kChildTag).GetBSTR(), &dtm), S_OK);
    CComPtr<IDtmInformation> information;
    EXPECT_EQ(dtm->QueryInterface(IDtmInformation::iid, reinterpret_cast<void**>(&information)), S_OK);
    dtm->Release();
    EXPECT_EQ(m_frame->GetDtmForSystemTag(_bstr_t(u"other").GetBSTR(), &dtm), E_INVALIDARG);
    // Takes the device DTM out of the frame again before TearDown releases the two.
    m_frame->SetChild(nullptr);
}

TEST_F(ContainerTest, RecordsEventsAndWaitsForThemAcrossThreads)
{
    // A scan's answer comes through the scan sink when the frame offers one.
    CComPtr<IScanResultSink> sink;
    ASSERT_EQ(m_frame->QueryInterface(IScanResultSink::iid, reinterpret_cast<void**>(&sink)), S_OK);
    sink->OnScanResponse(_bstr_t(u"scan-1").GetBSTR(), _bstr_t(u"<FDT/>").GetBSTR());
    EXPECT_EQ(m_frame->CallsOf("OnScanResponse").size(), 1u);

    // The error is sent before OnPreparedToRelease, both on one thread. Once the wait below has
    // seen the second, the first is on record as well.
    std::thread worker([&] {
        m_frame->OnErrorMessage(_bstr_t(u"IOLinkMaster_1").GetBSTR(), _bstr_t(u"No interface").GetBSTR());
        m_frame->OnPreparedToRelease(_bstr_t(u"IOLinkMaster_1").GetBSTR());
    });
    EXPECT_TRUE(m_frame->WaitForCall("OnPreparedToRelease", std::chrono::seconds(20)));
    worker.join();
    const auto errors = m_frame->CallsOf("OnErrorMessage");
    ASSERT_EQ(errors.size(), 1u);
    // Arguments are kept in the order of the call: the tag is number 0, the message number 1.
    EXPECT_EQ(Utf16ToUtf8(errors[0].arguments[1]), "No interface");
    plat::ScopedClock clock(std::make_shared<plat::ScaledClock>(10000.0));
    // The last argument is the number of calls to wait for. One was made, so waiting for two runs
    // into the limit, after about 3 ms of real time on this clock.
    EXPECT_FALSE(m_frame->WaitForCall("OnPreparedToRelease", std::chrono::seconds(30), 2));
}

// A frame left running keeps only the newest of what the DTM sends it, within a count and a size,
// whatever the documents' sizes; what it waits for still counts every call.
TEST_F(ContainerTest, KeepsOnlyTheNewestCallsAndResponses)
{
    CComPtr<IFdtCommunicationEvents> events;
    ASSERT_EQ(m_device->QueryInterface(IFdtCommunicationEvents::iid, reinterpret_cast<void**>(&events)), S_OK);
    // What a record keeps: the numbers of its documents, oldest first, and what each takes.
    struct Kept {
        std::vector<int> numbers;
        std::vector<std::size_t> sizes;
    };
    // Skips the 8 characters of "<FDT n='" and reads up to the closing quote: "<FDT n='17'/>"
    // gives 17.
    const auto number = [](const std::u16string& document) { return std::stoi(Utf16ToUtf8(document).substr(8)); };
    // Lets one loop check both recorders: the two bounds, how to send a document in, and how to
    // read back what is still kept.
    struct Record {
        const char* name;
        std::size_t most;
        std::size_t bytes;
        std::function<void(const std::u16string&)> send;
        std::function<Kept()> kept;
    };
    const Record records[] = {
        {"the frame's calls", CFrameContainer::kKeptCalls, CFrameContainer::kKeptBytes,
         [&](const std::u16string& document) {
             m_frame->OnParameterChanged(_bstr_t(u"IOLinkMaster_1").GetBSTR(), _bstr_t(document).GetBSTR());
         },
         [&] {
             Kept k;
             for (const FrameCall& call : m_frame->Calls()) {
                 // Argument 0 is the tag, the document comes second.
                 k.numbers.push_back(number(call.arguments.at(1)));
                 k.sizes.push_back(RecordSize(call));
             }
             return k;
         }},
        {"the device DTM's responses", CDeviceDtm::kKeptResponses, CDeviceDtm::kKeptBytes,
         [&](const std::u16string& document) {
             events->OnTransactionResponse(_bstr_t(u"t").GetBSTR(), _bstr_t(document).GetBSTR());
         },
         [&] {
             Kept k;
             for (const DeviceResponse& response : m_device->Responses()) {
                 k.numbers.push_back(number(response.document));
                 k.sizes.push_back(RecordSize(response));
             }
             return k;
         }},
    };
    // Small documents meet the count, large ones the size.
    const std::pair<std::size_t, int> loads[] = {{40, 2000}, {64 * 1024, 100}};
    // The second load is 100 documents of 65536 characters, 13107200 bytes at two bytes each.
    for (const auto& [size, sent] : loads) {
        for (const Record& record : records) {
            SCOPED_TRACE(std::string(record.name) + ", documents of " + std::to_string(size));
            for (int i = 0; i < sent; ++i) {
                std::u16string document = Utf8ToUtf16("<FDT n='" + std::to_string(i) + "'/>");
                // Pads with blanks behind the element, which leaves the number readable. The
                // longest text, "<FDT n='1999'/>", has 15 characters, so even a size of 40 cuts
                // nothing off.
                document.resize(size, u' ');
                record.send(document);
            }
            const Kept k = record.kept();
            // Has to stop the test when nothing was kept, since front() below may not be called on
            // an empty vector.
            ASSERT_FALSE(k.numbers.empty());
            std::size_t bytes = 0;
            for (const std::size_t one : k.sizes) bytes += one;
            EXPECT_LE(k.numbers.size(), record.most);
            EXPECT_LE(bytes, record.bytes);
            // Guards against dropping too much: either the count is full, or one more record would
            // go over the size. Within a load all documents are equally long, so the oldest kept
            // record can stand for the one dropped before it.
            EXPECT_TRUE(k.numbers.size() == record.most || bytes + k.sizes.front() > record.bytes)
                << "it keeps as many as the bounds allow: " << k.numbers.size();
            // If 10 of 100 are kept, they must be numbers 90 to 99: the first is 100 - 10, the
            // last 100 - 1. The difference in the cast never falls below 1, so it cannot wrap
            // around.
            for (std::size_t i = 0; i < k.numbers.size(); ++i)
                ASSERT_EQ(k.numbers[i], sent - static_cast<int>(k.numbers.size() - i)) << "the newest, in order";
        }
        const auto calls = static_cast<std::size_t>(sent);
        EXPECT_EQ(m_frame->CallCount("OnParameterChanged"), calls) << "every call counts";
        // Judged by the running count and not by the record, so it succeeds even for calls that
        // have already been dropped.
        EXPECT_TRUE(m_frame->WaitForCall("OnParameterChanged", std::chrono::seconds(1), calls));
        // Sets the count back too; otherwise the second load would find 2100 calls where 100 are
        // expected.
        m_frame->ClearCalls();
        m_device->ClearResponses();
    }
    EXPECT_EQ(m_frame->CallCount("OnParameterChanged"), 0u);
    EXPECT_TRUE(m_frame->Calls().empty());
    EXPECT_TRUE(m_device->Responses().empty());
}

} // namespace

TEST(FunctionDocument, OffersTheVisibleFunctionsWithTheirCalls)
{
    // Holds five functions, one of them inside a nested group. The hidden one and the one whose
    // functionId is no number must fall out; the rest come back as a flat list in document order.
    const std::u16string dtm =
        u"<?xml version='1.0'?><FDT xmlns='x-schema:DTMFunctionsSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml' "
        u"xmlns:appId='x-schema:FDTApplicationIdSchema.xml'><Functions label='Standard functions' fdt:name=''>"
        u"<StandardFunction fdt:name='Configuration' functionId='1'><Status enabled='1' hidden='0'/>"
        u"<appId:ApplicationId applicationId='fdtConfiguration'/></StandardFunction>"
        u"<Functions label='group'><Function label='Experten Modus' fdt:name='ExpertMode' hasGUI='1' functionId='2'>"
        u"<Status enabled='0' hidden='0'/></Function></Functions>"
        u"<Function fdt:name='Hidden' hasGUI='1' functionId='4'><Status hidden='1'/></Function>"
        u"<Function fdt:name='NoNumber' functionId='x'/><Function functionId='5'/></Functions></FDT>";
    const std::vector<DtmFunction> functions = CFunctionDocument::Parse(dtm);
    // Stops here on a wrong number, because the lines below index the list.
    ASSERT_EQ(functions.size(), 3u);
    EXPECT_EQ(functions[0].id, 1);
    EXPECT_EQ(functions[0].label, u"Configuration") << "a function without a label goes by its name";
    EXPECT_EQ(functions[0].applicationId, u"fdtConfiguration");
    // The standard function has no hasGUI attribute and still counts as having a user interface.
    // For an ordinary function a missing attribute means none, as the last one shows.
    EXPECT_TRUE(functions[0].hasGui);
    EXPECT_EQ(functions[1].label, u"Experten Modus");
    EXPECT_EQ(functions[1].name, u"ExpertMode");
    EXPECT_TRUE(functions[1].hasGui);
    // A disabled function stays in the list and is marked; only hidden ones are left out.
    EXPECT_FALSE(functions[1].enabled);
    // With neither label nor name, the label is made from the number.
    EXPECT_EQ(functions[2].label, u"Function 5");
    EXPECT_FALSE(functions[2].hasGui);

    plat::xml::IXMLDOMDocumentPtr call;
    ASSERT_TRUE(SUCCEEDED(plat::xml::CreateDOMDocument(call)));
    // Parses the call document again, so the checks below fail if it is not well-formed or lacks
    // the func and ops prefixes.
    ASSERT_TRUE(call->loadXML(CFunctionDocument::FunctionCall(functions[1])));
    EXPECT_EQ(call->selectSingleNode(u"//@func:functionId")->nodeValue(), u"2");
    EXPECT_EQ(call->selectSingleNode(u"//@ops:operationPhase")->nodeValue(), u"engineering");

    // Empty text, text that is no XML, a document without functions and one cut off inside a tag
    // all give an empty list and no exception.
    for (const char16_t* nothing : {u"", u"not xml <", u"<FDT/>", u"<Function functionId='3'"})
        EXPECT_TRUE(CFunctionDocument::Parse(nothing).empty()) << plat::Utf16ToUtf8(nothing);
}
