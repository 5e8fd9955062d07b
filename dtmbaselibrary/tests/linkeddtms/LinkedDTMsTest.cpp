// The DTM proxy and the linked DTM list: children fetched from the frame once per proxy and handed
// back, their parameter documents read and written, bus information replaced and checked, the list
// refreshed in the frame's order with unreadable children left out.
#include <gtest/gtest.h>
#include <regex>
#include <stdexcept>
#include "BusInformation/CSlaveAddressInfo.h"
#include "BusInformation/CreateBusInformation.h"
#include "DTMCore/CDTMProxy.h"
#include "DTMCore/CLinkedDTMImpl.h"
#include "DTMCore/CLinkedDTMListImpl.h"
#include "Documents/CDTMParameterDocumentImpl.h"
#include "tests/documents/DocumentsTestSupport.h"
#include "tests/linkeddtms/FrameDoubles.h"

using namespace testsupport;

namespace {

const std::u16string kHart(ProtocolIds::Hart);
const std::u16string kUnknownProtocol = u"00000000-0000-0000-0000-0000000000AA";

// tagAttribute is pasted in as a complete attribute, such as fdt:tag='V-1', so an empty string
// yields a device without a tag. Name and address go in unescaped and must hold no quotes or
// markup characters.
std::u16string ChildParameters(const std::u16string& tagAttribute, const std::u16string& name, const std::u16string& address)
{
    return u"<FDT xmlns='x-schema:DTMParameterSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml' "
           u"fdt:storageState='persistent' fdt:dataSetState='default'>"
           u"<fdt:DtmDeviceType><fdt:VersionInformation name='" + name + u"'/></fdt:DtmDeviceType>"
           u"<DtmDevice " + tagAttribute + u"><BusInformation><SlaveAddress slaveAddress='" + address +
           u"'/></BusInformation></DtmDevice></FDT>";
}

std::u16string SlaveAddressText(const std::u16string& address)
{
    return u"<BusInformation xmlns='x-schema:DTMParameterSchema.xml'><SlaveAddress slaveAddress='" + address +
           u"'/></BusInformation>";
}

std::unique_ptr<CBusInformation> SlaveAddress(const std::u16string& address)
{
    auto busInformation = CreateBusInformation(kHart);
    busInformation->Parse(SlaveAddressText(address));
    return busInformation;
}

std::string AddressOf(CBusInformation& busInformation)
{
    return N(dynamic_cast<CSlaveAddressInfo&>(busInformation).GetSlaveAddress());
}

// Takes a child's whole parameter document as well as a bare BusInformation element, the two forms
// that ChildParameters and SlaveAddressText produce.
std::string AddressIn(const std::u16string& parameters)
{
    auto busInformation = CreateBusInformation(kHart);
    busInformation->Parse(parameters);
    return AddressOf(*busInformation);
}

// Counts how often a method stands in a location chain. The blank and bracket after the name keep
// a longer name with the same beginning from being counted. The name enters the pattern unescaped,
// so it must hold no regex special characters.
int Occurrences(const std::u16string& chain, const std::string& method)
{
    const std::string text = N(chain);
    const std::regex pattern(method + " \\(");
    return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()));
}

class LinkedDtms : public ::testing::Test {
protected:
    RecordingLogger log;
    ContainerServicesDouble frame;
};

TEST_F(LinkedDtms, AProxyFetchesItsDtmOnceAndHandsItBack)
{
    ChildDtmDouble* child = frame.AddChild(u"Child", ChildParameters(u"fdt:tag='V-1'", u"Valve", u"3"));
    const ULONG held = References(static_cast<IDtmParameter*>(child));
    {
        CDTMProxy proxy(&frame, u"Child");
        EXPECT_EQ(frame.loads[u"Child"], 0);
        CDTMParameterDocumentImpl document;
        // Constructing the proxy fetches nothing; this read triggers the one load that the write
        // below then reuses.
        proxy.GetBusInformation(document);
        EXPECT_EQ(document.GetTag(), u"V-1");
        proxy.SetParameterDocument(document);
        EXPECT_EQ(child->written, std::vector<std::u16string>{document.GetXML()});
        EXPECT_EQ(child->paths, (std::vector<std::u16string>{u"FDT", u"FDT"}));
        EXPECT_EQ(frame.loads[u"Child"], 1);
        EXPECT_EQ(frame.releases[u"Child"], 0);

        // LoadDTM answers the DTM already held, so the count is two above the baseline: one for
        // this pointer and one for the proxy.
        const CComPtr<IUnknown> dtm = proxy.LoadDTM();
        EXPECT_EQ(References(dtm), held + 2);
        proxy.ReleaseDTM();
        EXPECT_EQ(frame.releases[u"Child"], 1);
        // A second release has nothing to hand back and must not reach the frame. The proxy stays
        // usable: the next read fetches the DTM again, which makes two loads.
        proxy.ReleaseDTM();
        EXPECT_EQ(frame.releases[u"Child"], 1);
        proxy.GetBusInformation(document);
        EXPECT_EQ(frame.loads[u"Child"], 2);
    }
    // The proxy's destructor hands back the DTM of the second load, and with the local pointer
    // gone too the reference count returns to its baseline.
    EXPECT_EQ(frame.releases[u"Child"], 2);
    EXPECT_EQ(References(static_cast<IDtmParameter*>(child)), held);

    // A proxy that never loaded hands nothing back.
    { CDTMProxy unused(&frame, u"Child"); }
    EXPECT_EQ(frame.releases[u"Child"], 2);
}

TEST_F(LinkedDtms, ProxyFailures)
{
    // Bare has no parameter interface, Refusing answers VARIANT_FALSE with S_OK, and Failing
    // answers VARIANT_TRUE but returns E_FAIL. The proxy has to look at both the HRESULT and the
    // flag, as either alone would miss one of the last two.
    frame.AddChild(u"Bare", ChildParameters(u"fdt:tag='B'", u"Bare", u"1"))->hasParameters = false;
    frame.AddChild(u"Refusing", ChildParameters(u"fdt:tag='R'", u"Refusing", u"1"))->accept = false;
    frame.AddChild(u"Failing", ChildParameters(u"fdt:tag='F'", u"Failing", u"1"))->setResult = E_FAIL;
    frame.AddChild(u"Silent", u"");

    struct Case {
        const char* name;
        std::u16string systemTag;
        bool write;
        WORD code;
        const char* text;
        const char* origin;
    };
    // A null text leaves the message unchecked. Silent makes GetParameters fail without a
    // document, and the error expected is the one LoadTemplate raises.
    const std::vector<Case> cases = {
        {"not in the topology", u"Missing", false, 539, "", "CDTMProxy::LoadDTM"},
        {"no IDtmParameter, read", u"Bare", false, 540, "IDtmParameter", "CDTMProxy::GetBusInformation"},
        {"no IDtmParameter, write", u"Bare", true, 540, "IDtmParameter", "CDTMProxy::SetParameterDocument"},
        {"refused", u"Refusing", true, 541, "", "CDTMProxy::SetParameterDocument"},
        {"failed call", u"Failing", true, 541, "", "CDTMProxy::SetParameterDocument"},
        {"no parameters", u"Silent", false, 526, nullptr, "CDTMParameterDocumentImpl::LoadTemplate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDTMProxy proxy(&frame, c.systemTag);
        CDTMParameterDocumentImpl document;
        document.Initialize(nullptr, u"");
        const CBaseException caught = Caught([&] {
            if (c.write)
                proxy.SetParameterDocument(document);
            else
                proxy.GetBusInformation(document);
        });
        EXPECT_EQ(caught.GetErrorCode(), c.code);
        if (c.text != nullptr) {
            EXPECT_EQ(N(caught.GetText()), c.text);
        }
        EXPECT_TRUE(StartsWith(caught.GetLocation(), c.origin)) << N(caught.GetLocation());
    }
    // A proxy without container services can be constructed; it fails when it has to load.
    EXPECT_EQ(CodeOf([] { CDTMProxy(nullptr, u"Child").LoadDTM(); }), ErrorCode::ClassNotInitialized);
}

TEST_F(LinkedDtms, SetBusInformationWritesTheChildAndChecksWhatItKept)
{
    ChildDtmDouble* child = frame.AddChild(u"Child", ChildParameters(u"fdt:tag='V-1'", u"Valve", u"3"));
    CDTMProxy proxy(&frame, u"Child");
    proxy.SetBusInformation(*SlaveAddress(u"12"));
    EXPECT_EQ(AddressIn(child->parameters), "12");
    // Everything else of the child's document stays.
    CDTMParameterDocumentImpl reread;
    reread.LoadTemplate(child->parameters);
    EXPECT_EQ(reread.GetTag(), u"V-1");
    // A single name shows that the old BusInformation was replaced and not joined by a second one.
    EXPECT_EQ(ChildNames(reread.GetDocument()->selectSingleNode(u"//DtmDevice")), "BusInformation");

    // Taken but not kept: the check after the write fails, through the operation's ladder.
    child->keep = false;
    // The child answers VARIANT_TRUE but still holds 12, so only reading the document back reveals
    // that 13 was dropped. A lost write and a refused one both carry 541, so the code alone does
    // not tell which happened.
    CBaseException caught = Caught([&] { proxy.SetBusInformation(*SlaveAddress(u"13")); });
    EXPECT_EQ(caught.GetErrorCode(), 541);
    EXPECT_EQ(Occurrences(caught.GetLocation(), "CDTMProxy::SetBusInformation"), 2) << N(caught.GetLocation());
    EXPECT_EQ(AddressIn(child->parameters), "12");
    EXPECT_EQ(AddressIn(child->written.back()), "13");

    child->accept = false;
    caught = Caught([&] { proxy.SetBusInformation(*SlaveAddress(u"14")); });
    EXPECT_EQ(caught.GetErrorCode(), 541);
    EXPECT_TRUE(StartsWith(caught.GetLocation(), "CDTMProxy::SetBusInformation")) << N(caught.GetLocation());
    EXPECT_EQ(Occurrences(caught.GetLocation(), "CDTMProxy::SetParameterDocument"), 1);

    // A DOM or standard failure leaves as the library's exception.
    child->parameters = u"<FDT xmlns='x-schema:DTMParameterSchema.xml'/>";
    // Accepting again makes sure that the failure comes from the document, which has no DtmDevice
    // to take the bus information, and not from a refusal.
    child->accept = true;
    caught = Caught([&] { proxy.SetBusInformation(*SlaveAddress(u"15")); });
    EXPECT_EQ(caught.GetErrorCode(), ErrorCode::ComWrapperException);
    // The four writes, three of them failed, shared one DTM: a failure does not make the proxy
    // drop it.
    EXPECT_EQ(frame.loads[u"Child"], 1);
}

TEST_F(LinkedDtms, RefreshListsTheReadableChildrenInTheFramesOrder)
{
    CLinkedDTMListImpl list;
    EXPECT_EQ(CodeOf([&] { list.Refresh(u"Parent", u"", kHart); }), ErrorCode::ClassNotInitialized);

    // Second is linked before First, so sorting by system tag would give another order than the
    // expected one. First has no tag and is still listed, with an empty one.
    frame.AddChild(u"Second", ChildParameters(u"fdt:tag='S'", u"Sensor", u"2"));
    frame.AddChild(u"First", ChildParameters(u"", u"Valve", u"1"));
    frame.AddChild(u"Broken", u"<FDT");
    frame.AddChild(u"Bare", ChildParameters(u"fdt:tag='B'", u"Bare", u"4"))->hasParameters = false;
    // Reported as linked but with no child behind it, so the frame answers a null pointer.
    frame.linked.push_back(u"Gone");
    frame.AddChild(u"Third", ChildParameters(u"fdt:tag='T'", u"Transmitter", u"5"));

    list.SetContainerServices(&frame);
    list.Refresh(u"Parent", u"//Selection", kHart);
    EXPECT_EQ(frame.queries, std::vector<std::u16string>{u"Parent|//Selection"});
    ASSERT_EQ(list.GetCount(), 3);
    std::vector<std::string> entries;
    for (LONG i = 0; i < list.GetCount(); ++i) {
        CLinkedDTM& entry = list.GetAt(i);
        entries.push_back(N(entry.GetTag() + u"/" + entry.GetName()) + "/" + AddressIn(entry.GetBusInformation()));
    }
    EXPECT_EQ(entries, (std::vector<std::string>{"S/Sensor/2", "/Valve/1", "T/Transmitter/5"}));

    // Each unreadable child has one error line; every child fetched was handed back.
    int errors = 0;
    for (const LogLine& line : log.Lines())
        errors += line.level == 1 && line.loggerName.empty();
    // One line each for Broken with its malformed XML, Bare without the interface and Gone without
    // a DTM.
    EXPECT_EQ(errors, 3);
    // Gone was asked for but not given, so no release may follow. For the others releases must
    // equal loads, even where reading the child failed.
    for (const auto& [systemTag, loads] : frame.loads)
        EXPECT_EQ(frame.releases[systemTag], frame.children.count(systemTag) ? loads : 0) << N(systemTag);

    frame.linked = {u"Third"};
    list.Refresh(u"Parent", u"", kHart);
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetAt(0).GetTag(), u"T");

    // With one entry in the list, index 1 raises the library's InvalidIndex while a negative index
    // raises std::out_of_range, so callers have two exception types to expect.
    EXPECT_EQ(CodeOf([&] { list.GetAt(1); }), ErrorCode::InvalidIndex);
    EXPECT_THROW(list.GetAt(-1), std::out_of_range);
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0);
}

// Without a linked child the unknown protocol goes unnoticed and the list is just empty. With one,
// Refresh fails as a whole, unlike for an unreadable child, and does so before the frame is asked
// for the DTM, hence zero loads.
TEST_F(LinkedDtms, AnUnknownProtocolFailsOnlyWhenThereIsAChild)
{
    CLinkedDTMListImpl list;
    list.SetContainerServices(&frame);
    list.Refresh(u"Parent", u"", kUnknownProtocol);
    EXPECT_EQ(list.GetCount(), 0);

    frame.AddChild(u"Child", ChildParameters(u"fdt:tag='V-1'", u"Valve", u"3"));
    const CBaseException caught = Caught([&] { list.Refresh(u"Parent", u"", kUnknownProtocol); });
    EXPECT_EQ(caught.GetErrorCode(), 557);
    EXPECT_EQ(caught.GetText(), kUnknownProtocol);
    EXPECT_TRUE(StartsWith(caught.GetLocation(), "CLinkedDTMListImpl::Refresh")) << N(caught.GetLocation());
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(frame.loads[u"Child"], 0);
}

TEST_F(LinkedDtms, AnEntryWritesItsBusInformationAndKeepsItsLastReadOnFailure)
{
    ChildDtmDouble* child = frame.AddChild(u"Child", ChildParameters(u"fdt:tag='V-1'", u"Valve", u"3"));
    CLinkedDTMImpl entry;
    // Initialize reads the child at once: the address passed in is 0, but the entry shows 3 from
    // the child's document.
    ASSERT_TRUE(entry.Initialize(u"Child", SlaveAddress(u"0"), &frame));
    EXPECT_EQ(AddressIn(entry.GetBusInformation()), "3");

    entry.SetBusInformation(SlaveAddressText(u"7"));
    EXPECT_EQ(AddressIn(child->parameters), "7");
    EXPECT_EQ(AddressIn(entry.GetBusInformation()), "7");
    EXPECT_EQ(entry.GetTag(), u"V-1");

    // Renamed in the meantime, then refused: the entry still shows its last successful read.
    child->parameters = ChildParameters(u"fdt:tag='V-2'", u"Valve", u"7");
    child->accept = false;
    EXPECT_EQ(CodeOf([&] { entry.SetBusInformation(SlaveAddressText(u"8")); }), 541);
    EXPECT_EQ(AddressIn(entry.GetBusInformation()), "7");
    EXPECT_EQ(entry.GetTag(), u"V-1");

    EXPECT_EQ(CodeOf([&] { entry.SetBusInformation(u"<BusInformation"); }), ErrorCode::InvalidXmlFormat);
    EXPECT_EQ(AddressIn(entry.GetBusInformation()), "7");
    // Successful and failed calls alike must have handed the DTM back by now, so the entry holds
    // none between calls.
    EXPECT_EQ(frame.loads[u"Child"], frame.releases[u"Child"]);

    // An entry that was never given bus information says so.
    CLinkedDTMImpl empty;
    EXPECT_EQ(CodeOf([&] { empty.GetBusInformation(); }), ErrorCode::ClassNotInitialized);
    EXPECT_EQ(CodeOf([&] { empty.SetBusInformation(SlaveAddressText(u"1")); }), ErrorCode::ClassNotInitialized);
}

} // namespace
