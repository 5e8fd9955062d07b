// Every entry that the state machine guards, walked through all twelve states: a refused call gives
// the entry's failure answer, writes one level-1 line with the rejection and changes no state; an
// allowed call is not rejected. The busy flag refuses the three release entries.
#include "tests/dtmentries/EntryFixture.h"

namespace dtmentriestest {
namespace {

// Tells how an entry reports failure. Boolean entries return S_OK and write VARIANT_FALSE, Text
// entries return S_OK with an empty text or a null collection, and Persist entries have no result
// parameter, so the HRESULT itself must be E_FAIL.
enum class Answer { Boolean, Text, Persist };

struct GuardedEntry {
    const char* name;
    StateCondition condition;
    // Selects the HRESULT expected on refusal. The second value returned by call says whether the
    // result itself was the failure answer, so the loop in the test needs no knowledge of the
    // result type.
    Answer answer;
    // Calls the entry; answers its HRESULT and whether the result is the failure answer.
    std::function<std::pair<HRESULT, bool>(TestDtm&, IFdtContainer*)> call;
};

// Calls an entry that reports through a VARIANT_BOOL. The result starts as VARIANT_TRUE, so an
// entry that returns without writing it does not pass for one that answered failure.
std::pair<HRESULT, bool> Boolean(const std::function<HRESULT(VARIANT_BOOL*)>& entry)
{
    VARIANT_BOOL result = VARIANT_TRUE;
    const HRESULT hr = entry(&result);
    return {hr, result == VARIANT_FALSE};
}

// Calls an entry that reports through a BSTR. SysStringLen gives 0 for a null BSTR as well as for
// an empty one, so both count as the failure answer. The length has to be read before the string
// is freed.
std::pair<HRESULT, bool> TextResult(const std::function<HRESULT(BSTR*)>& entry)
{
    BSTR result = nullptr;
    const HRESULT hr = entry(&result);
    const bool empty = SysStringLen(result) == 0;
    SysFreeString(result);
    return {hr, empty};
}

// Builds the table of guarded entries. The three adapters below bring entries with different
// parameters to the one signature of GuardedEntry::call. They capture the inner lambda by copy,
// because the returned functions outlive this call. The arguments are simple samples, since a
// refusal must not depend on them.
std::vector<GuardedEntry> GuardedEntries()
{
    const auto boolean = [](auto entry) {
        return [entry](TestDtm& d, IFdtContainer* c) {
            return Boolean([&](VARIANT_BOOL* r) { return entry(d, c, r); });
        };
    };
    const auto text = [](auto entry) {
        return [entry](TestDtm& d, IFdtContainer*) { return TextResult([&](BSTR* r) { return entry(d, r); }); };
    };
    // Persist entries have no output to inspect, so the failure answer is derived from the HRESULT
    // alone.
    const auto persist = [](auto entry) {
        return [entry](TestDtm& d, IFdtContainer*) {
            const HRESULT hr = entry(d);
            return std::pair<HRESULT, bool>{hr, hr == E_FAIL};
        };
    };
    return {
        {"_InitNew (IPersistInit)", StateCondition_IPersistInitNew, Answer::Persist,
         persist([](TestDtm& d) { return d._InitNew(); })},
        {"_Load", StateCondition_IPersistLoad, Answer::Persist, persist([](TestDtm& d) {
             // A new, empty memory stream for each call, so nothing written by an earlier call can
             // influence this one. TRUE ties the memory to the stream, which frees it on its last
             // release.
             IStreamPtr stream;
             CreateStreamOnHGlobal(nullptr, TRUE, &stream);
             return d._Load(stream);
         })},
        {"_Save", StateCondition_IPersistSave, Answer::Persist, persist([](TestDtm& d) {
             IStreamPtr stream;
             CreateStreamOnHGlobal(nullptr, TRUE, &stream);
             return d._Save(stream, TRUE);
         })},
        {"_Environment", StateCondition_IDtmEnvironment, Answer::Boolean,
         boolean([](TestDtm& d, IFdtContainer* c, VARIANT_BOOL* r) { return d._Environment(Bstr(u"sys/9"), c, r); })},
        {"_InitNew", StateCondition_IDtmInitNew, Answer::Boolean,
         boolean([](TestDtm& d, IFdtContainer*, VARIANT_BOOL* r) { return d._InitNew(Bstr(kDeviceType), r); })},
        {"_Config", StateCondition_IDtmConfig, Answer::Boolean,
         boolean([](TestDtm& d, IFdtContainer*, VARIANT_BOOL* r) { return d._Config(Bstr(kUserInformation), r); })},
        {"_SetCommunication", StateCondition_IDtmSetCommunication, Answer::Boolean,
         boolean([](TestDtm& d, IFdtContainer*, VARIANT_BOOL* r) { return d._SetCommunication(nullptr, r); })},
        {"_ReleaseCommunication", StateCondition_IDtmReleaseCommunication, Answer::Boolean,
         boolean([](TestDtm& d, IFdtContainer*, VARIANT_BOOL* r) { return d._ReleaseCommunication(r); })},
        {"_PrepareToDelete", StateCondition_IDtmPrepareToDelete, Answer::Boolean,
         boolean([](TestDtm& d, IFdtContainer*, VARIANT_BOOL* r) { return d._PrepareToDelete(r); })},
        {"_PrepareToRelease", StateCondition_IDtmPrepareToRelease, Answer::Boolean,
         boolean([](TestDtm& d, IFdtContainer*, VARIANT_BOOL* r) { return d._PrepareToRelease(r); })},
        {"_SetLanguage", StateCondition_IDtmSetLanguage, Answer::Boolean,
         boolean([](TestDtm& d, IFdtContainer*, VARIANT_BOOL* r) { return d._SetLanguage(1031, r); })},
        {"_InvokeFunctionRequest", StateCondition_IDtmInvokeFunctionRequest, Answer::Boolean,
         boolean([](TestDtm& d, IFdtContainer*, VARIANT_BOOL* r) {
             return d._InvokeFunctionRequest(Bstr(u"inv"), Bstr(u"<call/>"), r);
         })},
        {"_PrepareToReleaseCommunication", StateCondition_IDtmPrepareToReleaseCommunication, Answer::Boolean,
         boolean([](TestDtm& d, IFdtContainer*, VARIANT_BOOL* r) { return d._PrepareToReleaseCommunication(r); })},
        {"_PrivateDialogEnabled", StateCondition_IDtmPrivateDialogEnabled, Answer::Boolean,
         boolean([](TestDtm& d, IFdtContainer*, VARIANT_BOOL* r) { return d._PrivateDialogEnabled(VARIANT_TRUE, r); })},
        {"_GetFunctions", StateCondition_IDtmGetFunctions, Answer::Text,
         text([](TestDtm& d, BSTR* r) { return d._GetFunctions(Bstr(u"<phase/>"), r); })},
        {"_GetActiveXGuid", StateCondition_IDtmActiveXInformation, Answer::Text,
         text([](TestDtm& d, BSTR* r) { return d._GetActiveXGuid(Bstr(u"<call/>"), r); })},
        {"_GetActiveXProgId", StateCondition_IDtmActiveXInformation, Answer::Text,
         text([](TestDtm& d, BSTR* r) { return d._GetActiveXProgId(Bstr(u"<call/>"), r); })},
        {"_GetChannels", StateCondition_IDtmChannel, Answer::Text, [](TestDtm& d, IFdtContainer*) {
             // The pointer starts as a non-null dummy, so that null afterwards proves the entry
             // wrote it. The entry must overwrite it in every state, because a value left at 1
             // would be used for the Release call below. A returned collection is owned here and
             // is released after the null check.
             IChannelCollection* channels = reinterpret_cast<IChannelCollection*>(1);
             const HRESULT hr = d._GetChannels(&channels);
             const bool none = channels == nullptr;
             if (channels != nullptr) channels->Release();
             return std::pair<HRESULT, bool>{hr, none};
         }},
        {"_GetDocumentation", StateCondition_IDtmDocumentation, Answer::Text,
         text([](TestDtm& d, BSTR* r) { return d._GetDocumentation(Bstr(u"<call/>"), r); })},
        {"_GetInformation", StateCondition_IDtmInformation, Answer::Text,
         text([](TestDtm& d, BSTR* r) { return d._GetInformation(r); })},
        {"_GetParameters", StateCondition_IDtmParameter, Answer::Text,
         text([](TestDtm& d, BSTR* r) { return d._GetParameters(Bstr(u""), r); })},
        {"_SetParameters", StateCondition_IDtmParameter, Answer::Boolean,
         boolean([](TestDtm& d, IFdtContainer*, VARIANT_BOOL* r) {
             return d._SetParameters(Bstr(u""), Bstr(u"<x/>"), r);
         })},
        {"_Environment2", StateCondition_IDtm2Environment2, Answer::Boolean,
         boolean([](TestDtm& d, IFdtContainer* c, VARIANT_BOOL* r) {
             return d._Environment2(Bstr(u"sys/9"), c, Bstr(FrameInformation("1")), r);
         })},
        {"_SetSystemGuiLabel", StateCondition_IDtm2SetSystemGuiLabel, Answer::Boolean,
         boolean([](TestDtm& d, IFdtContainer*, VARIANT_BOOL* r) { return d._SetSystemGuiLabel(Bstr(u"label"), r); })},
        {"_GetDeviceIdentificationInformation", StateCondition_IDtmInformation2, Answer::Text,
         text([](TestDtm& d, BSTR* r) {
             return d._GetDeviceIdentificationInformation(Bstr(kDeviceType), Bstr(u"proto"), r);
         })},
    };
}

using EntryStateGate = EntryTest;

// Runs every table entry in every state. The expectation comes from the state machine itself, so
// this test checks that an entry asks for the right condition and handles the refusal, not which
// states a condition allows.
TEST_F(EntryStateGate, RefusedCallsAnswerFailureLogTheRejectionAndKeepTheState)
{
    // Without its own interface and without a message window: a release completes at once.
    ASSERT_TRUE(dtm->Initialize(TestModule(), nullptr));
    CDTMBaseImpl& impl = *dtm->GetImplementation();
    impl.SetSystemTag(u"sys/9");
    impl.SetContainer(Container());
    const std::vector<GuardedEntry> entries = GuardedEntries();
    for (int s = 0; s < DTMStateCount; ++s) {
        const DTMState state = static_cast<DTMState>(s);
        for (const GuardedEntry& entry : entries) {
            SCOPED_TRACE(std::string(entry.name) + " in " + N(CDTMStateMachine::GetStateName(state)));
            // Set again before each call, because an allowed entry may have moved the DTM to
            // another state during the previous round.
            impl.SetState(state, true, u"");
            const bool allowed = impl.GetStateMachine().IsConditionAllowed(entry.condition);
            // The logger keeps its lines over the whole test. Remembering the count before the
            // call limits the search below to lines this call wrote: with 40 lines before, the
            // scan starts at index 40.
            const std::size_t before = logger.Lines().size();
            const auto [hr, failureAnswer] = entry.call(*dtm, Container());
            const auto lines = logger.Lines();
            std::vector<testsupport::LogLine> rejections;
            for (std::size_t i = before; i < lines.size(); ++i)
                if (lines[i].message == "Operation rejected by the state machine") rejections.push_back(lines[i]);
            // An allowed call may still fail for reasons of its own, such as the sample arguments,
            // so its result is not checked. The absence of a rejection line is enough.
            if (allowed) {
                EXPECT_TRUE(rejections.empty());
                continue;
            }
            // For example, a refused _Load must return E_FAIL, while a refused _GetFunctions
            // returns S_OK and shows the refusal by its empty text.
            EXPECT_EQ(hr, entry.answer == Answer::Persist ? E_FAIL : S_OK);
            EXPECT_TRUE(failureAnswer);
            // ASSERT rather than EXPECT, because the following lines read rejections[0]. It also
            // guarantees that lines[before] exists, since the one rejection lies at or after that
            // index.
            ASSERT_EQ(rejections.size(), 1u);
            EXPECT_EQ(rejections[0].level, 1);
            EXPECT_EQ(rejections[0].loggerName, "DTM-9");
            // The details join the name of the condition and the name of the state in the form
            // "condition [State:state]", so a log reader sees what was asked and where.
            EXPECT_EQ(U(rejections[0].details), CDTMStateMachine::GetConditionName(entry.condition) + u" [State:" +
                                                    CDTMStateMachine::GetStateName(state) + u"]");
            EXPECT_EQ(lines[before].level, 5) << "the entry line comes first";
            EXPECT_EQ(impl.GetState(), state);
        }
    }
    impl.SetContainer(nullptr);
}

// The number in the test name is the error code whose default text is "DTM is busy", the text
// searched for in the log below.
TEST_F(EntryStateGate, TheBusyFlagRefusesTheReleaseEntriesWith538)
{
    ASSERT_TRUE(dtm->Initialize(TestModule(), nullptr));
    NewInstanceTo(DTMState_CommunicationSet);
    dtm->SetAuxiliaryFlag(true);
    EXPECT_FALSE(Ok([&](VARIANT_BOOL* r) { return dtm->_PrepareToReleaseCommunication(r); }));
    // Forces the state in which the last step of this test deletes successfully. The refusal of
    // _PrepareToDelete below can therefore come from the flag and not from the state.
    dtm->GetImplementation()->SetState(DTMState_Configured, true, u"");
    EXPECT_FALSE(Ok([&](VARIANT_BOOL* r) { return dtm->_PrepareToRelease(r); }));
    EXPECT_FALSE(Ok([&](VARIANT_BOOL* r) { return dtm->_PrepareToDelete(r); }));
    EXPECT_EQ(dtm->GetState(), DTMState_Configured);
    // Three refused calls, one line for each of them.
    EXPECT_EQ(LinesWith("DTM is busy").size(), 3u);
    EXPECT_TRUE(frame->CallsOf("OnPreparedToReleaseCommunication").empty());
    dtm->SetAuxiliaryFlag(false);
    // The same call that was refused before now succeeds in the same state, with the flag as the
    // one thing changed.
    EXPECT_TRUE(Ok([&](VARIANT_BOOL* r) { return dtm->_PrepareToDelete(r); }));
    EXPECT_EQ(dtm->GetState(), DTMState_Destroyed);
}

} // namespace
} // namespace dtmentriestest
