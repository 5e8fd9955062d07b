// A function manager initialised with test doubles, the schema cache of the suite's fixtures and
// helpers that read the documents it answers.
#pragma once
#include <functional>
#include <string>
#include "Exceptions/CBaseException.h"
#include "Functions/CFunctionManagerImpl.h"
#include "Language/CLanguageSupport.h"
#include "Xml/CXMLLoader.h"
#include "tests/functions/FunctionTestDoubles.h"
#include "tests/support/TestSupport.h"

namespace functionstest {

inline std::u16string PhaseDocument(const std::u16string& phase)
{
    return u"<FDT xmlns='x-schema:FDTOperationPhaseSchema.xml'><OperationPhase operationPhase='" + phase +
           u"'/></FDT>";
}

// A function call document as the frame writes it; an empty id leaves the attribute out.
inline std::u16string CallDocument(const std::u16string& functionId)
{
    std::u16string call = u"<FDT xmlns='x-schema:DTMFunctionCallSchema.xml' xmlns:func='x-schema:DTMFunctionsSchema.xml' "
                          u"xmlns:ops='x-schema:FDTOperationPhaseSchema.xml'><FDTFunctionCall ";
    if (!functionId.empty())
        call += u"func:functionId='" + functionId + u"' ";
    return call + u"ops:operationPhase='runtime'/></FDT>";
}

inline plat::xml::IXMLDOMDocumentPtr Parse(const std::u16string& text)
{
    plat::xml::IXMLDOMDocumentPtr document = plat::xml::NewDOMDocument();
    document->put_validateOnParse(false);
    EXPECT_TRUE(document->loadXML(text)) << testsupport::N(text);
    document->setProperty(u"SelectionNamespaces",
                          u"xmlns:fdt='x-schema:FDTDataTypesSchema.xml' xmlns:appId='x-schema:FDTApplicationIdSchema.xml' "
                          u"xmlns:func='x-schema:DTMFunctionsSchema.xml' xmlns:ops='x-schema:FDTOperationPhaseSchema.xml'");
    return document;
}

// The value of the node that the query selects, or "<none>".
inline std::string ValueOf(const plat::xml::IXMLDOMNodePtr& node, const std::u16string& query)
{
    plat::xml::IXMLDOMNodePtr found = node->selectSingleNode(query);
    return found ? testsupport::N(found->nodeValue().value_or(u"<element>")) : "<none>";
}

inline CBaseException CaughtFrom(const std::function<void()>& body)
{
    try {
        body();
    } catch (const CBaseException& e) {
        return e;
    }
    ADD_FAILURE() << "no CBaseException thrown";
    return CBaseException();
}

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CXMLLoader::Instance().ClearSchemaCache();
        manager.Initialize(&status, &notification, &ui, &callback);
    }
    void TearDown() override
    {
        CXMLLoader::Instance().ClearSchemaCache();
        CLanguageSupport::Instance().Clear();
    }
    void UseSchemas() { ASSERT_TRUE(CXMLLoader::Instance().CreateSchemaCacheFromDirectory(testsupport::U(FUNCTIONS_TEST_DATA), false)); }
    // The functions document as the frame receives it, for the phase.
    plat::xml::IXMLDOMDocumentPtr Functions(const std::u16string& phase = u"runtime")
    {
        return Parse(manager.GetXML(PhaseDocument(phase)));
    }

    testsupport::RecordingLogger log;
    FakeStatus status;
    FakeNotification notification;
    FakeUIManager ui;
    FakeCallback callback;
    CFunctionManagerImpl manager;
};

} // namespace functionstest
