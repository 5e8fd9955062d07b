// Reads the FDT IO-Link communication requests that the device DTMs send through the channel:
// loads one request document and answers the few attributes that the IO-Link jobs need. Every
// attribute is taken from the first element anywhere in the document that carries it. Lives on
// the stack of one job operation.
#pragma once
#include <string>
#include <string_view>
#include "IOLink/IOLinkRequestKind.h"
#include "Xml/CNamespaceManager.h"
#include "wintypes.h"
#include "xmldom.h"

class CIOLinkXMLExtractor {
public:
    CIOLinkXMLExtractor();
    virtual ~CIOLinkXMLExtractor() = default;
    CIOLinkXMLExtractor(const CIOLinkXMLExtractor&) = delete;
    CIOLinkXMLExtractor& operator=(const CIOLinkXMLExtractor&) = delete;

    // Loads the request in place of any earlier one (without validation). 526 when the text is no
    // well-formed XML; a failed load leaves no document. Every failure leaves as a CBaseException.
    void LoadXML(std::u16string_view request);

    // Whether the query selects anything; 528 before a document was loaded.
    bool Contains(std::u16string_view path) const;
    // The first node the query selects, or null; 528 before a document was loaded, 545 when the
    // node is required and missing.
    plat::xml::IXMLDOMNodePtr GetNode(std::u16string_view path, bool required) const;

    // The request's kind by its request element; the first of the table that the document holds
    // decides (so a document with a write and a read element is a write). None for none of them.
    IOLinkRequestKind GetRequestKind() const;

    // The attributes. Each fails with 545 when it is missing; the numbers fail with 549 when the
    // text is no number of their range, pdValid with 550 when it is none of "1", "true", "0",
    // "false" and the empty text.
    std::u16string GetCommunicationReference() const;
    std::u16string GetByteArray() const;
    WORD GetIndex() const;
    BYTE GetSubIndex() const;
    // True only for exactly "output".
    bool IsDirectionOutput() const;
    bool GetPdValid() const;

private:
    std::u16string GetAttribute(std::u16string_view path) const;

    plat::xml::IXMLDOMDocumentPtr m_document;
    CNamespaceManager m_namespaceManager;
};
