// The DTM parameter document: the default template, loading and translating, the refresh from the
// DTM (tag, storage and data-set state, device type, channel references, modified-in-device flag,
// the customisation's share), the single readers and writers, the bus information and the failures.
#include <gtest/gtest.h>
#include <regex>
#include "BusInformation/CreateBusInformation.h"
#include "Documents/CDTMParameterDocumentImpl.h"
#include "Documents/CDeviceType.h"
#include "Documents/IDTMParameterDocumentOwner.h"
#include "Language/CLanguageSupport.h"
#include "Xml/CXMLUtilities.h"
#include "tests/documents/DocumentsTestSupport.h"
#include "tests/parameterdocument/ChannelDoubles.h"
#include "tests/support/CallbackDouble.h"
#include "tests/support/StatusDouble.h"

using namespace testsupport;
using namespace plat::xml;

namespace {

// The manufacturer id 42 and the name "Sensor" are looked up again in the refreshed document, so
// these values and the expectations must change together.
const char16_t kDeviceType[] =
    u"<fdt:DtmDeviceType xmlns:fdt='x-schema:FDTDataTypesSchema.xml' manufacturerId='42' deviceTypeId='7'>"
    u"<fdt:VersionInformation name='Sensor' vendor='Makers'/></fdt:DtmDeviceType>";

// References prints the first four characters of a category, so these two appear as "6E6F" and
// "036D" in the expected lines.
const std::u16string kIOLink = u"6E6F7461-4E2D-4954-4C49-4E4B2D494F4C";
const std::u16string kHart = u"036D1498-387B-11D4-86E1-00E0987270B9";

// An empty list still gives a well-formed document with an empty BusCategories element. That is a
// different case from an empty protocols string, which gives no channel information at all.
std::u16string Protocols(const std::vector<std::u16string>& busCategories)
{
    std::u16string text = u"<FDT xmlns='x-schema:DTMProtocolsSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml'>"
                          u"<fdt:BusCategories>";
    for (const std::u16string& category : busCategories)
        text += u"<fdt:BusCategory busCategory='" + category + u"' busCategoryName='Bus'/>";
    return text + u"</fdt:BusCategories></FDT>";
}

// The DTM as its own parameter document sees it.
class OwnerDouble : public IDTMParameterDocumentOwner {
public:
    // The device type is built with the address of status, which therefore has to be declared
    // before it. The collection is held twice: by a raw pointer for the tests to edit and by the
    // reference that is handed out.
    OwnerDouble() : deviceType(kDeviceType, &status)
    {
        collection = MakeComObject<ChannelCollectionDouble>();
        collectionReference = collection;
    }

    IDTMStatus& GetOwnerStatus() override { return status; }
    IDTMBaseCallback& GetOwnerCallback() override { return callback; }
    bool IsDataSetDirty() override { return dirty; }
    const CDeviceType& GetOwnerDeviceType() override { return deviceType; }
    // Returns null once a test has released the reference, which is how a DTM without a channel
    // collection is played.
    CComPtr<IChannelCollection> GetOwnerChannelCollection() override { return collectionReference; }

    // The default flags of 1 give the mode "communication", and the default protocols name one bus
    // category. The returned pointer lets a test change the channel after it was added, for
    // example to make it not configurable.
    ChannelDouble* AddChannel(const std::u16string& path, ULONG flags = 1, const std::u16string& protocols = Protocols({kIOLink}))
    {
        ChannelDouble* channel = MakeComObject<ChannelDouble>();
        channel->path = path;
        channel->flags = flags;
        channel->protocols = protocols;
        // The collection keeps the channel through this interface pointer, so the raw pointer is
        // good only while the entry is in the collection.
        collection->channels.push_back(IFdtChannelPtr(static_cast<IFdtChannel*>(channel)));
        return channel;
    }

    // Must stay above deviceType: members are constructed in the order of declaration, and the
    // device type receives a pointer to it.
    StatusDouble status;
    CallbackDouble callback;
    // Decides the storage state of the refreshed document: true gives "transient", false
    // "persistent".
    bool dirty = false;
    CDeviceType deviceType;
    ChannelCollectionDouble* collection = nullptr;
    // Keeps the collection alive for the raw pointer above, which must not be used after this is
    // released.
    CComPtr<IChannelCollection> collectionReference;
};

// Tells three cases apart: "(none)" when nothing matches, "(element)" when the match has no value
// of its own, and an empty string for an attribute that is there but empty.
std::string Value(CDTMParameterDocumentImpl& document, const char* query)
{
    const IXMLDOMNodePtr node = document.GetDocument()->selectSingleNode(U(query));
    return node ? N(node->nodeValue().value_or(u"(element)")) : "(none)";
}

LONG Count(CDTMParameterDocumentImpl& document, const char* query)
{
    return document.GetDocument()->selectNodes(U(query))->length();
}

// The query is evaluated from the given node, so a relative path finds only what lies below it.
std::vector<IXMLDOMNodePtr> Nodes(const IXMLDOMNodePtr& from, const char16_t* query)
{
    const IXMLDOMNodeListPtr list = from->selectNodes(query);
    return std::vector<IXMLDOMNodePtr>(list->begin(), list->end());
}

// The methods of a location chain, newest first.
std::vector<std::string> Methods(const std::u16string& chain)
{
    std::vector<std::string> methods;
    const std::string text = N(chain);
    // Captures "Class::Method" where a blank and an opening bracket follow, so the source position
    // in the brackets is left out and the expectations do not depend on line numbers.
    const std::regex method("([A-Za-z_~]+::[A-Za-z_~]+) \\(");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), method); it != std::sregex_iterator(); ++it)
        methods.push_back((*it)[1]);
    return methods;
}

// The channel references as "idref: information children; modes" lines.
std::vector<std::string> References(CDTMParameterDocumentImpl& document)
{
    std::vector<std::string> lines;
    // Takes the references in document order and from anywhere in the document, so those inside an
    // internal topology are included.
    for (const IXMLDOMNodePtr& node : Nodes(document.GetDocument(), u"//fdt:ChannelReference")) {
        std::string line = N(IXMLDOMElementPtr(node)->getAttribute(u"idref").value_or(u"?")) + ":";
        // Four characters are enough to tell the categories used here apart. A channel with one
        // category and flags 1 gives "A: 6E6F; communication".
        for (const IXMLDOMNodePtr& category : Nodes(node, u"fdt:ChannelInformation/fdt:BusCategories/fdt:BusCategory"))
            line += " " + N(IXMLDOMElementPtr(category)->getAttribute(u"busCategory").value_or(u"?")).substr(0, 4);
        line += ";";
        for (const IXMLDOMNodePtr& mode : Nodes(node, u"fdt:ChannelInformation/fdt:ChannelModes/fdt:ChannelMode"))
            line += " " + N(IXMLDOMElementPtr(mode)->getAttribute(u"channelMode").value_or(u"?"));
        // The notes separate a missing information element from one without a modes element. A
        // modes element that is present but empty adds nothing, and the line ends with the
        // semicolon.
        if (!node->selectSingleNode(u"fdt:ChannelInformation"))
            line += " (no information)";
        else if (!node->selectSingleNode(u"fdt:ChannelInformation/fdt:ChannelModes"))
            line += " (no modes)";
        lines.push_back(line);
    }
    return lines;
}

class ParameterDocument : public ::testing::Test {
protected:
    // Runs after the members are built, so the owner is complete when its address is passed on.
    // The empty text selects the default template.
    ParameterDocument() { document.Initialize(&owner, u""); }

    std::u16string Parameters()
    {
        // The initial text proves that GetParameters replaces the string and does not append to it
        // or leave it alone.
        std::u16string xml = u"stale";
        document.GetParameters(xml);
        return xml;
    }

    RecordingLogger log;
    FixtureSchemas schemas;
    // Declared before the document, which keeps a pointer to it: members are destroyed in reverse
    // order, so the document goes first.
    OwnerDouble owner;
    CDTMParameterDocumentImpl document;
};

TEST(ParameterDocumentTemplate, TheDefaultTemplateIsTheEmptyDocument)
{
    // The length and the number of line breaks are fixed, so even a change of white space in the
    // template is noticed.
    EXPECT_EQ(CDTMParameterDocumentImpl::DefaultTemplate.size(), 256u);
    EXPECT_EQ(std::count(CDTMParameterDocumentImpl::DefaultTemplate.begin(), CDTMParameterDocumentImpl::DefaultTemplate.end(), u'\n'), 8);

    CDTMParameterDocumentImpl document;
    // Before Initialize there is no DOM document, and GetXML answers with an empty string instead
    // of failing.
    EXPECT_EQ(document.GetXML(), u"");
    EXPECT_FALSE(document.GetDocument());
    document.Initialize(nullptr, u"");
    const IXMLDOMElementPtr root = document.GetDocument()->documentElement();
    EXPECT_EQ(N(root->namespaceURI()), "x-schema:DTMParameterSchema.xml");
    EXPECT_EQ(Value(document, "//FDT/@fdt:storageState"), "persistent");
    EXPECT_EQ(Value(document, "//FDT/@fdt:dataSetState"), "default");
    // The order of the children counts as well: the device type comes before the device.
    EXPECT_EQ(ChildNames(root), "fdt:DtmDeviceType DtmDevice");
    EXPECT_EQ(N(document.GetDocument()->selectSingleNode(u"//fdt:DtmDeviceType")->namespaceURI()),
              "x-schema:FDTDataTypesSchema.xml");
    EXPECT_EQ(document.GetTag(), u"");
    EXPECT_EQ(document.GetDataSetState(), DataSetState_Default);
    EXPECT_FALSE(document.GetModifiedInDevice());
    EXPECT_FALSE(document.HasExportedVariables());

    // Without owner the document is not refilled: what was loaded is what is answered.
    std::u16string xml;
    document.GetParameters(xml);
    EXPECT_EQ(xml, document.GetXML());
    // The attribute exists and is empty. Were it missing, Value would answer "(none)", and SetTag
    // would have nothing to write to.
    EXPECT_EQ(Value(document, "//FDT/DtmDevice/@fdt:tag"), "");
}

TEST(ParameterDocumentTemplate, LoadsTranslateAndAFailedLoadLeavesNoDocument)
{
    RecordingLogger log;
    // Registers the text that replaces the placeholder "{Tag}" in the loaded document. The
    // language support is a shared instance, so the entry is cleared again further down.
    CLanguageSupport::Instance().SetText(u"Tag", u"Übersetzt");
    const std::u16string text = u"<FDT xmlns='x-schema:DTMParameterSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml' "
                                u"fdt:storageState='persistent' fdt:dataSetState='allDataLoaded' fdt:modifiedInDevice='true'>"
                                u"<DtmDevice fdt:tag='{Tag}'><ExportedVariables/></DtmDevice></FDT>";
    CDTMParameterDocumentImpl document;
    document.Initialize(nullptr, text);
    EXPECT_EQ(N(document.GetTag()), "Übersetzt");
    EXPECT_EQ(document.GetDataSetState(), DataSetState_AllDataLoaded);
    // The flag is read from "true" here, while SetModifiedInDevice writes it as "1"; the reader
    // accepts both spellings.
    EXPECT_TRUE(document.GetModifiedInDevice());
    EXPECT_TRUE(document.HasExportedVariables());

    std::u16string xml;
    document.GetParameters(xml);
    EXPECT_NE(N(xml).find("fdt:tag=\"Übersetzt\""), std::string::npos) << N(xml);

    TempDir directory;
    const std::string file = directory.Write("parameters.xml", N(text));
    // Loading the template first empties the tag, so the translated tag checked afterwards can
    // only come from the file.
    document.LoadTemplate(CDTMParameterDocumentImpl::DefaultTemplate);
    document.LoadTemplateFromFile(U(file));
    EXPECT_EQ(N(document.GetTag()), "Übersetzt");
    // Other tests use the same instance and would otherwise see this entry.
    CLanguageSupport::Instance().Clear();

    // The broken text does not leave the former document in place: after the failure there is
    // none, and the text is empty.
    const CBaseException broken = Caught([&] { document.LoadTemplate(u"<FDT"); });
    EXPECT_EQ(broken.GetErrorCode(), ErrorCode::InvalidXmlFormat);
    EXPECT_EQ(Methods(broken.GetLocation()).front(), "CDTMParameterDocumentImpl::LoadTemplate");
    EXPECT_FALSE(document.GetDocument());
    EXPECT_EQ(document.GetXML(), u"");

    // The failure above removed the document, so a new one is loaded to show that a missing file
    // removes it too.
    document.Initialize(nullptr, u"");
    const CBaseException missing = Caught([&] { document.LoadTemplateFromFile(U(directory.Path() + "/missing.xml")); });
    EXPECT_EQ(missing.GetErrorCode(), ErrorCode::InvalidXmlFormat);
    EXPECT_EQ(Methods(missing.GetLocation()).front(), "CDTMParameterDocumentImpl::LoadTemplateFromFile");
    EXPECT_FALSE(document.GetDocument());
}

TEST_F(ParameterDocument, GetParametersRefreshesTheDocumentFromTheDtm)
{
    // The refreshed values come from different places: the tag from the callback, the data-set
    // state from the status object, the storage state from the owner's dirty flag and the last
    // part from the function below.
    owner.callback.tag = u"TT-101";
    owner.status.dataSetState = DataSetState_ValidModified;
    owner.dirty = true;
    // Runs inside GetParameters and changes the document in place, so what it adds must show up in
    // the returned text as well.
    owner.callback.fillParameterDocument = [](CDTMParameterDocumentImpl& filled) {
        CXMLUtilities::AddChild(filled.GetDocument()->selectSingleNode(u"//DtmDevice"),
                                filled.GetDocument()->createNode(NODE_ELEMENT, u"ExportedVariables",
                                                                 u"x-schema:DTMParameterSchema.xml"),
                                false, false);
    };

    const std::u16string xml = Parameters();
    EXPECT_EQ(xml, document.GetXML());
    // One GetParameters asks the customisation for its share exactly once.
    EXPECT_EQ(owner.callback.fillCalls, 1);
    // Counts the level 5 lines with an empty message whose class text starts with FillTemplate.
    // The comparison adds 0 or 1 per line, and one refresh must leave one such trace.
    int traces = 0;
    for (const LogLine& line : log.Lines())
        traces += line.level == 5 && line.message.empty() && line.className.rfind("CDTMParameterDocumentImpl::FillTemplate (", 0) == 0;
    EXPECT_EQ(traces, 1);
    EXPECT_EQ(N(document.GetTag()), "TT-101");
    EXPECT_EQ(Value(document, "//FDT/@fdt:storageState"), "transient");
    EXPECT_EQ(Value(document, "//FDT/@fdt:dataSetState"), "validModified");
    EXPECT_EQ(document.GetDataSetState(), DataSetState_ValidModified);
    EXPECT_TRUE(document.HasExportedVariables());
    // The template already had a device type element, so the one from the owner took its place and
    // was not put beside it.
    EXPECT_EQ(ChildNames(document.GetDocument()->documentElement()), "fdt:DtmDeviceType DtmDevice");
    EXPECT_EQ(Value(document, "//fdt:DtmDeviceType/@manufacturerId"), "42");
    EXPECT_EQ(Value(document, "//fdt:DtmDeviceType/fdt:VersionInformation/@name"), "Sensor");
    // An FDT 1.2 frame does not know the flag.
    EXPECT_EQ(Value(document, "//FDT/@fdt:modifiedInDevice"), "(none)");
    // An empty result means that the text passed validation against the schemas of the fixture.
    EXPECT_EQ(ValidationFailure(xml), "");
    // The check is a real one: a document without its parts fails it.
    EXPECT_NE(ValidationFailure(u"<FDT xmlns='x-schema:DTMParameterSchema.xml'/>"), "");

    // The DTM's own device type is left as it was.
    EXPECT_EQ(N(owner.deviceType.GetVerInfo_Name()), "Sensor");

    // Refilled from its own text after saving: persistent again, still one device type.
    owner.dirty = false;
    // This text already contains the owner's device type from the first refresh, which makes it
    // the case where a second one could pile up.
    document.Initialize(&owner, xml);
    Parameters();
    EXPECT_EQ(Value(document, "//FDT/@fdt:storageState"), "persistent");
    EXPECT_EQ(Count(document, "//fdt:DtmDeviceType"), 1);
}

TEST_F(ParameterDocument, ModifiedInDeviceIsWrittenUnderAnFdt121Frame)
{
    // A version of 1 makes the refresh write the flag; with 0 it leaves the attribute alone.
    owner.status.fdtVersion = 1;
    owner.status.modifiedInDevice = true;
    const std::u16string xml = Parameters();
    EXPECT_EQ(Value(document, "//FDT/@fdt:modifiedInDevice"), "1");
    EXPECT_TRUE(document.GetModifiedInDevice());
    EXPECT_EQ(ValidationFailure(xml), "");

    owner.status.modifiedInDevice = false;
    Parameters();
    // A cleared flag is written as "0"; the attribute is not removed.
    EXPECT_EQ(Value(document, "//FDT/@fdt:modifiedInDevice"), "0");
    EXPECT_FALSE(document.GetModifiedInDevice());

    // Back under FDT 1.2 the flag the document already holds stays as it is.
    owner.status.fdtVersion = 0;
    // The status says true while the document holds "0" from the refresh before. Only with
    // differing values can the check tell an untouched attribute from a rewritten one.
    owner.status.modifiedInDevice = true;
    Parameters();
    EXPECT_EQ(Value(document, "//FDT/@fdt:modifiedInDevice"), "0");
}

TEST_F(ParameterDocument, ChannelsBecomeChannelReferencesWithTheirInformation)
{
    // The id is the part of the path after the last slash, here "Channel_Id_IOLink". A path
    // without a slash is used whole, and "Dtm/" gives an empty id.
    owner.AddChannel(u"System/Tag/Channel_Id_IOLink", 1, Protocols({kIOLink, kHart}));
    // The flags are bits: 7 is 1 + 2 + 4 and gives communication, moduleSlot and processValue in
    // that order.
    owner.AddChannel(u"NoSlash", 7);
    owner.AddChannel(u"Dtm/Flagless", 0);
    // An empty protocols text is not an error: the reference is written without channel
    // information, as it is for the channel below that is not configurable.
    owner.AddChannel(u"Dtm/Silent", 2, u"");
    owner.AddChannel(u"Dtm/Bare")->configurable = false;
    owner.AddChannel(u"Dtm/", 4);
    // Here the protocols document is there but names no bus. The information element then holds
    // the modes alone, without an empty BusCategories.
    owner.AddChannel(u"Dtm/Empty", 1, Protocols({}));
    // Puts a null entry second. It must be skipped without ending the loop, so eight entries give
    // seven references.
    owner.collection->channels.insert(owner.collection->channels.begin() + 1, nullptr);

    const std::u16string xml = Parameters();
    EXPECT_EQ(References(document), (std::vector<std::string>{
                                        "Channel_Id_IOLink: 6E6F 036D; communication",
                                        "NoSlash: 6E6F; communication moduleSlot processValue",
                                        "Flagless: 6E6F;",
                                        "Silent:; (no information)",
                                        "Bare:; (no information)",
                                        ": 6E6F; processValue",
                                        "Empty:; communication",
                                    }));
    EXPECT_EQ(ChildNames(document.GetDocument()->selectSingleNode(u"//fdt:ChannelReference[@idref='Channel_Id_IOLink']")),
              "fdt:ChannelInformation");
    EXPECT_EQ(ChildNames(document.GetDocument()->selectSingleNode(u"//fdt:ChannelReference[@idref='Channel_Id_IOLink']/fdt:ChannelInformation")),
              "fdt:BusCategories fdt:ChannelModes");
    EXPECT_EQ(ChildNames(document.GetDocument()->selectSingleNode(u"//fdt:ChannelReference[@idref='Empty']/fdt:ChannelInformation")),
              "fdt:ChannelModes");
    // With flags of 0 the modes element is still written, only without children.
    EXPECT_EQ(ChildNames(document.GetDocument()->selectSingleNode(u"//fdt:ChannelReference[@idref='Flagless']/fdt:ChannelInformation/fdt:ChannelModes")),
              "");
    EXPECT_EQ(N(document.GetDocument()->selectSingleNode(u"//fdt:ChannelReference")->namespaceURI()),
              "x-schema:FDTDataTypesSchema.xml");
    // All eight entries, the null one included, were fetched once each with an index of type
    // VT_I4.
    EXPECT_EQ(owner.collection->indexTypes, std::vector<VARTYPE>(8, VT_I4));
    EXPECT_EQ(ValidationFailure(xml), "");

    // Refilled, the references are rebuilt, not added again.
    owner.collection->channels.resize(2);
    // The resize left the first channel and the null entry, so a single reference remains and the
    // six others from the earlier refresh must be gone.
    Parameters();
    EXPECT_EQ(Count(document, "//fdt:ChannelReferences"), 1);
    EXPECT_EQ(References(document), std::vector<std::string>{"Channel_Id_IOLink: 6E6F 036D; communication"});
    EXPECT_EQ(ChildNames(document.GetDocument()->selectSingleNode(u"//DtmDevice")), "fdt:ChannelReferences");

    // Without channels there are no references at all.
    owner.collection->channels.clear();
    Parameters();
    EXPECT_EQ(Count(document, "//fdt:ChannelReferences"), 0);
    // No collection at all is treated like an empty one. The raw collection pointer must not be
    // used from here on.
    owner.collectionReference.Release();
    Parameters();
    EXPECT_EQ(Count(document, "//fdt:ChannelReferences"), 0);
}

TEST_F(ParameterDocument, AnInternalTopologyKeepsChannelsItAlreadyReferences)
{
    // "A" is added twice to show the difference an internal topology makes, and the apostrophe in
    // the last id tests the lookup of an id that contains a quote character.
    owner.AddChannel(u"Dtm/A");
    owner.AddChannel(u"Dtm/B");
    owner.AddChannel(u"Dtm/A");
    owner.AddChannel(u"Dtm/it's");

    // Without an internal topology nothing is checked: the same id twice gives two references.
    Parameters();
    EXPECT_EQ(References(document), (std::vector<std::string>{"A: 6E6F; communication", "B: 6E6F; communication",
                                                              "A: 6E6F; communication", "it's: 6E6F; communication"}));

    // The topology already references "B" and "it's", so of the four channels only the two named
    // "A" are left to add.
    document.Initialize(&owner, u"<FDT xmlns='x-schema:DTMParameterSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml' "
                                u"fdt:storageState='persistent' fdt:dataSetState='default'><fdt:DtmDeviceType/>"
                                u"<DtmDevice fdt:tag=''><InternalTopology><fdt:ChannelReferences>"
                                u"<fdt:ChannelReference idref='B'/><fdt:ChannelReference idref=\"it's\"/>"
                                u"</fdt:ChannelReferences></InternalTopology></DtmDevice></FDT>");
    Parameters();
    // The second "A" finds the reference made for the first during the same refresh, so the check
    // covers new references as well as those of the topology.
    EXPECT_EQ(Count(document, "//DtmDevice/fdt:ChannelReferences/fdt:ChannelReference"), 1);
    EXPECT_EQ(Value(document, "//DtmDevice/fdt:ChannelReferences/fdt:ChannelReference/@idref"), "A");

    // When every channel is referenced already, no references element is made.
    owner.collection->channels.erase(owner.collection->channels.begin());
    // From A, B, A, it's the first erase leaves B, A, it's and this one leaves B, it's, the two
    // ids that the topology holds.
    owner.collection->channels.erase(owner.collection->channels.begin() + 1);
    Parameters();
    EXPECT_EQ(Count(document, "//DtmDevice/fdt:ChannelReferences"), 0);
    // These two are the topology's own references, which the refresh leaves in place.
    EXPECT_EQ(Count(document, "//fdt:ChannelReference"), 2);
}

TEST_F(ParameterDocument, AFailingStepEndsGetParametersWithItsChain)
{
    struct Case {
        const char* name;
        std::function<void(OwnerDouble&, CDTMParameterDocumentImpl&)> arrange;
        WORD code;
        std::vector<std::string> chain;
    };
    // The chain lists the outermost method first, since each method adds its entry as the
    // exception passes through on its way up.
    const std::vector<std::string> fillChannels = {"CDTMParameterDocumentImpl::GetParameters",
                                                   "CDTMParameterDocumentImpl::FillTemplate",
                                                   "CDTMParameterDocumentImpl::FillChannels"};
    const std::vector<Case> cases = {
        {"invalid protocols",
         [](OwnerDouble& dtm, CDTMParameterDocumentImpl&) {
             // The protocols document is well formed but lacks its required parts, so reading it
             // fails, unlike an empty text, which is accepted.
             dtm.AddChannel(u"Dtm/C", 1, u"<FDT xmlns='x-schema:DTMProtocolsSchema.xml'/>");
         },
         ErrorCode::InvalidXmlFormat, fillChannels},
        {"unreadable flags",
         [](OwnerDouble& dtm, CDTMParameterDocumentImpl&) { dtm.AddChannel(u"Dtm/C")->flagsResult = E_UNEXPECTED; },
         ErrorCode::ComWrapperException, fillChannels},
        {"no DtmDevice",
         [](OwnerDouble& dtm, CDTMParameterDocumentImpl& filled) {
             dtm.AddChannel(u"Dtm/C");
             // Replaces the document by one that has a root but no DtmDevice, so there is no place
             // for the reference of the channel added above.
             filled.LoadTemplate(u"<FDT xmlns='x-schema:DTMParameterSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml'/>");
         },
         ErrorCode::ComWrapperException, fillChannels},
        {"no device type", [](OwnerDouble& dtm, CDTMParameterDocumentImpl&) { dtm.deviceType = CDeviceType(); },
         ErrorCode::ClassNotInitialized,
         {"CDTMParameterDocumentImpl::GetParameters", "CDTMParameterDocumentImpl::FillTemplate",
          "CDTMParameterDocumentImpl::FillDeviceType", "CDeviceType::GetNode"}},
        {"no document",
         [](OwnerDouble&, CDTMParameterDocumentImpl& filled) { Caught([&] { filled.LoadTemplate(u"<"); }); },
         ErrorCode::ClassNotInitialized,
         {"CDTMParameterDocumentImpl::GetParameters", "CDTMParameterDocumentImpl::FillTemplate",
          "CDTMParameterDocumentImpl::FillTemplate"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets its own owner and document instead of those of the fixture, as the
        // arrangements spoil them.
        OwnerDouble dtm;
        CDTMParameterDocumentImpl filled;
        // Comes before arrange, which may then replace or remove a document that was loaded
        // properly.
        filled.Initialize(&dtm, u"");
        c.arrange(dtm, filled);
        std::u16string xml = u"stale";
        const CBaseException caught = Caught([&] { filled.GetParameters(xml); });
        EXPECT_EQ(caught.GetErrorCode(), c.code) << N(caught.GetText());
        // On failure the caller's string is emptied, so neither the old text nor a half-filled
        // document can be taken for a result.
        EXPECT_EQ(xml, u"");
        std::vector<std::string> methods = Methods(caught.GetLocation());
        // Cuts the chain to the length expected, so deeper entries are not compared. A chain that
        // is too short stays short and fails the comparison.
        methods.resize(std::min(methods.size(), c.chain.size()));
        EXPECT_EQ(methods, c.chain) << N(caught.GetLocation());
        // Each of these failures happens before the customisation is asked for its share.
        EXPECT_EQ(dtm.callback.fillCalls, 0);
    }
}

TEST_F(ParameterDocument, DataSetStateTagAndModifiedFlagReadAndWrite)
{
    // The numbers 0 to 3 have a text each. Values outside, here 4 and -1, are written as "default"
    // and therefore read back as 0.
    const std::vector<std::pair<std::int32_t, std::string>> states = {
        {0, "default"}, {1, "validModified"}, {2, "invalidModified"}, {3, "allDataLoaded"}, {4, "default"}, {-1, "default"}};
    for (const auto& [state, text] : states) {
        document.SetDataSetState(state);
        EXPECT_EQ(Value(document, "//FDT/@fdt:dataSetState"), text);
        EXPECT_EQ(document.GetDataSetState(), state >= 0 && state <= 3 ? state : 0);
    }

    document.SetTag(u"PT-7");
    EXPECT_EQ(Value(document, "//FDT/DtmDevice/@fdt:tag"), "PT-7");
    EXPECT_EQ(document.GetTag(), u"PT-7");

    document.SetModifiedInDevice(true);
    // Pins the spelling "1", as the reader would accept "true" too.
    EXPECT_EQ(Value(document, "//FDT/@fdt:modifiedInDevice"), "1");
    EXPECT_TRUE(document.GetModifiedInDevice());
    document.SetModifiedInDevice(false);
    EXPECT_FALSE(document.GetModifiedInDevice());
    EXPECT_EQ(ValidationFailure(document.GetXML()), "");

    // The tag is looked up in the parameter namespace; unqualified tag attributes count too.
    document.LoadTemplate(u"<FDT xmlns='x-schema:DTMParameterSchema.xml'><DtmDevice tag='plain'/></FDT>");
    EXPECT_EQ(document.GetTag(), u"plain");
    // The element names are the same but the namespace is not, so the tag is not found and the
    // answer is empty, without an exception.
    document.LoadTemplate(u"<FDT xmlns='urn:other'><DtmDevice tag='foreign'/></FDT>");
    EXPECT_EQ(document.GetTag(), u"");
    // Without a tag attribute there is nothing to write.
    document.LoadTemplate(u"<FDT xmlns='x-schema:DTMParameterSchema.xml'><DtmDevice/></FDT>");
    // SetTag changes an existing attribute but does not create one, so the text is dropped
    // silently.
    document.SetTag(u"lost");
    EXPECT_EQ(document.GetTag(), u"");

    document.LoadTemplate(u"<FDT xmlns='x-schema:DTMParameterSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml' "
                          u"fdt:modifiedInDevice='yes' fdt:dataSetState='unknown'/>");
    // The two readers treat bad text differently: "yes" for the flag raises a standard exception,
    // while the unknown data-set state below is read as 0.
    EXPECT_EQ(StdErrorOf([&] { document.GetModifiedInDevice(); }), "Input format is not valid");
    EXPECT_EQ(document.GetDataSetState(), 0);
}

TEST_F(ParameterDocument, WithoutDocumentReadersAndWritersFail)
{
    // The failed load leaves the object without a document; Caught takes the exception so that the
    // test can go on.
    Caught([&] { document.LoadTemplate(u"<"); });
    EXPECT_EQ(document.GetXML(), u"");
    EXPECT_FALSE(document.GetDocument());

    // These methods report the missing document as InvalidArgument. The few that behave otherwise
    // are checked one by one below.
    const std::vector<std::pair<const char*, std::function<void()>>> invalidArgument = {
        {"SetTag", [&] { document.SetTag(u"t"); }},
        {"GetTag", [&] { document.GetTag(); }},
        {"SetDataSetState", [&] { document.SetDataSetState(1); }},
        {"GetDataSetState", [&] { document.GetDataSetState(); }},
        {"SetModifiedInDevice", [&] { document.SetModifiedInDevice(true); }},
        {"GetModifiedInDevice", [&] { document.GetModifiedInDevice(); }},
        {"Translate", [&] { document.Translate(); }},
    };
    for (const auto& [name, call] : invalidArgument)
        EXPECT_EQ(CodeOf(call), ErrorCode::InvalidArgument) << name;

    // The DOM's null reference, for the callers' ladders to convert.
    EXPECT_THROW(document.HasExportedVariables(), XmlError);
    const auto busInformation = CreateBusInformation(kHart);
    // Writing bus information passes the XmlError through, while reading it below turns the
    // failure into InvalidXmlFormat, so callers have to expect both.
    EXPECT_THROW(document.SetBusInformation(*busInformation), XmlError);
    EXPECT_EQ(CodeOf([&] { document.GetBusInformation(*busInformation); }), ErrorCode::InvalidXmlFormat);
}

TEST_F(ParameterDocument, BusInformationGoesAfterTheChannelReferencesAndIsReplaced)
{
    owner.AddChannel(u"Dtm/C");
    // LoadTemplate replaces only the document; the owner set by the fixture stays, so the refresh
    // below still adds the channel's reference.
    document.LoadTemplate(u"<FDT xmlns='x-schema:DTMParameterSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml' "
                          u"fdt:storageState='persistent' fdt:dataSetState='default'><fdt:DtmDeviceType/>"
                          u"<DtmDevice fdt:tag=''><InternalTopology/><ExportedVariables/></DtmDevice></FDT>");
    Parameters();

    const auto busInformation = CreateBusInformation(kHart);
    busInformation->Parse(u"<BusInformation xmlns='x-schema:DTMParameterSchema.xml'><SlaveAddress slaveAddress='5'/></BusInformation>");
    document.SetBusInformation(*busInformation);
    // The references were put before the existing children, and the bus information goes directly
    // behind them, not at the end. The schema check below depends on this order.
    EXPECT_EQ(ChildNames(document.GetDocument()->selectSingleNode(u"//DtmDevice")),
              "fdt:ChannelReferences BusInformation InternalTopology ExportedVariables");
    EXPECT_EQ(ValidationFailure(document.GetXML()), "");

    // The same object is parsed again with another address, so the old and the new element can be
    // told apart by 5 and 9.
    busInformation->Parse(u"<BusInformation xmlns='x-schema:DTMParameterSchema.xml'><SlaveAddress slaveAddress='9'/></BusInformation>");
    document.SetBusInformation(*busInformation);
    EXPECT_EQ(Count(document, "//BusInformation"), 1);
    EXPECT_EQ(Value(document, "//BusInformation/SlaveAddress/@slaveAddress"), "9");

    // A separate object is filled from the document alone, so the comparison covers the whole way
    // through writing and reading.
    const auto read = CreateBusInformation(kHart);
    document.GetBusInformation(*read);
    EXPECT_TRUE(read->IsEqual(*busInformation));

    // A refill keeps the bus information where it is.
    Parameters();
    // The refill removes and rebuilds the references, yet they must again stand before the bus
    // information.
    EXPECT_EQ(ChildNames(document.GetDocument()->selectSingleNode(u"//DtmDevice")),
              "fdt:ChannelReferences BusInformation InternalTopology ExportedVariables");

    // Without references it is the first child.
    document.Initialize(nullptr, u"");
    // The default template has no channel references and, with a null owner, none are filled in,
    // so there is no element to insert behind.
    document.SetBusInformation(*busInformation);
    EXPECT_EQ(ChildNames(document.GetDocument()->selectSingleNode(u"//DtmDevice")), "BusInformation");
}

} // namespace
