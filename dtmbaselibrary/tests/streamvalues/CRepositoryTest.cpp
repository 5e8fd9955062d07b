/*
 * Tests a store of named values by setting items, saving it to a memory stream and loading it from
 * prepared bytes. Saved and LoadFrom carry the data between a repository and a byte vector, so the
 * stored form can be compared directly. Loading passes each pair on to SetItem, adds to what is
 * already there and clears the modified flag only after it has come through to the end. Several
 * tests therefore call ClearModified first, so that the flag afterwards tells something about the
 * step under test.
 */
#include <gtest/gtest.h>
#include <stdexcept>
#include "DTMCore/CRepository.h"
#include "DTMCore/CStreamWrapper.h"
#include "StreamValuesTestSupport.h"

using namespace streamtests;
using testsupport::Contents;
using testsupport::MemoryStream;
using testsupport::StreamOf;

namespace {

// Takes the repository as const, so saving cannot count as a change of it.
std::vector<BYTE> Saved(const IRepository& repository)
{
    IStreamPtr stream = MemoryStream();
    CStreamWrapper wrapper(stream);
    repository.Save(wrapper);
    return Contents(stream);
}

void LoadFrom(IRepository& repository, const std::vector<BYTE>& bytes)
{
    CStreamWrapper wrapper(StreamOf(bytes));
    repository.Load(wrapper);
}

// Gives the text of the error, or "found" if the key exists, so that a test needs one comparison.
// Other exception types pass through and fail the test.
std::string NotFound(const IRepository& repository, std::u16string_view key)
{
    try {
        repository.GetItem(key);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "found";
}

// Goes through _bstr_t, so a value of another type is converted to its text first. Checks for a
// number therefore look at vt and lVal instead.
std::u16string Text(const _variant_t& value) { return _bstr_t(value).str(); }

// Sees every pair that reaches the repository.
class CWatchedRepository : public CRepository {
public:
    void SetItem(std::u16string_view key, const VARIANT& value) override
    {
        // Noted before the value is stored, so a key also appears here if storing it fails.
        seen.emplace_back(key);
        CRepository::SetItem(key, value);
    }
    std::vector<std::u16string> seen;
};

} // namespace

TEST(Repository, ModifiedFromTheStartUntilClearedOrLoaded)
{
    CRepository repository;
    EXPECT_TRUE(repository.IsModified());
    repository.ClearModified();
    EXPECT_FALSE(repository.IsModified());
    // Stored and cleared first, so that the next SetItem brings a value equal to the one already
    // there.
    repository.SetItem(u"k", _variant_t(u"v"));
    repository.ClearModified();
    repository.SetItem(u"k", _variant_t(u"v"));
    EXPECT_TRUE(repository.IsModified()) << "an equal value still counts as a change";
    repository.GetItem(u"k");
    Saved(repository);
    EXPECT_TRUE(repository.IsModified()) << "reading and saving leave the flag alone";

    CRepository fresh;
    // A data set without pairs is still a complete load, and so it clears the flag that a new
    // repository starts with.
    LoadFrom(fresh, Hex("00 00 00 00"));
    EXPECT_FALSE(fresh.IsModified());
    EXPECT_EQ(Saved(fresh), Hex("00 00 00 00"));
}

TEST(Repository, SavedInKeyOrderByCodeUnit)
{
    CRepository repository;
    EXPECT_EQ(Saved(repository), Hex("00 00 00 00"));
    repository.SetItem(u"k", _variant_t(u"v"));
    EXPECT_EQ(Saved(repository), Hex("01 00 00 00 02 00 00 00 6B 00 08 00 04 00 00 00 76 00 00 00"));

    CRepository ordered;
    // Each value repeats its key, so the loop below can check that the pairs stayed together.
    for (const char16_t* key : {u"b", u"B", u"a", u"ab", u"\u00E4", u""}) ordered.SetItem(key, _variant_t(key));
    CStreamWrapper reader(StreamOf(Saved(ordered)));
    ASSERT_EQ(reader.ReadDWORD(), 6u);
    std::vector<std::u16string> keys;
    for (int i = 0; i < 6; ++i) {
        keys.push_back(reader.ReadString());
        EXPECT_EQ(Text(reader.ReadVariant()), keys.back());
    }
    EXPECT_EQ(keys, (std::vector<std::u16string>{u"", u"B", u"a", u"ab", u"b", u"\u00E4"}));
}

TEST(Repository, LoadAddsToWhatIsThereThroughSetItem)
{
    CRepository source;
    source.SetItem(u"y", _variant_t(u"from the stream"));
    source.SetItem(u"z", _variant_t(LONG{5}));
    source.SetItem(u"flag", _variant_t(true));
    const std::vector<BYTE> saved = Saved(source);

    CWatchedRepository repository;
    repository.SetItem(u"x", _variant_t(u"kept"));
    repository.SetItem(u"z", _variant_t(u"replaced"));
    // Forgets the two keys set by the test, so that just those set by the load are compared.
    repository.seen.clear();
    LoadFrom(repository, saved);
    // The pairs come in the order they were saved in, which is key order and not the order of the
    // calls above.
    EXPECT_EQ(repository.seen, (std::vector<std::u16string>{u"flag", u"y", u"z"}));
    // Each SetItem marks the repository as modified, so the load has to clear the flag after its
    // last pair.
    EXPECT_FALSE(repository.IsModified());
    EXPECT_EQ(Text(repository.GetItem(u"x")), u"kept");
    EXPECT_EQ(Text(repository.GetItem(u"y")), u"from the stream");
    const _variant_t z = repository.GetItem(u"z");
    EXPECT_EQ(z.vt, VT_I4);
    EXPECT_EQ(z.lVal, 5);
    EXPECT_EQ(repository.GetItem(u"flag").boolVal, VARIANT_TRUE);
}

TEST(Repository, MissingKeysAreRuntimeErrors)
{
    CRepository repository;
    repository.SetItem(u"Tag", _variant_t(u"T1"));
    // Cleared so that a look-up which added an item would show in the flag.
    repository.ClearModified();
    EXPECT_EQ(NotFound(repository, u"tag"), "CRepository: Item not found");
    EXPECT_EQ(NotFound(repository, u"Tag2"), "CRepository: Item not found");
    EXPECT_EQ(NotFound(repository, u""), "CRepository: Item not found");
    EXPECT_FALSE(repository.IsModified());
    // 4 bytes for the count, 4 + 6 for the key "Tag", and 2 + 4 + 6 for the type, the length and
    // the text "T1" with its terminator.
    EXPECT_EQ(Saved(repository).size(), 4u + 10u + 12u) << "nothing added by the failed look-ups";
}

TEST(Repository, ItemsAreCopiesOwnedByTheRepository)
{
    CRepository repository;
    _variant_t value(u"first");
    repository.SetItem(u"k", value);
    // Changes the caller's variable after it was stored, and the next lines change a returned
    // value. Neither may reach the stored item.
    value = _variant_t(u"changed");
    _variant_t got = repository.GetItem(u"k");
    got = _variant_t(u"changed too");
    EXPECT_EQ(Text(repository.GetItem(u"k")), u"first");

    repository.SetItem(u"k", _variant_t(LONG{2}));
    EXPECT_EQ(repository.GetItem(u"k").vt, VT_I4) << "replaced";

    // A by-reference value is stored as the value: the repository outlives the pointee.
    LONG pointee = 7;
    VARIANT byRef;
    VariantInit(&byRef);
    byRef.vt = VT_BYREF | VT_I4;
    byRef.plVal = &pointee;
    repository.SetItem(u"r", byRef);
    // Changed after storing: a kept pointer would now give 8 instead of 7.
    pointee = 8;
    const _variant_t stored = repository.GetItem(u"r");
    EXPECT_EQ(stored.vt, VT_I4);
    EXPECT_EQ(stored.lVal, 7);

    // A value that cannot be copied loses nothing that was stored.
    VARIANT uncopyable;
    VariantInit(&uncopyable);
    uncopyable.vt = VT_DECIMAL;
    repository.ClearModified();
    // The copy has to succeed before the old item or the flag is touched; the checks below find
    // the 2 from above and an unmodified repository.
    EXPECT_EQ(CatchComError([&] { repository.SetItem(u"k", uncopyable); }), DISP_E_BADVARTYPE);
    EXPECT_EQ(repository.GetItem(u"k").lVal, 2);
    EXPECT_FALSE(repository.IsModified());
}

TEST(Repository, ALoadThatFailsKeepsWhatItRead)
{
    // The bytes announce two pairs but hold just one, so the load fails when it looks for the
    // second key.
    const std::vector<BYTE> onePair = Hex("02 00 00 00 02 00 00 00 61 00 08 00 04 00 00 00 31 00 00 00");
    const struct {
        const char* name;
        std::vector<BYTE> bytes;
        // Tells the two kinds of failure apart: a broken value is reported with code 522, while a
        // key that cannot be read ends in a plain std::runtime_error.
        bool stream522;
    } cases[] = {
        {"count larger than the pairs", onePair, false},
        {"second value broken", Concat(onePair, Hex("02 00 00 00 62 00 08 00 01 00 00 00")), true},
    };
    for (const auto& c : cases) {
        CRepository repository;
        // A new repository starts as modified. Cleared here, the flag can only come from the pair
        // that was read before the failure.
        repository.ClearModified();
        CStreamWrapper wrapper(StreamOf(c.bytes));
        if (c.stream522) EXPECT_EQ(CatchBase([&] { repository.Load(wrapper); }).code, 522) << c.name;
        else EXPECT_THROW(repository.Load(wrapper), std::runtime_error) << c.name;
        EXPECT_EQ(Text(repository.GetItem(u"a")), u"1") << c.name;
        EXPECT_EQ(NotFound(repository, u"b"), "CRepository: Item not found") << c.name;
        EXPECT_TRUE(repository.IsModified()) << c.name << ": not cleared";
    }
}
