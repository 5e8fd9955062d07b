/*
 * Loads device lists from XML text and checks the entries, the text answered back and the error
 * codes for refused input. The entries are views on elements of the loaded document, so the tests
 * compare them by systemTag and see changes made through them in GetXML. A load drops the earlier
 * document and entries even when it fails, after which the list behaves as if never loaded.
 * Whether a text is validated depends on the schema cache of the shared CXMLLoader, so that cache
 * is emptied around each test.
 */
#include <functional>
#include "DTMCore/CDtmDeviceList.h"
#include "Exceptions/CBaseException.h"
#include "Xml/CXMLLoader.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;
using namespace plat::xml;

namespace {

// Runs the body and hands back a copy of the exception, so that a test can check its code, text
// and location together. If nothing is thrown, the test is marked as failed and goes on with a
// default exception. Exceptions of other types are not caught here.
CBaseException CaughtFrom(const std::function<void()>& body)
{
    try {
        body();
    } catch (const CBaseException& e) {
        return e;
    }
    ADD_FAILURE() << "nothing thrown";
    return CBaseException();
}

// Lists the tags in entry order. A missing attribute shows as "?", which keeps it apart from an
// empty one.
std::vector<std::string> SystemTags(const CDtmDeviceList& list)
{
    std::vector<std::string> tags;
    for (const auto& device : list.GetDevices())
        tags.push_back(N(IXMLDOMElementPtr(device->GetNode())->getAttribute(u"systemTag").value_or(u"?")));
    return tags;
}

class DtmDeviceList : public ::testing::Test {
protected:
    // The cache lives in a singleton and would otherwise carry schemas from one test into the
    // next, where they would turn validation on.
    void SetUp() override { CXMLLoader::Instance().ClearSchemaCache(); }
    void TearDown() override { CXMLLoader::Instance().ClearSchemaCache(); }

    RecordingLogger log;
    CDtmDeviceList list;
};

TEST_F(DtmDeviceList, GetXMLBeforeAnyLoadIsRefused)
{
    const CBaseException e = CaughtFrom([&] { list.GetXML(); });
    EXPECT_EQ(e.GetErrorCode(), 528);
    // A position of 0 means the location starts with this method name; what follows the bracket is
    // left open.
    EXPECT_EQ(N(e.GetLocation()).find("CDtmDeviceList::GetXML ("), 0u);
    EXPECT_EQ(N(e.GetMessage()), "Class is not initialized");
}

TEST_F(DtmDeviceList, DevicesAreFoundWithOrWithoutTheListNamespaceOnceEachInOrder)
{
    const char* const documents[] = {
        "<FDT xmlns='x-schema:DTMDeviceListSchema.xml'><DeviceList>"
        "<Device systemTag='A'/><Device systemTag='B'/></DeviceList></FDT>",
        "<FDT><DeviceList><Device systemTag='A'/><Device systemTag='B'/></DeviceList></FDT>",
        "<dl:FDT xmlns:dl='x-schema:DTMDeviceListSchema.xml'><dl:DeviceList>"
        "<dl:Device systemTag='A'/><dl:Device systemTag='B'/></dl:DeviceList></dl:FDT>",
    };
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        // The same list takes all three documents in turn. Entries that were added to instead of
        // replaced would give four tags on the second round.
        list.LoadFromXML(U(document));
        EXPECT_EQ(SystemTags(list), (std::vector<std::string>{"A", "B"}));
    }
    // Devices elsewhere in the document are none of the list's.
    list.LoadFromXML(u"<FDT><Device systemTag='X'/><DeviceList><Other><Device systemTag='Y'/></Other></DeviceList></FDT>");
    // X sits directly under FDT and Y under Other. Only Device elements that are direct children
    // of DeviceList count.
    EXPECT_TRUE(list.GetDevices().empty());
}

TEST_F(DtmDeviceList, ChangesToTheEntriesShowInTheAnsweredText)
{
    list.LoadFromXML(u"<FDT xmlns='x-schema:DTMDeviceListSchema.xml'><DeviceList><Device systemTag='A'/></DeviceList></FDT>");
    ASSERT_EQ(list.GetDevices().size(), 1u);
    IXMLDOMElementPtr(list.GetDevices()[0]->GetNode())->setAttribute(u"address", u"4");
    // The text is written anew from the document: the new attribute comes last, single quotes have
    // become double quotes, and the text ends with a line break.
    EXPECT_EQ(N(list.GetXML()),
              "<FDT xmlns=\"x-schema:DTMDeviceListSchema.xml\"><DeviceList><Device systemTag=\"A\" address=\"4\"/>"
              "</DeviceList></FDT>\r\n");
}

TEST_F(DtmDeviceList, AnEmptyListLoadsAndAnswersItsDocument)
{
    list.LoadFromXML(u"<FDT xmlns='x-schema:DTMDeviceListSchema.xml'><DeviceList/></FDT>");
    EXPECT_TRUE(list.GetDevices().empty());
    // A list without devices still counts as loaded, so GetXML answers instead of refusing with
    // 528.
    EXPECT_EQ(N(list.GetXML()), "<FDT xmlns=\"x-schema:DTMDeviceListSchema.xml\"><DeviceList/></FDT>\r\n");
}

TEST_F(DtmDeviceList, EveryLoadReplacesTheDocumentAndEntriesAndAFailedOneLeavesNothing)
{
    list.LoadFromXML(u"<FDT><DeviceList><Device systemTag='A'/><Device systemTag='B'/></DeviceList></FDT>");
    // Holding the first document keeps it alive, so its address cannot be reused and the
    // comparison below really tells two documents apart.
    const IXMLDOMDocumentPtr first = list.GetDocument();
    list.LoadFromXML(u"<FDT><DeviceList><Device systemTag='C'/></DeviceList></FDT>");
    EXPECT_EQ(SystemTags(list), std::vector<std::string>{"C"});
    EXPECT_FALSE(list.GetDocument() == first);
    EXPECT_EQ(N(list.GetXML()), "<FDT><DeviceList><Device systemTag=\"C\"/></DeviceList></FDT>\r\n");

    // The elements are not closed, so parsing fails with 526. The entry C from the load before is
    // gone too, and GetXML is back to 528.
    EXPECT_EQ(CaughtFrom([&] { list.LoadFromXML(u"<FDT><DeviceList>"); }).GetErrorCode(), 526);
    EXPECT_TRUE(list.GetDevices().empty());
    EXPECT_EQ(CaughtFrom([&] { list.GetXML(); }).GetErrorCode(), 528);

    list.LoadFromXML(u"<FDT><DeviceList><Device systemTag='D'/></DeviceList></FDT>");
    list.Clear();
    EXPECT_TRUE(list.GetDevices().empty());
    EXPECT_FALSE(list.GetDocument());
}

TEST_F(DtmDeviceList, TheTextIsValidatedWhenTheSchemaCacheHoldsTheListSchema)
{
    ASSERT_TRUE(CXMLLoader::Instance().CreateSchemaCache(U(DTMCOREDOCS_SCHEMAS), {u"DTMDeviceListSchema.xml"}));
    list.LoadFromXML(u"<FDT xmlns='x-schema:DTMDeviceListSchema.xml'><DeviceList><Device systemTag='A' address='3'/>"
                     u"</DeviceList></FDT>");
    EXPECT_EQ(SystemTags(list), std::vector<std::string>{"A"});

    // A device without its system tag breaks the schema.
    const CBaseException e = CaughtFrom([&] {
        list.LoadFromXML(u"<FDT xmlns='x-schema:DTMDeviceListSchema.xml'><DeviceList><Device address='3'/></DeviceList></FDT>");
    });
    EXPECT_EQ(e.GetErrorCode(), 526);
    EXPECT_TRUE(list.GetDevices().empty());
    // With the schema at hand there is no warning about missing validation, and the failed load is
    // reported by its exception alone.
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(DtmDeviceList, NullEntriesAreRefused)
{
    const CBaseException added = CaughtFrom([&] { list.AddDtmDevice(nullptr); });
    EXPECT_EQ(added.GetErrorCode(), 551);
    EXPECT_EQ(N(added.GetLocation()).find("CDtmDeviceList::AddDtmDevice ("), 0u);
    // The entry's constructor refuses a null node with the same code, so an entry without an
    // element cannot be built in the first place.
    EXPECT_EQ(CaughtFrom([&] { CDtmDevice device(nullptr); }).GetErrorCode(), 551);

    // An entry made by the device part is kept with the others.
    list.LoadFromXML(u"<FDT><DeviceList><Device systemTag='A'/></DeviceList></FDT>");
    // The element is created by the list's own document, and ownership of the entry passes to the
    // list.
    list.AddDtmDevice(std::make_unique<CDtmDevice>(list.GetDocument()->createElement(u"Device")));
    EXPECT_EQ(list.GetDevices().size(), 2u);
}

} // namespace
