/*
 * Holds a DTM parameter document as one DOM tree, loads it from text or file, and refreshes it
 * from the owning DTM before handing out its text. Initialize stores the owner and loads the first
 * text; loading goes through Load, which swaps m_document and then translates it. GetParameters
 * runs FillTemplate, whose steps each overwrite or rebuild their own part of the tree before the
 * owner's callback completes it. The setters work on that same tree, so with an owner a tag or
 * data-set state set by hand lasts only until the next refresh.
 */
#include "Documents/CDTMParameterDocumentImpl.h"
#include <source_location>
#include "BusInformation/CBusInformation.h"
#include "DTMCore/IDTMBaseCallback.h"
#include "DTMCore/IDTMStatus.h"
#include "Documents/CDeviceType.h"
#include "Documents/IDTMParameterDocumentOwner.h"
#include "Enumerations/EnumerationTexts.h"
#include "Exceptions/CBaseException.h"
#include "Exceptions/HandlerLadder.h"
#include "Language/CTranslator.h"
#include "Logging/CLogger.h"
#include "Utilities/CConversions.h"
#include "Xml/CNamespaceManager.h"
#include "Xml/CXMLLoader.h"
#include "Xml/CXMLUtilities.h"

using namespace plat::xml;

namespace {

// The URI of the default namespace in DefaultTemplate. Load binds it to the dtmPara prefix, which
// the query in GetTag relies on.
constexpr std::u16string_view kParameterNamespace = u"x-schema:DTMParameterSchema.xml";
// Has to stay equal to the xmlns:fdt URI of the template, or the elements created here would not
// belong to the namespace of those already in the document.
constexpr std::u16string_view kDataTypesNamespace = u"x-schema:FDTDataTypesSchema.xml";

constexpr std::u16string_view kTagPath = u"//FDT/DtmDevice/@fdt:tag";
constexpr std::u16string_view kDataSetStatePath = u"//FDT/@fdt:dataSetState";

// The channel modes by flag bit, in the order they are written.
struct ChannelModeFlag {
    // A mask, not a bit position: flags of 5 (1 + 4) select communication and processValue.
    ULONG bit;
    std::u16string_view mode;
};
constexpr ChannelModeFlag kChannelModes[] = {
    {1, u"communication"},
    {2, u"moduleSlot"},
    {4, u"processValue"},
};

// As a default argument, current() is evaluated where Location is called, so the text names the
// calling line and not this helper.
std::u16string Location(std::u16string_view operation, const std::source_location& where = std::source_location::current())
{
    return FormatSourceLocation(u"CDTMParameterDocumentImpl::" + std::u16string(operation), where);
}

// A query through SetNodeValue on no document would change nothing and report nothing.
void RequireDocument(const IXMLDOMDocumentPtr& document, std::u16string_view operation,
                     const std::source_location& where = std::source_location::current())
{
    if (!document)
        throw CBaseException(Location(operation, where), ErrorCode::InvalidArgument, u"");
}

// The new element belongs to the document but is not in its tree until the caller inserts it.
IXMLDOMNodePtr CreateFdtElement(const IXMLDOMDocumentPtr& document, std::u16string_view name)
{
    return document->createNode(NODE_ELEMENT, u"fdt:" + std::u16string(name), kDataTypesNamespace);
}

// The channel id is the last part of the channel path.
std::u16string ChannelIdOf(const std::u16string& path)
{
    // A path "A/B/Ch1" gives "Ch1", a path without a slash is the id as it stands, and a path
    // ending in a slash gives an empty id.
    const std::size_t slash = path.rfind(u'/');
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// Compared attribute by attribute rather than by a query built from the id, so that an id with a
// quote in it is just another id.
bool IsChannelReferenced(const IXMLDOMNodePtr& from, const std::u16string& channelId)
{
    const IXMLDOMNodeListPtr references = from->selectNodes(u"//fdt:ChannelReference");
    for (const IXMLDOMNodePtr& node : *references) {
        const IXMLDOMElementPtr reference(node);
        if (reference && reference->getAttribute(u"idref") == channelId)
            return true;
    }
    return false;
}

// The false makes _bstr_t take the string over instead of copying it, so it is freed here and the
// caller must not use or free it afterwards.
std::u16string TakeText(BSTR text)
{
    return _bstr_t(text, false).str();
}

} // namespace

CDTMParameterDocumentImpl::~CDTMParameterDocumentImpl()
{
    m_document.Release();
}

// The owner is kept as a plain pointer and never deleted here, so it must stay valid for as long
// as the document may be refreshed.
void CDTMParameterDocumentImpl::Initialize(IDTMParameterDocumentOwner* owner, std::u16string_view xml)
{
    m_owner = owner;
    LoadTemplate(xml.empty() ? DefaultTemplate : xml);
}

void CDTMParameterDocumentImpl::LoadTemplate(std::u16string_view xml)
{
    // The location is built here and passed on, so that a failure names this operation and not the
    // shared Load.
    Load(Location(u"LoadTemplate"), [&](INamespaceManager& namespaces) {
        return CXMLLoader::Instance().LoadFromString(xml, false, namespaces);
    });
}

void CDTMParameterDocumentImpl::LoadTemplateFromFile(std::u16string_view path)
{
    Load(Location(u"LoadTemplateFromFile"), [&](INamespaceManager& namespaces) {
        return CXMLLoader::Instance().LoadFromFile(path, false, namespaces);
    });
}

void CDTMParameterDocumentImpl::Load(std::u16string_view location,
                                     const std::function<IXMLDOMDocumentPtr(INamespaceManager&)>& load)
{
    GuardRethrow(location, [&] {
        // A failed load leaves no document behind, not the previous one.
        m_document.Release();
        CNamespaceManager namespaces;
        // Must be bound before the load runs, since the load callback receives this manager as its
        // only source of prefixes.
        namespaces.AddNamespace(u"dtmPara", kParameterNamespace);
        // Assigned before Translate, which works on the member and not on a parameter.
        m_document = load(namespaces);
        Translate();
    });
}

void CDTMParameterDocumentImpl::Translate()
{
    GuardRethrow(Location(u"Translate"), [&] { CTranslator::TranslateAttributeValues(m_document); });
}

// The text is cleared first and assigned only after FillTemplate has returned, so a step that
// throws cannot leave an old text in the caller's string.
void CDTMParameterDocumentImpl::GetParameters(std::u16string& xml)
{
    xml.clear();
    GuardRethrow(Location(u"GetParameters"), [&] {
        FillTemplate();
        xml = GetXML();
    });
}

void CDTMParameterDocumentImpl::FillTemplate()
{
    // Without an owner there is nothing to refresh from, and GetParameters answers the tree as it
    // was loaded or last changed by a setter.
    if (m_owner == nullptr)
        return;
    CLogger::Instance().Log(LogLevels::LibraryTrace, u"", Location(u"FillTemplate"), u"", u"");
    GuardRethrow(Location(u"FillTemplate"), [&] {
        // The device type and channel steps call the document directly, so a missing one has to be
        // caught before the first of them.
        if (!m_document)
            throw CBaseException(Location(u"FillTemplate"), ErrorCode::ClassNotInitialized, u"");
        FillTag();
        FillStorageState();
        FillDataSetState();
        FillDeviceType();
        FillChannels();
        // With version 0 the flag is not written at all; a value already in the document stays as
        // it is.
        if (m_owner->GetOwnerStatus().GetFdtVersion() >= 1)
            FillModifiedInDevice();
        // Comes last, so that the customisation finds the standard parts filled in and its own
        // changes are not overwritten by the steps above in the same refresh.
        m_owner->GetOwnerCallback().Callback_FillParameterDocument(*this);
    });
}

void CDTMParameterDocumentImpl::FillTag()
{
    GuardRethrow(Location(u"FillTag"), [&] {
        CXMLUtilities::SetNodeValue(m_document, kTagPath, m_owner->GetOwnerCallback().Callback_GetTag());
    });
}

void CDTMParameterDocumentImpl::FillStorageState()
{
    GuardRethrow(Location(u"FillStorageState"), [&] {
        // Unsaved changes make the document transient; a clean data set makes it persistent.
        const std::u16string_view state = m_owner->IsDataSetDirty() ? u"transient" : u"persistent";
        CXMLUtilities::SetNodeValue(m_document, u"//FDT/@fdt:storageState", state);
    });
}

void CDTMParameterDocumentImpl::FillDataSetState()
{
    SetDataSetState(m_owner->GetOwnerStatus().GetDataSetState());
}

void CDTMParameterDocumentImpl::FillModifiedInDevice()
{
    SetModifiedInDevice(m_owner->GetOwnerStatus().IsModifiedInDevice());
}

void CDTMParameterDocumentImpl::FillDeviceType()
{
    GuardRethrow(Location(u"FillDeviceType"), [&] {
        // The old element goes first, otherwise each refresh would add another one. On the first
        // refresh this is the empty placeholder of the default template.
        if (const IXMLDOMNodePtr previous = m_document->selectSingleNode(u"//fdt:DtmDeviceType"))
            CXMLUtilities::RemoveXMLElement(previous);
        // The copy belongs to the device type's document; the insertion takes it over.
        const IXMLDOMNodePtr deviceType = m_owner->GetOwnerDeviceType().GetNode();
        CXMLUtilities::InsertNodeAt(m_document, u"//FDT", deviceType, false, true);
    });
}

void CDTMParameterDocumentImpl::FillChannels()
{
    GuardRethrow(Location(u"FillChannels"), [&] {
        // Removed before the early returns below, so that a DTM whose channels are gone ends up
        // with no references instead of the old ones.
        if (const IXMLDOMNodePtr previous = m_document->selectSingleNode(u"//DtmDevice/fdt:ChannelReferences"))
            CXMLUtilities::RemoveXMLElement(previous);

        const CComPtr<IChannelCollection> channels = m_owner->GetOwnerChannelCollection();
        if (!channels)
            return;
        LONG count = 0;
        const HRESULT counted = channels->get_Count(&count);
        if (FAILED(counted))
            _com_issue_error(counted);
        if (count <= 0)
            return;

        // May be null: then no channel is skipped as already referenced by the topology.
        const IXMLDOMNodePtr topology = m_document->selectSingleNode(u"//InternalTopology");
        IXMLDOMNodePtr references;
        // The collection counts from 1, so three channels are asked for as 1, 2 and 3. A position
        // that yields no channel is skipped.
        for (LONG position = 1; position <= count; ++position) {
            IFdtChannelPtr channel;
            _variant_t index(position, VT_I4);
            channels->Item(index, &channel);
            if (!channel)
                continue;

            BSTR path = nullptr;
            channel->GetChannelPath(&path);
            const std::u16string channelId = ChannelIdOf(TakeText(path));
            if (topology && IsChannelReferenced(topology, channelId))
                continue;

            // Created with the first channel that needs it, so that no empty ChannelReferences
            // element is written when every channel is skipped.
            if (!references) {
                references = CreateFdtElement(m_document, u"ChannelReferences");
                CXMLUtilities::AddChild(m_document->selectSingleNode(u"//DtmDevice"), references, false, true);
            }
            const IXMLDOMElementPtr reference(CreateFdtElement(m_document, u"ChannelReference"));
            reference->setAttribute(u"idref", channelId);
            FillChannelInformation(channel, reference);
            references->appendChild(reference);
        }
    });
}

void CDTMParameterDocumentImpl::FillChannelInformation(IFdtChannel* channel, const IXMLDOMNodePtr& reference)
{
    const IChannelConfigurationPtr configuration(channel);
    // A channel without the configuration interface keeps a bare reference that carries only its
    // idref.
    if (!configuration)
        return;
    ULONG flags = 0;
    // Channel modes written from flags that were never read would be plainly wrong.
    const HRESULT flagsRead = configuration->GetFlags(&flags);
    if (FAILED(flagsRead))
        _com_issue_error(flagsRead);
    // A channel without bus categories leaves its text untouched: nothing to describe.
    BSTR protocolsText = nullptr;
    configuration->GetSupportedProtocolsXML(&protocolsText);
    const std::u16string protocols = TakeText(protocolsText);
    if (protocols.empty())
        return;

    const IXMLDOMNodePtr information = CreateFdtElement(m_document, u"ChannelInformation");
    CXMLUtilities::AddChild(reference, information, false, true);

    // The protocols arrive as a separate document that lives only for this call, so values are
    // copied out of it and its nodes are not moved.
    const IXMLDOMDocumentPtr protocolsDocument =
        CXMLLoader::Instance().LoadFromString(protocols, true, CNullNamespaceManager::Instance());
    const IXMLDOMNodeListPtr categories = protocolsDocument->selectNodes(u"//fdt:BusCategory");
    // Without a category the BusCategories element is left out, while ChannelModes below is still
    // written.
    if (categories->length() > 0) {
        const IXMLDOMNodePtr busCategories = CreateFdtElement(m_document, u"BusCategories");
        CXMLUtilities::AddChild(information, busCategories, false, true);
        for (const IXMLDOMNodePtr& category : *categories) {
            // A fresh element takes only the busCategory value; names and communication types in
            // the source are not carried over.
            const IXMLDOMElementPtr copy(CreateFdtElement(m_document, u"BusCategory"));
            copy->setAttribute(u"busCategory", CXMLUtilities::GetAttributeValue(category, u"", u"busCategory", false));
            busCategories->appendChild(copy);
        }
    }

    const IXMLDOMNodePtr modes = CreateFdtElement(m_document, u"ChannelModes");
    // Flags of 6 write moduleSlot and then processValue, in table order; bits outside the table
    // are ignored.
    for (const ChannelModeFlag& entry : kChannelModes) {
        if ((flags & entry.bit) == 0)
            continue;
        const IXMLDOMElementPtr mode(CreateFdtElement(m_document, u"ChannelMode"));
        mode->setAttribute(u"channelMode", entry.mode);
        modes->appendChild(mode);
    }
    information->appendChild(modes);
}

void CDTMParameterDocumentImpl::SetDataSetState(std::int32_t dataSetState)
{
    RequireDocument(m_document, u"SetDataSetState");
    CXMLUtilities::SetNodeValue(m_document, kDataSetStatePath, DataSetStateToText(dataSetState));
}

std::int32_t CDTMParameterDocumentImpl::GetDataSetState()
{
    LONG dataSetState = 0;
    TextToDataSetState(CXMLUtilities::GetNodeValue(m_document, kDataSetStatePath, false), dataSetState);
    return dataSetState;
}

std::u16string CDTMParameterDocumentImpl::GetTag()
{
    // The dtmPara prefix is known to the document only because Load bound it.
    return CXMLUtilities::GetAttributeValue(m_document, u"//dtmPara:DtmDevice", u"tag", false);
}

void CDTMParameterDocumentImpl::SetTag(std::u16string_view tag)
{
    RequireDocument(m_document, u"SetTag");
    CXMLUtilities::SetNodeValue(m_document, kTagPath, tag);
}

void CDTMParameterDocumentImpl::SetModifiedInDevice(bool modified)
{
    // Writes 1 or 0, both of which GetModifiedInDevice accepts when it reads the flag back.
    CXMLUtilities::SetAttributeValue(m_document, u"//FDT", u"fdt:modifiedInDevice", modified ? u"1" : u"0");
}

bool CDTMParameterDocumentImpl::GetModifiedInDevice()
{
    return CConversions::to_bool(CXMLUtilities::GetNodeValue(m_document, u"//FDT/@fdt:modifiedInDevice", false));
}

std::u16string CDTMParameterDocumentImpl::GetXML()
{
    return m_document ? m_document->xml() : std::u16string();
}

void CDTMParameterDocumentImpl::SetBusInformation(const CBusInformation& busInformation)
{
    // Fetched before the old element is removed, so that a failure to build the new one leaves the
    // document unchanged.
    const IXMLDOMNodePtr element = busInformation.GetNode();
    if (const IXMLDOMNodePtr previous = m_document->selectSingleNode(u"//BusInformation"))
        CXMLUtilities::RemoveXMLElement(previous);
    // The list names the sibling that has to stand before BusInformation, so the element goes
    // behind the channel references.
    CXMLUtilities::InsertChildOrdered(m_document->selectSingleNode(u"//DtmDevice"), element, {u"fdt:ChannelReferences"});
}

void CDTMParameterDocumentImpl::GetBusInformation(CBusInformation& busInformation)
{
    // Passes text and not nodes, so the object parses its own copy and later changes to this tree
    // do not reach it.
    busInformation.Parse(GetXML());
}

IXMLDOMDocumentPtr CDTMParameterDocumentImpl::GetDocument()
{
    // Hands out the live document: what a caller changes through it appears in the next GetXML.
    return m_document;
}

bool CDTMParameterDocumentImpl::HasExportedVariables()
{
    // The absolute path counts only an element directly below DtmDevice, not one of the same name
    // elsewhere.
    return static_cast<bool>(m_document->selectSingleNode(u"/FDT/DtmDevice/ExportedVariables"));
}
