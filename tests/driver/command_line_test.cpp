// The command line as GNU tools read it: what each arrangement of options and
// names asks for, and the wrong calls with the reason they give.
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace vortak {
namespace {

namespace fs = std::filesystem;

// Checks parse_command_line as a table: a LineCase holds the arguments and what the parser should
// make of them, and the fixture's check compares the two. The parser's answer can depend on which
// files exist, so the fixture first moves the process into a temporary folder that holds two files
// with names like options, and moves it back afterwards. A case with a reason in wrong is compared
// by that text alone; a case without one is compared by command, names, jobs and quiet.
struct LineCase {
    std::vector<std::string> args;
    Command command;
    // What remains once the options and their values are taken out, in the order given; the target
    // of -o is not among them.
    std::vector<std::string> names;
    // 0 stands for a line that gives no number of jobs.
    int jobs;
    bool quiet;
    std::string wrong;  // the reason of a wrong call, or empty
};

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.ok());
        // Saved before the change of folder, since TearDown needs it to go back.
        previous_ = fs::current_path();
        fs::current_path(folder_.path());
        // With -x.pgn present, the unknown option -x is read as a source. The file -q is there to
        // show the opposite: a known option stays an option even when a file has its name.
        test_support::write_bytes(folder_.path() / "-x.pgn", "");
        test_support::write_bytes(folder_.path() / "-q", "");
    }
    // The current folder belongs to the whole process, so it is put back before folder_ is
    // destroyed and the next test starts.
    void TearDown() override { fs::current_path(previous_); }

    void check(const LineCase& c) {
        std::string line;
        // The brackets show in a failure message where an argument ends, and make an empty one
        // visible as [].
        for (const std::string& a : c.args) line += "[" + a + "]";
        SCOPED_TRACE(line);
        const ParsedCommandLine parsed = parse_command_line(c.args);
        EXPECT_EQ(parsed.wrong, c.wrong);
        // After a wrong call the other fields are not compared, so their values in such a case are
        // only fillers.
        if (!c.wrong.empty()) return;
        EXPECT_EQ(parsed.line.command, c.command);
        EXPECT_EQ(parsed.line.names, c.names);
        EXPECT_EQ(parsed.line.run.jobs, c.jobs);
        EXPECT_EQ(parsed.line.run.quiet, c.quiet);
    }

    test_support::TempFolder folder_{"vortak-command-line"};
    fs::path previous_;
};

TEST_F(CommandLine, OptionsStandAnywhereUntilTheDoubleDash) {
    using C = Command;
    // Short options may be joined: in -qj6 the q takes no value, so j is read next and takes the
    // rest, 6. --dump takes no value of its own, so db before it and out.pgn after it are both
    // names. --help accepts three names, where a conversion refuses the third.
    const LineCase cases[] = {
        {{"a.pgn", "db"}, C::convert, {"a.pgn", "db"}, 0, false, ""},
        {{"-j", "2", "a.pgn", "db"}, C::convert, {"a.pgn", "db"}, 2, false, ""},
        {{"a.pgn", "-j2", "db"}, C::convert, {"a.pgn", "db"}, 2, false, ""},
        {{"a.pgn", "db", "--jobs", "3"}, C::convert, {"a.pgn", "db"}, 3, false, ""},
        {{"a.pgn", "db", "--jobs=4"}, C::convert, {"a.pgn", "db"}, 4, false, ""},
        {{"--jo=5", "a.pgn"}, C::convert, {"a.pgn"}, 5, false, ""},  // a beginning that names one option
        {{"-qj6", "a.pgn"}, C::convert, {"a.pgn"}, 6, true, ""},
        {{"a.pgn", "-q"}, C::convert, {"a.pgn"}, 0, true, ""},  // an option even where a file "-q" is
        {{"--", "-q"}, C::convert, {"-q"}, 0, false, ""},
        {{"-q", "--", "-x", "--jobs"}, C::convert, {"-x", "--jobs"}, 0, true, ""},
        {{"-x"}, C::convert, {"-x"}, 0, false, ""},  // no option, but -x.pgn is a file
        {{"-x.pgn", "-", "-q"}, C::convert, {"-x.pgn", "-"}, 0, true, ""},
        {{}, C::convert, {}, 0, false, ""},
        {{"--verify", "db", "-j", "2"}, C::verify, {"db"}, 2, false, ""},
        {{"db", "--dump", "out.pgn"}, C::dump, {"db", "out.pgn"}, 0, false, ""},
        {{"--moves", "a.pgn"}, C::moves, {"a.pgn"}, 0, false, ""},
        {{"a.pgn", "b", "c", "--help"}, C::help, {"a.pgn", "b", "c"}, 0, false, ""},
        {{"--version", "-q"}, C::version, {}, 0, true, ""},
        {{"-o", "db", "a.pgn", "b.pgn", "c.pgn"}, C::convert, {"a.pgn", "b.pgn", "c.pgn"}, 0, false, ""},
    };
    for (const LineCase& c : cases) check(c);
}

TEST_F(CommandLine, WrongCallsSayWhy) {
    using C = Command;
    // The limit on names depends on the command: --verify refuses a second, --dump and a
    // conversion without -o a third. A bad letter in a joined group is reported with the whole
    // group, as for -qZ. For the number of jobs, 0 and 1025 lie outside the range and 'two' is no
    // number.
    const LineCase cases[] = {
        {{"a.pgn", "db", "extra"}, C::convert, {}, 0, false,
         "too many names: 'extra' (several sources go into one database with -o TARGET)"},
        {{"a.pgn", "-Q"}, C::convert, {}, 0, false, "unrecognized option '-Q'"},
        {{"-qZ", "a.pgn"}, C::convert, {}, 0, false, "unrecognized option '-qZ'"},
        {{"--ver"}, C::convert, {}, 0, false, "unrecognized option '--ver'"},  // --verify or --version
        {{"--quiet=yes"}, C::convert, {}, 0, false, "unrecognized option '--quiet=yes'"},
        {{"a.pgn", "-j"}, C::convert, {}, 0, false, "option '-j' needs a number of jobs"},
        {{"a.pgn", "--jobs"}, C::convert, {}, 0, false, "option '--jobs' needs a number of jobs"},
        {{"-j", "0", "a.pgn"}, C::convert, {}, 0, false, "invalid number of jobs '0'"},
        {{"-j1025", "a.pgn"}, C::convert, {}, 0, false, "invalid number of jobs '1025'"},
        {{"--jobs=two", "a.pgn"}, C::convert, {}, 0, false, "invalid number of jobs 'two'"},
        {{"a.pgn", ""}, C::convert, {}, 0, false, "the target's name is empty"},
        {{"--log"}, C::convert, {}, 0, false, "option '--log' needs the name of a file"},
        {{"--verify", "a", "b"}, C::verify, {}, 0, false, "too many names: 'b'"},
        {{"--dump", "a", "b", "c"}, C::dump, {}, 0, false, "too many names: 'c'"},
        {{"--verify", "--dump", "a"}, C::verify, {}, 0, false, "options '--verify' and '--dump' cannot be given together"},
        {{"-o"}, C::convert, {}, 0, false, "option '-o' needs the name of a database"},
        {{"-o", "db"}, C::convert, {}, 0, false, "-o needs at least one source"},
    };
    for (const LineCase& c : cases) check(c);
}

// POSIXLY_CORRECT stops some readers at the first name; this one reads on.
TEST_F(CommandLine, OptionsAfterTheNamesWhateverTheEnvironment) {
    ::setenv("POSIXLY_CORRECT", "1", 1);
    // A reader that stops at the first name would return four names and no number of jobs; here -j
    // must still take the 7.
    check({{"a.pgn", "db", "-j", "7"}, Command::convert, {"a.pgn", "db"}, 7, false, ""});
    ::unsetenv("POSIXLY_CORRECT");
}

}  // namespace
}  // namespace vortak
