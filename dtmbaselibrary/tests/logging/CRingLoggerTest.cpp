/*
 * Exercises the ring logger through its public calls: a test configures a CRingLogger from a
 * one-element XML text, logs, and reads back captured debugger output or files in a temporary
 * directory. What is read back mostly runs through Lines and Tail, which cut off line ends, time
 * stamp and thread id so that the rest compares literally. A successful Configure writes header
 * lines of its own, so the tests take or measure that header before they judge later lines.
 * Capture, clock, operating system and version resources are replaced by scoped objects or
 * restored at the end, because the replacement outlives a single logger.
 */
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include "tests/support/TestSupport.h"
#include "Logging/CRingLogger.h"
#include "Logging/DebugOutput.h"
#include "SystemInfo/CRegisteredVersionResources.h"
#include "SystemInfo/IOsInfoProvider.h"
#include "process.h"
#include "clock.h"

using testsupport::TempDir;
using testsupport::U;

namespace {

// Binary mode keeps CR LF as two bytes, which Lines and the XML test depend on. A file that cannot
// be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// The lines of a file that end with CR LF, without the line end.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Each pass starts behind the previous CR LF. For "a\r\nb\r\n" the ends are 1 and 4, and start
    // finishes at 6, the text size.
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    // Leftover text means a line was cut short or ended otherwise. This must be an EXPECT, as
    // ASSERT cannot return from a function with a result; empty text passes with 0 == 0.
    EXPECT_EQ(start, text.size()) << "text after the last CR LF";
    return lines;
}

// The fields after the time stamp and the thread id.
std::string Tail(const std::string& line, const std::string& separator = ";")
{
    // For "stamp;[TID=12];1;x" the first search finds the separator before the bracket and the
    // second the closing bracket; skipping that bracket and one separator leaves "1;x". Without a
    // thread id both searches give npos and the line comes back whole, so a failed comparison
    // shows it.
    const std::size_t tid = line.find(separator + "[TID=");
    const std::size_t after = line.find("]" + separator, tid);
    return after == std::string::npos ? line : line.substr(after + 1 + separator.size());
}

// Empty attributes still leave the blank, giving "<Configuration />", the exact text that the
// header test expects back.
std::u16string Config(const std::string& attributes) { return U("<Configuration " + attributes + "/>"); }

// The struct has the same name as the function it calls, hence the qualified calls. The destructor
// ends the capture even when an ASSERT leaves the test early.
struct CaptureDebugOutput {
    CaptureDebugOutput() { dtmbase::CaptureDebugOutput(true); }
    ~CaptureDebugOutput() { dtmbase::CaptureDebugOutput(false); }
};

} // namespace

TEST(CRingLogger, SilentUntilConfigured)
{
    CaptureDebugOutput capture;
    CRingLogger logger;
    EXPECT_FALSE(logger.Log(1, u"", u"C", u"m", u"d"));
    EXPECT_FALSE(logger.LogDirect(u"direct"));
    // The unterminated element makes Configure fail, and the logger must then behave as if it had
    // never been configured: the next Log is refused as well.
    EXPECT_FALSE(logger.Configure(u"<Configuration"));
    EXPECT_FALSE(logger.Log(1, u"", u"C", u"m", u"d"));
    EXPECT_EQ(dtmbase::TakeDebugOutput(), "");
}

TEST(CRingLogger, WithoutAFileLinesGoToTheDebuggerOutput)
{
    // With a fixed clock, LocalNow called after logging yields the same parts the logger stamped;
    // with a running clock the milliseconds could differ.
    plat::ScopedClock clock(std::make_shared<plat::ManualClock>(1000, 1'700'000'123'456));
    CaptureDebugOutput capture;
    CRingLogger logger;
    ASSERT_TRUE(logger.Configure(Config("")));
    const std::vector<std::string> header = Lines(dtmbase::TakeDebugOutput());
    // The real system is queried here, so only a lower bound and the labels are checked. Further
    // header lines can stand between the OS version and the configuration, which comes last.
    ASSERT_GE(header.size(), 3u);
    EXPECT_NE(header[0].find("\"OS Name:                  "), std::string::npos);
    EXPECT_NE(header[1].find("\"OS Version:               "), std::string::npos);
    EXPECT_EQ(Tail(header.back()), "3;\"Direct\";\"\";\"<Configuration />\";\"\";");

    EXPECT_TRUE(logger.Log(1, u"", u"Cls (a.cpp:3)", u"say \"hi\"", u"Grüße"));
    const std::vector<std::string> lines = Lines(dtmbase::TakeDebugOutput());
    ASSERT_EQ(lines.size(), 1u);
    const plat::SYSTEMTIME_PARTS t = plat::LocalNow();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d,%03d;", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, t.milliseconds);
    // rfind with position 0 can match at the start only, so this is a prefix test.
    EXPECT_EQ(lines[0].rfind(stamp, 0), 0u) << lines[0];
    EXPECT_TRUE(std::regex_search(lines[0], std::regex(";\\[TID=[0-9]+\\];")));
    // Quotes inside the message are written unescaped, and ü and ß come out as one byte each. The
    // literal is split before "e" because the hexadecimal escape would otherwise take that letter
    // as a further digit.
    EXPECT_EQ(Tail(lines[0]), "1;\"Default\";\"Cls (a.cpp:3)\";\"say \"hi\"\";\"Gr\xFC\xDF" "e\";");
}

namespace {

// Gives fixed answers from which the header test can spell out the system lines literally,
// independent of the machine the test runs on.
class FixedOs : public IOsInfoProvider {
public:
    bool ReadVersion(OsVersionRecord& record) override
    {
        // The record is reset first, so fields that are not set below hold their defaults and not
        // what the caller left in them.
        record = OsVersionRecord{};
        record.platformId = kPlatformNT;
        record.majorVersion = 6;
        record.minorVersion = 1;
        record.buildNumber = 7601;
        record.servicePack = "Service Pack 1";
        return true;
    }
    WORD ReadProcessorArchitecture() override { return kProcessorArchitectureAmd64; }
    DWORD GetProductInfo(DWORD, DWORD, DWORD, DWORD) override { return 1; }
    int GetSystemMetric(int) override { return 0; }
};

// Installs a scripted operating system and version resources for the time of a test.
struct ScriptedSystem {
    // The order of these members matters: resources must exist before the last initialiser passes
    // it on. Each Set function hands back the provider it replaces, which the destructor needs to
    // restore the former state.
    std::shared_ptr<CRegisteredVersionResources> resources = std::make_shared<CRegisteredVersionResources>();
    std::shared_ptr<IOsInfoProvider> previousOs = SetOsInfoProvider(std::make_shared<FixedOs>());
    std::shared_ptr<IVersionResourceProvider> previousResources = SetVersionResourceProvider(resources);
    ~ScriptedSystem()
    {
        SetOsInfoProvider(previousOs);
        SetVersionResourceProvider(previousResources);
    }
};

} // namespace

TEST(CRingLogger, HeaderNamesTheSystemTheHostAndTheConfiguration)
{
    CaptureDebugOutput capture;
    ScriptedSystem system;
    const std::u16string config = Config("logLevel=\"1\"");
    {
        // No resources are registered for the executable yet, so the header has just the two
        // system lines and the configuration.
        CRingLogger logger;
        ASSERT_TRUE(logger.Configure(config));
        const std::vector<std::string> header = Lines(dtmbase::TakeDebugOutput());
        ASSERT_EQ(header.size(), 3u);
        EXPECT_EQ(Tail(header[0]),
                  "3;\"Direct\";\"\";\"OS Name:                  Microsoft Windows 7 Ultimate Edition, 64-bit,Service "
                  "Pack 1\";\"\";");
        EXPECT_EQ(Tail(header[1]), "3;\"Direct\";\"\";\"OS Version:               6.1.7601 build 7601\";\"\";");
        EXPECT_EQ(Tail(header[2]), "3;\"Direct\";\"\";\"<Configuration logLevel=\"1\"/>\";\"\";");
    }

    // A host executable with version information adds its product name and file version.
    VersionResource host;
    // The translation pair names the string table: 0x0409 and 0x04b0 form the "040904b0" in the
    // two paths below. If they differ, the values would not belong to the declared translation.
    host.translations = {{0x0409, 0x04b0}};
    host.values[u"\\StringFileInfo\\040904b0\\ProductName"] = u"Frame Application";
    host.values[u"\\StringFileInfo\\040904b0\\FileVersion"] = u"2, 0, 1, 18";
    // The running test program plays the host, so the resources are registered under its own path.
    system.resources->Register(plat::CurrentExecutablePath(), host);
    CRingLogger logger;
    ASSERT_TRUE(logger.Configure(config));
    const std::vector<std::string> header = Lines(dtmbase::TakeDebugOutput());
    ASSERT_EQ(header.size(), 5u);
    EXPECT_EQ(Tail(header[2]), "3;\"Direct\";\"\";\"FrameApplication:         Frame Application\";\"\";");
    // The commas of "2, 0, 1, 18" become dots while the blanks stay. The two host lines go between
    // the system lines and the configuration, which makes five.
    EXPECT_EQ(Tail(header[3]), "3;\"Direct\";\"\";\"FrameApplication Version: 2. 0. 1. 18\";\"\";");
    EXPECT_EQ(Tail(header[4]), "3;\"Direct\";\"\";\"<Configuration logLevel=\"1\"/>\";\"\";");
}

TEST(CRingLogger, LevelsCategoriesAndSeparator)
{
    struct Case {
        const char* attributes;
        int category;
        int level;
        bool written;
    };
    // A line is written when its level does not exceed the limit of its category. Category 0
    // follows logLevel, with 2 as the limit when the attribute is missing and 1 when it is
    // unreadable, as "loud" shows. Category 1 passes level 5 even under a limit of 3. Category 2
    // follows logLevelCommunication, and neither attribute affects the other's category.
    const Case cases[] = {
        {"logLevel=\"3\"", 0, 3, true},
        {"logLevel=\"3\"", 0, 4, false},
        {"logLevel=\"3\"", 1, 5, true},
        {"logLevel=\"3\"", 2, 3, false},
        {"logLevel=\"LOG_LEVEL_TRACE\"", 0, 4, true},
        {"logLevel=\"LOG_LEVEL_TRACE\"", 0, 5, false},
        {"logLevel=\"loud\"", 0, 1, true},
        {"logLevel=\"loud\"", 0, 2, false},
        {"logLevel=\"9\"", 0, 2, false},
        {"", 0, 2, true},
        {"", 0, 3, false},
        {"logLevelCommunication=\"LOG_LEVEL_LIBRARY_TRACE\"", 2, 5, true},
        {"logLevelCommunication=\"4\"", 0, 4, false},
    };
    CaptureDebugOutput capture;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        CRingLogger logger;
        ASSERT_TRUE(logger.Configure(Config(c.attributes)));
        // Drops the header that Configure wrote; otherwise the output would never be empty and the
        // check below would be meaningless.
        dtmbase::TakeDebugOutput();
        EXPECT_EQ(logger.LogCategory(c.category, c.level, u"X", u"", u"m", u""), c.written);
        EXPECT_EQ(!dtmbase::TakeDebugOutput().empty(), c.written);
    }

    CRingLogger logger;
    ASSERT_TRUE(logger.Configure(Config("logFormatDetails=\"|\" logLevelCommunication=\"3\"")));
    dtmbase::TakeDebugOutput();
    logger.LogCategory(2, 3, u"X", u"c", u"m", u"d");
    // With an empty tag the logger name is "Communication" alone, without a leading dot.
    logger.LogCategory(2, 3, u"", u"c", u"m", u"d");
    const std::vector<std::string> lines = Lines(dtmbase::TakeDebugOutput());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Tail(lines[0], "|"), "3|\"X.Communication\"|\"c\"|\"m\"|\"d\"|");
    EXPECT_EQ(Tail(lines[1], "|"), "3|\"Communication\"|\"c\"|\"m\"|\"d\"|");

    // A second configuration changes nothing.
    EXPECT_TRUE(logger.Configure(Config("logLevel=\"5\" logFormatDetails=\",\"")));
    // The first configuration named no logLevel, so level 5 stays refused although the second
    // Configure answered true.
    EXPECT_FALSE(logger.Log(5, u"", u"", u"m", u""));
}

TEST(CRingLogger, FileRingRotatesAtTheSizeLimit)
{
    TempDir dir;
    CRingLogger logger;
    ASSERT_TRUE(logger.Configure(U("<Configuration outFile=\"" + dir.Path() +
                                   "/log.txt\" maxSizeInBytes=\"1000\" numberOfMaxLogFiles=\"3\"/>")));
    // Index 0 is the configured name itself; higher indexes put "_n" before the extension.
    EXPECT_EQ(logger.GetFileName(0), dir.Path() + "/log.txt");
    EXPECT_EQ(logger.GetFileName(2), dir.Path() + "/log_2.txt");
    const std::string details(150, 'x');
    auto size = [&](const char* name) { return std::filesystem::file_size(dir.Path() + "/" + name); };
    auto exists = [&](const char* name) { return std::filesystem::exists(dir.Path() + "/" + name); };
    int written = 0;
    // The third file appears only once the first two are full. The bound of 100 lines ends the
    // test if the ring never moves on.
    while (!exists("log_2.txt")) {
        ASSERT_TRUE(logger.Log(1, u"", u"", U("line " + std::to_string(written++)), U(details)));
        ASSERT_LT(written, 100);
    }
    // The limit is tested before a line is written, not after, so a file ends slightly above 1000
    // bytes: at 990 it would still take a line of some 220 bytes and stop near 1210.
    EXPECT_GT(size("log.txt"), 1000u);
    EXPECT_LT(size("log.txt"), 1300u);
    EXPECT_GT(size("log_1.txt"), 1000u);
    // Fill the third file; the next line starts the first again, truncated.
    while (size("log_2.txt") <= 1000) ASSERT_TRUE(logger.Log(1, u"", u"", U("line " + std::to_string(written++)), U(details)));
    ASSERT_TRUE(logger.Log(1, u"", u"", u"restart", u""));
    const std::vector<std::string> first = Lines(ReadFile(dir.Path() + "/log.txt"));
    // A single line also shows that the header is not repeated when the ring returns to a file.
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(Tail(first[0]), "1;\"Default\";\"\";\"restart\";\"\";");
    EXPECT_FALSE(exists("log_3.txt"));
}

TEST(CRingLogger, ConfigurationPicksTheFirstFileBelowTheLimit)
{
    TempDir dir;
    // With a limit of 2000 bytes the first file, at 2100, counts as full, while the second, at
    // 100, has room and must be chosen.
    dir.Write("app.log", std::string(2100, 'a'));
    dir.Write("app_1.log", std::string(100, 'b'));
    const std::string config = "<Configuration outFile=\"" + dir.Path() +
                               "/app.log\" maxSizeInBytes=\"2000\" numberOfMaxLogFiles=\"3\" logLevel=\"1\"/>";
    {
        CRingLogger logger;
        ASSERT_TRUE(logger.Configure(U(config)));
        logger.Log(1, u"", u"", u"appended", u"");
    }
    EXPECT_EQ(std::filesystem::file_size(dir.Path() + "/app.log"), 2100u);
    const std::string second = ReadFile(dir.Path() + "/app_1.log");
    // The old content still stands at the front, so the chosen file was appended to and not
    // truncated.
    EXPECT_EQ(second.rfind(std::string(100, 'b'), 0), 0u);
    EXPECT_NE(second.find("\"appended\""), std::string::npos);

    // truncate="1" starts the first file anew; a single file of the ring is truncated when full.
    CRingLogger single;
    ASSERT_TRUE(single.Configure(U("<Configuration outFile=\"" + dir.Path() +
                                   "/app.log\" truncate=\"1\" maxSizeInBytes=\"300\"/>")));
    // Only the new header is in the file now, which is far shorter than the 2100 bytes it held
    // before.
    EXPECT_LT(std::filesystem::file_size(dir.Path() + "/app.log"), 2100u);
    for (int i = 0; i < 10; ++i) single.Log(1, u"", u"", U("n" + std::to_string(i)), U(std::string(100, 'y')));
    // The allowance of 200 bytes covers the one line that may cross the limit. Ten lines of well
    // over 100 bytes pass 300 several times, so the newest survives while the oldest is gone.
    EXPECT_LE(std::filesystem::file_size(dir.Path() + "/app.log"), 300u + 200u);
    EXPECT_NE(ReadFile(dir.Path() + "/app.log").find("\"n9\""), std::string::npos);
    EXPECT_EQ(ReadFile(dir.Path() + "/app.log").find("\"n0\""), std::string::npos);

    // Every file of the ring full: the first is chosen, and its first line moves on to the next.
    dir.Write("full.log", std::string(500, 'a'));
    dir.Write("full_1.log", std::string(500, 'b'));
    {
        CRingLogger logger;
        ASSERT_TRUE(logger.Configure(U("<Configuration outFile=\"" + dir.Path() +
                                       "/full.log\" maxSizeInBytes=\"400\" numberOfMaxLogFiles=\"2\"/>")));
    }
    // Being chosen does not truncate a full file: the first header line finds it over 400 bytes
    // and moves on to the next before anything is written.
    EXPECT_EQ(ReadFile(dir.Path() + "/full.log"), std::string(500, 'a'));
    const std::vector<std::string> moved = Lines(ReadFile(dir.Path() + "/full_1.log"));
    ASSERT_FALSE(moved.empty());
    EXPECT_NE(moved[0].find("OS Name:"), std::string::npos);

    CRingLogger unopenable;
    // The directories in the path do not exist and are not created, so the configuration fails and
    // the logger stays silent.
    EXPECT_FALSE(unopenable.Configure(U("<Configuration outFile=\"" + dir.Path() + "/missing/dir/x.log\"/>")));
    EXPECT_FALSE(unopenable.Log(1, u"", u"", u"m", u""));
}

TEST(CRingLogger, ARingOfNoFilesSendsTheLinesPastTheLimitToTheDebuggerOutput)
{
    TempDir dir;
    CaptureDebugOutput capture;
    CRingLogger logger;
    ASSERT_TRUE(logger.Configure(U("<Configuration outFile=\"" + dir.Path() +
                                   "/zero.log\" maxSizeInBytes=\"10\" numberOfMaxLogFiles=\"0\"/>")));
    // The file is still empty when the first header line arrives, so that line gets in although it
    // is longer than the limit of 10 bytes.
    const std::string inFile = ReadFile(dir.Path() + "/zero.log");
    EXPECT_NE(inFile.find("OS Name:"), std::string::npos);
    // Log reports success although the line no longer reaches the file.
    ASSERT_TRUE(logger.Log(1, u"", u"", u"past the limit", u""));
    EXPECT_EQ(ReadFile(dir.Path() + "/zero.log"), inFile);
    EXPECT_NE(dtmbase::TakeDebugOutput().find("\"past the limit\""), std::string::npos);
}

TEST(CRingLogger, XmlEntriesInBothForms)
{
    TempDir dir;
    // In XML format logFormatDetails="1" selects the log4net form; in the plain format the same
    // attribute sets the separator.
    for (const bool log4net : {false, true}) {
        SCOPED_TRACE(log4net);
        const std::string file = dir.Path() + (log4net ? "/l4n.xml" : "/entries.xml");
        CRingLogger logger;
        ASSERT_TRUE(logger.Configure(U("<Configuration outFile=\"" + file + "\" logFormat=\"LOG_FORMAT_XML\" " +
                                       (log4net ? "logFormatDetails=\"1\"" : "") + "/>")));
        // The header is already in the file, so its length is needed to cut out the one entry
        // under test.
        const std::string before = ReadFile(file);
        ASSERT_TRUE(logger.Log(1, u"Tag", u"C::M (c.cpp:1)", u"a < b & \"c\"", u"Größe"));
        const std::string entry = ReadFile(file).substr(before.size());
        // The first LF must directly follow a CR. With no line end at all the left side is npos
        // and the right side wraps to 0, so that fails too.
        EXPECT_EQ(entry.find('\n'), entry.find("\r\n") + 1) << "lines end with CR LF";
        if (log4net) {
            EXPECT_EQ(entry.rfind("<log4net:event logger=\"Tag.Default\" timestamp=\"", 0), 0u) << entry;
            EXPECT_TRUE(std::regex_search(entry, std::regex("timestamp=\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\+00:00\" level=\"1\" thread=\"\\d+\"")));
            // Only "<" and "&" are escaped in element text; the quotes stay as they are.
            EXPECT_NE(entry.find("<log4net:message>a &lt; b &amp; \"c\"</log4net:message>"), std::string::npos) << entry;
            EXPECT_NE(entry.find("<log4net:data name=\"Details\" value=\"Gr\xF6\xDF" "e\"/>"), std::string::npos);
            // The whole class text, with its file and line, goes into the class attribute; it is
            // not split over the other attributes.
            EXPECT_NE(entry.find("<log4net:locationInfo class=\"C::M (c.cpp:1)\" method=\"\" file=\"\" line=\"\"/>"),
                      std::string::npos);
            EXPECT_NE(entry.find("</log4net:event>"), std::string::npos);
            EXPECT_EQ(entry.find("log4net_"), std::string::npos);
        } else {
            EXPECT_EQ(entry.rfind("<LogEntry>\r\n", 0), 0u) << entry;
            EXPECT_TRUE(std::regex_search(entry, std::regex("<TimeStamp>\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}</TimeStamp>")));
            for (const char* part : {"<Level>1</Level>", "<Logger>Tag.Default</Logger>", "<Class>C::M (c.cpp:1)</Class>",
                                     "<Message>a &lt; b &amp; \"c\"</Message>", "<Details>Gr\xF6\xDF" "e</Details>"})
                EXPECT_NE(entry.find(part), std::string::npos) << part;
            EXPECT_NE(entry.find("</LogEntry>\r\n"), std::string::npos);
        }
    }
}

TEST(CRingLogger, LinesOfSeveralThreadsNeverInterleave)
{
    TempDir dir;
    CRingLogger logger;
    ASSERT_TRUE(logger.Configure(U("<Configuration outFile=\"" + dir.Path() + "/mt.log\" truncate=\"1\"/>")));
    // The header is written before the threads start, so its line count marks where their lines
    // begin.
    const std::size_t header = Lines(ReadFile(dir.Path() + "/mt.log")).size();
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&logger, t] {
            // Tag and details both derive from t, so thread 2 writes "T2" with 40 times "c". A
            // line mixed from two threads would break that pairing.
            for (int i = 0; i < kLines; ++i)
                logger.Log(1, U("T" + std::to_string(t)), u"", U(std::to_string(i)), U(std::string(40, 'a' + t)));
        });
    // The file is complete only when the threads have ended, so it is read after the joins.
    for (std::thread& t : threads) t.join();
    const std::vector<std::string> lines = Lines(ReadFile(dir.Path() + "/mt.log"));
    ASSERT_EQ(lines.size(), header + kThreads * kLines);
    // The back reference demands 39 repeats of the captured letter, 40 in all. Group 1 is the
    // thread digit and group 2 the letter, compared below as 2 with 'c' - 'a'.
    const std::regex shape("1;\"T([0-3])\\.Default\";\"\";\"[0-9]+\";\"([a-d])\\2{39}\";");
    for (std::size_t i = header; i < lines.size(); ++i) {
        std::smatch match;
        const std::string tail = Tail(lines[i]);
        ASSERT_TRUE(std::regex_match(tail, match, shape)) << lines[i];
        EXPECT_EQ(match[1].str()[0] - '0', match[2].str()[0] - 'a');
    }
}
