/*
 * Checks joining and splitting of paths with both kinds of separator, in narrow and UTF-16 text,
 * and the making of temporary directories. Only the last test touches the disk, and it removes
 * what it made.
 */
#include <gtest/gtest.h>
#include <filesystem>
#include <system_error>
#include "paths.h"

namespace {

TEST(Paths, JoinUsesOneForwardSlash)
{
    // A separator already on either side is not doubled, and a trailing backslash becomes a
    // forward slash. An empty side adds no separator, so "" and "file.xml" do not turn into a path
    // at the root.
    struct Case {
        const char *a, *b, *joined;
    } cases[] = {
        {"dir", "file.xml", "dir/file.xml"}, {"dir/", "file.xml", "dir/file.xml"},   {"dir\\", "file.xml", "dir/file.xml"},
        {"dir", "/file.xml", "dir/file.xml"}, {"", "file.xml", "file.xml"},          {"dir", "", "dir"},
        {"/a/b", "c/d", "/a/b/c/d"},
    };
    for (const auto& c : cases) EXPECT_EQ(plat::JoinPath(c.a, c.b), c.joined) << c.a << " + " << c.b;
    EXPECT_EQ(plat::JoinPath(u"dir", u"f"), u"dir/f");
}

TEST(Paths, SplitsOnEitherSeparator)
{
    // The directory part keeps its separator, so the two parts put together give the path back. In
    // "a/b\c.xml" the last separator counts, whichever kind it is.
    struct Case {
        const char *path, *dir, *name;
    } cases[] = {
        {"/opt/x/setuplauncher", "/opt/x/", "setuplauncher"},
        {"C:\\Program Files\\x\\setup.exe", "C:\\Program Files\\x\\", "setup.exe"},
        {"a/b\\c.xml", "a/b\\", "c.xml"},
        {"plain", "", "plain"},
        {"dir/", "dir/", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plat::DirectoryPart(std::string_view(c.path)), c.dir) << c.path;
        EXPECT_EQ(plat::FileNamePart(std::string_view(c.path)), c.name) << c.path;
    }
    EXPECT_EQ(plat::DirectoryPart(std::u16string_view(u"x\\y")), u"x\\");
    EXPECT_EQ(plat::FileNamePart(std::u16string_view(u"x/y")), u"y");
    EXPECT_EQ(plat::WithTrailingSeparator("schema"), "schema/");
    EXPECT_EQ(plat::WithTrailingSeparator("schema/"), "schema/");
    // Empty text stays empty, as a lone "/" would name the root.
    EXPECT_EQ(plat::WithTrailingSeparator(""), "");
}

TEST(Paths, TempDirectoriesAreNeverShared)
{
    namespace fs = std::filesystem;
    const fs::path parent = plat::MakeTempDirectory("paths-test-");
    const fs::path a = plat::MakeTempDirectory("work-", parent.string());
    const fs::path b = plat::MakeTempDirectory("work-", parent.string());
    EXPECT_NE(a, b);
    for (const fs::path& dir : {a, b}) {
        EXPECT_TRUE(fs::is_directory(dir)) << dir;
        EXPECT_TRUE(fs::is_empty(dir)) << dir;
        EXPECT_EQ(dir.parent_path(), parent);
        EXPECT_EQ(dir.filename().string().rfind("work-", 0), 0u) << dir;
    }
    // A missing parent is an error; it is not created along the way.
    EXPECT_THROW(plat::MakeTempDirectory("x-", (parent / "missing").string()), std::system_error);
    fs::remove_all(parent);
}

} // namespace
