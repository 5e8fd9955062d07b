// The channel object: its creation, the interfaces it offers by its flags, the frame of every FDT
// method, and the communication, scan, protocol and function-block operations.
#include <gtest/gtest.h>
#include "Xml/CXMLLoader.h"
#include "Xml/CXMLUtilities.h"
#include "atlbase.h"
#include "objbase.h"
#include "scopedcoinit.h"
#include "tests/channel/ChannelDoubles.h"

namespace {

using namespace channeltests;

// Starts with the owner in Online, the state in which requests are forwarded; tests that need a
// refusal move it elsewhere. LinesAt counts the lines of one level, while LastMessage looks at the
// newest line of any level and answers an empty text for an empty log.
class ChannelTest : public ChannelFixture {
protected:
    ChannelTest() { owner.status.MoveTo(DTMState_Online); }
    std::size_t LinesAt(int level) { return Lines(level).size(); }
    std::string LastMessage() { return logger.Lines().empty() ? "" : logger.Lines().back().message; }
};

TEST_F(ChannelTest, ACreationThatCannotLoadItsTemplatesLeavesNoChannelAndNoModuleLock)
{
    // The lock count belongs to the whole module, so the test compares with the value found here
    // and not with zero.
    const LONG locks = plat::ThisModule().GetLockCount();
    {
        // The inner scope ends the channel's life before the count is checked again; a live
        // channel holds exactly one lock.
        ChannelRef channel(CChannel::FlagFullChannel, &owner, &handler, &callback);
        EXPECT_EQ(plat::ThisModule().GetLockCount(), locks + 1);
    }
    EXPECT_EQ(plat::ThisModule().GetLockCount(), locks);

    // The failure is switched on for the one CreateInstance call only and lifted before the
    // results are checked, since the switch affects parsers made anywhere in the process.
    plat::xml::FailCreationForTesting(plat::xml::XmlClass::DOMDocument, E_OUTOFMEMORY);
    // A pointer value that is neither null nor valid, and is never followed. It shows that a
    // failed creation sets the result to null instead of leaving it alone.
    CComObject<CChannel>* object = reinterpret_cast<CComObject<CChannel>*>(0x1);
    const HRESULT hr = CComObject<CChannel>::CreateInstance(&object);
    plat::xml::FailCreationForTesting(plat::xml::XmlClass::DOMDocument, S_OK);
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(plat::ThisModule().GetLockCount(), locks);
}

TEST_F(ChannelTest, TheFlagsDecideWhichInterfacesTheChannelOffers)
{
    // The order matters: the position of an interface here is the position of its digit in the
    // strings below.
    const std::vector<IID> interfaces = {IID_IUnknown,          IID_IDispatch,          IChannelConfiguration::iid,
                                         IFdtChannel::iid,      IFdtCommunication::iid, IFdtFunctionBlockData::iid,
                                         IFdtChannelSubTopology::iid, IFdtChannelSubTopology2::iid,
                                         IFdtChannelScan::iid,  IChannelCollection::iid};
    // A digit 1 means that QueryInterface succeeds. Flags 2 give 1111110000, the first six entries
    // up to IFdtFunctionBlockData, and flags 4 or 8 only the first four. Flags 5 are 1 and 4
    // together and offer the same as 1, so bit 4 takes nothing away. IChannelCollection is refused
    // in the listed cases.
    const std::vector<std::pair<LONG, std::string>> cases = {
        {1, "1111111110"}, {2, "1111110000"}, {4, "1111000000"}, {5, "1111111110"}, {8, "1111000000"}};
    for (const auto& [flags, offered] : cases) {
        ChannelRef channel(flags, &owner, &handler, &callback);
        ULONG answered = 0;
        EXPECT_EQ(channel.Configuration()->GetFlags(&answered), S_OK);
        EXPECT_EQ(answered, static_cast<ULONG>(flags));
        EXPECT_EQ(channel.Configuration()->GetFlags(nullptr), E_POINTER);
        std::string got;
        for (const IID& iid : interfaces) {
            // Starts as an invalid value so that a refusal has to set it to null, as the rules of
            // COM ask.
            IUnknown* part = reinterpret_cast<IUnknown*>(0x1);
            const HRESULT hr = channel.Configuration()->QueryInterface(iid, reinterpret_cast<void**>(&part));
            got += hr == S_OK ? '1' : '0';
            // A successful query adds a reference, which has to be given back here or the channel
            // would outlive its ChannelRef.
            if (hr == S_OK)
                part->Release();
            else
                EXPECT_TRUE(hr == E_NOINTERFACE && part == nullptr);
        }
        EXPECT_EQ(got, offered) << "flags " << flags;
    }
    ChannelRef channel(1, &owner, &handler, &callback);
    EXPECT_EQ(channel.Configuration()->SetChannelAddressing(nullptr, nullptr, 0, 0, nullptr), E_NOTIMPL);
    EXPECT_EQ(channel.Configuration()->GetChannelAddressing(nullptr, nullptr), E_NOTIMPL);
    EXPECT_TRUE(logger.Lines().empty());
}

// Every FDT method with a result: a null result pointer is refused before anything else happens.
TEST_F(ChannelTest, ANullResultIsRefusedWithoutALogLine)
{
    // The state is Online, the handler is present and the channel is identified, so the null
    // pointer is the only reason left for a refusal.
    ChannelRef channel(1, &owner, &handler, &callback);
    channel.Identify();
    CChannel& c = *channel;
    _bstr_t text(u"x");
    BSTR t = text.GetBSTR();
    // The lambdas hold references to c and t, and t points into text, so these locals must live as
    // long as the list. ScanRequest is listed twice because it has two overloads, with and without
    // a document.
    const std::vector<std::function<HRESULT()>> calls = {
        [&] { return c.GetChannelPath(nullptr); },
        [&] { return c.GetChannelParameters(t, t, nullptr); },
        [&] { return c.SetChannelParameters(t, t, t, nullptr); },
        [&] { return c.ScanRequest(t, nullptr); },
        [&] { return c.ValidateAddChild(t, nullptr); },
        [&] { return c.ValidateRemoveChild(t, nullptr); },
        [&] { return c.SetChildrenAddresses(t, nullptr); },
        [&] { return c.ConnectRequest(nullptr, t, t, t, nullptr); },
        [&] { return c.DisconnectRequest(t, t, nullptr); },
        [&] { return c.TransactionRequest(t, t, nullptr); },
        [&] { return c.GetSupportedProtocols(nullptr); },
        [&] { return c.SequenceBegin(t, nullptr); },
        [&] { return c.SequenceStart(t, nullptr); },
        [&] { return c.SequenceEnd(t, nullptr); },
        [&] { return c.SetFunctionBlockData(t, nullptr); },
        [&] { return c.GetFunctionBlockData(t, nullptr); },
        [&] { return c.ScanRequest(t, t, nullptr); },
        [&] { return c.CancelAction(t, nullptr); },
        [&] { return c.GetParameterXML(nullptr); },
        [&] { return c.IsChannelProtected(nullptr); },
        [&] { return c.GetChannelId(nullptr); },
        [&] { return c.GetChannelTag(nullptr); },
        [&] { return c.GetSupportedProtocolsXML(nullptr); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(calls[i](), E_POINTER) << "call " << i;
    // No line and no handler call means that the pointer is checked before the state, the protocol
    // and the forwarding.
    EXPECT_TRUE(logger.Lines().empty());
    EXPECT_TRUE(handler.calls.empty());
}

// One request that the channel passes on to the job handler. The name serves both as a label and
// as the method name expected in the log line, so it must match the method's spelling.
struct Forwarded {
    std::string name;
    std::function<HRESULT(CChannel&, VARIANT_BOOL*)> call;
    std::string reaches; // what the handler records
};

// Builds the table shared by the test of accepted requests and the test of refused ones. The peer
// is held as a plain pointer and has to outlive the returned calls.
std::vector<Forwarded> ForwardingCalls(IFdtCommunicationEvents* peer)
{
    // Static because the lambdas use these texts after this function has returned; as ordinary
    // locals they would be gone by then. The protocol id is in lower case, so the connect also
    // relies on a comparison that ignores case.
    static _bstr_t invoke(u"inv-1"), document(u"<doc/>"), protocol(u"2c4cd8b8-d509-4ecb-94a7-019f12569c8b");
    // The ending |7 is the channel number, so a test that compares these texts must create its
    // channel with number 7.
    return {
        {"ConnectRequest",
         [=](CChannel& c, VARIANT_BOOL* r) {
             return c.ConnectRequest(peer, invoke.GetBSTR(), protocol.GetBSTR(), document.GetBSTR(), r);
         },
         "Connect(callback,inv-1,2c4cd8b8-d509-4ecb-94a7-019f12569c8b,<doc/>,|7)"},
        {"DisconnectRequest",
         [](CChannel& c, VARIANT_BOOL* r) { return c.DisconnectRequest(invoke.GetBSTR(), document.GetBSTR(), r); },
         "Disconnect(inv-1,<doc/>,|7)"},
        {"TransactionRequest",
         [](CChannel& c, VARIANT_BOOL* r) { return c.TransactionRequest(invoke.GetBSTR(), document.GetBSTR(), r); },
         "Transaction(inv-1,<doc/>,|7)"},
        {"SequenceBegin", [](CChannel& c, VARIANT_BOOL* r) { return c.SequenceBegin(document.GetBSTR(), r); },
         "SequenceBegin(<doc/>,|7)"},
        {"SequenceStart", [](CChannel& c, VARIANT_BOOL* r) { return c.SequenceStart(document.GetBSTR(), r); },
         "SequenceStart(<doc/>,|7)"},
        {"SequenceEnd", [](CChannel& c, VARIANT_BOOL* r) { return c.SequenceEnd(document.GetBSTR(), r); },
         "SequenceEnd(<doc/>,|7)"},
        {"ScanRequest", [](CChannel& c, VARIANT_BOOL* r) { return c.ScanRequest(invoke.GetBSTR(), r); },
         "SubTopologyScan(inv-1,|7)"},
        {"ScanRequest",
         [](CChannel& c, VARIANT_BOOL* r) { return c.ScanRequest(invoke.GetBSTR(), document.GetBSTR(), r); },
         "ChannelScan(inv-1,<doc/>,|7)"},
        {"CancelAction", [](CChannel& c, VARIANT_BOOL* r) { return c.CancelAction(invoke.GetBSTR(), r); },
         "Cancel(inv-1,|7)"},
        {"Abort", [](CChannel& c, VARIANT_BOOL*) { return c.Abort(document.GetBSTR()); }, "Abort(<doc/>,|7)"},
    };
}

// In Online every request reaches the job handler with its arguments unchanged and the channel
// number appended, and the handler's answer is the channel's.
TEST_F(ChannelTest, RequestsReachTheJobHandlerWithTheChannelNumber)
{
    testsupport::FakeRequester peer;
    ChannelRef channel(1, &owner, &handler, &callback, 7);
    channel.Identify();
    // Both answers are tried, so a channel that always reported success, or always failure, would
    // be noticed.
    for (VARIANT_BOOL answer : {VARIANT_TRUE, VARIANT_FALSE}) {
        handler.answer = answer;
        for (const Forwarded& f : ForwardingCalls(&peer)) {
            handler.calls.clear();
            // 7 is neither VARIANT_TRUE, which is -1, nor VARIANT_FALSE, which is 0. A result that
            // the channel forgot to write would therefore fail the comparison.
            VARIANT_BOOL result = 7;
            EXPECT_EQ(f.call(*channel, &result), S_OK) << f.name;
            ASSERT_EQ(handler.calls.size(), 1u) << f.name;
            EXPECT_EQ(handler.calls[0], f.reaches);
            // Abort has no result parameter, so the 7 stays in place for it.
            if (f.name != "Abort") {
                EXPECT_EQ(result, answer) << f.name;
            }
        }
    }
    EXPECT_EQ(peer.Count(), 1) << "the channel keeps no reference of the requester";
    EXPECT_EQ(LinesAt(1), 0u);
}

// A refused state and a missing job handler look the same to the caller: the failure answer,
// and one level-1 line that tells which.
TEST_F(ChannelTest, ARefusedStateOrAMissingJobHandlerIsLoggedAndAnsweredFalse)
{
    testsupport::FakeRequester peer;
    struct Setup {
        DTMState state;
        bool withHandler;
        std::string message;
    };
    // The last row lacks both the right state and the handler, yet expects the message of the
    // state machine: the state is checked before the handler.
    for (const Setup& setup : {Setup{DTMState_Configured, true, "Operation rejected by the state machine"},
                               Setup{DTMState_Online, false, "Class is not initialized"},
                               Setup{DTMState_Up, false, "Operation rejected by the state machine"}}) {
        owner.status.MoveTo(setup.state);
        ChannelRef channel(1, &owner, setup.withHandler ? &handler : nullptr, &callback, 7);
        channel.Identify();
        for (const Forwarded& f : ForwardingCalls(&peer)) {
            const std::size_t before = LinesAt(1);
            // Starts at the opposite of the expected answer, so the channel must write the failure
            // itself. Abort writes nothing and starts at false to pass the same check.
            VARIANT_BOOL result = f.name == "Abort" ? VARIANT_FALSE : VARIANT_TRUE;
            EXPECT_EQ(f.call(*channel, &result), S_OK);
            EXPECT_EQ(result, VARIANT_FALSE) << f.name;
            // An assertion that stops the test, because the checks below read the newest line and
            // would judge the wrong one if none had been added.
            ASSERT_EQ(LinesAt(1), before + 1) << f.name;
            const testsupport::LogLine line = logger.Lines().back();
            EXPECT_EQ(line.message, setup.message) << f.name;
            EXPECT_EQ(line.loggerName, N(kOwnerTag));
            // The two causes are told apart by their lines: a missing handler is reported under
            // the name of the called method with the channel, a refused state carries the current
            // state in its details.
            if (setup.message == "Class is not initialized") {
                EXPECT_EQ(line.className.rfind("CChannel::" + f.name + " (Channel:", 0), 0u) << line.className;
            } else {
                EXPECT_NE(line.details.find("[State:"), std::string::npos) << line.details;
            }
        }
        EXPECT_TRUE(handler.calls.empty());
        // What needs no job handler still works.
        BSTR path = nullptr;
        // Comes after the loop because the path is refused in Up and logs a line of its own;
        // inside the loop it would disturb the counts. In Configured it answers without a handler.
        EXPECT_EQ(channel->GetChannelPath(&path), S_OK);
        // The false makes the _bstr_t take over the string instead of copying it, so the BSTR is
        // freed here.
        EXPECT_EQ(N(_bstr_t(path, false).str()), setup.state == DTMState_Up ? "" : "Master/Channel_Id_IOLink");
    }
}

// The FDT methods that do not forward: in Up each answers its failure answer after one 525 line.
TEST_F(ChannelTest, EveryOtherFDTMethodChecksTheStateFirst)
{
    ChannelRef channel(1, &owner, &handler, &callback);
    channel.Identify();
    // Added before the move to Up, so that a call that got past the state check would find a child
    // to load and show up in the counters at the end.
    owner.topology.AddChild(u"child", u"<FDT/>");
    owner.status.MoveTo(DTMState_Up);
    CChannel& c = *channel;
    _bstr_t text(u"child");
    BSTR t = text.GetBSTR();
    // The lambdas share one signature with both kinds of result, and each passes on only the one
    // that its method has.
    struct Call {
        std::string name;
        std::function<HRESULT(VARIANT_BOOL*, BSTR*)> call;
    };
    const std::vector<Call> calls = {
        {"GetChannelPath", [&](VARIANT_BOOL*, BSTR* out) { return c.GetChannelPath(out); }},
        {"GetChannelParameters", [&](VARIANT_BOOL*, BSTR* out) { return c.GetChannelParameters(t, t, out); }},
        {"SetChannelParameters", [&](VARIANT_BOOL* result, BSTR*) { return c.SetChannelParameters(t, t, t, result); }},
        {"ValidateAddChild", [&](VARIANT_BOOL* result, BSTR*) { return c.ValidateAddChild(t, result); }},
        {"ValidateRemoveChild", [&](VARIANT_BOOL* result, BSTR*) { return c.ValidateRemoveChild(t, result); }},
        {"OnAddChild", [&](VARIANT_BOOL*, BSTR*) { return c.OnAddChild(t); }},
        {"OnRemoveChild", [&](VARIANT_BOOL*, BSTR*) { return c.OnRemoveChild(t); }},
        {"SetChildrenAdresses", [&](VARIANT_BOOL*, BSTR* out) { return c.SetChildrenAddresses(t, out); }},
        {"GetSupportedProtocols", [&](VARIANT_BOOL*, BSTR* out) { return c.GetSupportedProtocols(out); }},
        {"SetFunctionBlockData", [&](VARIANT_BOOL* result, BSTR*) { return c.SetFunctionBlockData(t, result); }},
        {"GetFunctionBlockData", [&](VARIANT_BOOL*, BSTR* out) { return c.GetFunctionBlockData(t, out); }},
    };
    for (const Call& call : calls) {
        const std::size_t before = LinesAt(1);
        // Methods without a VARIANT_BOOL leave this as it is, so it starts at the failure answer
        // that is expected after the call.
        VARIANT_BOOL result = VARIANT_FALSE;
        BSTR out = nullptr;
        EXPECT_EQ(call.call(&result, &out), S_OK) << call.name;
        EXPECT_EQ(result, VARIANT_FALSE) << call.name;
        // A length of 0 covers both a null pointer and an empty string.
        EXPECT_EQ(_bstr_t(out, false).length(), 0u) << call.name;
        ASSERT_EQ(LinesAt(1), before + 1) << call.name;
        EXPECT_EQ(LastMessage(), "Operation rejected by the state machine") << call.name;
        // Searching backwards from position 0 tests for a prefix: the details must begin with the
        // name of an FDT interface.
        EXPECT_EQ(logger.Lines().back().details.rfind("IFdt", 0), 0u) << logger.Lines().back().details;
    }
    // The refusal must come before any side effect: no callback, no load of the child and no lock
    // on the data set.
    EXPECT_TRUE(callback.calls.empty());
    EXPECT_EQ(owner.topology.loads[u"child"], 0);
    EXPECT_EQ(owner.topology.dataSet.locks, 0);
    EXPECT_TRUE(owner.errors.size() == 1u) << "a refused SetChannelParameters is still reported to the frame";
}

TEST_F(ChannelTest, AConnectIsAcceptedOnlyForASupportedProtocolIgnoringCase)
{
    testsupport::FakeRequester peer;
    // Identified with false, this channel has no protocol at all, so it must refuse even the id
    // that the other channel accepts.
    ChannelRef bare(1, &owner, &handler, &callback);
    bare.Identify(u"Channel_Id_IOLink", false);
    ChannelRef channel(1, &owner, &handler, &callback);
    channel.Identify();
    struct Case {
        ChannelRef* channel;
        std::u16string protocol;
        bool accepted;
    };
    // Lower case is accepted, but the same id in braces and an empty id are not. The last row uses
    // the channel without protocols.
    const std::vector<Case> cases = {
        {&channel, kIOLink, true},
        {&channel, u"2c4cd8b8-d509-4ecb-94a7-019f12569c8b", true},
        {&channel, u"{" + kIOLink + u"}", false},
        {&channel, u"", false},
        {&bare, kIOLink, false},
    };
    for (const Case& c : cases) {
        handler.calls.clear();
        _bstr_t invoke(u"inv"), protocol(c.protocol), document(u"<connect/>");
        VARIANT_BOOL result = 7;
        const std::size_t before = LinesAt(1);
        EXPECT_EQ((*c.channel)->ConnectRequest(&peer, invoke.GetBSTR(), protocol.GetBSTR(), document.GetBSTR(), &result),
                  S_OK);
        EXPECT_EQ(result, c.accepted ? VARIANT_TRUE : VARIANT_FALSE) << N(c.protocol);
        // A refused protocol must be stopped in the channel, before the job handler hears of it.
        // The list is cleared for each case, so the count is 1 or 0.
        EXPECT_EQ(handler.calls.size(), c.accepted ? 1u : 0u);
        if (!c.accepted) {
            ASSERT_EQ(LinesAt(1), before + 1);
            EXPECT_EQ(LastMessage(), "Protocol is not supported");
            EXPECT_EQ(logger.Lines().back().details, N(c.protocol));
        }
    }
}

TEST_F(ChannelTest, TheProtocolsDocumentListsEveryProtocolInTheOrderAdded)
{
    ChannelRef channel(1, &owner, &handler, &callback);
    channel.Identify(u"Channel_Id_IOLink", false);
    BSTR xml = reinterpret_cast<BSTR>(0x1);
    // Without a protocol the configuration interface returns a failure code and leaves the pointer
    // alone, unlike QueryInterface or CreateInstance, which set theirs to null.
    EXPECT_EQ(channel.Configuration()->GetSupportedProtocolsXML(&xml), static_cast<HRESULT>(0x80040210));
    EXPECT_EQ(xml, reinterpret_cast<BSTR>(0x1)) << "untouched";
    BSTR protocols = nullptr;
    // The FDT method hides the same condition from the frame: it returns S_OK and an empty text.
    EXPECT_EQ(channel->GetSupportedProtocols(&protocols), S_OK);
    EXPECT_EQ(_bstr_t(protocols, false).length(), 0u);

    _bstr_t id(kIOLink), name(u"IOLink");
    // The same protocol is added twice on purpose; both calls succeed, and both entries must
    // appear, so duplicates are not dropped.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(channel.Configuration()->AddSupportedProtocol(id.GetBSTR(), name.GetBSTR()), S_OK);
    // An empty name is accepted and written as an empty attribute, which gives the two adjoining
    // slashes in other-bus//supported.
    _bstr_t other(u"other-bus"), otherName(u"");
    EXPECT_EQ(channel.Configuration()->AddSupportedProtocol(other.GetBSTR(), otherName.GetBSTR()), S_OK);
    ASSERT_EQ(channel.Configuration()->GetSupportedProtocolsXML(&xml), S_OK);
    const std::u16string text = _bstr_t(xml, false).str();
    const auto document = CXMLLoader::Instance().LoadFromString(text, false);
    EXPECT_EQ(N(document->documentElement()->namespaceURI()), "x-schema:DTMProtocolsSchema.xml");
    std::string listed;
    const auto categories = document->selectNodes(u"//fdt:BusCategories/fdt:BusCategory");
    // Joins id, name and communication type of the entries in document order, so one comparison
    // covers content, number and order.
    for (const auto& category : *categories) {
        EXPECT_EQ(N(category->namespaceURI()), "x-schema:FDTDataTypesSchema.xml");
        listed += N(CXMLUtilities::GetAttributeValue(category, u"", u"busCategory", true)) + "/" +
                  N(CXMLUtilities::GetAttributeValue(category, u"", u"busCategoryName", true)) + "/" +
                  N(CXMLUtilities::GetAttributeValue(category, u"./fdt:CommunicationTypeEntry", u"communicationType",
                                                     true)) +
                  ";";
    }
    EXPECT_EQ(listed, N(kIOLink) + "/IOLink/supported;" + N(kIOLink) + "/IOLink/supported;other-bus//supported;");
    // The pointer can be reused because the earlier string was freed by the _bstr_t that took it
    // over. Now that there are protocols, the FDT method gives exactly the text of the
    // configuration interface.
    EXPECT_EQ(channel->GetSupportedProtocols(&protocols), S_OK);
    EXPECT_EQ(_bstr_t(protocols, false).str(), text);
}

TEST_F(ChannelTest, FunctionBlockDataIsNeverStoredAndReadsAsTheEmptyFailSafeDocument)
{
    ChannelRef channel(2, &owner, &handler, &callback);
    _bstr_t ignored(u"<anything/>");
    // Configured is enough for these two methods; unlike the forwarded requests they do not need
    // Online.
    for (DTMState state : {DTMState_Configured, DTMState_Up}) {
        owner.status.MoveTo(state);
        BSTR data = nullptr;
        // The argument has no influence on the answer: a fixed document in Configured, an empty
        // text in Up.
        EXPECT_EQ(channel->GetFunctionBlockData(ignored.GetBSTR(), &data), S_OK);
        EXPECT_EQ(N(_bstr_t(data, false).str()),
                  state == DTMState_Up ? ""
                                       : "<?xml version='1.0'?><FDT xmlns='x-schema:FDTFailSafeDataSchema.xml' "
                                         "xmlns:fdt='x-schema:FDTDataTypesSchema.xml' />");
        // Starts at true so that the channel has to write the refusal.
        VARIANT_BOOL stored = VARIANT_TRUE;
        EXPECT_EQ(channel->SetFunctionBlockData(ignored.GetBSTR(), &stored), S_OK);
        EXPECT_EQ(stored, VARIANT_FALSE);
    }
    // Storing answers false in both states, but only Up logs it as a refusal: one line for the
    // read and one for the write. The calls in Configured add none.
    EXPECT_EQ(LinesAt(1), 2u) << "both refused in Up";
}

} // namespace
