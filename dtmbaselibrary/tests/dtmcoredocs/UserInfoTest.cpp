/*
 * Checks how a user level from 0 to 3 is read from a user information document, and how a
 * documentation holder answers its text. A load of user information takes effect only once the new
 * document has been accepted; a refused one leaves the previous document and level in place.
 * Validation depends on the schema cache of the shared CXMLLoader, which the user information
 * tests empty before and after each run. The documentation tests need no such setup and build
 * their document directly.
 */
#include <functional>
#include "DTMCore/CDocumentation.h"
#include "DTMCore/CUserInfo.h"
#include "Exceptions/CBaseException.h"
#include "Xml/CXMLLoader.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;
using namespace plat::xml;

namespace {

// The exception is returned by value because the caught object ends with its handler. A body that
// throws nothing fails the test without stopping it.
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

// The attributes are pasted into the User element as they are, so callers pass them complete with
// quotes. An empty string gives a user without a level.
std::u16string UserInformation(const std::string& userAttributes)
{
    return U("<FDT xmlns='x-schema:FDTUserInformationSchema.xml'><User userName='Kim' " + userAttributes + "/></FDT>");
}

class UserInfo : public ::testing::Test {
protected:
    void SetUp() override { CXMLLoader::Instance().ClearSchemaCache(); }
    void TearDown() override { CXMLLoader::Instance().ClearSchemaCache(); }

    RecordingLogger log;
    CUserInfo info;
};

TEST_F(UserInfo, WithoutUserInformationTheUserIsAnObserver)
{
    EXPECT_EQ(info.GetUserLevel(), 0);
    // Level 0 is answered even though there is no document at all.
    EXPECT_FALSE(info.GetDocument());
}

// Matching is case-sensitive: 'maintenance' gives 2 but 'Maintenance' gives 0. An unknown, empty
// or missing level falls back to 0, the observer.
TEST_F(UserInfo, TheLevelTextIsTakenExactly)
{
    struct Case {
        const char* attribute;
        LONG level;
    };
    const Case cases[] = {
        {"userLevel='observer'", 0},      {"userLevel='operator'", 1},  {"userLevel='maintenance'", 2},
        {"userLevel='planningEngineer'", 3}, {"userLevel='Maintenance'", 0}, {"userLevel='admin'", 0},
        {"userLevel=''", 0},              {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attribute);
        // One object takes all the cases, so the 0 for 'Maintenance' right after the 3 for
        // 'planningEngineer' also shows that no level is left over from the load before.
        info.LoadFromXML(UserInformation(c.attribute));
        EXPECT_EQ(info.GetUserLevel(), c.level);
    }
}

TEST_F(UserInfo, AFailedLoadKeepsTheUserInformationInUse)
{
    info.LoadFromXML(UserInformation("userLevel='maintenance'"));
    const IXMLDOMDocumentPtr first = info.GetDocument();

    const CBaseException unparsable = CaughtFrom([&] { info.LoadFromXML(u"<FDT><User userLevel='operator'>"); });
    EXPECT_EQ(unparsable.GetErrorCode(), 526);
    EXPECT_EQ(N(unparsable.GetLocation()).find("CUserInfo::LoadFromXML ("), 0u);
    EXPECT_TRUE(info.GetDocument() == first);
    EXPECT_EQ(info.GetUserLevel(), 2);

    // Another kind of document, however high the level it names, grants nothing.
    const CBaseException foreign = CaughtFrom(
        [&] { info.LoadFromXML(u"<FDT xmlns='x-schema:DTMParameterSchema.xml'><User userLevel='planningEngineer'/></FDT>"); });
    EXPECT_EQ(foreign.GetErrorCode(), 526);
    // For a foreign document the exception's text names the namespace that was expected, not the
    // one that was found.
    EXPECT_EQ(N(foreign.GetText()), "x-schema:FDTUserInformationSchema.xml");
    EXPECT_EQ(N(foreign.GetLocation()).find("CUserInfo::LoadFromXML ("), 0u);
    EXPECT_TRUE(info.GetDocument() == first);
    EXPECT_EQ(info.GetUserLevel(), 2);

    // A refused load does not block the object; the next good document lowers the level from 2 to
    // 1.
    info.LoadFromXML(UserInformation("userLevel='operator'"));
    EXPECT_EQ(info.GetUserLevel(), 1);
}

TEST_F(UserInfo, TheTextIsValidatedOnlyWhenASchemaCacheExists)
{
    // The document is well formed and has the right namespace, but shoeSize is not allowed by the
    // schema. Only validation can turn it down.
    const std::u16string invalid = u"<FDT xmlns='x-schema:FDTUserInformationSchema.xml'><User userLevel='operator' shoeSize='9'/></FDT>";
    info.LoadFromXML(invalid);
    EXPECT_EQ(info.GetUserLevel(), 1);
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    // Without a cache the document is accepted, and this one line is the only sign that it was not
    // validated.
    EXPECT_EQ(lines[0].message, "XML validation not possible. Schema cache is not available yet!");

    ASSERT_TRUE(CXMLLoader::Instance().CreateSchemaCache(U(DTMCOREDOCS_SCHEMAS), {u"FDTUserInformationSchema.xml"}));
    // Level 3 is loaded first so that the refused document, which names level 1, would be noticed
    // if it took effect.
    info.LoadFromXML(UserInformation("userLevel='planningEngineer'"));
    EXPECT_EQ(info.GetUserLevel(), 3);
    EXPECT_EQ(CaughtFrom([&] { info.LoadFromXML(invalid); }).GetErrorCode(), 526);
    EXPECT_EQ(info.GetUserLevel(), 3);
}

TEST(Documentation, AnEmptyHolderAnswersAnEmptyText)
{
    CDocumentation documentation;
    // An empty holder answers with an empty text and does not throw, unlike a device list before
    // its first load.
    EXPECT_EQ(documentation.GetXML(), u"");
    EXPECT_FALSE(documentation.GetAdditionalNode(0));
    EXPECT_FALSE(documentation.GetAdditionalNode(1));
}

TEST(Documentation, TheHeldDocumentOrNodeIsAnswered)
{
    IXMLDOMDocumentPtr document = NewDOMDocument();
    ASSERT_TRUE(document->loadXML(u"<Documentation><Page number='1'/></Documentation>"));

    CDocumentation documentation;
    documentation.SetDocumentation(document);
    EXPECT_EQ(N(documentation.GetXML()), "<Documentation><Page number=\"1\"/></Documentation>\r\n");
    documentation.SetDocumentation(document->selectSingleNode(u"//Page"));
    // The setter takes a single node as well as a document. Only that node's text is answered, and
    // without the line break that ends a whole document.
    EXPECT_EQ(N(documentation.GetXML()), "<Page number=\"1\"/>");

    // The further documents are only held; they never change the answer.
    documentation.SetAdditionalNode(1, document);
    EXPECT_TRUE(documentation.GetAdditionalNode(1) == document);
    EXPECT_EQ(N(documentation.GetXML()), "<Page number=\"1\"/>");
    // Indexes 0 and 1 are the valid ones. The first index past them is refused with 513 on setting
    // as well as on reading.
    EXPECT_EQ(CaughtFrom([&] { documentation.SetAdditionalNode(2, document); }).GetErrorCode(), 513);
    EXPECT_EQ(CaughtFrom([&] { documentation.GetAdditionalNode(2); }).GetErrorCode(), 513);
}

} // namespace
