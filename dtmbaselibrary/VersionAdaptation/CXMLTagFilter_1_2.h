// The filter of an FDT 1.2 frame: removes what FDT 1.2 does not know from the FDT 1.2.1 documents,
// keeps one entry where FDT 1.2 allows only one, and turns the standard-function entries of the
// functions document into ordinary function entries. Every change is logged under the DTM's tag.
//
// Each call parses its own copy of the text and writes the result back in one assignment, so the
// filter keeps no state and may run on several threads at once. A failure that ends a filter
// (text that does not parse, a failing query) is logged and leaves the caller's text unchanged.
#pragma once
#include <vector>
#include "VersionAdaptation/CXMLTagFilterBase.h"
#include "VersionAdaptation/CXMLTagFilter_1_2_1.h"

class CXMLTagFilter_1_2 : public CXMLTagFilterBase {
public:
    explicit CXMLTagFilter_1_2(IDTMStatus* owner);
    ~CXMLTagFilter_1_2() override;

    void FilterParameterDocument(std::u16string& text) override;
    void FilterInformationDocument(std::u16string& text) override;
    void FilterFunctionsDocument(std::u16string& text) override;

    // Rewrites one fdt:DtmDeviceType element of a loaded document in place; nothing without a node.
    virtual void FilterDeviceType(const plat::xml::IXMLDOMNodePtr& deviceType);

private:
    using Steps = void (CXMLTagFilter_1_2::*)(const plat::xml::IXMLDOMDocumentPtr&);
    using NextFilter = void (CXMLTagFilterBase::*)(std::u16string&);
    // Parses the text into a document of its own, applies the steps, writes the document back into
    // the text and hands it on to the same operation of the FDT 1.2.1 filter; a failure is logged
    // and leaves the text as it was.
    void FilterDocument(std::u16string& text, Steps steps, NextFilter next);
    void FilterParameterSteps(const plat::xml::IXMLDOMDocumentPtr& document);
    void FilterInformationSteps(const plat::xml::IXMLDOMDocumentPtr& document);
    void FilterFunctionsSteps(const plat::xml::IXMLDOMDocumentPtr& document);
    // A StandardFunctions or StandardFunction element with one of the standard application ids
    // becomes the element newName labelled with that id; the renamed flags apply to single
    // functions only.
    void ConvertStandardFunction(const plat::xml::IXMLDOMNodePtr& element, std::u16string_view newName,
                                 bool renameStandardFlags);

    // Removal helpers over the nodes of a query, each removal through RemoveXMLElement.
    void RemoveAll(const plat::xml::IXMLDOMNodePtr& context, std::u16string_view query,
                   std::u16string_view documentName, int level);
    void RemoveFirstIfPresent(const plat::xml::IXMLDOMNodePtr& context, std::u16string_view query,
                              std::u16string_view documentName, int level);
    void KeepOnlyFirst(const std::vector<plat::xml::IXMLDOMNodePtr>& nodes, std::u16string_view documentName, int level);

    CXMLTagFilter_1_2_1 m_next;
};
