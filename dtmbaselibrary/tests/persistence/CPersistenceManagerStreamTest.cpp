// The data set through the frame's Load and Save: the image a new instance publishes, the stored
// versions 0 to 4, the transfer notifications and the failures of a load or a save.
#include <gtest/gtest.h>
#include <stdexcept>
#include "Exceptions/IBaseExceptionAdapter.h"
#include "tests/persistence/PersistenceFixture.h"

using namespace persistencetests;
using testsupport::Contents;
using testsupport::MemoryStream;
using testsupport::Position;
using testsupport::SeekTo;
using testsupport::StreamOf;

namespace {

// Runs data sets through ReadFromStream and WriteToStream on in-memory streams and compares the
// saved bytes with images composed by hand. The manager keeps one finished image: Publish rebuilds
// it from the device type, status, repository and sections, a successful load replaces it with the
// bytes consumed, and a save only copies it out. A live change therefore reaches the saved bytes
// only after a Publish, which is why many tests change, publish and save in that order. The
// callback double records the transfer events, and CatchBase turns a thrown failure into
// comparable fields.
std::u16string Text(const _variant_t& value) { return _bstr_t(value).str(); }

// The version-4 image of a DtmSide right after NewInstance.
std::vector<BYTE> NewInstanceImage(DWORD dataSetState = 0, DWORD modifiedInDevice = 0)
{
    // The order is fixed: marker, version, section count, device type, data-set state,
    // modified-in-device flag, repository item count, then the sections. Sections carry no name in
    // the stream, so they are matched by the order in which they were registered. The last zero
    // means an empty repository; with one item it would be 1, followed by a name and a value.
    return Bytes()
        .String(kMarker)
        .Dword(4)
        .Dword(2)
        .String(kDeviceType)
        .Dword(dataSetState)
        .Dword(modifiedInDevice)
        .Dword(0)
        .String(u"<first live/>")
        .String(u"<second live/>")
        .Data();
}

// Gives each test a DtmSide that has been neither created as new nor loaded. Tests with case
// tables build another one per case, because a second load into the same object counts as a reload
// and behaves differently.
class PersistenceStream : public ::testing::Test {
protected:
    DtmSide dtm;
};

TEST_F(PersistenceStream, ANewInstancePublishesAVersionFourImageThatSaveCopiesOut)
{
    dtm.NewInstance();
    const std::vector<BYTE> image = NewInstanceImage();
    EXPECT_TRUE(dtm.manager.IsDirty());
    EXPECT_EQ(dtm.manager.GetSize(), image.size());
    EXPECT_EQ(dtm.manager.GetStreamSize(), image.size());
    EXPECT_FALSE(dtm.manager.IsModified()) << "the published state counts as unchanged";
    EXPECT_EQ(dtm.notification.saveRequests.load(), 0) << "no save request without a lock";

    // The frame's stream already holds something: the image goes at its position.
    IStreamPtr frame = StreamOf(Bytes().Dword(0xABCDEF01).Data());
    SeekTo(frame, 4);
    dtm.manager.WriteToStream(frame, true);
    EXPECT_EQ(Contents(frame), Bytes().Dword(0xABCDEF01).Append(image).Data());
    // Clearing the unsaved state and telling the frame that parameters changed go together. The
    // second save below finds nothing unsaved and sends no further notification.
    EXPECT_FALSE(dtm.manager.IsDirty());
    EXPECT_EQ(dtm.notification.parameterChanged.load(), 1);
    // The events 4 and 5 are the beginning and the end of an export; a load reports 2 and 3 in the
    // same way.
    EXPECT_EQ(dtm.callback.Transfers(), (std::vector<int>{4, 5}));

    EXPECT_EQ(dtm.Save(), image) << "a second save copies the same image";
    EXPECT_EQ(dtm.notification.parameterChanged.load(), 1) << "nothing was unsaved any more";
}

TEST_F(PersistenceStream, SaveWithoutClearDirtyLeavesTheImageUnsaved)
{
    dtm.NewInstance();
    // With false the bytes are the same, but the data set stays unsaved and no change notification
    // is sent.
    EXPECT_EQ(dtm.Save(false), NewInstanceImage());
    EXPECT_TRUE(dtm.manager.IsDirty());
    EXPECT_EQ(dtm.notification.parameterChanged.load(), 0);
}

TEST_F(PersistenceStream, PublishRebuildsOnlyWhatChanged)
{
    dtm.NewInstance();
    dtm.Save();
    // Publish with true as its first argument needs a held lock, so the lock is kept through all
    // the rounds below.
    ASSERT_TRUE(dtm.manager.AcquireLock());

    // Status flags changed behind the adapter's back are no modification: no rebuild, no request.
    dtm.status.dataSetState = DataSetState_ValidModified;
    // The saved image still holds state 0, although the live status is now ValidModified. The new
    // value waits for the first real rebuild.
    dtm.manager.Publish(true, false);
    EXPECT_EQ(dtm.notification.saveRequests.load(), 0);
    EXPECT_EQ(dtm.Save(), NewInstanceImage());

    // Unsaved but unmodified: only the request.
    dtm.manager.SetDirty();
    dtm.manager.Publish(true, false);
    EXPECT_EQ(dtm.notification.saveRequests.load(), 1);
    EXPECT_EQ(dtm.Save(), NewInstanceImage());

    // Each kind of change rebuilds the image with the live values of every field.
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"the repository", [&] { dtm.manager.GetRepository().SetItem(u"k", _variant_t(u"v")); }},
        {"a section", [&] { dtm.second.Update(u"<second changed/>"); }},
        {"the adapter", [&] { dtm.adapter.SetModified(); }},
        {"nothing, forced", [] {}},
    };
    // Starts at 1 because the publish above already made one request.
    int requests = 1;
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        change();
        // Only the last case forces the rebuild; the others must be recognised as changes by
        // themselves.
        dtm.manager.Publish(true, std::string(name) == "nothing, forced");
        EXPECT_EQ(dtm.notification.saveRequests.load(), ++requests);
        EXPECT_TRUE(dtm.manager.IsDirty());
        EXPECT_FALSE(dtm.manager.IsModified());
        // This save also resets the unsaved state, so in the next round a dirty data set can only
        // come from that round's publish.
        const std::vector<BYTE> saved = dtm.Save();
        EXPECT_EQ(saved.size(), dtm.manager.GetSize());
        // Changes add up over the rounds. State 1 is the value set directly on the status at the
        // start, and the item k from the first round stays in each later image. The second section
        // is read live, because its text changes only in the second round.
        const std::vector<BYTE> expected = Bytes()
                                               .String(kMarker)
                                               .Dword(4)
                                               .Dword(2)
                                               .String(kDeviceType)
                                               .Dword(1)
                                               .Dword(0)
                                               .Dword(1)
                                               .String(u"k")
                                               .TextVariant(u"v")
                                               .String(u"<first live/>")
                                               .String(dtm.second.GetValue())
                                               .Data();
        EXPECT_EQ(saved, expected);
    }
    dtm.manager.ReleaseLock();
}

TEST_F(PersistenceStream, EachStoredVersionAppliesItsFieldsAndKeepsTheRest)
{
    // storedCount is the number written in the stream, while sectionsRead is how many sections the
    // manager takes from it. They differ when the stream holds more sections than the two
    // registered ones, or when version 0 has no count at all.
    struct Case {
        DWORD version;
        DWORD storedCount;
        std::vector<std::u16string> storedSections;
        bool appliesDataSetState;
        bool appliesModifiedInDevice;
        bool appliesRepository;
        int sectionsRead;
    };
    // Version 2 adds the data-set state, version 3 the modified-in-device flag and version 4 the
    // repository. A higher number such as 7 is read like 4. A stored count of 1 fills only the
    // first section, and a count of 3 fills both registered ones and leaves the third in the
    // stream.
    const Case cases[] = {
        {0, 0, {u"<first stored/>", u"<second stored/>", u"<beyond/>"}, false, false, false, 2},
        {1, 2, {u"<first stored/>", u"<second stored/>"}, false, false, false, 2},
        {1, 1, {u"<first stored/>"}, false, false, false, 1},
        {2, 2, {u"<first stored/>", u"<second stored/>"}, true, false, false, 2},
        {3, 2, {u"<first stored/>", u"<second stored/>"}, true, true, false, 2},
        {4, 2, {u"<first stored/>", u"<second stored/>"}, true, true, true, 2},
        {4, 3, {u"<first stored/>", u"<second stored/>", u"<third/>"}, true, true, true, 2},
        {4, 0, {}, true, true, true, 0},
        {7, 2, {u"<first stored/>", u"<second stored/>"}, true, true, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version) + ", stored count " + std::to_string(c.storedCount));
        DtmSide side;
        // The starting values differ from the stored ones, state 2 against 3 and false against
        // true, so a field that was skipped can be told from one that was applied.
        side.status.dataSetState = DataSetState_InvalidModified;
        side.status.modifiedInDevice = false;
        side.manager.GetRepository().SetItem(u"kept", _variant_t(u"old"));
        StoredDataSet stored;
        stored.version = c.version;
        stored.sectionCount = c.storedCount;
        stored.sections = c.storedSections;
        // Cuts the list to the sections that are read, but leaves the count field as stored. With
        // a stored count of 3, the consumed bytes say 3 and hold two sections; the third is
        // appended as part of the rest.
        stored.sections.resize(static_cast<std::size_t>(c.sectionsRead));
        // What a reader consumes; stored sections beyond the registered ones and any later bytes
        // follow, and belong neither to the DTM nor to the image.
        const std::vector<BYTE> consumedBytes = stored.Build();
        Bytes rest;
        for (std::size_t i = stored.sections.size(); i < c.storedSections.size(); ++i) rest.String(c.storedSections[i]);
        rest.Word(0x5A5A);
        const std::vector<BYTE> data = Bytes().Append(consumedBytes).Append(rest.Data()).Data();
        const std::size_t consumed = consumedBytes.size();

        IStreamPtr frame = side.Load(data);
        EXPECT_EQ(side.callback.initializeCalls.load(), 1);
        EXPECT_EQ(side.deviceType.GetDtmDevTypeID(), u"IOL-1");
        EXPECT_EQ(side.status.dataSetState.load(), c.appliesDataSetState ? 3 : 2);
        EXPECT_EQ(side.status.modifiedInDevice.load(), c.appliesModifiedInDevice);
        EXPECT_EQ(Text(side.manager.GetRepository().GetItem(u"kept")), u"old") << "loading adds, removes nothing";
        if (c.appliesRepository)
            EXPECT_EQ(Text(side.manager.GetRepository().GetItem(u"key")), u"stored value");
        else
            EXPECT_THROW(side.manager.GetRepository().GetItem(u"key"), std::runtime_error);
        EXPECT_EQ(side.first.GetValue(), c.sectionsRead >= 1 ? u"<first stored/>" : u"<first live/>");
        EXPECT_EQ(side.second.GetValue(), c.sectionsRead >= 2 ? u"<second stored/>" : u"<second live/>");
        // Reading a section clears its modified flag. With a stored count of 0 no section is read,
        // so the flag is still set.
        EXPECT_EQ(side.first.IsModified(), c.sectionsRead == 0);

        // The image is the consumed bytes, in their stored version; the frame's stream stands behind them.
        EXPECT_EQ(side.manager.GetSize(), consumed);
        EXPECT_EQ(Position(frame), consumed);
        EXPECT_EQ(side.Save(), consumedBytes);
        EXPECT_FALSE(side.manager.IsDirty());
        EXPECT_EQ(side.callback.Transfers(), (std::vector<int>{2, 3, 4, 5}));
    }
}

TEST_F(PersistenceStream, AStreamHandedOverAtItsEndIsReadFromItsStartAndOneInTheMiddleFromThere)
{
    const std::vector<BYTE> stored = StoredDataSet().Build();
    {
        DtmSide side;
        IStreamPtr frame = StreamOf(stored);
        // At the end there is nothing left to read, so the manager goes back to the start. Any
        // other position is kept, as the second block shows: its four leading bytes belong to
        // someone else and must not enter the image.
        SeekTo(frame, 0, STREAM_SEEK_END);
        side.manager.ReadFromStream(frame);
        EXPECT_EQ(side.Save(), stored);
    }
    {
        DtmSide side;
        IStreamPtr frame = StreamOf(Bytes().Dword(0x11111111).Append(stored).Data());
        SeekTo(frame, 4);
        side.manager.ReadFromStream(frame);
        EXPECT_EQ(side.Save(), stored);
        EXPECT_EQ(Position(frame), 4 + stored.size());
    }
}

TEST_F(PersistenceStream, AMarkerInAnotherLetterCaseIsReadAsTheDeviceTypeOfAVersionZeroStream)
{
    const std::u16string lowerCase = u"786733b6-1a38-4008-8279-35199c31106c";
    // Apart from the letter case this begins like a version 4 data set. A version 0 stream has no
    // marker and starts with the device type, so a first string that does not match exactly is
    // handed to the device type reader.
    const std::vector<BYTE> bytes = Bytes().String(lowerCase).Dword(4).Dword(2).String(kDeviceType).Data();
    const Failure failure = CatchBase([&] { dtm.Load(bytes); });
    EXPECT_EQ(failure.code, 526) << "the device type reader got the first String";
    EXPECT_TRUE(Contains(failure.text, "Source Text #: " + N(lowerCase))) << failure.text;
    EXPECT_TRUE(Contains(failure.location, "CPersistenceManager::ReadFromStream"));
    EXPECT_EQ(dtm.callback.initializeCalls.load(), 0);
}

TEST_F(PersistenceStream, AReloadAppliesTheDataAgainWithoutInitialisingAndLeavesItUnsaved)
{
    const std::vector<BYTE> stored = StoredDataSet().Build();
    dtm.Load(stored);
    EXPECT_FALSE(dtm.manager.IsDirty());
    // Neither edit is published, and the reload overwrites both with the values from its stream.
    dtm.first.Update(u"<first edited/>");
    dtm.status.dataSetState = DataSetState_Default;

    StoredDataSet other;
    other.deviceType = kOtherDeviceType;
    other.dataSetState = DataSetState_ValidModified;
    dtm.Load(other.Build());
    // The first load left a device type behind, which makes the second one a reload; the count
    // therefore stays at 1.
    EXPECT_EQ(dtm.callback.initializeCalls.load(), 1);
    EXPECT_TRUE(dtm.manager.IsDirty());
    EXPECT_EQ(dtm.first.GetValue(), u"<first stored/>");
    EXPECT_EQ(dtm.status.dataSetState.load(), DataSetState_ValidModified);
    EXPECT_EQ(dtm.deviceType.GetDtmDevTypeID(), u"IOL-2");
    // Unsaved and modified are separate states here: the live values match the image, but the
    // frame has not yet saved it.
    EXPECT_FALSE(dtm.manager.IsModified());
    EXPECT_EQ(dtm.Save(), other.Build());
}

TEST_F(PersistenceStream, TheImageBecomesVersionFourWithTheNextRebuild)
{
    StoredDataSet stored;
    stored.version = 1;
    stored.sectionCount = 2;
    dtm.Load(stored.Build());
    // Setting the status directly does not count as a modification, so the publish has to be
    // forced. Version 1 had no state fields; the rebuilt image takes them from the live status as
    // 1 and 0.
    dtm.status.dataSetState = DataSetState_ValidModified;
    dtm.manager.Publish(false, true);
    EXPECT_EQ(dtm.Save(), Bytes()
                              .String(kMarker)
                              .Dword(4)
                              .Dword(2)
                              .String(kDeviceType)
                              .Dword(1)
                              .Dword(0)
                              .Dword(0)
                              .String(u"<first stored/>")
                              .String(u"<second stored/>")
                              .Data());
}

TEST_F(PersistenceStream, ARefusedDeviceTypeOrAZombieFailsTheFirstLoadBeforeAnythingIsApplied)
{
    const struct {
        const char* name;
        std::function<void(DtmSide&)> arrange;
        WORD code;
        std::string text;
    } cases[] = {
        {"refused", [](DtmSide& side) { side.callback.acceptDeviceType = false; }, 575, ""},
        {"zombie", [](DtmSide& side) { side.status.state = DTMState_Zombie; }, 525, "Reload in state Zombie not allowed!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DtmSide side;
        c.arrange(side);
        const Failure failure = CatchBase([&] { side.Load(StoredDataSet().Build()); });
        EXPECT_EQ(failure.code, c.code);
        EXPECT_EQ(failure.text, c.text);
        EXPECT_TRUE(Contains(failure.location, "CPersistenceManager::HandleReadStream"));
        EXPECT_TRUE(Contains(failure.location, "CPersistenceManager::ReadFromStream"));
        // The check fails before the beginning of the import is reported, so event 2 is missing,
        // while the end is reported on the failure path too.
        EXPECT_EQ(side.callback.Transfers(), (std::vector<int>{3})) << "the end of the import is still told";
        EXPECT_EQ(side.callback.initializeCalls.load(), 0);
        EXPECT_TRUE(side.adapter.IsDeviceTypeEmpty());
        EXPECT_EQ(side.status.dataSetState.load(), DataSetState_Default);
        EXPECT_EQ(side.manager.GetSize(), 0u);
    }
    DtmSide side;
    side.status.state = DTMState_Zombie;
    // A device type that is already present turns the load into a reload, and the zombie check
    // does not stop it. CatchBase returns code 0 when nothing was thrown.
    side.deviceType.ReadFromXML(kDeviceType);
    EXPECT_EQ(CatchBase([&] { side.Load(StoredDataSet().Build()); }).code, 0) << "a reload is not refused";
}

TEST_F(PersistenceStream, ATruncatedDataSetFailsAndKeepsThePreviousImage)
{
    dtm.NewInstance();
    std::vector<BYTE> stored = StoredDataSet().Build();
    // Cuts into the last section, so the failure comes after the import has begun and both events
    // 2 and 3 are seen. The image must be replaced only once everything has been read. Only the
    // image is checked here, not the live values read before the break.
    stored.resize(stored.size() - 3);
    const Failure failure = CatchBase([&] { dtm.Load(stored); });
    EXPECT_NE(failure.code, 0);
    EXPECT_TRUE(Contains(failure.location, "CPersistenceManager::ReadFromStream"));
    EXPECT_EQ(dtm.callback.Transfers(), (std::vector<int>{2, 3}));
    EXPECT_EQ(dtm.Save(), NewInstanceImage());
}

TEST_F(PersistenceStream, EveryKindOfFailureInALoadIsThrownOnAsABaseException)
{
    // Does not derive from CBaseException, so it needs a handler of its own, which carries over
    // its code and text.
    struct Adapter : IBaseExceptionAdapter {
        WORD GetErrorCode() const override { return 541; }
        void Reserved() const override {}
        std::u16string GetLocation() const override { return u"Adapter::Where"; }
        std::u16string GetText() const override { return u"adapter text"; }
    };
    const struct {
        const char* name;
        std::function<void()> raise;
        WORD code;
        std::string text;
        std::string message;
    } cases[] = {
        {"base", [] { throw CBaseException(u"Device::Verify (Device.cpp:1)", 530, u"detail"); }, 530, "detail", ""},
        {"COM", [] { _com_issue_error(E_FAIL); }, 549, "", "Caught COM wrapper exception"},
        {"text", [] { throw _bstr_t(u"thrown text"); }, 512, "", "thrown text"},
        {"standard", [] { throw std::runtime_error("boom"); }, 550, "boom", "Caught standard C++ exception"},
        {"adapter", [] { throw Adapter(); }, 541, "adapter text", ""},
        {"other", [] { throw 7; }, 516, "", "Unknown error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DtmSide side;
        // Verification runs before the beginning of the import is reported, so each case ends with
        // event 3 alone.
        side.callback.onVerify = c.raise;
        const Failure failure = CatchBase([&] { side.Load(StoredDataSet().Build()); });
        EXPECT_EQ(failure.code, c.code);
        // The empty text of the COM case is not an expectation and is not compared; for the other
        // cases an empty text is.
        if (c.code != 549) {
            EXPECT_EQ(failure.text, c.text);
        }
        // An empty message in the table means that the message is not checked.
        if (!c.message.empty()) {
            EXPECT_EQ(failure.message, c.message);
        }
        EXPECT_TRUE(Contains(failure.location, "CPersistenceManager::ReadFromStream"));
        EXPECT_EQ(side.callback.Transfers(), (std::vector<int>{3}));
    }
    DtmSide side;
    side.callback.onVerify = [] { throw CBaseException(u"Device::Verify (Device.cpp:1)", 530, u"detail"); };
    const Failure failure = CatchBase([&] { side.Load(StoredDataSet().Build()); });
    // Passing the exception on adds the manager's location to the existing one, so both places can
    // be read from the result.
    EXPECT_TRUE(Contains(failure.location, "Device::Verify")) << "the first origin stays";
}

TEST_F(PersistenceStream, AFailedSaveIsThrownOnAfterTheEndOfTheExport)
{
    dtm.NewInstance();
    plat::StreamFaults faults;
    faults.writeResult = STG_E_MEDIUMFULL;
    IStreamPtr frame = MemoryStream(faults);
    const Failure failure = CatchBase([&] { dtm.manager.WriteToStream(frame, true); });
    EXPECT_EQ(failure.code, 522);
    EXPECT_TRUE(Contains(failure.location, "CPersistenceManager::WriteToStream"));
    EXPECT_EQ(dtm.callback.Transfers(), (std::vector<int>{4, 5}));
    // The unsaved state may be cleared only after a successful write; otherwise the data set would
    // count as saved although the frame has nothing.
    EXPECT_TRUE(dtm.manager.IsDirty()) << "nothing reached the frame";
    EXPECT_EQ(dtm.notification.parameterChanged.load(), 0);

    // A null stream fails under two different codes: writing gives 549, the code a COM error gets
    // in a load, and reading gives 528.
    EXPECT_EQ(CatchBase([&] { dtm.manager.WriteToStream(nullptr, true); }).code, 549);
    EXPECT_EQ(CatchBase([&] { dtm.manager.ReadFromStream(nullptr); }).code, 528);
}

TEST_F(PersistenceStream, AFailingTransferNotificationIsLoggedAndTheTransferGoesOn)
{
    // One event throws a standard exception and the other an int, so both the handler with a text
    // and the one for unknown types are used.
    dtm.callback.onTransfer = [](DataSetTransferEvent event) {
        if (event == DataSetTransfer_ImportBegins) throw std::runtime_error("device busy");
        if (event == DataSetTransfer_ExportEnded) throw 3;
    };
    dtm.Load(StoredDataSet().Build());
    EXPECT_EQ(dtm.first.GetValue(), u"<first stored/>");
    EXPECT_EQ(dtm.Save(), StoredDataSet().Build());

    std::vector<std::string> logged;
    // Cuts the origin at its first space, which drops the place in the source, then joins message
    // and details. An unknown exception has no details, hence the trailing space in the second
    // expected entry.
    for (const auto& line : dtm.log.Lines())
        if (line.level == 1) logged.push_back(line.className.substr(0, line.className.find(' ')) + " " + line.message + " " + line.details);
    EXPECT_EQ(logged, (std::vector<std::string>{"CPersistenceManager::FireOnBeginImportDataSet C++ Exception device busy",
                                                "CPersistenceManager::FireOnEndExportingDataSet Unhandled Exception "}));
}

TEST_F(PersistenceStream, AFailedRebuildKeepsThePreviousImageAndTheChangesPending)
{
    struct FailingSection : CStringObject {
        bool fail = true;
        std::u16string WriteToXML() override
        {
            if (fail) throw CBaseException(u"FailingSection::WriteToXML (Test.cpp:1)", 522, u"");
            return CStringObject::WriteToXML();
        }
    } third;
    dtm.NewInstance();
    // The section is registered last, so the rebuild has already gone through the changed parts
    // when it fails. It is a local passed by address, so the manager must not delete it.
    dtm.manager.AddSection(&third);
    dtm.first.Update(u"<first changed/>");
    dtm.manager.GetRepository().SetItem(u"k", _variant_t(u"v"));

    EXPECT_EQ(CatchBase([&] { dtm.manager.Publish(false, false); }).code, 522);
    EXPECT_EQ(dtm.manager.GetSize(), NewInstanceImage().size());
    EXPECT_EQ(dtm.Save(), NewInstanceImage()) << "no mix of a new beginning and an old end";
    // Modified flags may be cleared only after the whole rebuild has succeeded. If the first
    // section had lost its flag here, a later publish could miss its change.
    EXPECT_TRUE(dtm.first.IsModified());
    EXPECT_TRUE(dtm.manager.GetRepository().IsModified());

    third.fail = false;
    third.Update(u"<third/>");
    // One publish now brings in everything that was pending: the section count rises from 2 to 3,
    // the repository count from 0 to 1, and the new section stands last.
    dtm.manager.Publish(false, false);
    EXPECT_EQ(dtm.Save(), Bytes()
                              .String(kMarker)
                              .Dword(4)
                              .Dword(3)
                              .String(kDeviceType)
                              .Dword(0)
                              .Dword(0)
                              .Dword(1)
                              .String(u"k")
                              .TextVariant(u"v")
                              .String(u"<first changed/>")
                              .String(u"<second live/>")
                              .String(u"<third/>")
                              .Data());
}

TEST(PersistenceManager, UseBeforeSetInterfacesAndANullSectionFailClearly)
{
    testsupport::RecordingLogger log;
    CPersistenceManager manager;
    // A new manager counts as unsaved even though its image is still empty.
    EXPECT_TRUE(manager.IsDirty());
    EXPECT_EQ(manager.GetSize(), 0u);
    EXPECT_FALSE(manager.HasLock());
    // The stream passed to ReadFromStream holds a complete data set, so the failure can only come
    // from the interfaces that were not set. Unlike the adapter's IsModified, the manager's needs
    // them as well.
    const std::pair<const char*, std::function<void()>> operations[] = {
        {"Publish", [&] { manager.Publish(false, true); }},
        {"AcquireLock", [&] { manager.AcquireLock(); }},
        {"ReleaseLock", [&] { manager.ReleaseLock(); }},
        {"IsModified", [&] { manager.IsModified(); }},
        {"ReadFromStream", [&] { manager.ReadFromStream(StreamOf(StoredDataSet().Build())); }},
        {"WriteToStream", [&] { manager.WriteToStream(MemoryStream(), true); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        EXPECT_EQ(CatchBase(operation).code, 528);
    }
    // A null section is refused on registration with a code of its own, 551, not later when an
    // image is built.
    EXPECT_EQ(CatchBase([&] { manager.AddSection(nullptr); }).code, 551);
}

} // namespace
