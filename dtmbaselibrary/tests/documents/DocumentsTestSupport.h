// Helpers of the document tests: catching the library's failures, the schema cache of the
// fixture schemas in data/, and environment variables set for one test.
#pragma once
#include <gtest/gtest.h>
#include <functional>
#include <optional>
#include <string>
#include "Exceptions/CBaseException.h"
#include "Xml/CXMLLoader.h"
#include "process.h"
#include "tests/support/TestSupport.h"

namespace testsupport {

inline WORD CodeOf(const std::function<void()>& body) { return Caught(body).GetErrorCode(); }

// The text of the standard exception the body throws ("" when none).
inline std::string StdErrorOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The qualified names of the node's children, separated by blanks.
inline std::string ChildNames(const plat::xml::IXMLDOMNodePtr& parent)
{
    std::string names;
    for (plat::xml::IXMLDOMNodePtr child = parent->firstChild(); child; child = child->nextSibling())
        names += (names.empty() ? "" : " ") + N(child->nodeName());
    return names;
}

inline bool StartsWith(const std::u16string& text, const std::string& prefix)
{
    return N(text).rfind(prefix, 0) == 0;
}

// The fixture schemas in the loader's schema cache for the lifetime of the object.
class FixtureSchemas {
public:
    FixtureSchemas()
    {
        CXMLLoader::Instance().ClearSchemaCache();
        EXPECT_TRUE(CXMLLoader::Instance().CreateSchemaCacheFromDirectory(U(DOCUMENTS_TEST_DATA), false));
    }
    ~FixtureSchemas() { CXMLLoader::Instance().ClearSchemaCache(); }
    FixtureSchemas(const FixtureSchemas&) = delete;
    FixtureSchemas& operator=(const FixtureSchemas&) = delete;
};

// Whether the text validates against the schema cache ("" when it does, else the failure text).
inline std::string ValidationFailure(const std::u16string& text)
{
    const CBaseException caught = Caught([&] { CXMLLoader::Instance().Validate(u"test", text, true); });
    return caught.GetFlag() ? N(caught.GetText()) : "";
}

class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name), m_old(plat::GetEnv(name))
    {
        plat::SetEnv(m_name, std::move(value));
    }
    ~ScopedEnv() { plat::SetEnv(m_name, m_old); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

} // namespace testsupport
