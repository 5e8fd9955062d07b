// The channel's identity, tag, protection and channel parameters, with its properties kept in the
// owner's data set.
#include <gtest/gtest.h>
#include "DTMCore/IRepository.h"
#include "Xml/CXMLLoader.h"
#include "Xml/CXMLUtilities.h"
#include "scopedcoinit.h"
#include "tests/channel/ChannelDoubles.h"

namespace {

using namespace channeltests;

// The caller writes the attributes out in full, for example fdt:tag='T' fdt:id='x', and they are
// inserted unescaped into the one FDTBasicChannel element.
std::u16string Parameters(const std::u16string& attributes)
{
    return u"<FDT xmlns='x-schema:FDTBasicChannelParameterSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml'>"
           u"<FDTBasicChannel " +
           attributes + u"/></FDT>";
}

// The helpers reach the channel through current, which a test may point at another one. Property
// is the exception: it reads the owner's data set under a fixed channel id, whichever channel is
// current.
class ChannelConfigurationTest : public ChannelFixture {
protected:
    // The expected code is a parameter so that a getter can also be checked for failing; the text
    // is still returned then and can be compared with "". The BSTR is taken over and freed by
    // _bstr_t.
    std::string Get(HRESULT (IChannelConfiguration::*getter)(BSTR*), HRESULT expected = S_OK)
    {
        BSTR text = nullptr;
        EXPECT_EQ((current->Configuration()->*getter)(&text), expected);
        return N(_bstr_t(text, false).str());
    }
    // Parses the answer again and reads a single value, so the checks do not depend on attribute
    // order or quoting.
    std::string Attribute(const std::string& xml, std::u16string_view path)
    {
        const auto document = CXMLLoader::Instance().LoadFromString(U(xml), false);
        return N(CXMLUtilities::GetNodeValue(document, path, false));
    }
    // Hands the HRESULT back unchecked, because the tests expect S_OK from some documents and
    // particular error codes from others.
    HRESULT SetParameterXML(const std::u16string& xml)
    {
        _bstr_t text(xml);
        return current->Configuration()->SetParameterXML(text.GetBSTR());
    }
    // Refusals arrive in the result, not in the HRESULT, which must be S_OK each time. The
    // starting value 7 exposes an answer that was not written.
    VARIANT_BOOL SetChannelParameters(const std::u16string& xml, const std::u16string& protocol = kIOLink)
    {
        _bstr_t ignored(u"path"), protocolId(protocol), text(xml);
        VARIANT_BOOL result = 7;
        EXPECT_EQ((*current)->SetChannelParameters(ignored.GetBSTR(), protocolId.GetBSTR(), text.GetBSTR(), &result),
                  S_OK);
        return result;
    }
    std::string GetChannelParameters(const std::u16string& protocol)
    {
        _bstr_t ignored(u"path"), protocolId(protocol);
        BSTR result = nullptr;
        EXPECT_EQ((*current)->GetChannelParameters(ignored.GetBSTR(), protocolId.GetBSTR(), &result), S_OK);
        return N(_bstr_t(result, false).str());
    }
    // Anything but VARIANT_TRUE counts as not protected, an answer left at 7 included.
    bool Protected()
    {
        VARIANT_BOOL answer = 7;
        EXPECT_EQ(current->Configuration()->IsChannelProtected(&answer), S_OK);
        return answer == VARIANT_TRUE;
    }
    // The name completes the key: "tag" reads ChannelProperty::Channel_Id_IOLink::tag. An
    // exception from the lookup becomes "<absent>", which keeps a missing item apart from one
    // stored empty.
    std::string Property(const std::string& name)
    {
        try {
            return N(_bstr_t(owner.persistence.GetRepository().GetItem(U("ChannelProperty::Channel_Id_IOLink::" +
                                                                                name)))
                         .str());
        } catch (const std::exception&) {
            return "<absent>";
        }
    }
    ChannelRef channel{CChannel::FlagFullChannel, &owner, &handler, &callback};
    // The channel the helpers work on.
    ChannelRef* current = &channel;
};

TEST_F(ChannelConfigurationTest, TheIdIsSetOnceAndBringsTheTemplatesTag)
{
    // Before the channel has an id, asking for it succeeds with an empty text, while reading or
    // writing the document fails with 0x80040210.
    EXPECT_EQ(Get(&IChannelConfiguration::GetChannelId), "");
    EXPECT_EQ(Get(&IChannelConfiguration::GetParameterXML, static_cast<HRESULT>(0x80040210)), "");
    EXPECT_EQ(SetParameterXML(Parameters(u"fdt:id='x'")), static_cast<HRESULT>(0x80040210));

    channel.Identify(u"Channel_Id_IOLink", false);
    channel.Identify(u"Channel_Id_IOLink", false);
    EXPECT_TRUE(Lines(2).empty()) << "the same id again is no change";
    // A different id is dropped with a warning that names it, and the first one stays in force.
    channel.Identify(u"Other", false);
    ASSERT_EQ(Lines(2).size(), 1u);
    EXPECT_EQ(Lines(2)[0].message, "Channel ID ignored. Already set!");
    EXPECT_EQ(Lines(2)[0].details, "Other");
    EXPECT_EQ(Get(&IChannelConfiguration::GetChannelId), "Channel_Id_IOLink");
    // No tag was set here. Identifying the channel brought this one in and also stored it in the
    // data set.
    EXPECT_EQ(Get(&IChannelConfiguration::GetChannelTag), "CHANNEL_TAG");
    EXPECT_EQ(Property("tag"), "CHANNEL_TAG");

    const std::string xml = Get(&IChannelConfiguration::GetParameterXML);
    EXPECT_EQ(Attribute(xml, u"/FDT/*/@fdt:id"), "Channel_Id_IOLink");
    EXPECT_EQ(Attribute(xml, u"/FDT/*/@fdt:tag"), "CHANNEL_TAG");
    EXPECT_EQ(Attribute(xml, u"//fdt:VersionInformation/@name"), "");

    // SetChannelTag takes a tag with a slash, whereas SetChannelParameters refuses one, as the row
    // "slash in tag" in a later test shows. Each new tag must appear in the getter and in the
    // document alike.
    for (const std::u16string tag : {u"Port 1", u"a/b"}) {
        _bstr_t text(tag);
        EXPECT_EQ(channel.Configuration()->SetChannelTag(text.GetBSTR()), S_OK);
        EXPECT_EQ(Get(&IChannelConfiguration::GetChannelTag), N(tag));
        EXPECT_EQ(Attribute(Get(&IChannelConfiguration::GetParameterXML), u"/FDT/*/@fdt:tag"), N(tag));
    }
    EXPECT_TRUE(Lines(1).empty());
}

TEST_F(ChannelConfigurationTest, ThePathIsTheSystemTagAndTheId)
{
    channel.Identify();
    // Exactly one slash joins the parts: "Master" and "Master/" give the same path, and an empty
    // system tag leaves the slash in front.
    for (const auto& [systemTag, path] : std::vector<std::pair<std::u16string, std::string>>{
             {u"Master", "Master/Channel_Id_IOLink"}, {u"Master/", "Master/Channel_Id_IOLink"},
             {u"", "/Channel_Id_IOLink"}}) {
        // Changed after the channel was identified, so the path has to be built from the current
        // system tag at each call.
        owner.status.systemTag = systemTag;
        BSTR text = nullptr;
        EXPECT_EQ(channel->GetChannelPath(&text), S_OK);
        EXPECT_EQ(N(_bstr_t(text, false).str()), path);
    }
}

TEST_F(ChannelConfigurationTest, SetChannelParametersTakesOnlyAValidDocumentForItsIdUnderTheDataSetLock)
{
    channel.Identify();
    struct Case {
        std::string name;
        std::u16string document, protocol;
        bool grantLock, acceptParameters;
        std::string logged; // empty: taken
    };
    // Each row after "taken" spoils one condition. "other id" differs from the channel's id in
    // case alone, so ids, unlike bus categories, are compared exactly.
    const std::vector<Case> cases = {
        {"taken", Parameters(u"fdt:tag='Port 2' fdt:id='Channel_Id_IOLink'"), kIOLink, true, true, ""},
        {"other id", Parameters(u"fdt:tag='T' fdt:id='channel_id_iolink'"), kIOLink, true, true, "Invalid XML format"},
        {"slash in tag", Parameters(u"fdt:tag='a/b' fdt:id='Channel_Id_IOLink'"), kIOLink, true, true,
         "Tag contains an invalid character"},
        {"not XML", u"<FDT", kIOLink, true, true, "Invalid XML format"},
        {"callback refuses", Parameters(u"fdt:tag='T' fdt:id='Channel_Id_IOLink'"), kIOLink, true, false,
         "Channel parameters not accepted"},
        {"other protocol", Parameters(u"fdt:tag='T' fdt:id='Channel_Id_IOLink'"), u"other", true, true,
         "Protocol is not supported"},
        {"no lock", Parameters(u"fdt:tag='T' fdt:id='Channel_Id_IOLink'"), kIOLink, false, true,
         "DataSet cannot be locked"},
    };
    for (const Case& c : cases) {
        owner.topology.dataSet.grantLock = c.grantLock;
        callback.acceptParameters = c.acceptParameters;
        // The doubles keep counting through the whole table, so each row is judged by the
        // difference from these values.
        const int locks = owner.topology.dataSet.locks, unlocks = owner.topology.dataSet.unlocks;
        const int publications = owner.publications;
        const std::size_t errors = Lines(1).size(), signalled = owner.errors.size();
        const VARIANT_BOOL result = SetChannelParameters(c.document, c.protocol);
        // One attempt to lock is made in every row, even for text that is not XML or for a foreign
        // protocol. An unlock follows only where the lock was granted, so a refused document does
        // not leave the data set locked.
        EXPECT_EQ(owner.topology.dataSet.locks, locks + 1) << c.name;
        EXPECT_EQ(owner.topology.dataSet.unlocks, unlocks + (c.grantLock ? 1 : 0)) << c.name;
        EXPECT_FALSE(owner.persistence.HasLock()) << c.name;
        if (c.logged.empty()) {
            EXPECT_EQ(result, VARIANT_TRUE);
            EXPECT_EQ(owner.publications, publications + 1);
            // The change has to be published before the lock is given up.
            EXPECT_TRUE(owner.lockedWhilePublishing);
            EXPECT_EQ(owner.errors.size(), signalled);
            EXPECT_EQ(Lines(1).size(), errors);
        } else {
            // A refusal publishes nothing and is reported twice: the log names the cause, while
            // the owner receives one general message.
            EXPECT_EQ(result, VARIANT_FALSE) << c.name;
            EXPECT_EQ(owner.publications, publications) << c.name;
            ASSERT_EQ(Lines(1).size(), errors + 1) << c.name;
            EXPECT_EQ(Lines(1).back().message, c.logged) << c.name;
            ASSERT_EQ(owner.errors.size(), signalled + 1) << c.name;
            EXPECT_EQ(owner.errors.back(), "Channel parameters not accepted") << "whatever the cause";
        }
    }
    // The accepted document came first and the six refused ones after it. Had one of them been
    // stored, its tag would have replaced "Port 2".
    EXPECT_EQ(Property("tag"), "Port 2") << "only the document that was taken";
    EXPECT_EQ(Attribute(Get(&IChannelConfiguration::GetParameterXML), u"/FDT/*/@fdt:tag"), "Port 2");
}

TEST_F(ChannelConfigurationTest, OnlyAChannelWithAssignmentProtectionCanBeProtected)
{
    const std::u16string protectedDocument =
        Parameters(u"fdt:tag='T' fdt:id='Channel_Id_IOLink' protectedByChannelAssignment='true' frameApplicationTag='FA'");
    channel.Identify();
    // Without the protection flag the document is accepted with S_OK, but its protection attribute
    // has no effect and is not stored.
    EXPECT_EQ(SetParameterXML(protectedDocument), S_OK);
    EXPECT_FALSE(Protected());
    EXPECT_EQ(Property("protectedByChannelAssignment"), "<absent>");

    // This channel gets the same id as the first and so the same keys in the data set. The check
    // for "<absent>" therefore has to come before this one takes its parameters.
    ChannelRef assigned(CChannel::FlagFullChannel | CChannel::FlagAssignmentProtection, &owner, &handler, &callback);
    current = &assigned;
    assigned.Identify();
    EXPECT_FALSE(Protected());
    // The channel is still unprotected at this point, so the document that protects it can be
    // written this way.
    EXPECT_EQ(SetParameterXML(protectedDocument), S_OK);
    EXPECT_TRUE(Protected());
    EXPECT_EQ(Property("frameApplicationTag"), "FA");
    // Once protected, the channel refuses this route with 0x80040241 and keeps its document, as
    // the next checks show.
    EXPECT_EQ(SetParameterXML(Parameters(u"fdt:tag='T' fdt:id='Channel_Id_IOLink'")), static_cast<HRESULT>(0x80040241));
    const std::string xml = Get(&IChannelConfiguration::GetParameterXML);
    // The document said 'true' and the channel renders "1"; the '0' used below is understood as
    // well.
    EXPECT_EQ(Attribute(xml, u"/FDT/*/@protectedByChannelAssignment"), "1");
    EXPECT_EQ(Attribute(xml, u"//@frameApplicationTag"), "FA");

    // The frame may still write a protected channel's parameters, and so lift the protection.
    EXPECT_EQ(SetChannelParameters(Parameters(u"fdt:tag='T' fdt:id='Channel_Id_IOLink' protectedByChannelAssignment='0'")),
              VARIANT_TRUE);
    EXPECT_FALSE(Protected());
    EXPECT_EQ(Property("frameApplicationTag"), "FA") << "an absent tag keeps the earlier one";

    // The protection has just been lifted, so the document gets as far as its values. 'maybe' is
    // no boolean: the exception is logged and returned as 0x8004020E, not as the 0x80040241 of a
    // protected channel.
    EXPECT_EQ(SetParameterXML(Parameters(u"fdt:tag='T' fdt:id='Channel_Id_IOLink' protectedByChannelAssignment='maybe'")),
              static_cast<HRESULT>(0x8004020E));
    ASSERT_FALSE(Lines(1).empty());
    EXPECT_EQ(Lines(1).back().message, "C++ Exception");
    EXPECT_EQ(Lines(1).back().details, "Input format is not valid");
}

TEST_F(ChannelConfigurationTest, GetChannelParametersAsksTheCallbackFirst)
{
    channel.Identify();
    struct Case {
        std::u16string fromCallback, protocol;
        std::string expected; // "own": the channel's document; "template": the fresh one
    };
    // A text from the callback goes out as it stands, even for a foreign protocol, while
    // "unsupported" leads to an empty answer. Only when the callback supplies nothing does the
    // protocol decide between the channel's own document and a fresh one.
    const std::vector<Case> cases = {
        {u"unsupported", kIOLink, ""},
        {u"<Device/>", u"other", "<Device/>"},
        {u"", kIOLink, "own"},
        {u"", u"other", "template"},
    };
    // Set before the loop so that the fresh document can be seen to carry the channel's current
    // tag and not the one from the template.
    _bstr_t tag(u"Port 3");
    channel.Configuration()->SetChannelTag(tag.GetBSTR());
    for (const Case& c : cases) {
        callback.parameters = c.fromCallback;
        const std::size_t warnings = Lines(2).size();
        const std::string answer = GetChannelParameters(c.protocol);
        if (c.expected == "own") {
            EXPECT_EQ(answer, Get(&IChannelConfiguration::GetParameterXML));
        } else if (c.expected == "template") {
            EXPECT_EQ(Attribute(answer, u"/FDT/*/@fdt:tag"), "Port 3");
            EXPECT_EQ(Attribute(answer, u"/FDT/*/@fdt:id"), "Channel_Id_IOLink");
            // A foreign protocol is still answered, but with a warning that names it.
            ASSERT_EQ(Lines(2).size(), warnings + 1);
            EXPECT_EQ(Lines(2).back().message, "Protocol is not supported. Did you forget to call AddSupportedProtocol()?");
            EXPECT_EQ(Lines(2).back().details, "other");
        } else {
            EXPECT_EQ(answer, c.expected);
        }
    }
    // The first call recorded belongs to the first row and shows that the callback is given the
    // channel's id and the requested protocol.
    EXPECT_EQ(callback.calls.front(), "Get(Channel_Id_IOLink," + N(kIOLink) + ")");
}

} // namespace
