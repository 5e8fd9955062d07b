// The children below a channel: which may be added or removed, the notices of their coming and
// going, and their addresses.
#include <gtest/gtest.h>
#include "DTMCore/CDtmDevice.h"
#include "scopedcoinit.h"
#include "tests/channel/ChannelDoubles.h"

namespace {

using namespace channeltests;

// A child DTM's parameter document naming one bus category of its device type.
std::u16string ChildParameters(const std::u16string& busCategory, const std::u16string& entry)
{
    // The category and the entry are spliced in unescaped, so the category must not hold a single
    // quote and the entry must be whole elements or empty. An empty entry leaves a BusCategory
    // without any CommunicationTypeEntry, which the table below uses as a case of its own.
    return u"<FDT xmlns='x-schema:DTMParameterSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml'>"
           u"<fdt:DtmDeviceType><fdt:BusCategories><fdt:BusCategory busCategory='" +
           busCategory + u"'>" + entry + u"</fdt:BusCategory></fdt:BusCategories></fdt:DtmDeviceType></FDT>";
}

std::u16string Entry(const std::u16string& kind)
{
    return u"<fdt:CommunicationTypeEntry communicationType='" + kind + u"'/>";
}

// Both channels share the fixture's owner and handler, and so one topology and one log; they
// differ in the callback alone. Tests therefore compare log lines with a count taken beforehand
// unless the log is known to be empty.
class ChannelChildrenTest : public ChannelFixture {
protected:
    // Takes the question as a member pointer, so adding and removing go through the same call.
    // S_OK is expected even for a refusal: the verdict travels in the out parameter alone.
    VARIANT_BOOL Ask(HRESULT (CChannel::*question)(BSTR, VARIANT_BOOL*), ChannelRef& on, const std::u16string& tag)
    {
        _bstr_t child(tag);
        // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a method that returns S_OK
        // without writing its answer fails the caller's comparison.
        VARIANT_BOOL answer = 7;
        EXPECT_EQ(((*on).*question)(child.GetBSTR(), &answer), S_OK);
        return answer;
    }
    ChannelRef channel{CChannel::FlagFullChannel, &owner, &handler, &callback};
    ChannelRef withoutCallback{CChannel::FlagFullChannel, &owner, &handler, nullptr};
};

TEST_F(ChannelChildrenTest, AChildMustRequireAProtocolOfTheChannelBeforeTheDeviceDTMIsAsked)
{
    channel.Identify();
    withoutCallback.Identify(u"Other_Channel");
    // Expected to match kIOLink in the row "other case": the bus category is compared without
    // regard to case.
    const std::u16string lower = u"2c4cd8b8-d509-4ecb-94a7-019f12569c8b";
    struct Case {
        std::u16string tag, parameters;
        bool accept;
        std::string logged; // empty: the device DTM was asked
        VARIANT_BOOL expected;
    };
    // A category without an entry counts as required, while one whose entry says "supported" is
    // turned down. The rows that log a message set accept to true, so their VARIANT_FALSE cannot
    // come from the callback; only "refused" is its decision.
    const std::vector<Case> cases = {
        {u"required", ChildParameters(kIOLink, Entry(u"required")), true, "", VARIANT_TRUE},
        {u"no entry", ChildParameters(kIOLink, u""), true, "", VARIANT_TRUE},
        {u"other case", ChildParameters(lower, Entry(u"required")), true, "", VARIANT_TRUE},
        {u"refused", ChildParameters(kIOLink, Entry(u"required")), false, "", VARIANT_FALSE},
        {u"supported", ChildParameters(kIOLink, Entry(u"supported")), true, "Protocol is not supported", VARIANT_FALSE},
        {u"other bus", ChildParameters(u"other-bus", Entry(u"required")), true, "Protocol is not supported",
         VARIANT_FALSE},
        {u"not there", u"", true, "DTM is not found in the topology", VARIANT_FALSE},
    };
    for (const Case& c : cases) {
        // Empty parameters keep the child out of the topology, so "not there" asks about a tag
        // that cannot be found.
        if (!c.parameters.empty())
            owner.topology.AddChild(c.tag, c.parameters);
        callback.acceptChild = c.accept;
        // Cleared for each row because the check below compares the whole list of calls. The log
        // is not cleared, hence the count taken next.
        callback.calls.clear();
        const std::size_t errors = Lines().size();
        EXPECT_EQ(Ask(&CChannel::ValidateAddChild, channel, c.tag), c.expected) << N(c.tag);
        if (c.logged.empty()) {
            EXPECT_EQ(callback.calls, std::vector<std::string>{"MayAdd(Channel_Id_IOLink," + N(c.tag) + ")"});
            EXPECT_EQ(Lines().size(), errors);
        } else {
            EXPECT_TRUE(callback.calls.empty()) << N(c.tag);
            ASSERT_EQ(Lines().size(), errors + 1) << N(c.tag);
            EXPECT_EQ(Lines().back().message, c.logged);
        }
        // Releases are counted per tag and must equal the loads on each path, whether the child
        // was accepted, refused or of the wrong protocol. A child that was not in the topology
        // must show no release.
        EXPECT_EQ(owner.topology.releases[c.tag], c.parameters.empty() ? 0 : owner.topology.loads[c.tag])
            << "every child loaded is given back";
    }
    // A compatible child and no device DTM to ask: nobody may add it.
    EXPECT_EQ(Ask(&CChannel::ValidateAddChild, withoutCallback, u"required"), VARIANT_FALSE);
}

TEST_F(ChannelChildrenTest, RemovalsAndNoticesGoToTheDeviceDTMWithoutLoadingTheChild)
{
    channel.Identify();
    withoutCallback.Identify(u"Other_Channel");
    owner.topology.AddChild(u"child", ChildParameters(kIOLink, Entry(u"required")));
    _bstr_t child(u"child");
    // The callback's yes and then its no must come back unchanged for the same child.
    for (bool accept : {true, false}) {
        callback.acceptChild = accept;
        EXPECT_EQ(Ask(&CChannel::ValidateRemoveChild, channel, u"child"), accept ? VARIANT_TRUE : VARIANT_FALSE);
    }
    EXPECT_EQ(channel->OnAddChild(child.GetBSTR()), S_OK);
    EXPECT_EQ(channel->OnRemoveChild(child.GetBSTR()), S_OK);
    // The calls were not cleared in between, so this fixes the whole sequence: one question for
    // each pass of the loop, then the two notices in the order they were given.
    EXPECT_EQ(callback.calls, (std::vector<std::string>{"MayRemove(Channel_Id_IOLink,child)",
                                                        "MayRemove(Channel_Id_IOLink,child)",
                                                        "Added(Channel_Id_IOLink,child)",
                                                        "Removed(Channel_Id_IOLink,child)"}));

    // With nobody to ask, a removal is refused, just as an addition is, but the notices still
    // succeed. None of this logs anything.
    EXPECT_EQ(Ask(&CChannel::ValidateRemoveChild, withoutCallback, u"child"), VARIANT_FALSE);
    EXPECT_EQ(withoutCallback->OnAddChild(child.GetBSTR()), S_OK);
    EXPECT_EQ(withoutCallback->OnRemoveChild(child.GetBSTR()), S_OK);
    // The child is in the topology and could have been loaded; a count of 0 shows that the tag
    // alone was enough for every call above.
    EXPECT_EQ(owner.topology.loads[u"child"], 0);
    EXPECT_TRUE(Lines().empty());

    // In this state the notice is rejected, yet the caller still gets S_OK; the log line is the
    // only trace. The log was empty until here, so that line has index 0.
    owner.status.MoveTo(DTMState_Up);
    EXPECT_EQ(channel->OnAddChild(child.GetBSTR()), S_OK);
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(Lines()[0].message, "Operation rejected by the state machine");
}

TEST_F(ChannelChildrenTest, ChildrenAddressesAreTheDeviceDTMsAndTheListsOwnRendering)
{
    channel.Identify();
    withoutCallback.Identify(u"Other_Channel");
    _bstr_t children(u"<FDT xmlns='x-schema:DTMDeviceListSchema.xml'><DeviceList><Device systemTag='A'/>"
                     u"<Device systemTag='B'/></DeviceList></FDT>");
    // Captures children by reference, so the text assigned further down is what the last call
    // sends. Passing false lets _bstr_t take over the returned BSTR and free it.
    const auto Addresses = [&](ChannelRef& on) {
        BSTR result = nullptr;
        EXPECT_EQ(on->SetChildrenAddresses(children.GetBSTR(), &result), S_OK);
        return N(_bstr_t(result, false).str());
    };

    // Without a callback the call still returns S_OK; the failure shows as an empty result and one
    // log line.
    EXPECT_EQ(Addresses(withoutCallback), "");
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(Lines()[0].message, "Class is not initialized");
    // rfind with position 0 can match only at the start, so this tests a prefix and leaves the
    // rest of the class name open.
    EXPECT_EQ(Lines()[0].className.rfind("CChannel::SetChildrenAdresses (Channel:", 0), 0u);

    // No assign function is set yet, so the devices pass through unchanged. The single quotes come
    // back as double ones and a line end is added: the answer is rendered from the list, not
    // copied from the input.
    EXPECT_EQ(Addresses(channel), "<FDT xmlns=\"x-schema:DTMDeviceListSchema.xml\"><DeviceList><Device systemTag=\"A\"/>"
                                  "<Device systemTag=\"B\"/></DeviceList></FDT>\r\n");
    // Writes into the list's own nodes, which is how the addresses reach the rendered answer. u'0'
    // + 1 is u'1', so A gets 1 and B gets 2; one character is enough up to 9.
    callback.assign = [](CDtmDeviceList& list) {
        int address = 1;
        for (const auto& device : list.GetDevices())
            plat::xml::IXMLDOMElementPtr(device->GetNode())->setAttribute(u"address", std::u16string(1, u'0' + address++));
    };
    EXPECT_EQ(Addresses(channel), "<FDT xmlns=\"x-schema:DTMDeviceListSchema.xml\"><DeviceList><Device systemTag=\"A\" "
                                  "address=\"1\"/><Device systemTag=\"B\" address=\"2\"/></DeviceList></FDT>\r\n");
    // The assign function is still set, but a text that cannot be parsed yields an empty result,
    // again with S_OK.
    children = u"<FDT";
    EXPECT_EQ(Addresses(channel), "");
    EXPECT_EQ(Lines().back().message, "Invalid XML format");
}

// The base class itself as the device DTM's customisation.
TEST_F(ChannelChildrenTest, TheNeutralCallbackAcceptsEveryCompatibleChildAndEveryRemoval)
{
    // Declared before the channel that is given its address, so it is destroyed after it.
    CChannelCallbackBase neutral;
    ChannelRef plain(CChannel::FlagFullChannel, &owner, &handler, &neutral);
    plain.Identify();
    // The child needs a fitting protocol even here, since the channel checks that before it turns
    // to any callback.
    owner.topology.AddChild(u"child", ChildParameters(kIOLink, Entry(u"required")));
    EXPECT_EQ(Ask(&CChannel::ValidateAddChild, plain, u"child"), VARIANT_TRUE);
    EXPECT_EQ(Ask(&CChannel::ValidateRemoveChild, plain, u"child"), VARIANT_TRUE);
    // The id has to be the channel's own, or the document would be refused before the neutral
    // callback mattered.
    _bstr_t ignored(u"path"), protocol(kIOLink), parameters(
        u"<FDT xmlns='x-schema:FDTBasicChannelParameterSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml'>"
        u"<FDTBasicChannel fdt:tag='T' fdt:id='Channel_Id_IOLink'/></FDT>");
    VARIANT_BOOL taken = VARIANT_FALSE;
    EXPECT_EQ(plain->SetChannelParameters(ignored.GetBSTR(), protocol.GetBSTR(), parameters.GetBSTR(), &taken), S_OK);
    EXPECT_EQ(taken, VARIANT_TRUE);
    BSTR own = nullptr;
    EXPECT_EQ(plain->GetChannelParameters(ignored.GetBSTR(), protocol.GetBSTR(), &own), S_OK);
    // The tag just written comes back, so the neutral callback neither refuses the document nor
    // puts another in its place.
    EXPECT_NE(N(_bstr_t(own, false).str()).find("fdt:tag=\"T\""), std::string::npos);
    EXPECT_TRUE(Lines().empty());
}

} // namespace
