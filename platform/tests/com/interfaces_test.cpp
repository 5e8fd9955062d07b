/*
 * Checks the binary contract of the COM interfaces at three levels. The IIDs are compared as text
 * and searched for duplicates, the vtable slots of selected methods are computed from member
 * pointers, and a fake object with several interfaces is queried at run time to see that each
 * query lands on the right base. The levels complement each other: a caller outside the program
 * finds an interface by its IID and then calls it by slot number, so a changed GUID or a reordered
 * declaration can compile cleanly and still break that caller.
 */
#include <gtest/gtest.h>
#include <cstddef>
#include <cstring>
#include <set>
#include <string>
#include "atlcom.h"
#include "fdt.h"
#include "fdtframe.h"
#include "privateinterfaces.h"

namespace {

// Gives the registry form of a GUID: upper-case hex digits with hyphens, in braces. That is 38
// characters plus the terminating null, so the buffer of 40 is large enough. The expected texts in
// the table must be written in exactly this form, because they are compared as strings and a
// lower-case digit would count as a difference.
std::string Text(const GUID& g)
{
    OLECHAR buffer[40];
    // StringFromGUID2 answers 0 when the buffer is too small. The question mark then matches no
    // row, so the comparison fails visibly instead of reading an unfilled buffer.
    if (StringFromGUID2(g, buffer, 40) == 0) return "?";
    std::string out;
    // Narrowing each character loses nothing, since the text holds only hex digits, hyphens and
    // braces, which are all ASCII.
    for (const OLECHAR* p = buffer; *p != 0; ++p) out += static_cast<char>(*p);
    return out;
}

// One expectation: the IID the headers attach to a type, and the same IID spelled out
// independently as text. The IID is held by reference, so what it refers to has to live as long as
// the table.
struct Row {
    const char* name;
    const IID& iid;
    const char* text;
};

// Every declared interface with the IID a peer outside the system asks for it by.
const Row kInterfaces[] = {
    // The DTM's FDT interfaces.
    {"IDtm", plat::uuidof<IDtm>(), "{036D14C0-387B-11D4-86E1-00E0987270B9}"},
    {"IDtm2", plat::uuidof<IDtm2>(), "{036D14C1-387B-11D4-86E1-00E0987270B9}"},
    {"IDtmInformation", plat::uuidof<IDtmInformation>(), "{036D14C2-387B-11D4-86E1-00E0987270B9}"},
    {"IDtmInformation2", plat::uuidof<IDtmInformation2>(), "{036D14C3-387B-11D4-86E1-00E0987270B9}"},
    {"IDtmParameter", plat::uuidof<IDtmParameter>(), "{036D147D-387B-11D4-86E1-00E0987270B9}"},
    {"IDtmChannel", plat::uuidof<IDtmChannel>(), "{036D14C4-387B-11D4-86E1-00E0987270B9}"},
    {"IDtmActiveXInformation", plat::uuidof<IDtmActiveXInformation>(), "{036D14C5-387B-11D4-86E1-00E0987270B9}"},
    {"IDtmDocumentation", plat::uuidof<IDtmDocumentation>(), "{036D14C6-387B-11D4-86E1-00E0987270B9}"},
    {"IFdtEvents", plat::uuidof<IFdtEvents>(), "{036D1478-387B-11D4-86E1-00E0987270B9}"},
    {"IPersistStreamInit", plat::uuidof<IPersistStreamInit>(), "{7FD52380-4E07-101B-AE2D-08002B2EC713}"},
    // The frame's.
    {"IFdtContainer", plat::uuidof<IFdtContainer>(), "{036D1487-387B-11D4-86E1-00E0987270B9}"},
    {"IFdtTopology", plat::uuidof<IFdtTopology>(), "{036D147A-387B-11D4-86E1-00E0987270B9}"},
    {"IFdtActiveX", plat::uuidof<IFdtActiveX>(), "{5959F485-2C51-4A55-80A7-DD3C45D8BAF2}"},
    {"IFdtDialog", plat::uuidof<IFdtDialog>(), "{15C19931-6161-11D4-A0A9-005004011A04}"},
    {"IDtmEvents", plat::uuidof<IDtmEvents>(), "{F15BA42E-BBF1-42ED-8009-7F664A002CFB}"},
    {"IDtmEvents2", plat::uuidof<IDtmEvents2>(), "{494FFD2B-6E58-4E42-80DB-85EBDF6E2CF5}"},
    {"IDtmAuditTrailEvents", plat::uuidof<IDtmAuditTrailEvents>(), "{036D1479-387B-11D4-86E1-00E0987270B9}"},
    {"IFdtCommunication", plat::uuidof<IFdtCommunication>(), "{039ECFC4-9CA8-44E6-944D-B37F288A34D8}"},
    {"IScanResultSink", plat::uuidof<IScanResultSink>(), "{515590B9-5177-474A-9310-708A3E785B2B}"},
    {"IExplorerViewEvents", plat::uuidof<IExplorerViewEvents>(), "{2357691C-E69A-4E0A-A8AA-EB7F1D080CEF}"},
    // The channel's and the device DTMs' callbacks.
    {"IFdtChannel", plat::uuidof<IFdtChannel>(), "{036D1488-387B-11D4-86E1-00E0987270B9}"},
    {"IFdtChannelSubTopology", plat::uuidof<IFdtChannelSubTopology>(), "{036D1484-387B-11D4-86E1-00E0987270B9}"},
    {"IFdtChannelSubTopology2", plat::uuidof<IFdtChannelSubTopology2>(), "{6359FBF1-D373-4202-90E8-E696C37739D4}"},
    {"IFdtFunctionBlockData", plat::uuidof<IFdtFunctionBlockData>(), "{036D1475-387B-11D4-86E1-00E0987270B9}"},
    {"IFdtChannelScan", plat::uuidof<IFdtChannelScan>(), "{64A4310D-F9EE-411D-B4F9-51D3360DF359}"},
    {"IFdtCommunicationEvents", plat::uuidof<IFdtCommunicationEvents>(), "{036D1485-387B-11D4-86E1-00E0987270B9}"},
    {"IFdtCommunicationEvents2", plat::uuidof<IFdtCommunicationEvents2>(), "{7A0AEF6A-A9E7-4673-8F45-01B8AC28F55D}"},
    // The controls'.
    {"IDtmActiveXControl", plat::uuidof<IDtmActiveXControl>(), "{036D1486-387B-11D4-86E1-00E0987270B9}"},
    {"IUserControlNotification", plat::uuidof<IUserControlNotification>(), "{B8464836-297A-4AD8-9862-E5A5B78FBB18}"},
    // The satellite's.
    {"IPrivateActiveXCommunication", plat::uuidof<IPrivateActiveXCommunication>(),
     "{6563A3BC-9DCE-4D6C-8435-B9C4932192A7}"},
    {"IPrivateActiveXRegistration", plat::uuidof<IPrivateActiveXRegistration>(),
     "{EB452898-962E-4299-BFC4-98F4C258DF3D}"},
    {"ILinkedDTMList", plat::uuidof<ILinkedDTMList>(), "{626791C6-449D-4482-9F54-57A4778FEE40}"},
    {"IChannelConfiguration", plat::uuidof<IChannelConfiguration>(), "{1FDCA682-BC31-4637-8A27-A7A143D008E4}"},
    {"IChannelCollection", plat::uuidof<IChannelCollection>(), "{E4F31A10-45BF-11D4-BBB3-0060080993FF}"},
    {"IChannelCollectionExtension", plat::uuidof<IChannelCollectionExtension>(),
     "{230EF792-64B5-4769-8777-704D4C9E8265}"},
};

// Guards against two mistakes when an interface is added: a mistyped IID, caught by the text
// comparison, and an IID copied from a neighbour, caught by the set. An interface without a row in
// the table is not covered, so a new declaration needs a new row.
TEST(Interfaces, EachCarriesItsIdAndNoTwoShareOne)
{
    // The set orders GUIDs by value, so two distinct constants with equal contents still collide.
    std::set<GUID> seen;
    for (const Row& r : kInterfaces) {
        EXPECT_EQ(Text(r.iid), r.text) << r.name;
        // insert() reports false in its second member when an equal GUID is already present. The
        // name printed is that of the later row; the earlier one has to be looked up in the table
        // by its text.
        EXPECT_TRUE(seen.insert(r.iid).second) << r.name << " shares its IID";
    }
    // The ids we fixed ourselves must not be taken by the system's other GUIDs.
    const char* const others[] = {
        "{036D1490-387B-11D4-86E1-00E0987270B9}", "{036D1494-387B-11D4-86E1-00E0987270B9}", // categories
        "{036D1498-387B-11D4-86E1-00E0987270B9}", "{036D1499-387B-11D4-86E1-00E0987270B9}", // protocols
    };
    for (const char* text : others) {
        GUID g{};
        // CLSIDFromString takes wide text. Widening character by character is enough here because
        // the literals are pure ASCII.
        std::u16string wide(text, text + std::char_traits<char>::length(text));
        // Without this stop a text that fails to parse could leave g all zero, and the lookup
        // below would then pass without having tested the intended GUID.
        ASSERT_EQ(CLSIDFromString(wide.c_str(), &g), S_OK) << text;
        EXPECT_EQ(seen.count(g), 0u) << text;
    }
}

// The IID can be asked for with a type argument or with a pointer whose static type names the
// interface. Both ways have to end at the same constant, also for a pointer to const.
TEST(Interfaces, LookupsByTypeAndByPointerAgree)
{
    // Null is enough for both pointers: the lookup uses their type, and no object is needed.
    IDtmEvents* events = nullptr;
    const ILinkedDTMList* list = nullptr;
    EXPECT_EQ(plat::uuidof(events), IDtmEvents::iid);
    EXPECT_EQ(plat::uuidof(list), ILinkedDTMList::iid);
    // Data1 is the first group of the text form, so this compares with the leading 036D1487 of the
    // IFdtContainer row. Being a static_assert, it also stops the build if uuidof can no longer be
    // evaluated at compile time.
    static_assert(plat::uuidof<IFdtContainer>().Data1 == 0x036D1487u, "a constant expression, like __uuidof");
    // Deriving from IDispatch is what puts an interface's own methods at slot 7 and later: three
    // slots belong to IUnknown and four to IDispatch.
    static_assert(std::is_base_of_v<IDispatch, IDtm> && std::is_base_of_v<IDispatch, IPrivateActiveXCommunication> &&
                  std::is_base_of_v<IDispatch, IScanResultSink>);
}

// The vtable slot of a virtual method: peers outside the system call the interfaces by slot
// (QueryInterface 0 ... Invoke 6, then the interface's own methods from 7). Under the Itanium
// C++ ABI a pointer to a virtual member holds 1 + the method's byte offset in the vtable.
template <class I, class M>
std::ptrdiff_t Slot(M I::*method)
{
    // The two words are the function word and the adjustment of the this pointer. An ABI with
    // another layout stops the build here instead of giving meaningless slot numbers.
    static_assert(sizeof(method) == 2 * sizeof(std::ptrdiff_t), "Itanium member-pointer layout");
    std::ptrdiff_t raw[2];
    // Copying the bytes is the permitted way to look inside a member pointer; a cast to an integer
    // type is not allowed by the language.
    std::memcpy(raw, &method, sizeof raw);
    // An even first word is a plain function address, and a non-zero second word means that this
    // would have to be shifted to another base first. Both give -1, which equals no expected slot,
    // so such a method shows up as a failure in the table.
    if ((raw[0] & 1) == 0 || raw[1] != 0) return -1; // not a virtual method of the primary vtable
    // Takes off the marker 1 and divides by the pointer size. With 8-byte pointers a method in
    // slot 7 lies at offset 56, is stored as 57, and comes out as 56 / 8 = 7.
    return (raw[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

// Pins the declaration order of the interfaces. Calls inside the program would survive a
// reordering, since they are compiled against the same headers, but a peer that was built
// separately would then run a different method with the wrong arguments. Slots are listed for
// selected methods of each interface.
TEST(Interfaces, MethodsSitInTheSlotsTheirCallersUse)
{
    // A row for a late method also fixes the number of slots before it. IDtm::GetFunctions at 18
    // means that exactly eleven slots, 7 to 17, lie between the IDispatch part and it; a method
    // inserted ahead of it would move it to 19 and fail the row. Interfaces derived directly from
    // IUnknown, such as IPersistStreamInit, start their own methods at 3 instead of 7.
    const struct {
        const char* name;
        std::ptrdiff_t slot;
        std::ptrdiff_t expected;
    } slots[] = {
        {"IDispatch::GetTypeInfoCount", Slot(&IDispatch::GetTypeInfoCount), 3},
        {"IDispatch::Invoke", Slot(&IDispatch::Invoke), 6},
        // The DTM's own FDT interfaces.
        {"IDtm::Environment", Slot(&IDtm::Environment), 7},
        {"IDtm::InitNew", Slot(&IDtm::InitNew), 8},
        {"IDtm::Config", Slot(&IDtm::Config), 9},
        {"IDtm::SetCommunication", Slot(&IDtm::SetCommunication), 10},
        {"IDtm::ReleaseCommunication", Slot(&IDtm::ReleaseCommunication), 11},
        {"IDtm::PrepareToDelete", Slot(&IDtm::PrepareToDelete), 12},
        {"IDtm::PrepareToRelease", Slot(&IDtm::PrepareToRelease), 13},
        {"IDtm::SetLanguage", Slot(&IDtm::SetLanguage), 14},
        {"IDtm::InvokeFunctionRequest", Slot(&IDtm::InvokeFunctionRequest), 15},
        {"IDtm::PrepareToReleaseCommunication", Slot(&IDtm::PrepareToReleaseCommunication), 16},
        {"IDtm::PrivateDialogEnabled", Slot(&IDtm::PrivateDialogEnabled), 17},
        {"IDtm::GetFunctions", Slot(&IDtm::GetFunctions), 18},
        {"IDtm2::Environment2", Slot(&IDtm2::Environment2), 7},
        {"IDtm2::SetSystemGuiLabel", Slot(&IDtm2::SetSystemGuiLabel), 8},
        {"IDtmParameter::GetParameters", Slot(&IDtmParameter::GetParameters), 7},
        {"IDtmParameter::SetParameters", Slot(&IDtmParameter::SetParameters), 8},
        {"IFdtEvents::OnChildParameterChanged", Slot(&IFdtEvents::OnChildParameterChanged), 7},
        {"IFdtEvents::OnParameterChanged", Slot(&IFdtEvents::OnParameterChanged), 8},
        {"IFdtEvents::OnLockDataSet", Slot(&IFdtEvents::OnLockDataSet), 9},
        {"IFdtEvents::OnUnlockDataSet", Slot(&IFdtEvents::OnUnlockDataSet), 10},
        {"IPersistStreamInit::GetClassID", Slot(&IPersistStreamInit::GetClassID), 3},
        {"IPersistStreamInit::IsDirty", Slot(&IPersistStreamInit::IsDirty), 4},
        {"IPersistStreamInit::Load", Slot(&IPersistStreamInit::Load), 5},
        {"IPersistStreamInit::Save", Slot(&IPersistStreamInit::Save), 6},
        {"IPersistStreamInit::GetSizeMax", Slot(&IPersistStreamInit::GetSizeMax), 7},
        {"IPersistStreamInit::InitNew", Slot(&IPersistStreamInit::InitNew), 8},
        // The frame's.
        {"IFdtContainer::SaveRequest", Slot(&IFdtContainer::SaveRequest), 7},
        {"IFdtContainer::LockDataSet", Slot(&IFdtContainer::LockDataSet), 8},
        {"IFdtContainer::UnlockDataSet", Slot(&IFdtContainer::UnlockDataSet), 9},
        {"IFdtContainer::GetXMLSchemaPath (its fourth method)", Slot(&IFdtContainer::GetXMLSchemaPath), 10},
        {"IFdtActiveX::OpenActiveXControlRequest", Slot(&IFdtActiveX::OpenActiveXControlRequest), 7},
        {"IFdtActiveX::CloseActiveXControlRequest", Slot(&IFdtActiveX::CloseActiveXControlRequest), 8},
        {"IFdtDialog::UserDialog", Slot(&IFdtDialog::UserDialog), 7},
        {"IFdtTopology::GetChildren", Slot(&IFdtTopology::GetChildren), 8},
        {"IFdtTopology::CreateChild", Slot(&IFdtTopology::CreateChild), 9},
        {"IFdtTopology::DeleteChild", Slot(&IFdtTopology::DeleteChild), 10},
        {"IFdtTopology::GetDtmForSystemTag", Slot(&IFdtTopology::GetDtmForSystemTag), 11},
        {"IFdtTopology::ReleaseDtmForSystemTag", Slot(&IFdtTopology::ReleaseDtmForSystemTag), 14},
        {"IDtmEvents::OnParameterChanged", Slot(&IDtmEvents::OnParameterChanged), 7},
        {"IDtmEvents::OnScanResponse", Slot(&IDtmEvents::OnScanResponse), 19},
        {"IDtmEvents2::OnStateTransition", Slot(&IDtmEvents2::OnStateTransition), 7},
        {"IDtmAuditTrailEvents::OnStartTransaction", Slot(&IDtmAuditTrailEvents::OnStartTransaction), 7},
        {"IDtmAuditTrailEvents::OnAuditTrailEvent", Slot(&IDtmAuditTrailEvents::OnAuditTrailEvent), 8},
        {"IDtmAuditTrailEvents::OnEndTransaction", Slot(&IDtmAuditTrailEvents::OnEndTransaction), 9},
        {"IScanResultSink::OnScanResponse", Slot(&IScanResultSink::OnScanResponse), 7},
        {"IExplorerViewEvents::ExplorerViewNotify1", Slot(&IExplorerViewEvents::ExplorerViewNotify1), 7},
        {"IExplorerViewEvents::ExplorerViewNotify3", Slot(&IExplorerViewEvents::ExplorerViewNotify3), 9},
        {"IExplorerViewEvents::ExplorerViewNotify4", Slot(&IExplorerViewEvents::ExplorerViewNotify4), 10},
        // The channel's.
        {"IChannelConfiguration::SetParameterXML", Slot(&IChannelConfiguration::SetParameterXML), 7},
        {"IChannelConfiguration::GetFlags", Slot(&IChannelConfiguration::GetFlags), 10},
        {"IChannelConfiguration::SetChannelId", Slot(&IChannelConfiguration::SetChannelId), 12},
        {"IChannelConfiguration::AddSupportedProtocol", Slot(&IChannelConfiguration::AddSupportedProtocol), 16},
        {"IChannelConfiguration (last, five arguments)", Slot(&IChannelConfiguration::SetChannelAddressing), 17},
        {"IChannelConfiguration (last, two arguments)", Slot(&IChannelConfiguration::GetChannelAddressing), 18},
        {"IFdtChannel::GetChannelPath", Slot(&IFdtChannel::GetChannelPath), 7},
        {"IFdtChannel::SetChannelParameters", Slot(&IFdtChannel::SetChannelParameters), 9},
        {"IFdtChannelSubTopology::ScanRequest", Slot(&IFdtChannelSubTopology::ScanRequest), 7},
        {"IFdtChannelSubTopology::OnRemoveChild", Slot(&IFdtChannelSubTopology::OnRemoveChild), 11},
        {"IFdtChannelSubTopology2::SetChildrenAddresses", Slot(&IFdtChannelSubTopology2::SetChildrenAddresses), 7},
        {"IFdtCommunication::Abort", Slot(&IFdtCommunication::Abort), 7},
        {"IFdtCommunication::TransactionRequest", Slot(&IFdtCommunication::TransactionRequest), 10},
        {"IFdtCommunication::SequenceEnd", Slot(&IFdtCommunication::SequenceEnd), 14},
        {"IFdtFunctionBlockData::GetFunctionBlockData", Slot(&IFdtFunctionBlockData::GetFunctionBlockData), 8},
        {"IFdtChannelScan::CancelAction", Slot(&IFdtChannelScan::CancelAction), 8},
        {"IFdtCommunicationEvents::OnAbort", Slot(&IFdtCommunicationEvents::OnAbort), 10},
        {"IFdtCommunicationEvents2 (first method)", Slot(&IFdtCommunicationEvents2::OnConnectResponse2), 7},
        // The satellite's and the controls'.
        {"IChannelCollection::Item", Slot(&IChannelCollection::Item), 7},
        {"IChannelCollectionExtension::Add", Slot(&IChannelCollectionExtension::Add), 7},
        {"IChannelCollectionExtension::Clear", Slot(&IChannelCollectionExtension::Clear), 8},
        {"IPrivateActiveXCommunication::RegisterActiveX", Slot(&IPrivateActiveXCommunication::RegisterActiveX), 7},
        {"IPrivateActiveXCommunication::LockDataSet", Slot(&IPrivateActiveXCommunication::LockDataSet), 11},
        {"IPrivateActiveXCommunication::SetItem", Slot(&IPrivateActiveXCommunication::SetItem), 16},
        {"IPrivateActiveXRegistration::RegisterActiveXControl",
         Slot(&IPrivateActiveXRegistration::RegisterActiveXControl), 7},
        {"IPrivateActiveXRegistration::UnregisterActiveXControl",
         Slot(&IPrivateActiveXRegistration::UnregisterActiveXControl), 8},
        {"ILinkedDTMList::Refresh", Slot(&ILinkedDTMList::Refresh), 7},
        {"ILinkedDTMList::SetBusInformation", Slot(&ILinkedDTMList::SetBusInformation), 12},
        {"ILinkedDTMList::GetCount", Slot(&ILinkedDTMList::GetCount), 13},
        {"IDtmActiveXControl::Init", Slot(&IDtmActiveXControl::Init), 7},
        {"IDtmActiveXControl::PrepareToRelease", Slot(&IDtmActiveXControl::PrepareToRelease), 8},
        {"IUserControlNotification (first method)", Slot(&IUserControlNotification::OnNotify), 7},
    };
    // EXPECT rather than ASSERT lets the loop finish, so one inserted method shows the whole run
    // of shifted slots in a single test run.
    for (const auto& s : slots) EXPECT_EQ(s.slot, s.expected) << s.name;
    // The channel's flags come out as an unsigned 32-bit value.
    static_assert(std::is_same_v<decltype(&IChannelConfiguration::GetFlags), HRESULT (IChannelConfiguration::*)(ULONG*)>);
}

// A DTM object with a few of its interfaces, built the way the DTM's COM class is.
class CFakeDtm : public CComObjectRootEx<CComSingleThreadModel>,
                 public IDispatchImpl<IDtm>,
                 public IDispatchImpl<IDtm2>,
                 public IDispatchImpl<IFdtEvents>,
                 public IPersistStreamInit,
                 public IDispatchImpl<IPrivateActiveXCommunication>,
                 public IDispatchImpl<ILinkedDTMList> {
public:
    using ComMap = plat::ComMap<plat::ComEntry<IDtm>, plat::ComEntryAs<IDispatch, IDtm>, plat::ComEntry<IDtm2>,
                                plat::ComEntry<IFdtEvents>, plat::ComEntry<IPersistStreamInit>,
                                plat::ComEntry<ILinkedDTMList>, plat::ComEntry<IPrivateActiveXCommunication>>;

    // Each interface answers with its own mark so that a test can tell which part it reached.
    HRESULT Environment(BSTR, IFdtContainer*, VARIANT_BOOL* r) override { return Mark(r, 1); }
    // This InitNew belongs to IDtm. IPersistStreamInit declares another one without parameters,
    // overridden further down; the differing parameter lists keep the two overrides apart. The
    // methods answering E_NOTIMPL exist because a pure virtual left open would make the class
    // abstract and impossible to create.
    HRESULT InitNew(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT Config(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT SetCommunication(IFdtCommunication*, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT ReleaseCommunication(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT PrepareToDelete(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT PrepareToRelease(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT SetLanguage(LONG, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT InvokeFunctionRequest(BSTR, BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT PrepareToReleaseCommunication(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT PrivateDialogEnabled(VARIANT_BOOL, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT GetFunctions(BSTR, BSTR*) override { return E_NOTIMPL; }

    // Environment and Environment2 both sit in slot 7 of their own interface. Their different
    // marks therefore tell the IDtm part from the IDtm2 part even though the slot number is the
    // same.
    HRESULT Environment2(BSTR, IFdtContainer*, BSTR, VARIANT_BOOL* r) override { return Mark(r, 2); }
    HRESULT SetSystemGuiLabel(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }

    HRESULT OnChildParameterChanged(BSTR) override { return E_NOTIMPL; }
    HRESULT OnParameterChanged(BSTR, BSTR) override { return E_NOTIMPL; }
    HRESULT OnLockDataSet(BSTR, BSTR) override { return E_NOTIMPL; }
    HRESULT OnUnlockDataSet(BSTR, BSTR, VARIANT_BOOL* r) override { return Mark(r, 3); }

    HRESULT GetClassID(CLSID*) override { return E_NOTIMPL; }
    // IsDirty has no out parameter, so its return value itself serves as the mark: the test
    // compares the result with S_FALSE.
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Load(IStream*) override { return E_NOTIMPL; }
    HRESULT Save(IStream*, BOOL) override { return E_NOTIMPL; }
    HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT InitNew() override { return E_NOTIMPL; }

    HRESULT RegisterActiveX(BSTR, BSTR) override { return E_NOTIMPL; }
    HRESULT UnregisterActiveX(BSTR) override { return E_NOTIMPL; }
    HRESULT CloseRequest(BSTR) override { return E_NOTIMPL; }
    HRESULT GetLanguageText(BSTR, BSTR*) override { return E_NOTIMPL; }
    // Overrides the method of IPrivateActiveXCommunication. IFdtContainer has a LockDataSet too,
    // but this object does not implement that interface.
    HRESULT LockDataSet(VARIANT_BOOL* r) override { return Mark(r, 4); }
    HRESULT UnlockDataSet(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT GetVersionInfo(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetDTMInfo(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetItem(BSTR, VARIANT*) override { return E_NOTIMPL; }
    HRESULT SetItem(BSTR, VARIANT, VARIANT_BOOL*) override { return E_NOTIMPL; }

    HRESULT Refresh(BSTR, BSTR) override { return E_NOTIMPL; }
    HRESULT Clear() override { return E_NOTIMPL; }
    HRESULT GetTag(LONG, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetName(LONG, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetBusInformation(LONG, BSTR*) override { return E_NOTIMPL; }
    HRESULT SetBusInformation(LONG, BSTR) override { return E_NOTIMPL; }
    // The count doubles as the mark of ILinkedDTMList and is read again at the end of the test
    // through a smart pointer. A null count is not handled, so callers must pass a valid address.
    HRESULT GetCount(LONG* count) override
    {
        *count = 5;
        return S_OK;
    }

private:
    // Stores a small number where a real method would store VARIANT_TRUE or VARIANT_FALSE.
    // VARIANT_BOOL is a 16-bit integer, so values such as 3 or 4 survive unchanged. The pointer is
    // written without a check and must not be null.
    static HRESULT Mark(VARIANT_BOOL* r, VARIANT_BOOL value)
    {
        *r = value;
        return S_OK;
    }
};

// Walks from the object to each interface it offers and back to its identity, then tries
// interfaces it does not offer. With several bases in one object each interface pointer may have a
// different address, so returning the wrong base would still give a non-null pointer; only calling
// through it reveals the mix-up.
TEST(Interfaces, AnObjectAnswersEachInterfaceOfItsMapWithThatPart)
{
    CComObject<CFakeDtm>* obj = nullptr;
    ASSERT_EQ(CComObject<CFakeDtm>::CreateInstance(&obj), S_OK);
    // The cast through IDtm is needed because the class inherits IUnknown along several paths, and
    // a direct conversion would be ambiguous. From here on self keeps the object alive, while obj
    // is a plain pointer that is valid only as long as self is.
    IUnknownPtr self(static_cast<IDtm*>(obj));

    // Each interface is reached through a query on the object and answers with its own method.
    const struct {
        const char* name;
        IID iid;
        // A lambda without captures converts to a plain function pointer, which lets rows with
        // different calls share one array type.
        LONG (*call)(IUnknown*);
        LONG mark;
    } offered[] = {
        {"IDtm", IDtm::iid,
         [](IUnknown* p) -> LONG {
             VARIANT_BOOL r = 0;
             // The static_cast performs no check and no query. It is right only because the loop
             // passes a pointer that was obtained for the IID in the same row, so the IID and the
             // cast type of a row must be changed together.
             static_cast<IDtm*>(p)->Environment(nullptr, nullptr, &r);
             return r;
         },
         1},
        {"IDtm2", IDtm2::iid,
         [](IUnknown* p) -> LONG {
             VARIANT_BOOL r = 0;
             static_cast<IDtm2*>(p)->Environment2(nullptr, nullptr, nullptr, &r);
             return r;
         },
         2},
        {"IFdtEvents", IFdtEvents::iid,
         [](IUnknown* p) -> LONG {
             VARIANT_BOOL r = 0;
             static_cast<IFdtEvents*>(p)->OnUnlockDataSet(nullptr, nullptr, &r);
             return r;
         },
         3},
        {"IPrivateActiveXCommunication", IPrivateActiveXCommunication::iid,
         [](IUnknown* p) -> LONG {
             VARIANT_BOOL r = 0;
             static_cast<IPrivateActiveXCommunication*>(p)->LockDataSet(&r);
             return r;
         },
         4},
        {"ILinkedDTMList", ILinkedDTMList::iid,
         [](IUnknown* p) -> LONG {
             LONG n = 0;
             static_cast<ILinkedDTMList*>(p)->GetCount(&n);
             return n;
         },
         5},
        {"IPersistStreamInit", IPersistStreamInit::iid,
         [](IUnknown* p) -> LONG { return static_cast<IPersistStreamInit*>(p)->IsDirty(); }, S_FALSE},
    };
    for (const auto& c : offered) {
        IUnknown* part = nullptr;
        // On success the query hands out a counted reference, given back at the end of the loop
        // body. The stop on failure keeps the next line from calling through a null pointer.
        ASSERT_EQ(self->QueryInterface(c.iid, reinterpret_cast<void**>(&part)), S_OK) << c.name;
        EXPECT_EQ(c.call(part), c.mark) << c.name;
        IUnknown* identity = nullptr;
        // COM requires that a query for IUnknown gives the same pointer whichever interface it
        // starts from, because clients compare these pointers to decide whether two interfaces
        // belong to one object. The query starts from the part, so the QueryInterface of each base
        // is exercised.
        ASSERT_EQ(part->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK) << c.name;
        EXPECT_EQ(identity, self.GetInterfacePtr()) << c.name << ": one identity";
        identity->Release();
        part->Release();
    }

    // IDispatch is the first dual interface's.
    IDispatchPtr disp(self);
    ASSERT_TRUE(disp) << "IDispatch";
    // Five bases of the class each bring their own IDispatch, so the cast has to name the path.
    // Going through IDtm selects the same one as the IDispatch entry in the object's map; changing
    // that entry requires changing this line.
    EXPECT_EQ(disp.GetInterfacePtr(), static_cast<IDispatch*>(static_cast<IDtm*>(obj)));

    // Interfaces the object does not list answer E_NOINTERFACE with a null pointer.
    const IID refused[] = {IDtmChannel::iid, IDtmInformation::iid, IPersistStream::iid, IPersist::iid,
                           IFdtContainer::iid, IChannelConfiguration::iid};
    // The list includes near misses. IPersistStream and IPersist are refused although the object
    // implements IPersistStreamInit, because a query answers by the entries of the map and not by
    // similar methods.
    for (const IID& iid : refused) {
        // A non-null start value proves that the refusal itself clears the pointer, as COM demands
        // of a failed query.
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(self->QueryInterface(iid, &out), E_NOINTERFACE) << Text(iid);
        EXPECT_EQ(out, nullptr) << Text(iid);
    }

    // The smart pointers find the IID from the type alone.
    IPrivateActiveXCommunicationPtr priv(self);
    ASSERT_TRUE(priv);
    // Building one smart pointer from another of a different type runs a query for the target's
    // IID, so this goes from one interface of the object straight to another without passing
    // through self.
    ILinkedDTMListPtr list(priv);
    LONG count = 0;
    EXPECT_EQ(list->GetCount(&count), S_OK);
    EXPECT_EQ(count, 5);
    IDtmChannelPtr notOffered(priv);
    // An interface that is not offered leaves the smart pointer empty rather than throwing, so
    // callers can probe for an optional interface with a simple test.
    EXPECT_FALSE(notOffered);
}

} // namespace
