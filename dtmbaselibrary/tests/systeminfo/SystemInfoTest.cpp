/*
 * Checks id generation, the naming of the operating system and the reading of version strings. The
 * id tests draw from one counter shared by the whole process, so their results depend on the order
 * in which they run. The system names are tested through a provider with scripted answers, which
 * stands between the test table and the naming code, and then once against the real machine. The
 * version tests register made-up resources under paths, then read them back directly by path or by
 * way of a class's registry entry.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <thread>
#include <vector>
#include "tests/support/TestSupport.h"
#include "SystemInfo/CFileVersionReaderImpl.h"
#include "SystemInfo/CIdGenerator.h"
#include "SystemInfo/CLinuxOsInfoProvider.h"
#include "SystemInfo/CRegisteredVersionResources.h"
#include "SystemInfo/CWinOSInfo.h"
#include "winreg.h"

using testsupport::N;

// Holds only while nothing else in the process has drawn an id, because the counter outlives each
// generator object. Keep it ahead of every other test that draws one.
TEST(CIdGenerator, FirstIdsOfAProcessAreTwoAndThree)
{
    CIdGenerator ids;
    EXPECT_EQ(ids.GetId(), 2u);
    EXPECT_EQ(ids.GetId(), 3u);
}

// The counter is set one below the largest 32-bit value. The first draw gives 0xFFFFFFFF without a
// log line; the next would be 0, which is skipped in favour of 1, and exactly one warning is
// logged for it.
TEST(CIdGenerator, WrapsAfterTheLargestValueWithAWarning)
{
    testsupport::RecordingLogger log;
    CIdGenerator::SetCounterForTesting(0xFFFFFFFEu);
    CIdGenerator ids;
    EXPECT_EQ(ids.GetId(), 0xFFFFFFFFu);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(ids.GetId(), 1u);
    EXPECT_EQ(ids.GetId(), 2u);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 2);
    EXPECT_EQ(lines[0].message, "Id overflow -> 0");
    // A search with rfind from position 0 that returns 0 means "starts with"; what follows the
    // bracket is left open.
    EXPECT_EQ(lines[0].className.rfind("CIdGenerator::GetId (", 0), 0u);
}

// Each thread has its own generator, so the ids can differ only if the counter behind them is
// shared and advanced atomically. In all, 8 * 5000 = 40000 ids are drawn.
TEST(CIdGenerator, IdsNeverRepeatAcrossThreads)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 5000;
    // Sized before the threads start and not resized after, so each thread can append to its own
    // inner vector without a lock.
    std::vector<std::vector<ULONG>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&drawn, t] {
            CIdGenerator ids;
            for (int i = 0; i < kPerThread; ++i) drawn[t].push_back(ids.GetId());
        });
    for (std::thread& t : threads) t.join();
    std::vector<ULONG> all;
    for (const auto& d : drawn) all.insert(all.end(), d.begin(), d.end());
    // Sorting brings equal ids next to each other, so looking at neighbours is enough to find a
    // duplicate.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

TEST(CIdGenerator, GuidTextsAreNewLowerCaseWithoutBraces)
{
    CIdGenerator ids;
    const std::string a = N(ids.NewGuidString());
    const std::string b = N(ids.NewGuidString());
    // 32 hex digits and 4 hyphens make 36 characters; the first hyphen is at index 8 and the last
    // at 23.
    ASSERT_EQ(a.size(), 36u);
    EXPECT_NE(a, b);
    // The permitted set has neither braces nor capital letters, so this one search rules out both.
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef-"), std::string::npos);
    EXPECT_EQ(a[8], '-');
    EXPECT_EQ(a[23], '-');
}

namespace {

// Answers from its public fields, which a test fills before building the CWinOSInfo that reads
// them.
class ScriptedOs : public IOsInfoProvider {
public:
    OsVersionRecord record;
    bool readable = true;
    WORD architecture = kProcessorArchitectureAmd64;
    DWORD edition = 0;
    int serverR2 = 0;
    bool ReadVersion(OsVersionRecord& out) override
    {
        // The record is handed out even when the result is false, so the return value alone marks
        // it as unreadable.
        out = record;
        return readable;
    }
    WORD ReadProcessorArchitecture() override { return architecture; }
    DWORD GetProductInfo(DWORD major, DWORD minor, DWORD spMajor, DWORD spMinor) override
    {
        // The edition is to be asked for with major version 6 and zeros for the rest, even when
        // the record says 6.1 or 6.2.
        EXPECT_EQ(major, 6u);
        EXPECT_EQ(minor + spMajor + spMinor, 0u);
        return edition;
    }
    // Only index 89 carries the R2 flag; any other index gets 0, so a query with the wrong index
    // loses the R2 in the name.
    int GetSystemMetric(int index) override { return index == 89 ? serverR2 : 0; }
};

} // namespace

TEST(CWinOSInfo, NamesTheSystemFromItsRecords)
{
    const std::string other = "Microsoft OS other than Windows 2000, XP, 2003 Server, 2008 Server, Vista, 7";
    struct Case {
        DWORD platform, major, minor;
        BYTE productType;
        WORD suite;
        WORD arch;
        DWORD edition;
        int r2;
        const char* sp;
        std::string expected;
    };
    // Each row follows the field order of Case. The first one is platform 2, version 6.1, product
    // type 1, suite 0, architecture 9, edition 1, no R2 and service pack "S". Edition 26 adds no
    // edition text, while edition 0 adds the "unknown" text. Version 5.2 is XP for product type 1
    // but Server 2003 for type 3. The rows with major version 4 or platform 1 get the bare
    // fallback name, even where a service pack is set.
    const Case cases[] = {
        {2, 6, 1, 1, 0, 9, 1, 0, "S", "Microsoft Windows 7 Ultimate Edition, 64-bit,S"},
        {2, 6, 2, 1, 0, 9, 4, 0, "", other + " Enterprise Edition, 64-bit"},
        {2, 6, 0, 1, 0, 0, 3, 0, "", "Microsoft Windows Vista Home Premium Edition, 32-bit"},
        {2, 6, 0, 3, 0, 5, 8, 0, "", "Microsoft Windows Server 2008 Server Datacenter Edition (full installation)"},
        {2, 6, 1, 1, 0, 9, 26, 0, "", "Microsoft Windows 7, 64-bit"},
        {2, 6, 1, 1, 0, 9, 0, 0, "", "Microsoft Windows 7 An unknown NAME_PRODUCT, 64-bit"},
        {2, 5, 2, 1, 0, 9, 0, 0, "", "Microsoft Windows XP Professional, 64-bit"},
        {2, 5, 2, 3, 0, 0, 0, 0, "", "Microsoft Windows Server 2003, 32-bit"},
        {2, 5, 2, 3, 0, 0, 0, 1, "Service Pack 2", "Microsoft Windows Server 2003 R2, 32-bit,Service Pack 2"},
        {2, 5, 1, 1, 0x200, 0, 0, 0, "", "Microsoft Windows XP Home Edition, 32-bit"},
        {2, 5, 1, 1, 0, 0, 0, 0, "", "Microsoft Windows XP Professional, 32-bit"},
        {2, 5, 0, 1, 0, 0, 0, 0, "SP4", "Microsoft Windows 2000 Professional,SP4"},
        {2, 5, 0, 2, 0, 0, 0, 0, "", "Microsoft Windows 2000 Server"},
        {2, 4, 0, 1, 0, 0, 0, 0, "SP6", other},
        {1, 6, 1, 1, 0, 9, 1, 0, "", other},
    };
    for (const Case& c : cases) {
        ScriptedOs os;
        os.record.platformId = c.platform;
        os.record.majorVersion = c.major;
        os.record.minorVersion = c.minor;
        os.record.buildNumber = 7601;
        os.record.productType = c.productType;
        os.record.suiteMask = c.suite;
        os.record.servicePack = c.sp;
        os.architecture = c.arch;
        os.edition = c.edition;
        os.serverR2 = c.r2;
        const CWinOSInfo info(os);
        EXPECT_EQ(N(info.GetOSName()), c.expected);
        // The build number appears twice: version 6.1 gives "6.1.7601 build 7601".
        EXPECT_EQ(N(info.GetVersionText()), std::to_string(c.major) + "." + std::to_string(c.minor) + ".7601 build 7601");
    }
    ScriptedOs unreadable;
    unreadable.readable = false;
    EXPECT_EQ(CWinOSInfo(unreadable).GetOSName(), u"");
    EXPECT_EQ(CWinOSInfo(unreadable).GetVersionText(), u"");
}

// The result differs from machine to machine, so only the fixed parts of the texts are compared.
TEST(CWinOSInfo, LinuxProviderDescribesThisMachine)
{
    CLinuxOsInfoProvider linux;
    const CWinOSInfo info(linux);
    ASSERT_TRUE(info.IsValid());
    EXPECT_EQ(N(info.GetOSName()).rfind("Linux ", 0), 0u);
    EXPECT_NE(N(info.GetVersionText()).find(" build "), std::string::npos);
}

namespace {
// The language and code page of a translation, each as four hex digits, form the key: 0x0409 and
// 0x04b0 give "040904b0". The second translation has a different product name, which shows up if
// the wrong one is read.
VersionResource SampleResource()
{
    VersionResource resource;
    resource.translations = {{0x0409, 0x04b0}, {0x0407, 0x04b0}};
    resource.values[u"\\StringFileInfo\\040904b0\\ProductName"] = u"Frame Application";
    resource.values[u"\\StringFileInfo\\040904b0\\FileVersion"] = u"2, 0, 1, 18";
    resource.values[u"\\StringFileInfo\\040904b0\\ProductVersion"] = u"2,0";
    resource.values[u"\\StringFileInfo\\040704b0\\ProductName"] = u"Rahmenanwendung";
    return resource;
}
} // namespace

TEST(CFileVersionReader, ReadsTheFirstTranslationsStrings)
{
    auto resources = std::make_shared<CRegisteredVersionResources>();
    resources->Register("/opt/frame/frame", SampleResource());
    VersionResource untranslated = SampleResource();
    // The strings stay in place and only the translation list is emptied, so the failing Open
    // below is due to the missing list.
    untranslated.translations.clear();
    resources->Register("/opt/frame/untranslated", untranslated);

    CFileVersionReaderImpl reader(resources);
    EXPECT_EQ(reader.GetProductName(), u"");
    ASSERT_TRUE(reader.Open("/opt/frame/frame"));
    EXPECT_EQ(reader.GetProductName(), u"Frame Application");
    // Commas become points and the blanks after them stay, so "2, 0, 1, 18" turns into "2. 0. 1.
    // 18".
    EXPECT_EQ(reader.GetFileVersion(), u"2. 0. 1. 18");
    EXPECT_EQ(reader.GetProductVersion(), u"2.0");
    EXPECT_FALSE(reader.Open("/opt/frame/untranslated"));
    // A failed Open must also drop the strings of the file opened before it.
    EXPECT_EQ(reader.GetProductName(), u"");
    EXPECT_FALSE(reader.Open("/no/resource"));
    EXPECT_EQ(reader.GetFileVersion(), u"");
}

TEST(CFileVersionReader, OpensTheServerRegisteredForAClass)
{
    auto resources = std::make_shared<CRegisteredVersionResources>();
    resources->Register("/opt/dtm/libdtm.so", SampleResource());
    // The reader made by the factory below is given no provider, so it has to come from this
    // process-wide setting. The previous one is kept and put back at the end for later tests.
    auto previous = SetVersionResourceProvider(resources);
    const GUID clsid = plat::MakeGuid("1B2C3D4E-0000-4000-8000-00000000B002");
    const std::u16string classKey = u"CLSID\\" + plat::FormatGuidW(clsid);
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CLASSES_ROOT, (classKey + u"\\LocalServer32").c_str(), 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, &key, nullptr),
              static_cast<LSTATUS>(ERROR_SUCCESS));
    // The size of a REG_SZ value is in bytes and includes the terminator: 18 characters give (18 +
    // 1) * 2 = 38.
    const std::u16string path = u"/opt/dtm/libdtm.so";
    ::RegSetValueExW(key, u"", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                     static_cast<DWORD>((path.size() + 1) * 2));
    ::RegCloseKey(key);

    std::unique_ptr<CFileVersionReader> reader(CreateFileVersionReader());
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(reader->OpenClass(clsid));
    EXPECT_EQ(reader->GetProductName(), u"Frame Application");
    // No key was created for this class, so there is no server path to open.
    EXPECT_FALSE(reader->OpenClass(plat::MakeGuid("1B2C3D4E-0000-4000-8000-00000000B003")));
    ::RegDeleteTreeW(HKEY_CLASSES_ROOT, classKey.c_str());
    SetVersionResourceProvider(previous);
}
