// Where a child device sits on its fieldbus: the BusInformation element of the child's parameter
// document for one protocol, read from and written to XML text, compared and copied.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include "Utilities/IPersistence.h"
#include "wintypes.h"
#include "xmldom.h"

class CBusInformation : public IPersistence {
public:
    ~CBusInformation() override = default;
    CBusInformation& operator=(const CBusInformation&) = delete;

    // Parse, then the object counts as saved.
    void ReadFromXML(std::u16string_view xml) override;
    // The text of BuildNode.
    std::u16string WriteToXML() override;
    bool IsModified() const override { return m_modified; }
    void ClearModified() override { m_modified = false; }

    // Reads the protocol's element out of a parameter document (or a bare BusInformation
    // element). On failure the object keeps what it held before.
    virtual void Parse(std::u16string_view xml) = 0;
    // A document that holds only the BusInformation element of the current values.
    virtual std::u16string BuildNode() const = 0;
    // Compares the address part only; false (with a level-1 log line) when the other object is
    // of another protocol or an address cannot be compared. Never throws.
    virtual bool IsEqual(const CBusInformation& other) const = 0;
    // A copy of the values that counts as modified, as a new object does.
    virtual std::unique_ptr<CBusInformation> Clone() const = 0;
    // A detached deep copy of the built BusInformation element, ready to be put into another
    // document.
    virtual plat::xml::IXMLDOMNodePtr GetNode() const = 0;

protected:
    CBusInformation() = default;
    // A copy starts modified, whatever the original's flag.
    CBusInformation(const CBusInformation&) : IPersistence() {}

    void SetModified() noexcept { m_modified = true; }

    // One attribute of the protocol element, written even when empty.
    using Attribute = std::pair<std::u16string_view, std::u16string_view>;

    // The text loaded (not validated) with the prefixes "dtmPara" and "fdt" bound for queries.
    static plat::xml::IXMLDOMDocumentPtr LoadForReading(std::u16string_view xml);
    // The optional fdt:readAccess and fdt:writeAccess of the element the path selects.
    static void ReadAccessRights(const plat::xml::IXMLDOMDocumentPtr& document, std::u16string_view elementPath,
                                 std::u16string& readAccess, std::u16string& writeAccess);
    // An address written in decimal; the conversion's standard error for anything else.
    static ULONG ToDecimal(std::u16string_view text);
    // BusInformation with the protocol element: its address attributes in order, then the
    // access rights that are set (and the fdt declaration they need).
    static std::u16string BuildBusInformation(std::u16string_view elementName, const std::vector<Attribute>& addressAttributes,
                                              std::u16string_view readAccess, std::u16string_view writeAccess);
    // The BusInformation element of the built text, copied out of its own document.
    static plat::xml::IXMLDOMNodePtr ExtractBusInformation(std::u16string_view builtXml);

private:
    bool m_modified = true;
};
