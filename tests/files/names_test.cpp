// The name and text utilities: extension stripping and path splitting on
// POSIX names, upper-casing, blank trimming and the existence test.

#include "files/names.h"

#include "files/buffered_file.h"
#include "platform/file_ops.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_folder.h"

namespace vortak {
namespace {

namespace fs = std::filesystem;

// The shared temp folder, with its names as plain strings.
class ScratchDir {
public:
    const std::string& path() const { return path_; }
    // Joins with one slash and changes nothing else, so a trailing slash, as in "sub/", reaches
    // the tested function as written.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    // Must stay above path_, whose initializer reads it: members are initialized in the order of
    // their declaration.
    test_support::TempFolder folder_{"vortak-names"};
    std::string path_ = folder_.path().string();
};

void write_text(const std::string& path, const std::string& bytes) {
    // The stream is closed when the function returns, so the bytes are in the file before the
    // caller goes on. Binary mode keeps them as given.
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// ---------------------------------------------------------------- strip_extension

struct StripCase {
    // The text before and after a call. The tests of add_backslash, trim_blanks and upper_case use
    // the same pair, not only those that strip extensions.
    const char* name;
    const char* expected;
};

// The search for a dot starts after the last slash, so "/a.b/c.d.e" becomes "/a.b/c" and the dot
// in the folder name survives. A component that begins with a dot is cut to nothing, which is why
// ".." gives an empty name.
TEST(NamesStripExtension, CutsOnlyTheLastComponentAtItsFirstDot) {
    const StripCase cases[] = {
        {"GAMES.PGN", "GAMES"},
        {"A.B.C", "A"},
        {"games", "games"},
        {"", ""},
        {".pgn", ""},
        {"games.", "games"},
        {"my games.pgn", "my games"},
        {"../db/games.pgn", "../db/games"},
        {"../games", "../games"},
        {"./games", "./games"},
        {"dir.x/games.pgn", "dir.x/games"},
        {"dir.x/games", "dir.x/games"},
        {"/a.b/c.d.e", "/a.b/c"},
        {"dir/.hidden", "dir/"},
        {"dir/", "dir/"},
        {"..", ""},
        {"a/b/..", "a/b/"},
        // A backslash is an ordinary character here, so this is one component.
        {"C:\\CB.DIR\\GAMES.PGN", "C:\\CB"},
    };
    for (const StripCase& c : cases) {
        std::string name = c.name;
        strip_extension(name);
        EXPECT_EQ(name, c.expected) << "name: \"" << c.name << '"';
    }
}

// The name of a database or a log: only the last extension goes, after a
// compression suffix, so that files that differ before it stay apart.
TEST(NamesStripLastExtension, CutsTheLastExtensionAfterACompressionSuffix) {
    // At most two cuts are made: "a.b.c.gz" first loses ".gz" and then ".c", which leaves "a.b".
    // With "games.xz" nothing is left to cut after the suffix. The suffix is matched in either
    // case, as "games.pgn.GZ" shows.
    const StripCase cases[] = {
        {"twic.2023-01.pgn", "twic.2023-01"},
        {"twic.2023-02.pgn", "twic.2023-02"},
        {"games.pgn.zst", "games"},
        {"games.pgn.GZ", "games"},
        {"games.pgn.bz2", "games"},
        {"games.xz", "games"},
        {"a.b.c.gz", "a.b"},
        {"games.zst.pgn", "games.zst"},  // a suffix only counts at the end
        {".gz", ""},                      // one dot: as before
        {"GAMES.PGN", "GAMES"},
        {"games", "games"},
        {"games.", "games"},
        {".pgn", ""},
        {"", ""},
        {"dir.x/games", "dir.x/games"},
        {"dir.x/my games.v2.pgn", "dir.x/my games.v2"},
        {"dir/.hidden", "dir/"},
        {"..", ""},
        {"a/b/..", "a/b/"},
    };
    for (const StripCase& c : cases) {
        std::string name = c.name;
        strip_last_extension(name);
        EXPECT_EQ(name, c.expected) << "name: \"" << c.name << '"';
    }
}

// --------------------------------------------------------------------- split_path

// The working directory is the scratch folder, so that a name without '/'
// has a known directory.
class NamesSplitPath : public ::testing::Test {
protected:
    // The working directory belongs to the whole process, so the old one is saved here for
    // TearDown to put back.
    void SetUp() override {
        char buf[PATH_MAX];
        ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
        saved_cwd_ = buf;
        ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    }
    // Runs before dir_ is destroyed, so the process is no longer inside the scratch folder when
    // that object goes away.
    void TearDown() override { EXPECT_EQ(::chdir(saved_cwd_.c_str()), 0); }

    ScratchDir dir_;
    std::string saved_cwd_;
};

struct SplitCase {
    const char* name;
    const char* directory;  // nullptr: the working directory
    const char* base;
};

// The directory is everything up to and including the last slash, with its case and any double
// slash kept; only the rest is put in upper case. A name that ends in a slash leaves an empty base
// name. Drive letters and backslashes do not separate anything here.
TEST_F(NamesSplitPath, KeepsTheDirectoryAndUpperCasesTheBaseName) {
    const SplitCase cases[] = {
        {"sub/games", "sub/", "GAMES"},
        {"/games", "/", "GAMES"},
        {"dir/", "dir/", ""},
        {"/", "/", ""},
        {"Sub/Dir/games", "Sub/Dir/", "GAMES"},
        {"../db/Games", "../db/", "GAMES"},
        {"./x", "./", "X"},
        {"dir//games", "dir//", "GAMES"},
        {"a:b/games", "a:b/", "GAMES"},
        {"my db/the games", "my db/", "THE GAMES"},
        {"dir/\xe9t\xe9", "dir/", "\xe9T\xe9"},
        {"games", nullptr, "GAMES"},
        {"a:games", nullptr, "A:GAMES"},
        {"A:games", nullptr, "A:GAMES"},
        {"C:\\CB\\games", nullptr, "C:\\CB\\GAMES"},
        {"", nullptr, ""},
    };
    const std::string cwd = dir_.path() + "/";
    for (const SplitCase& c : cases) {
        std::string name = c.name;
        // A value from before the call must be replaced, not extended, also when the name has no
        // directory of its own.
        std::string directory = "left over";
        split_path(name, directory);
        EXPECT_EQ(directory, c.directory != nullptr ? std::string(c.directory) : cwd) << "name: \"" << c.name << '"';
        EXPECT_EQ(name, c.base) << "name: \"" << c.name << '"';
    }
}

TEST_F(NamesSplitPath, StrippedAndSplitTargetNamesItsFolder) {
    // The driver strips the extension first, then splits; the parts joined
    // again must name a file in the folder that was given.
    ASSERT_EQ(::mkdir("out.d", 0777), 0);
    // Stripping gives "out.d/Games", since the dot in the folder name is not touched, and
    // splitting then gives "out.d/" and "GAMES".
    std::string name = "out.d/Games.cbf";
    std::string directory;
    strip_extension(name);
    split_path(name, directory);
    EXPECT_EQ(directory, "out.d/");
    EXPECT_EQ(name, "GAMES");
    // Written through the relative name but looked up below through the full path, so the test
    // fails if the joined parts lead to another folder.
    write_text(directory + name + ".CBF", "x");
    EXPECT_TRUE(fs::exists(dir_ / "out.d/GAMES.CBF"));
}

// ------------------------------------------------------------------ add_backslash

TEST(NamesAddBackslash, AppendsASlashUnlessPresent) {
    // Whatever the function is called, it appends a forward slash, and a backslash at the end does
    // not count as one. An empty directory becomes "/", which is the root and not the working
    // directory.
    const StripCase cases[] = {
        {"", "/"},
        {"/", "/"},
        {"dir", "dir/"},
        {"dir/", "dir/"},
        {"a//", "a//"},
        {"/home/x", "/home/x/"},
        {"C:\\", "C:\\/"},
    };
    for (const StripCase& c : cases) {
        std::string directory = c.name;
        add_backslash(directory);
        EXPECT_EQ(directory, c.expected) << "directory: \"" << c.name << '"';
    }
}

// -------------------------------------------------------------------- trim_blanks

TEST(NamesTrimBlanks, RemovesOnlyCode32AtBothEnds) {
    // A tab stops the trimming, so in " \t x \t " only the outer blanks go and those next to the x
    // stay. The literals with \xa0 are in two pieces because the letter a would otherwise be read
    // as another hex digit of the escape.
    const StripCase cases[] = {
        {"  e4  ", "e4"},
        {"a b ", "a b"},
        {" a b", "a b"},
        {"   ", ""},
        {" ", ""},
        {"", ""},
        {"e4", "e4"},
        {"\te4\t", "\te4\t"},
        {" \t x \t ", "\t x \t"},
        {"\n", "\n"},
        {"\r e4 \r", "\r e4 \r"},
        {"\xa0" "a\xa0", "\xa0" "a\xa0"},
    };
    for (const StripCase& c : cases) {
        std::string text = c.name;
        trim_blanks(text);
        EXPECT_EQ(text, c.expected) << "text: \"" << c.name << '"';
        // The view form is given the untouched input, not the text trimmed above, so both forms
        // are tested on their own and must agree.
        EXPECT_EQ(trim_blanks_view(c.name), c.expected) << "text: \"" << c.name << '"';
    }
}

// --------------------------------------------------------------------- upper_case

TEST(NamesUpperCase, ChangesOnlyTheLettersAToZ) {
    // Bytes above 127 stay as they are, so an accented letter such as \xe9 keeps its case while
    // the t between two of them changes.
    const StripCase cases[] = {
        {"abcxyz", "ABCXYZ"},
        {"e4 Nf3 O-O", "E4 NF3 O-O"},
        {"0123456789", "0123456789"},
        {"`{@[", "`{@["},  // the neighbours of a..z and A..Z
        {"\xe9t\xe9", "\xe9T\xe9"},
        {"\x80\xff\xe0", "\x80\xff\xe0"},
        {"", ""},
    };
    for (const StripCase& c : cases) {
        EXPECT_EQ(upper_case(c.name), c.expected) << "text: \"" << c.name << '"';
    }
}

TEST(NamesUpperCase, EveryByteValue) {
    std::string all;
    std::string expected;
    for (int v = 0; v < 256; ++v) {
        all.push_back(static_cast<char>(v));
        // v is an int, so the comparison does not depend on whether char is signed. For 'a', 97 -
        // 32 gives 65, which is 'A'.
        expected.push_back(static_cast<char>(v >= 'a' && v <= 'z' ? v - 32 : v));
    }
    EXPECT_EQ(upper_case(all), expected);
}

// -------------------------------------------------------------------- file_exists

class NamesFileExists : public ::testing::Test {
protected:
    void SetUp() override {
        write_text(dir_ / "plain.pgn", "1. e4 *\n");
        write_text(dir_ / "empty.pgn", "");
        write_text(dir_ / "with space.pgn", "x");
        write_text(dir_ / "readonly.pgn", "x");
        ASSERT_EQ(::chmod((dir_ / "readonly.pgn").c_str(), 0444), 0);
        ASSERT_EQ(::mkdir((dir_ / "sub").c_str(), 0777), 0);
        ASSERT_EQ(::symlink((dir_ / "plain.pgn").c_str(), (dir_ / "link-to-file").c_str()), 0);
        ASSERT_EQ(::symlink((dir_ / "sub").c_str(), (dir_ / "link-to-dir").c_str()), 0);
        // A symbolic link can be made without its target; "gone" is never created, so this link
        // leads nowhere.
        ASSERT_EQ(::symlink((dir_ / "gone").c_str(), (dir_ / "dangling").c_str()), 0);
    }

    ScratchDir dir_;
};

// Links are followed, so the answer is that of their target. On POSIX a directory can itself be
// opened for reading, so a successful open alone would not give the false expected for "sub".
TEST_F(NamesFileExists, TrueOnlyForFilesThatOpenForReading) {
    struct Case {
        const char* name;  // inside the scratch folder; nullptr for the empty name
        bool expected;
    };
    const Case cases[] = {
        {nullptr, false},
        {"plain.pgn", true},
        {"empty.pgn", true},
        {"with space.pgn", true},
        {"readonly.pgn", true},
        {"missing.pgn", false},
        {"sub", false},
        {"sub/", false},
        {"link-to-file", true},
        {"link-to-dir", false},
        {"dangling", false},
        {"plain.pgn/x", false},
        {"plain.pgn/", false},
    };
    for (const Case& c : cases) {
        // The empty name cannot go through dir_, which would turn it into the path of the scratch
        // folder with a slash.
        const std::string name = c.name != nullptr ? dir_ / c.name : std::string();
        EXPECT_EQ(file_exists(name), c.expected) << "name: \"" << name << '"';
    }
}

TEST_F(NamesFileExists, FalseForAFileWithoutReadPermission) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads a file whatever its mode";
    const std::string name = dir_ / "locked.pgn";
    write_text(name, "x");
    // The mode is changed after the write, since the file could not be opened for writing
    // afterwards. The file is there, but the answer must still be false.
    ASSERT_EQ(::chmod(name.c_str(), 0000), 0);
    EXPECT_FALSE(file_exists(name));
}

TEST_F(NamesFileExists, LeavesTheErrorIndicatorsAndThePendingResultAlone) {
    IoState io;
    // One name that opens, one that is missing and the empty one, so that success and failure must
    // both leave the state alone.
    for (const std::string& name : {dir_ / "plain.pgn", dir_ / "missing.pgn", std::string()}) {
        io.io_error = 5;
        io.io_failed = true;
        io.ops.set_pending_io_result(13);
        // The result is ignored on purpose. The values planted above are not zero, so a call that
        // cleared or overwrote them would show in the checks below.
        file_exists(name);
        EXPECT_EQ(io.io_error, 5) << name;
        EXPECT_TRUE(io.io_failed) << name;
        EXPECT_EQ(io.ops.take_pending_io_result(), 13) << name;
        io.ops.set_pending_io_result(13);
    }
    io.io_error = 0;
    io.io_failed = false;
}

}  // namespace
}  // namespace vortak
