// A tag filter rewrites the documents the DTM sends to the frame (parameter, information and
// functions document) into the form that the frame's FDT version understands. The documents are
// written for FDT 1.2.1; a filter is applied only after such a document failed validation.
//
// The three node operations change one node and log the change under the DTM's tag; like the
// filters, they catch and log every failure of their own, so a filter goes on with its next step.
#pragma once
#include <source_location>
#include <string>
#include <string_view>
#include "DTMCore/IDTMStatus.h"
#include "xmldom.h"

class CXMLTagFilterBase {
public:
    // The owner is not owned; it only names the log lines (its tag is their logger name).
    explicit CXMLTagFilterBase(IDTMStatus* owner);
    virtual ~CXMLTagFilterBase();
    CXMLTagFilterBase(const CXMLTagFilterBase&) = delete;
    CXMLTagFilterBase& operator=(const CXMLTagFilterBase&) = delete;

    // Each takes the document text and leaves the filtered text in it; the text stays as it was
    // when nothing had to change or the filter failed. Nothing is thrown.
    virtual void FilterParameterDocument(std::u16string& text) = 0;
    virtual void FilterInformationDocument(std::u16string& text) = 0;
    virtual void FilterFunctionsDocument(std::u16string& text) = 0;

    // Removes the attribute (qualified name as written) from the element and logs it at the
    // level, also when the element did not carry it.
    void RemoveXMLAttribute(const plat::xml::IXMLDOMNodePtr& node, std::u16string_view attributeName,
                            std::u16string_view documentName, int level);
    // Removes the node from its parent and logs it at the level.
    void RemoveXMLElement(const plat::xml::IXMLDOMNodePtr& node, std::u16string_view documentName, int level);
    // Puts the new node in the old node's place and logs it at the level.
    void ReplaceXMLElement(const plat::xml::IXMLDOMNodePtr& oldNode, const plat::xml::IXMLDOMNodePtr& newNode,
                           std::u16string_view documentName, int level);

protected:
    IDTMStatus* GetOwner() const noexcept { return m_owner; }
    // The logger name of every line of the filter: the owner's tag; empty without an owner or
    // when the owner cannot tell it (a log line must not fail the filter).
    std::u16string LoggerName() const noexcept;
    // Writes the level-1 line of the exception in flight (handler ladder, logging form), located
    // at the caller's line; call only inside a catch block.
    void LogCaught(const std::source_location& where = std::source_location::current()) const noexcept;

private:
    IDTMStatus* m_owner;
};
