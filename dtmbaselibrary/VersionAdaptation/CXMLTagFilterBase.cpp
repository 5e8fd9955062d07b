/*
 * Wraps single DOM edits so that each one is logged and none of them can throw into a filter. An
 * operation changes the node first and then writes its log line, both inside one try block. A
 * failure of either goes to LogCaught, which reports the exception in flight under the owner's
 * tag. The filter then continues with its next edit.
 */
#include "VersionAdaptation/CXMLTagFilterBase.h"
#include "Exceptions/HandlerLadder.h"
#include "Logging/CLogger.h"
#include "Xml/CXMLUtilities.h"

using namespace plat::xml;

namespace {

// Puts quotes around the text without escaping quotes inside it; reserving two extra characters
// covers both, so a name of 3 characters gives 5.
std::u16string Quoted(std::u16string_view text)
{
    std::u16string quoted;
    quoted.reserve(text.size() + 2);
    quoted += u'"';
    quoted += text;
    quoted += u'"';
    return quoted;
}

} // namespace

// The pointer is kept as it is, so a non-null owner must outlive the filter.
CXMLTagFilterBase::CXMLTagFilterBase(IDTMStatus* owner) : m_owner(owner) {}

CXMLTagFilterBase::~CXMLTagFilterBase() = default;

// The tag is asked for again on each call, so no copy of it can become stale.
std::u16string CXMLTagFilterBase::LoggerName() const noexcept
{
    if (m_owner == nullptr)
        return std::u16string();
    try {
        return m_owner->GetTag();
    } catch (...) {
        return std::u16string();
    }
}

void CXMLTagFilterBase::LogCaught(const std::source_location& where) const noexcept
{
    try {
        // If LoggerName catches an exception of its own, that one is finished when it returns, and
        // the caller's exception is again the current one for the handler ladder.
        LogCaughtException(LoggerName(), FormatSourceLocation(u"", where));
    } catch (...) {
        // Logging the failure failed too (out of memory); the filter still returns normally.
    }
}

void CXMLTagFilterBase::RemoveXMLAttribute(const IXMLDOMNodePtr& node, std::u16string_view attributeName,
                                           std::u16string_view documentName, int level)
{
    try {
        CXMLUtilities::RemoveXMLAttribute(node, attributeName);
        // Reached only when the removal did not throw, so a failed removal leaves no "Removed"
        // line.
        CLogger::Instance().Log(level, LoggerName(), FormatSourceLocation(u"CXMLTagFilterBase::RemoveXMLAttribute"),
                                u"Removed attribute " + Quoted(attributeName) + u" from node " + Quoted(node->nodeName()) +
                                    u" in " + std::u16string(documentName),
                                u"");
    } catch (...) {
        LogCaught();
    }
}

void CXMLTagFilterBase::RemoveXMLElement(const IXMLDOMNodePtr& node, std::u16string_view documentName, int level)
{
    try {
        CXMLUtilities::RemoveXMLElement(node);
        // The caller's pointer still holds the detached node, so its name can be read after the
        // removal.
        CLogger::Instance().Log(level, LoggerName(), FormatSourceLocation(u"CXMLTagFilterBase::RemoveXMLElement"),
                                u"Removed element " + Quoted(node->nodeName()) + u" from " + std::u16string(documentName),
                                u"");
    } catch (...) {
        LogCaught();
    }
}

void CXMLTagFilterBase::ReplaceXMLElement(const IXMLDOMNodePtr& oldNode, const IXMLDOMNodePtr& newNode,
                                          std::u16string_view documentName, int level)
{
    try {
        CXMLUtilities::ReplaceXMLElement(oldNode, newNode);
        CLogger::Instance().Log(level, LoggerName(), FormatSourceLocation(u"CXMLTagFilterBase::ReplaceXMLElement"),
                                u"Replaced element " + Quoted(oldNode->nodeName()) + u" with " +
                                    Quoted(newNode->nodeName()) + u" from " + std::u16string(documentName),
                                u"");
    } catch (...) {
        LogCaught();
    }
}
