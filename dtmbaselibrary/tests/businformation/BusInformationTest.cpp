/*
 * Checks how HART and PROFIBUS bus information objects are created, read, written, compared and
 * cloned. A typical test wraps a BusInformation fragment in a child's parameter document, reads it
 * through ReadFromXML and compares the getters or the written text with literals. The fixture
 * clears the schema cache of the loader singleton after a test and holds the recording logger,
 * which shows the failures that IsEqual answers with false instead of throwing. The registry of
 * prototypes and the switch that makes parser creation fail also outlive a test, so the tests that
 * change them put them back before they end.
 */
#include <functional>
#include "BusInformation/CMasterSlaveBusInfo.h"
#include "BusInformation/CSlaveAddressInfo.h"
#include "BusInformation/CUserDefinedBusInfos.h"
#include "BusInformation/CreateBusInformation.h"
#include "Exceptions/CBaseException.h"
#include "Xml/CXMLLoader.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;
using namespace plat::xml;

namespace {

// A parameter document as a child DTM answers it, around the given BusInformation content.
std::u16string ParameterDocument(const std::string& busContent)
{
    // The prefix fdt is declared on the root, so busContent can use fdt:readAccess or
    // fdt:writeAccess without declaring it. The content is inserted unescaped and has to be
    // well-formed by itself unless a test wants a parse failure.
    return U("<FDT xmlns='x-schema:DTMParameterSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml'"
             " fdt:storageState='persistent' fdt:dataSetState='default'>"
             "<fdt:DtmDeviceType/><DtmDevice fdt:tag='Child'><BusInformation>" +
             busContent + "</BusInformation></DtmDevice></FDT>");
}

// Hands back a copy of the exception, so a test can check code, text and location after the body
// has ended. If nothing is thrown, a non-fatal failure is recorded and a default exception
// returned, so the caller's own expectations still run. An exception of an unrelated type passes
// through to the test framework.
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


// GoogleTest builds a new fixture object for each test, while the XML loader is a singleton shared
// by them. That is why the log needs no reset but the schema cache does.
class BusInformation : public ::testing::Test {
protected:
    // A cache filled by one test would otherwise stay in place for the tests that follow it in the
    // same process.
    void TearDown() override { CXMLLoader::Instance().ClearSchemaCache(); }

    // Goes through ReadFromXML, not Parse, so the object starts unmodified, which the tests of
    // IsModified rely on. If the read throws, the unique_ptr frees the half-used object and the
    // exception reaches the caller.
    static std::unique_ptr<CSlaveAddressInfo> Hart(const std::string& busContent)
    {
        auto info = std::make_unique<CSlaveAddressInfo>();
        info->ReadFromXML(ParameterDocument(busContent));
        return info;
    }
    static std::unique_ptr<CMasterSlaveBusInfo> Profibus(const std::string& busContent)
    {
        auto info = std::make_unique<CMasterSlaveBusInfo>();
        info->ReadFromXML(ParameterDocument(busContent));
        return info;
    }

    // Starts empty with the fixture, so tests can expect absolute line counts such as 1 and then
    // 2.
    RecordingLogger log;
};

TEST_F(BusInformation, TheFactoryKnowsBothProtocolsInAnyLetterCaseButNoOtherSpelling)
{
    // A null expected value stands for an id the factory must not know; the two strings pick which
    // dynamic type has to come back.
    struct Case {
        std::u16string id;
        const char* expected; // "hart", "profibus" or nullptr
    };
    // Letter case is ignored for the built-in ids, but the text must otherwise match: braces
    // around the HART id, or 1497 in place of 1498, give a null pointer and no exception.
    const Case cases[] = {
        {std::u16string(ProtocolIds::Hart), "hart"},
        {u"036d1498-387b-11d4-86e1-00e0987270b9", "hart"},
        {std::u16string(ProtocolIds::ProfibusDP), "profibus"},
        {u"036d1499-387b-11D4-86e1-00e0987270b9", "profibus"},
        {u"{036D1498-387B-11D4-86E1-00E0987270B9}", nullptr},
        {u"036D1497-387B-11D4-86E1-00E0987270B9", nullptr},
        {u"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(N(c.id));
        std::unique_ptr<CBusInformation> info = CreateBusInformation(c.id);
        if (c.expected == nullptr) {
            EXPECT_EQ(info, nullptr);
            continue;
        }
        ASSERT_NE(info, nullptr);
        // Both casts are compared in both directions, so a HART id must give the HART type and
        // must also not give the PROFIBUS one.
        EXPECT_EQ(dynamic_cast<CSlaveAddressInfo*>(info.get()) != nullptr, std::string(c.expected) == "hart");
        EXPECT_EQ(dynamic_cast<CMasterSlaveBusInfo*>(info.get()) != nullptr, std::string(c.expected) == "profibus");
        EXPECT_TRUE(info->IsModified());
    }
}

TEST_F(BusInformation, OtherProtocolsAreServedByClonesOfRegisteredPrototypes)
{
    const std::u16string id = u"0A1B2C3D-0000-0000-0000-000000000001";
    // The id has to be unknown at first, or the successes below would say nothing about the
    // registration.
    EXPECT_EQ(CreateBusInformation(id), nullptr);

    auto prototype = std::make_unique<CSlaveAddressInfo>();
    prototype->ReadFromXML(ParameterDocument("<SlaveAddress slaveAddress='9'/>"));
    // Kept for an address comparison only. The next statement moves ownership into the registry,
    // which gives the object up again at Remove.
    const CSlaveAddressInfo* registered = prototype.get();
    CUserDefinedBusInfos::Instance().Register(id, std::move(prototype));

    std::unique_ptr<CBusInformation> first = CreateBusInformation(id);
    std::unique_ptr<CBusInformation> second = CreateBusInformation(id);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Neither call may hand out the registered object or the same object twice, because the caller
    // owns what it gets and may change it.
    EXPECT_NE(first.get(), registered);
    EXPECT_NE(first.get(), second.get());
    // The address 9 read into the prototype shows that a clone carries its content, not just its
    // type. The clone still counts as modified although the prototype had just been read.
    EXPECT_EQ(N(dynamic_cast<CSlaveAddressInfo&>(*first).GetSlaveAddress()), "9");
    EXPECT_TRUE(first->IsModified());
    // Registered ids are matched exactly.
    EXPECT_EQ(CreateBusInformation(u"0a1b2c3d-0000-0000-0000-000000000001"), nullptr);

    // A null prototype is refused at registration, so CreateBusInformation never has to clone one.
    EXPECT_EQ(CaughtFrom([&] { CUserDefinedBusInfos::Instance().Register(u"x", nullptr); }).GetErrorCode(), 551);
    // Remove answers whether there was something to remove, hence true and then false. It also
    // takes the id out of the singleton again, so nothing is left for other tests.
    EXPECT_TRUE(CUserDefinedBusInfos::Instance().Remove(id));
    EXPECT_FALSE(CUserDefinedBusInfos::Instance().Remove(id));
    EXPECT_EQ(CreateBusInformation(id), nullptr);
}

TEST_F(BusInformation, HartReadsItsSlaveAddressAsTextAndWritesItBackUnchanged)
{
    // The leading zeros tell text from number: HART must keep 007, where PROFIBUS turns the same
    // input into 7.
    auto info = Hart("<SlaveAddress slaveAddress='007' fdt:readAccess='read' fdt:writeAccess='none'/>");
    EXPECT_EQ(N(info->GetSlaveAddress()), "007");
    EXPECT_EQ(N(info->GetReadAccess()), "read");
    EXPECT_EQ(N(info->GetWriteAccess()), "none");
    EXPECT_EQ(N(info->WriteToXML()),
              "<BusInformation xmlns=\"x-schema:DTMParameterSchema.xml\" xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">"
              "<SlaveAddress slaveAddress=\"007\" fdt:readAccess=\"read\" fdt:writeAccess=\"none\"/></BusInformation>\r\n");
}

TEST_F(BusInformation, ProfibusNormalisesItsBusAddressToDecimal)
{
    // 007 goes through a number and comes back as 7, both as text and as value. The configuration
    // part 0A0B is not a number to this class and keeps its leading zero.
    auto info = Profibus("<MasterSlaveBus busAddress='007' busMasterConfigurationPart='0A0B'/>");
    EXPECT_EQ(N(info->GetBusAddressText()), "7");
    EXPECT_EQ(info->GetBusAddress(), 7);
    EXPECT_EQ(N(info->GetBusMasterConfigurationPart()), "0A0B");
    EXPECT_EQ(N(info->BuildNode()),
              "<BusInformation xmlns=\"x-schema:DTMParameterSchema.xml\">"
              "<MasterSlaveBus busAddress=\"7\" busMasterConfigurationPart=\"0A0B\"/></BusInformation>\r\n");
}

TEST_F(BusInformation, TheFdtDeclarationIsWrittenOnlyWithAccessRights)
{
    // The written text leaves out the closing BusInformation tag, which the loop appends, so a
    // case shows only what varies. One access right, of either kind, is enough to bring in the
    // declaration.
    struct Case {
        const char* attributes;
        const char* written;
    };
    const Case cases[] = {
        {"", "<BusInformation xmlns=\"x-schema:DTMParameterSchema.xml\"><SlaveAddress slaveAddress=\"3\"/>"},
        {"fdt:writeAccess='write'",
         "<BusInformation xmlns=\"x-schema:DTMParameterSchema.xml\" xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">"
         "<SlaveAddress slaveAddress=\"3\" fdt:writeAccess=\"write\"/>"},
        {"fdt:readAccess='read'",
         "<BusInformation xmlns=\"x-schema:DTMParameterSchema.xml\" xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">"
         "<SlaveAddress slaveAddress=\"3\" fdt:readAccess=\"read\"/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        auto info = Hart(std::string("<SlaveAddress slaveAddress='3' ") + c.attributes + "/>");
        EXPECT_EQ(N(info->BuildNode()), std::string(c.written) + "</BusInformation>\r\n");
    }
    // A new object writes its empty address all the same.
    EXPECT_EQ(N(CSlaveAddressInfo().BuildNode()),
              "<BusInformation xmlns=\"x-schema:DTMParameterSchema.xml\"><SlaveAddress slaveAddress=\"\"/></BusInformation>\r\n");
    // PROFIBUS likewise writes both attributes even when they are empty. Such text cannot be read
    // back, since an empty address is not a decimal number.
    EXPECT_EQ(N(CMasterSlaveBusInfo().BuildNode()),
              "<BusInformation xmlns=\"x-schema:DTMParameterSchema.xml\">"
              "<MasterSlaveBus busAddress=\"\" busMasterConfigurationPart=\"\"/></BusInformation>\r\n");
}

TEST_F(BusInformation, WhatIsWrittenIsValidAgainstTheParameterSchemaAndReadsBackTheSame)
{
    CXMLLoader& loader = CXMLLoader::Instance();
    // The validation below rests on these schemas, so the test stops here if they cannot be
    // loaded.
    ASSERT_TRUE(loader.CreateSchemaCache(U(FDT_SCHEMA_FIXTURES), {u"FDTDataTypesSchema.xml", u"DTMParameterSchema.xml"}));

    auto hart = Hart("<SlaveAddress slaveAddress='15' fdt:readAccess='read' fdt:writeAccess='write'/>");
    auto profibus = Profibus("<MasterSlaveBus busAddress='126' busMasterConfigurationPart='FF00' fdt:writeAccess='none'/>");
    for (CBusInformation* info : {static_cast<CBusInformation*>(hart.get()), static_cast<CBusInformation*>(profibus.get())}) {
        const std::u16string written = info->WriteToXML();
        SCOPED_TRACE(N(written));
        EXPECT_NO_THROW(loader.Validate(u"test", written, true));
        // Cloning gives an object of the right type without naming it. The read then replaces the
        // copied content, and a HART read that found no address would show, because it would leave
        // the address empty.
        std::unique_ptr<CBusInformation> reread = info->Clone();
        reread->ReadFromXML(written);
        EXPECT_EQ(N(reread->WriteToXML()), N(written));
    }
}

TEST_F(BusInformation, EachProtocolReadsOnlyItsOwnElement)
{
    // HART finds no slave address in PROFIBUS bus information and reads nothing.
    auto hart = std::make_unique<CSlaveAddressInfo>();
    // An address is read first so that the second read has something to clear; on a new object the
    // empty result would prove nothing.
    hart->ReadFromXML(ParameterDocument("<SlaveAddress slaveAddress='4' fdt:readAccess='read'/>"));
    hart->ReadFromXML(ParameterDocument("<MasterSlaveBus busAddress='5' busMasterConfigurationPart='00'/>"));
    EXPECT_EQ(N(hart->GetSlaveAddress()), "");
    EXPECT_EQ(N(hart->GetReadAccess()), "");
    // Finding nothing is still a completed read for HART, so the object counts as saved and not as
    // changed.
    EXPECT_FALSE(hart->IsModified());

    // PROFIBUS requires its element under any bus information.
    CMasterSlaveBusInfo profibus;
    // The same mismatch that HART accepts is an error here. The exception text is the path of the
    // attribute that was looked for, with its prefixes.
    const CBaseException e =
        CaughtFrom([&] { profibus.ReadFromXML(ParameterDocument("<SlaveAddress slaveAddress='4'/>")); });
    EXPECT_EQ(e.GetErrorCode(), 558);
    EXPECT_EQ(N(e.GetText()), "//dtmPara:BusInformation/dtmPara:MasterSlaveBus/@busAddress");
    const std::string chain = N(e.GetLocation());
    // The location holds a chain of methods: the outer ReadFromXML comes at position 0, and Parse,
    // where the failure arose, follows further in.
    EXPECT_EQ(chain.find("CBusInformation::ReadFromXML ("), 0u);
    EXPECT_NE(chain.find("CMasterSlaveBusInfo::Parse ("), std::string::npos);

    // A document without any bus information reads nothing for either protocol.
    const std::u16string none = u"<FDT xmlns='x-schema:DTMParameterSchema.xml'/>";
    EXPECT_NO_THROW(CSlaveAddressInfo().ReadFromXML(none));
    EXPECT_NO_THROW(CMasterSlaveBusInfo().ReadFromXML(none));
}

TEST_F(BusInformation, ReadFailuresNameTheirCauseAndKeepWhatWasHeld)
{
    struct Case {
        bool hart;
        std::u16string text;
        WORD code;
        const char* origin;
    };
    // The codes separate three causes: 526 for text that is not well-formed, 558 for a missing
    // attribute and 550 for a value that is not an unsigned decimal number. 4294967296 is 2 to the
    // power 32, one more than an unsigned 32-bit value can hold, so it fails although it consists
    // of digits only.
    const Case cases[] = {
        {true, u"<BusInformation", 526, "CSlaveAddressInfo::Parse ("},
        {false, u"<BusInformation", 526, "CMasterSlaveBusInfo::Parse ("},
        {true, ParameterDocument("<SlaveAddress/>"), 558, "CSlaveAddressInfo::Parse ("},
        {true, ParameterDocument("<SlaveAddress slaveAddress='abc'/>"), 550, "CSlaveAddressInfo::Parse ("},
        {true, ParameterDocument("<SlaveAddress slaveAddress='-1'/>"), 550, "CSlaveAddressInfo::Parse ("},
        {true, ParameterDocument("<SlaveAddress slaveAddress='4294967296'/>"), 550, "CSlaveAddressInfo::Parse ("},
        // A full-width digit is no decimal digit.
        {true, ParameterDocument("<SlaveAddress slaveAddress='\xEF\xBC\x95'/>"), 550, "CSlaveAddressInfo::Parse ("},
        {false, ParameterDocument("<MasterSlaveBus busAddress='x' busMasterConfigurationPart='00'/>"), 550,
         "CMasterSlaveBusInfo::Parse ("},
        {false, ParameterDocument("<MasterSlaveBus busAddress='5'/>"), 558, "CMasterSlaveBusInfo::Parse ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(N(c.text));
        std::unique_ptr<CBusInformation> info;
        if (c.hart)
            info = Hart("<SlaveAddress slaveAddress='12' fdt:readAccess='read'/>");
        else
            info = Profibus("<MasterSlaveBus busAddress='12' busMasterConfigurationPart='AB' fdt:readAccess='read'/>");
        // Taken from an object that holds address 12 and a read right. A parser that stored one
        // value before it had checked the rest would differ from this text after the failed read.
        const std::u16string before = info->WriteToXML();

        const CBaseException e = CaughtFrom([&] { info->ReadFromXML(c.text); });
        EXPECT_EQ(e.GetErrorCode(), c.code);
        EXPECT_NE(N(e.GetLocation()).find(c.origin), std::string::npos) << N(e.GetLocation());
        // Rejected input leaves no trace: the object still writes what it held, unmodified.
        EXPECT_EQ(N(info->WriteToXML()), N(before));
        EXPECT_FALSE(info->IsModified());
    }
}

TEST_F(BusInformation, HartEqualityComparesTheSlaveAddressTextOnly)
{
    // a and b share the text 7 and differ only in access rights, so they are equal. c holds the
    // same number written as 007 and is not, because HART never converts the text.
    auto a = Hart("<SlaveAddress slaveAddress='7' fdt:readAccess='read'/>");
    auto b = Hart("<SlaveAddress slaveAddress='7' fdt:writeAccess='write'/>");
    auto c = Hart("<SlaveAddress slaveAddress='007'/>");
    EXPECT_TRUE(a->IsEqual(*b));
    EXPECT_TRUE(b->IsEqual(*a));
    EXPECT_FALSE(a->IsEqual(*c));
    EXPECT_TRUE(a->IsEqual(*a->Clone()));
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(BusInformation, ComparingDifferentProtocolsAnswersFalseAndLogsOnce)
{
    // Both hold address 7, so the answer false can only come from the difference in type.
    auto hart = Hart("<SlaveAddress slaveAddress='7'/>");
    auto profibus = Profibus("<MasterSlaveBus busAddress='7' busMasterConfigurationPart='00'/>");

    EXPECT_FALSE(hart->IsEqual(*profibus));
    // This is a copy of the recorded lines, so it has to be fetched again after the second
    // comparison.
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_EQ(lines[0].loggerName, "");
    EXPECT_EQ(lines[0].className.find("CSlaveAddressInfo::IsEqual ("), 0u);
    EXPECT_EQ(lines[0].message, "C++ Exception");

    EXPECT_FALSE(profibus->IsEqual(*hart));
    lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    // The line names the class of the left-hand object, which shows that each class does its own
    // type check.
    EXPECT_EQ(lines[1].className.find("CMasterSlaveBusInfo::IsEqual ("), 0u);
}

TEST_F(BusInformation, ProfibusEqualityComparesBusAddressValueAndConfigurationPart)
{
    // 05 was normalised to 5 when it was read and so equals 5, and the read right plays no part.
    // The configuration part is compared as text, so 0A and 0a differ although they are the same
    // hexadecimal digits.
    auto five = Profibus("<MasterSlaveBus busAddress='5' busMasterConfigurationPart='0A' fdt:readAccess='read'/>");
    auto zeroFive = Profibus("<MasterSlaveBus busAddress='05' busMasterConfigurationPart='0A'/>");
    auto otherPart = Profibus("<MasterSlaveBus busAddress='5' busMasterConfigurationPart='0a'/>");
    EXPECT_TRUE(five->IsEqual(*zeroFive));
    EXPECT_FALSE(five->IsEqual(*otherPart));
    EXPECT_TRUE(log.Lines().empty());

    // An address above a byte reads, but cannot be compared, not even with its own copy.
    auto large = Profibus("<MasterSlaveBus busAddress='300' busMasterConfigurationPart='0A'/>");
    EXPECT_EQ(N(large->GetBusAddressText()), "300");
    // IsEqual calls GetBusAddress, which cannot give 300 as a byte with its maximum of 255. The
    // failure is logged under GetBusAddress and answered with false, so false does not always mean
    // that two objects hold different values.
    EXPECT_FALSE(large->IsEqual(*large->Clone()));
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_EQ(lines[0].loggerName, "");
    EXPECT_EQ(lines[0].className.find("CMasterSlaveBusInfo::GetBusAddress ("), 0u);
    EXPECT_EQ(lines[0].message, "Caught standard C++ exception");
    EXPECT_EQ(lines[0].details, "Value is out of range");

    // Called directly, the same method throws instead of logging. A new object has an empty
    // address text, which is no number, hence 550.
    const CBaseException e = CaughtFrom([&] { CMasterSlaveBusInfo().GetBusAddress(); });
    EXPECT_EQ(e.GetErrorCode(), 550);
    EXPECT_EQ(N(e.GetLocation()).find("CMasterSlaveBusInfo::GetBusAddress ("), 0u);
}

TEST_F(BusInformation, NewObjectsAndClonesAreModifiedUntilRead)
{
    auto original = Hart("<SlaveAddress slaveAddress='3' fdt:readAccess='read'/>");
    EXPECT_FALSE(original->IsModified());
    // Clone copies the address and the access rights but not the saved state: the copy has not
    // been stored anywhere yet.
    std::unique_ptr<CBusInformation> clone = original->Clone();
    EXPECT_TRUE(clone->IsModified());
    EXPECT_EQ(N(clone->WriteToXML()), N(original->WriteToXML()));
    clone->ReadFromXML(original->WriteToXML());
    EXPECT_FALSE(clone->IsModified());

    // Parse alone marks the object changed; only the persistence read counts as saved.
    CMasterSlaveBusInfo profibus;
    EXPECT_TRUE(profibus.IsModified());
    // A new object is already modified, so the flag is cleared first; after that only Parse can
    // have set it.
    profibus.ClearModified();
    profibus.Parse(ParameterDocument("<MasterSlaveBus busAddress='1' busMasterConfigurationPart='00'/>"));
    EXPECT_TRUE(profibus.IsModified());
    std::unique_ptr<CBusInformation> profibusClone = profibus.Clone();
    EXPECT_TRUE(profibusClone->IsModified());
    EXPECT_TRUE(profibusClone->IsEqual(profibus));
}

TEST_F(BusInformation, GetNodeGivesADetachedElementThatAnotherDocumentCanTakeIn)
{
    auto hart = Hart("<SlaveAddress slaveAddress='21' fdt:writeAccess='write'/>");
    auto profibus = Profibus("<MasterSlaveBus busAddress='21' busMasterConfigurationPart='0102'/>");
    for (CBusInformation* info : {static_cast<CBusInformation*>(hart.get()), static_cast<CBusInformation*>(profibus.get())}) {
        // The element has no parent, so the caller can put it where it likes without first taking
        // it out of a tree.
        IXMLDOMNodePtr node = info->GetNode();
        ASSERT_TRUE(node);
        EXPECT_EQ(N(node->nodeName()), "BusInformation");
        EXPECT_EQ(N(node->namespaceURI()), "x-schema:DTMParameterSchema.xml");
        EXPECT_FALSE(node->parentNode());

        // Moved into a child's parameter document, it reads back as the same bus information.
        IXMLDOMDocumentPtr parameters = CXMLLoader::Instance().LoadFromString(
            U("<FDT xmlns='x-schema:DTMParameterSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml'>"
              "<DtmDevice fdt:tag='Child'/></FDT>"),
            false);
        // The node was made in a different document than the one that takes it in, and the append
        // must work without a separate import step.
        parameters->selectSingleNode(u"//DtmDevice")->appendChild(node);
        std::unique_ptr<CBusInformation> reread = info->Clone();
        // The whole document is read, so the element has to be found at its place below DtmDevice
        // with its namespaces intact.
        reread->ReadFromXML(parameters->xml());
        EXPECT_EQ(N(reread->WriteToXML()), N(info->WriteToXML()));
        EXPECT_TRUE(reread->IsEqual(*info));
    }
}

TEST_F(BusInformation, AParserThatCannotBeCreatedFailsWritingAndGetNodeNamesItsOrigin)
{
    auto hart = Hart("<SlaveAddress slaveAddress='1'/>");
    auto profibus = Profibus("<MasterSlaveBus busAddress='1' busMasterConfigurationPart='00'/>");
    // The destructor lifts the failure again even if an assertion or an exception leaves the test
    // early. Without it, later tests in the process could not create a parser. The two objects
    // above must exist before the switch is set, because reading them needs a parser too.
    struct Restore {
        ~Restore() { FailCreationForTesting(XmlClass::DOMDocument, S_OK); }
    } restore;
    FailCreationForTesting(XmlClass::DOMDocument, E_OUTOFMEMORY);

    // Writing passes the COM failure on as it is.
    EXPECT_THROW(hart->WriteToXML(), _com_error);
    EXPECT_THROW(profibus->BuildNode(), _com_error);

    // GetNode turns the COM failure into a library exception with code 549. The origins differ by
    // class: HART names GetClonedNode, PROFIBUS names GetNode itself.
    const CBaseException hartError = CaughtFrom([&] { hart->GetNode(); });
    EXPECT_EQ(hartError.GetErrorCode(), 549);
    EXPECT_EQ(N(hartError.GetLocation()).find("CSlaveAddressInfo::GetClonedNode ("), 0u);
    const CBaseException profibusError = CaughtFrom([&] { profibus->GetNode(); });
    EXPECT_EQ(profibusError.GetErrorCode(), 549);
    EXPECT_EQ(N(profibusError.GetLocation()).find("CMasterSlaveBusInfo::GetNode ("), 0u);
}

} // namespace
