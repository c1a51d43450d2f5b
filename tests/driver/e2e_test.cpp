// Runs of the built vortak program in a scratch folder: what it prints, the
// database, index and log files it leaves, its exit code, and how it copes
// with bad names, bad input, a closed output and a stop request.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driver/process_runner.h"
#include "support/cb_decoder.h"
#include "support/sample_sources.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using vortak::test_support::big_endian_longs;
using vortak::test_support::read_bytes;
using vortak::test_support::write_bytes;
using vortak_test::ProcessOptions;
using vortak_test::ProcessResult;

// screen_body() expects this line after the banner, and the help test expects it as the very first
// line, so a change in the program's syntax line is made here once for both.
const std::string kSyntax = "SYNTAX: VORTAK source-file target-file";
// Answers that arrive through a pipe are not echoed, so in the captured output the second prompt
// follows the first directly, with no line break between them. The expected screens simply join
// the two strings.
const std::string kSourcePrompt = "Type name of PGN-file:         ";
const std::string kTargetPrompt = "Name of new ChessBase file:    ";
// The length has to be given, because a constructor from a plain char pointer would stop at the
// first NUL and yield an empty string. The bytes are two big-endian longs, 1 and 2. These satisfy
// the rules in database(): two entries less one is a count of 1, and the closing entry is 0 bytes
// of games plus 2 entries.
const std::string kEmptyIndex("\0\0\0\1\0\0\0\2", 8);
const std::string kIllegal = "  Illegal Move!!\n";

// The counters line as written to a file or pipe: carriage return and nine
// blanks put it at column 10.
std::string counters(int examined, int omitted) {
    // No line break is added at the end, so expected screens are built by joining calls. For
    // example counters(2, 1) gives a carriage return, nine blanks and "2  Games examined  1  Games
    // omitted", and the next call starts again with its own carriage return.
    std::string line = "\r         ";
    line += std::to_string(examined);
    line += "  Games examined  ";
    line += std::to_string(omitted);
    line += "  Games omitted";
    return line;
}

// A text followed by a number ("W" and 7 give "W7").
std::string numbered(const char* text, long long number) {
    std::string result = text;
    result += std::to_string(number);
    return result;
}

// What an empty source prints after the start-up screen: the empty line, the
// counters of the one pass that finds nothing, and the one dot of the index.
const std::string kEmptyRun = "\n" + counters(0, 0) + ".";

std::string game(const std::string& white, const std::string& black, const std::string& movetext) {
    std::string text;
    if (!white.empty()) text += "[White \"" + white + "\"]\n";
    if (!black.empty()) text += "[Black \"" + black + "\"]\n";
    return text + "\n" + movetext + "\n\n";
}

// Four half-moves and a result mark, which is why the stored games in the tests below are expected
// with 4 plies.
const std::string kGoodMoves = "1. e4 e5 2. Nf3 Nc6 1-0";
// The failure comes at half-move 3, after two good moves. That matters for a last game without a
// result, which is ignored when its first move fails but omitted and logged when a later one does.
const std::string kBadMoves = "1. e4 e5 2. Ke3 1-0";  // the king cannot go to e3

// The screen after the fixed start (empty line, banner line, empty line,
// syntax line, empty line); the banner's own text is not checked.
std::string screen_body(const std::string& out) {
    // A quiet run gives the same empty text, and so does a screen that holds just the fixed start.
    // The callers therefore check the exit code and standard error as well.
    if (out.empty()) return "";  // a wrong call writes nothing on standard output
    // A broken start is returned as a marker followed by the whole output. The caller's comparison
    // then fails and its message shows both what was missing and what was printed.
    if (out[0] != '\n') return "<no empty first line> " + out;
    // The search starts at 1 to step over the first line break. Finding the next one at 1 means
    // that the banner line is empty, which is rejected like a missing one.
    const std::size_t eol = out.find('\n', 1);
    if (eol == std::string::npos || eol == 1) return "<no banner line> " + out;
    const std::string fixed = "\n" + kSyntax + "\n\n";
    if (out.compare(eol + 1, fixed.size(), fixed) != 0) return "<no syntax line> " + out;
    return out.substr(eol + 1 + fixed.size());
}

// The last counters written: examined and omitted.
std::pair<int, int> last_counters(const std::string& out) {
    // The mark begins with the two blanks after the number, so its position is also the end of the
    // digits of the examined count. Searching from the end gives the latest counters, since a run
    // writes them many times.
    const std::string mark = "  Games examined  ";
    const std::size_t at = out.rfind(mark);
    // No counters at all gives -1 for both numbers, which cannot be mistaken for a run that
    // examined 0 games.
    if (at == std::string::npos) return {-1, -1};
    // Walks back over the digits and stops at the blanks that counters() puts in front. For "12
    // Games examined  3  Games omitted" the start moves from 2 to 0 and the result is {12, 3}.
    std::size_t start = at;
    while (start > 0 && out[start - 1] >= '0' && out[start - 1] <= '9') --start;
    const int examined = std::atoi(out.substr(start, at - start).c_str());
    // atoi stops at the first character that is no digit, so the words after the omitted count
    // need no cutting.
    const int omitted = std::atoi(out.c_str() + at + mark.size());
    return {examined, omitted};
}

// The counters end in a letter, so on a screen that ends with the index dots only these are
// counted. The bound on n is tested before the index is formed, because on an empty text the
// unsigned subtraction would wrap around.
std::size_t trailing_dots(const std::string& out) {
    std::size_t n = 0;
    while (n < out.size() && out[out.size() - 1 - n] == '.') ++n;
    return n;
}

// What the tests compare of a decoded game: the players as one text, such as "A - B", and the
// number of half-moves. The defaulted comparison lets whole vectors of games be compared with one
// EXPECT_EQ.
struct GameSeen {
    std::string players;
    int plies;
    friend bool operator==(const GameSeen&, const GameSeen&) = default;
};

// GoogleTest finds this operator through the type's namespace and uses it in failure messages.
// Without it a mismatch would be shown as raw bytes.
std::ostream& operator<<(std::ostream& os, const GameSeen& g) { return os << "{" << g.players << ", " << g.plies << "}"; }

// GoogleTest builds a new fixture object for each test, so no test sees the files of another. The
// tests pass names relative to the scratch folder, and run() makes that folder the working
// directory of the program.
class EndToEnd : public ::testing::Test {
protected:
    // A fatal failure here keeps GoogleTest from running the test body, so no test works with an
    // empty dir_.
    void SetUp() override {
        ASSERT_TRUE(folder_.ok());
        dir_ = folder_.path();
    }

    // Short form for runs that need just arguments and perhaps typed input. It fills a
    // ProcessOptions and goes through the other overload, so the same checks apply. The arguments
    // do not include the program's own name.
    ProcessResult run(std::vector<std::string> args, std::string stdin_text = {}) {
        ProcessOptions options;
        options.args = std::move(args);
        options.stdin_text = std::move(stdin_text);
        return run(options);
    }
    // The options are taken by value, so the caller's copy is left alone when the working
    // directory is set. Each run made through here must start, end in time and end by itself: a
    // program killed by a signal fails the test whatever its output. The checks are not fatal, so
    // the result is still returned and compared.
    ProcessResult run(ProcessOptions options) {
        options.working_dir = dir_.string();
        ProcessResult r = vortak_test::run_process(VORTAK_BINARY, options);
        EXPECT_TRUE(r.started) << VORTAK_BINARY;
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.term_signal, 0);
        return r;
    }

    fs::path path(const std::string& name) const { return dir_ / name; }
    // A name that ends in '/' makes a folder and the bytes are dropped; with another name the
    // parent folders are made first. One list of pairs can thus describe a whole tree, as in
    // NamingCase::before.
    void put(const std::string& name, const std::string& bytes) const {
        if (!name.empty() && name.back() == '/') {
            fs::create_directories(path(name));
            return;
        }
        fs::create_directories(path(name).parent_path());
        write_bytes(path(name), bytes);
    }
    std::string get(const std::string& name) const { return read_bytes(path(name)); }
    // exists() follows links, so a link that leads nowhere counts as absent here. Tests that care
    // about the link itself ask symlink_status() instead.
    bool has(const std::string& name) const { return fs::exists(path(name)); }

    // Every entry of the folder, sorted, directories ending in '/'.
    std::vector<std::string> listing() const {
        // The slash is added before sorting and the sort goes by byte value, so capitals come
        // before small letters and a folder comes before its contents. Expected lists must be
        // written in that order: "E.CBF", "E.CBI", "e.pgn".
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
            std::string name = fs::relative(entry.path(), dir_).string();
            if (entry.is_directory()) name += '/';
            names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Checks that the index fits the game file: the count, entry 1 = 2,
    // growing entries, the closing entry at the end of the game file; then
    // decodes the database with the tests' own decoder.
    std::vector<GameSeen> database(const std::string& base) const {
        // The index is checked by its own arithmetic first and by decoding afterwards, so a fault
        // is reported close to its cause. Apart from the early return below, a failed check does
        // not stop the rest, and the caller still gets the games that were decoded.
        const std::string cbi = get(base + ".CBI");
        const std::string cbf = get(base + ".CBF");
        const std::vector<std::uint32_t> index = big_endian_longs(cbi);
        EXPECT_EQ(cbi.size() % 4, 0u);
        EXPECT_GE(index.size(), 2u);
        // EXPECT_GE does not leave the function. Without this return the reads of index[1] and the
        // subtraction of 2 further down would go wrong on a short index.
        if (index.size() < 2) return {};
        EXPECT_EQ(index[0], index.size() - 1) << "count";
        EXPECT_EQ(index[1], 2u);
        for (std::size_t g = 2; g < index.size(); ++g) EXPECT_GT(index[g], index[g - 1]) << "entry " << g;
        // The closing entry counts the bytes of the game file plus the number of entries in the
        // index. Three games in 100 bytes make five entries, so it must be 105; for the empty
        // database it is 0 + 2 = 2.
        EXPECT_EQ(index.back(), cbf.size() + index.size()) << "closing entry";
        const cbtest::DecodeResult result = cbtest::decode_database(path(base + ".CBI").string(), path(base + ".CBF").string());
        EXPECT_TRUE(result.ok) << result.error;
        // The count at the front and the closing entry at the back belong to no game, hence two
        // fewer games than entries.
        EXPECT_EQ(result.games.size(), index.size() - 2);
        std::vector<GameSeen> seen;
        for (const auto& g : result.games) seen.push_back({g.players, g.plies});
        return seen;
    }

    vortak::test_support::TempFolder folder_{"vortak-e2e"};
    fs::path dir_;
};

// ---------------------------------------------------------------------------
// Names: completion, prompts, the target's directory and base name, and the
// names that must not be opened or created. Every source here is empty, so
// every database written is the empty one.

struct NamingCase {
    // Becomes the last part of the test's name, so it must be unique in the table and may hold
    // only letters, digits and underscores.
    const char* label;
    std::vector<std::pair<std::string, std::string>> before;  // "name/" is a folder
    std::vector<std::string> args;
    std::string stdin_text;
    std::string body;                    // the screen after the fixed start
    // Compared with listing() as a whole, so it must be in that function's sort order and must
    // also name the files and folders that were there before the run.
    std::vector<std::string> after;      // the whole folder afterwards
    int exit_code = 0;
    // Also sets how many lines are expected: none when empty, two for exit code 64 and one
    // otherwise.
    std::string stderr_names;            // stderr must name this ("" = stderr empty)
};

// Keeps GoogleTest from printing the parameter as a byte dump; the label is enough to find the
// row.
void PrintTo(const NamingCase& c, std::ostream* os) { *os << c.label; }

class EndToEndNaming : public EndToEnd, public ::testing::WithParamInterface<NamingCase> {};

// Builds the tree, runs once and then checks in turn the screen, the exit code, standard error,
// the list of names and the content of each file. The two texts are checked apart, because the
// screen and standard error often name different files for the same failure.
TEST_P(EndToEndNaming, ScreenFilesAndExitCode) {
    const NamingCase& c = GetParam();
    for (const auto& [name, bytes] : c.before) put(name, bytes);
    const ProcessResult r = run(c.args, c.stdin_text);

    EXPECT_EQ(screen_body(r.out), c.body);
    EXPECT_EQ(r.exit_code, c.exit_code);
    if (c.stderr_names.empty()) {
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_NE(r.err.find(c.stderr_names), std::string::npos) << r.err;
        // A wrong call adds the line that points to --help.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.exit_code == 64 ? 2 : 1) << r.err;
    }
    EXPECT_EQ(listing(), c.after);
    // The names were compared above, so this loop judges the contents. A file from before the run
    // must be byte for byte what it was, even when its name is one the database would use. A new
    // one must be half of an empty database.
    for (const std::string& name : listing()) {
        const auto old = std::find_if(c.before.begin(), c.before.end(), [&](const auto& p) { return p.first == name; });
        if (name.back() == '/') continue;
        if (old != c.before.end()) {
            EXPECT_EQ(get(name), old->second) << name << " changed";
        } else if (name.ends_with(".CBF")) {
            EXPECT_EQ(get(name), "") << name;
        } else if (name.ends_with(".CBI")) {
            EXPECT_EQ(get(name), kEmptyIndex) << name;
        } else {
            ADD_FAILURE() << "unexpected file " << name;
        }
    }
}

// These sources must not be empty: an overwritten empty X.CBF would look just like the empty game
// file of a new database, and the damage would pass unseen. The second game fails, so a run that
// went ahead would also want to write a log.
const std::string kSomeGames = game("A", "B", kGoodMoves) + game("C", "D", kBadMoves);
// The screen names the source after this text even when the target or the log is at fault. The
// culprit is named on standard error, as in "nodir/db: no such folder".
const std::string kOpenFailed = "\nIO-error while opening ";

// A folder name far longer than the 79 characters of a DOS name.
const std::string kLongDir = std::string(120, 'd') + ".long";

// The rows show how a target name is formed: a compression suffix goes first, then the last
// extension, and the base is put in capitals while the folder stays as typed. So "games.pgn.gz"
// gives GAMES and "my db.x.y" gives MY DB.X. The strings used in the rows must be defined above
// this table, because objects in one source file are initialised in the order in which they are
// written.
const NamingCase kNamingCases[] = {
    {"EmptySourceGivesTheEmptyDatabase", {{"e.pgn", ""}}, {"e.pgn"}, "", kEmptyRun, {"E.CBF", "E.CBI", "e.pgn"}, 0, ""},
    {"MissingSourceIsCompletedAndReported", {}, {"games"}, "", "games.pgn Does not exist\n", {}, 1,
     "games.pgn: No such file or directory"},
    {"MissingSourceWithOtherExtension", {}, {"GAMES.TXT"}, "", "GAMES.pgn Does not exist\n", {}, 1, "GAMES.pgn"},
    {"CompletionAddsPgn", {{"GAMES.pgn", ""}}, {"GAMES"}, "", kEmptyRun, {"GAMES.CBF", "GAMES.CBI", "GAMES.pgn"}, 0, ""},
    {"CompletionReplacesAMissingExtension", {{"GAMES.pgn", ""}}, {"GAMES.TXT"}, "", kEmptyRun,
     {"GAMES.CBF", "GAMES.CBI", "GAMES.pgn"}, 0, ""},
    {"ExistingSourceKeepsItsExtension", {{"GAMES.TXT", ""}, {"GAMES.pgn", "not read"}}, {"GAMES.TXT", "db"}, "", kEmptyRun,
     {"DB.CBF", "DB.CBI", "GAMES.TXT", "GAMES.pgn"}, 0, ""},
    {"DirectoryIsNoSource", {{"dir/", ""}}, {"dir"}, "", "", {"dir/"}, 1, "vortak: dir: is a folder"},
    {"DirectoryWithPgnNameIsNoSource", {{"d.pgn/", ""}}, {"d.pgn"}, "", "", {"d.pgn/"}, 1, "vortak: d.pgn: is a folder"},
    {"TwoParametersNameTheTarget", {{"e.pgn", ""}}, {"e.pgn", "Out"}, "", kEmptyRun, {"OUT.CBF", "OUT.CBI", "e.pgn"}, 0, ""},
    {"ThirdNameIsAWrongCall", {{"e.pgn", ""}}, {"e.pgn", "out", "third"}, "", "", {"e.pgn"}, 64, "too many names: 'third'"},
    {"TargetDirectoryIsKeptAsGiven", {{"e.pgn", ""}, {"Sub.dir/", ""}}, {"e.pgn", "Sub.dir/db.cbf"}, "", kEmptyRun,
     {"Sub.dir/", "Sub.dir/DB.CBF", "Sub.dir/DB.CBI", "e.pgn"}, 0, ""},
    {"TargetThroughParentDirectory", {{"e.pgn", ""}, {"sub/", ""}}, {"e.pgn", "sub/../up.x"}, "", kEmptyRun,
     {"UP.CBF", "UP.CBI", "e.pgn", "sub/"}, 0, ""},
    {"SourceInADirectoryNamesTheDatabaseThere", {{"in/GAMES.pgn", ""}}, {"in/GAMES"}, "", kEmptyRun,
     {"in/", "in/GAMES.CBF", "in/GAMES.CBI", "in/GAMES.pgn"}, 0, ""},
    {"NamesWithSpacesAndDots", {{"my games.v2.pgn", ""}}, {"my games.v2.pgn", "my db.x.y"}, "", kEmptyRun,
     {"MY DB.X.CBF", "MY DB.X.CBI", "my games.v2.pgn"}, 0, ""},
    {"OnlyTheLastExtensionGoes", {{"twic.2023-01.pgn", ""}}, {"twic.2023-01.pgn"}, "", kEmptyRun,
     {"TWIC.2023-01.CBF", "TWIC.2023-01.CBI", "twic.2023-01.pgn"}, 0, ""},
    {"ACompressionSuffixGoesFirst", {{"games.pgn.gz", ""}}, {"games.pgn.gz"}, "", kEmptyRun,
     {"GAMES.CBF", "GAMES.CBI", "games.pgn.gz"}, 0, ""},
    {"TargetFolderTakesTheDatabaseInside", {{"games.pgn", ""}, {"db/", ""}}, {"games.pgn", "db/"}, "", kEmptyRun,
     {"db/", "db/GAMES.CBF", "db/GAMES.CBI", "games.pgn"}, 0, ""},
    {"TargetFolderWithoutSlashTakesTheDatabaseInside", {{"in/games.x.pgn", ""}, {"db/", ""}}, {"in/games.x.pgn", "db"}, "",
     kEmptyRun, {"db/", "db/GAMES.X.CBF", "db/GAMES.X.CBI", "in/", "in/games.x.pgn"}, 0, ""},
    {"LongPathsAreTakenWhole", {{kLongDir + "/s.pgn", ""}}, {kLongDir + "/s", kLongDir + "/db"}, "", kEmptyRun,
     {kLongDir + "/", kLongDir + "/DB.CBF", kLongDir + "/DB.CBI", kLongDir + "/s.pgn"}, 0, ""},
    {"SourceWithSpacesIsCompleted", {{"my games.pgn", ""}}, {"my games"}, "", kEmptyRun,
     {"MY GAMES.CBF", "MY GAMES.CBI", "my games.pgn"}, 0, ""},
    {"PromptsWithEmptyTargetTakeTheTypedSource", {{"e.pgn", ""}}, {}, "e\n\n", kSourcePrompt + kTargetPrompt + kEmptyRun,
     {"E.CBF", "E.CBI", "e.pgn"}, 0, ""},
    {"PromptsWithTypedTarget", {{"e.pgn", ""}, {"sub/", ""}}, {}, "e.pgn\nsub/other\n", kSourcePrompt + kTargetPrompt + kEmptyRun,
     {"e.pgn", "sub/", "sub/OTHER.CBF", "sub/OTHER.CBI"}, 0, ""},
    {"PromptAnswersEndedByCrLf", {{"my games.pgn", ""}}, {}, "my games\r\n\r\n", kSourcePrompt + kTargetPrompt + kEmptyRun,
     {"MY GAMES.CBF", "MY GAMES.CBI", "my games.pgn"}, 0, ""},
    {"ClosedInputGivesEmptyAnswers", {}, {}, "", kSourcePrompt + kTargetPrompt + ".pgn Does not exist\n", {}, 1, ".pgn"},
    {"InputClosedAfterTheFirstAnswer", {{"e.pgn", ""}}, {}, "e", kSourcePrompt + kTargetPrompt + kEmptyRun,
     {"E.CBF", "E.CBI", "e.pgn"}, 0, ""},
    {"TargetDirectoryMissing", {{"e.pgn", ""}}, {"e.pgn", "nodir/db"}, "", kOpenFailed + "e.pgn\n", {"e.pgn"}, 1,
     "vortak: nodir/db: no such folder"},
    {"TargetFolderMissing", {{"e.pgn", ""}}, {"e.pgn", "db/"}, "", kOpenFailed + "e.pgn\n", {"e.pgn"}, 1,
     "vortak: db/: no such folder"},
    {"TargetFolderIsAFile", {{"e.pgn", ""}, {"f", "x"}}, {"e.pgn", "f/db"}, "", kOpenFailed + "e.pgn\n", {"e.pgn", "f"}, 1,
     "vortak: f/db: no such folder"},
    {"ControlCharactersInANameAreShownEscaped", {{"e.pgn", ""}}, {"e.pgn", "no\ndir/db"}, "", kOpenFailed + "e.pgn\n",
     {"e.pgn"}, 1, "vortak: no\\ndir/db: no such folder"},
    {"OptionsAfterTheNames", {{"e.pgn", ""}}, {"e.pgn", "db", "--jobs", "2"}, "", kEmptyRun, {"DB.CBF", "DB.CBI", "e.pgn"}, 0,
     ""},
    {"OptionBetweenTheNames", {{"e.pgn", ""}}, {"e.pgn", "-j1", "db"}, "", kEmptyRun, {"DB.CBF", "DB.CBI", "e.pgn"}, 0, ""},
    {"QuietAfterTheSourceIsNoTarget", {{"e.pgn", ""}}, {"e.pgn", "-q"}, "", "", {"E.CBF", "E.CBI", "e.pgn"},
     0, ""},
    {"DashWordThatNamesNoFileIsAWrongCall", {{"e.pgn", ""}}, {"e.pgn", "-x"}, "", "", {"e.pgn"}, 64,
     "vortak: unrecognized option '-x'"},
    {"DashWordThatNamesAFileIsASource", {{"-x.pgn", ""}}, {"-x"}, "", kEmptyRun, {"-X.CBF", "-X.CBI", "-x.pgn"}, 0, ""},
    {"NamesAfterTheDoubleDash", {{"-q.pgn", ""}}, {"--", "-q.pgn", "-db"}, "", kEmptyRun, {"-DB.CBF", "-DB.CBI", "-q.pgn"}, 0,
     ""},
    {"EmptyTargetIsAWrongCall", {{"e.pgn", ""}}, {"e.pgn", ""}, "", "", {"e.pgn"}, 64, "vortak: the target's name is empty"},
    {"GameFileCannotBeCreated", {{"e.pgn", ""}, {"DB.CBF.part/", ""}}, {"e.pgn", "db"}, "", kOpenFailed + "e.pgn\n",
     {"DB.CBF.part/", "e.pgn"}, 1, "vortak: db: DB.CBF.part is a folder"},
    {"GameFileNameIsAFolder", {{"e.pgn", ""}, {"DB.CBF/", ""}}, {"e.pgn", "db"}, "", kOpenFailed + "e.pgn\n", {"DB.CBF/", "e.pgn"},
     1, "vortak: db: DB.CBF is a folder"},
    {"IndexNameIsAFolder", {{"e.pgn", ""}, {"DB.CBI/", ""}}, {"e.pgn", "db"}, "", kOpenFailed + "e.pgn\n", {"DB.CBI/", "e.pgn"},
     1, "vortak: db: DB.CBI is a folder"},
    {"LogFolderMissing", {{"e.pgn", ""}}, {"e.pgn", "db", "--log", "nodir/e.log"}, "", kOpenFailed + "e.pgn\n", {"e.pgn"}, 1,
     "vortak: nodir/e.log: no such folder"},
    {"GameFileWouldBeTheSource", {{"X.CBF", kSomeGames}}, {"X.CBF", "x"}, "", kOpenFailed + "X.CBF\n", {"X.CBF"}, 1, "X.CBF"},
    {"IndexWouldBeTheSource", {{"X.CBI", kSomeGames}}, {"X.CBI", "x.pgn"}, "", kOpenFailed + "X.CBI\n", {"X.CBI"}, 1, "X.CBI"},
    {"TemporaryFileWouldBeTheSource", {{"X.III", kSomeGames}}, {"X.III", "x"}, "", kOpenFailed + "X.III\n", {"X.III"}, 1,
     "X.III"},
    {"TemporaryGameFileWouldBeTheSource", {{"X.CBF.part", kSomeGames}}, {"X.CBF.part", "x"}, "", kOpenFailed + "X.CBF.part\n",
     {"X.CBF.part"}, 1, "X.CBF.part"},
    {"TemporaryIndexWouldBeTheSource", {{"X.CBI.part", kSomeGames}}, {"X.CBI.part", "x"}, "", kOpenFailed + "X.CBI.part\n",
     {"X.CBI.part"}, 1, "X.CBI.part"},
    {"SameFileThroughAnotherPath", {{"sub/X.CBF", kSomeGames}}, {"sub/X.CBF", "sub/./x"}, "", kOpenFailed + "sub/X.CBF\n",
     {"sub/", "sub/X.CBF"}, 1, "X.CBF"},
    {"LogWouldBeTheSource", {{"games.log", kSomeGames}}, {"games.log", "db"}, "", kOpenFailed + "games.log\n", {"games.log"},
     1, "games.log"},
};

// The lambda makes the label the test's name in place of a running number, so a single row can be
// picked with a filter and a new row does not rename the others.
INSTANTIATE_TEST_SUITE_P(EndToEnd, EndToEndNaming, ::testing::ValuesIn(kNamingCases),
                         [](const ::testing::TestParamInfo<NamingCase>& p) { return std::string(p.param.label); });

// Here descriptor 0 does not exist at all, unlike an input that is merely empty. The outcome must
// be the same: both answers count as empty, and the empty source name is completed to ".pgn".
TEST_F(EndToEnd, StandardInputDescriptorClosedAtThePrompt) {
    ProcessOptions options;
    options.no_stdin = true;
    const ProcessResult r = run(options);
    EXPECT_EQ(screen_body(r.out), kSourcePrompt + kTargetPrompt + ".pgn Does not exist\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(listing(), std::vector<std::string>{});
}

// The new database takes the old one's permission bits.
TEST_F(EndToEnd, TheNewDatabaseKeepsTheOldOnesPermissions) {
    put("games.pgn", game("A", "B", kGoodMoves));
    // This first run only creates the two files; the loop then sets their modes and runs over
    // them.
    ASSERT_EQ(run({"games.pgn", "db"}).exit_code, 0);
    // Two different modes are tried because a newly created file can match only one of them by
    // chance. A program that ignored the old mode would therefore fail in at least one round.
    for (const auto perms : {fs::perms::owner_read | fs::perms::owner_write,
                             fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read}) {
        fs::permissions(path("DB.CBF"), perms);
        fs::permissions(path("DB.CBI"), perms);
        ASSERT_EQ(run({"games.pgn", "db"}).exit_code, 0);
        EXPECT_EQ(fs::status(path("DB.CBF")).permissions(), perms);
        EXPECT_EQ(fs::status(path("DB.CBI")).permissions(), perms);
    }
}

// A run refused at the start (a wrong call, an output that cannot be made, a
// source that cannot be read) leaves an existing database exactly as it was.
TEST_F(EndToEnd, ARefusedRunLeavesAnExistingDatabaseAlone) {
    put("games.pgn", game("A", "B", kGoodMoves));
    // Starts with the gzip signature but has no valid compressed data behind it, so the source
    // exists and opens but cannot be unpacked. The length is given because the fourth byte is a
    // NUL.
    put("bad.pgn.gz", std::string("\x1f\x8b\x09\x00not deflate data at all", 27));
    // A folder at this name blocks the temporary game file. It is what makes the plain call at the
    // end of the list below a refused one.
    put("DB.CBF.part/", "");
    const std::vector<std::vector<std::string>> refused = {
        {"games.pgn", "db", "extra"},         {"games.pgn", "db", "-x"},  {"--jobs", "0", "games.pgn", "db"},
        {"games.pgn", "db", "--log", "no/x"}, {"missing.pgn", "db"},      {"bad.pgn.gz", "db"},
        {"games.pgn", "sub/", "--jobs=2"},    {"games.pgn", "db"},  // a folder at DB.CBF.part
    };
    // Plain texts, not a real database, so even a rewrite with the same games would show as a
    // change.
    put("DB.CBF", "old games");
    put("DB.CBI", "old index");
    for (const auto& args : refused) {
        std::string line;
        for (const std::string& a : args) line += a + " ";
        SCOPED_TRACE(line);
        const ProcessResult r = run(args);
        // Both codes are allowed, since the list mixes wrong calls (64) with files that cannot be
        // read or made (1).
        EXPECT_TRUE(r.exit_code == 1 || r.exit_code == 64) << r.exit_code << " " << r.err;
        EXPECT_EQ(get("DB.CBF"), "old games");
        EXPECT_EQ(get("DB.CBI"), "old index");
        EXPECT_FALSE(has("DB.III"));
    }
}

// A link at any name the run creates (its temporaries, the old files kept
// aside, the log, the files of a later database), leading to a victim or
// nowhere: the link is replaced or removed, never followed, and the victim
// never changes.
TEST_F(EndToEnd, NoLinkAtANameTheRunCreatesIsFollowed) {
    put("games.pgn", game("A", "B", kGoodMoves) + game("C", "D", kBadMoves));
    // This run meets no links, and its files serve as the expected bytes for each round below. The
    // source has one bad game, so a log is written and its name is tested too.
    ASSERT_EQ(run({"games.pgn", "ref"}).exit_code, 0);
    const std::string new_games = get("REF.CBF"), new_index = get("REF.CBI"), log = get("games.log");
    for (const char* name : {"DB.III", "DB.CBF.part", "DB.CBI.part", "DB.CBF.old", "DB.CBI.old", "games.log", "chosen.log"}) {
        for (const bool dangling : {false, true}) {
            SCOPED_TRACE(std::string(name) + (dangling ? ", dangling" : ", to a victim"));
            // Clears what the round before left. remove() takes away a link and not the file it
            // leads to, and a name that is not there is no error. The other temporary names need
            // no clearing, since the end of each round expects them to be gone.
            for (const char* file : {"DB.CBF", "DB.CBI", "games.log", "chosen.log", "victim", "DB.III"}) fs::remove(path(file));
            put("DB.CBF", "old games");
            put("DB.CBI", "old index");
            if (!dangling) put("victim", "precious");
            fs::create_symlink(path("victim"), path(name));
            std::vector<std::string> args = {"games.pgn", "db"};
            // The name chosen.log is created only when it is given with --log, so the link at that
            // name needs its own arguments.
            if (std::string(name) == "chosen.log") args = {"--log", "chosen.log", "games.pgn", "db"};
            const ProcessResult r = run(args);
            EXPECT_EQ(r.exit_code, 0) << r.err;
            // In a dangling round there was no victim, so a victim that exists now was made by
            // writing through the link. In the other rounds it must still be there.
            EXPECT_EQ(has("victim"), !dangling) << "a file made at the link's target";
            if (!dangling) {
                EXPECT_EQ(get("victim"), "precious");
            }
            EXPECT_EQ(get("DB.CBF"), new_games);
            EXPECT_EQ(get("DB.CBI"), new_index);
            const std::string log_name = std::string(name) == "chosen.log" ? "chosen.log" : "games.log";
            EXPECT_FALSE(fs::is_symlink(path(log_name)));
            EXPECT_EQ(get(log_name), log);
            for (const char* file : {"DB.CBF", "DB.CBI"}) EXPECT_FALSE(fs::is_symlink(path(file))) << file;
            // symlink_status() looks at the link itself. A plain exists() would call a dangling
            // link absent and miss one that was left behind.
            for (const char* left : {"DB.III", "DB.CBF.part", "DB.CBI.part", "DB.CBF.old", "DB.CBI.old"})
                EXPECT_FALSE(fs::exists(fs::symlink_status(path(left)))) << left << " left behind";
        }
    }
}

// A racer swaps a link to a victim in and out at the run's temporary names
// while runs go on: the victim never changes.
TEST_F(EndToEnd, ALinkSwappedInDuringARunIsNeverFollowed) {
    std::string games;
    // 800 games make each run last longer, which gives the racer more chances to hit it in the
    // middle. The bad games bring the log into play.
    for (int i = 0; i < 400; ++i) games += game("A", "B", kGoodMoves) + game("C", "D", kBadMoves);
    put("games.pgn", games);
    put("victim", "precious");
    std::atomic<bool> done{false};
    // The thread visits the four names in turn, puts a link there, yields and takes it away again.
    // It shares with the test only the flag, the folder's path and the files themselves.
    std::thread racer([&] {
        const char* names[] = {"DB.III", "DB.CBF.part", "DB.CBI.part", "games.log"};
        for (unsigned i = 0; !done.load(); ++i) {
            const fs::path at = path(names[i % 4]);
            std::error_code ec;
            // The form with an error code is needed, since the name is often taken by the run's
            // own file. An exception leaving the thread's function would end the whole test
            // program.
            fs::create_symlink(path("victim"), at, ec);
            std::this_thread::yield();
            // Removes something only if this round made the link and the name still is a link,
            // because the run may have put its own file there meanwhile. Removing the link does
            // not touch the victim.
            if (!ec && fs::is_symlink(fs::symlink_status(at, ec))) fs::remove(at, ec);
        }
    });
    for (int i = 0; i < 40; ++i) {
        const ProcessResult r = run({"-q", "games.pgn", "db"});
        // The racer may make a run fail, so several exit codes are accepted. A hang or a death by
        // signal is still an error, through the checks in run().
        EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1 || r.exit_code == 3 || r.exit_code == 5) << r.err;
    }
    // The racer must have ended before the victim is read. The join is also required by
    // std::thread, whose destructor ends the program if the thread is still joinable.
    done = true;
    racer.join();
    EXPECT_EQ(get("victim"), "precious");
}

// Two runs on one database at once (the first an append): the second ends
// at once, whether it appends or replaces, changing nothing, and the
// database is the first run's.
TEST_F(EndToEnd, ASecondRunOnTheSameDatabaseEndsAtOnce) {
    std::string games;
    for (int i = 0; i < 20; ++i) games += game("A", "B", kGoodMoves);
    put("other.pgn", game("X", "Y", kGoodMoves));
    ASSERT_EQ(run({"other.pgn", "db"}).exit_code, 0);
    // Kept for the check in the middle of the first run: appended games may follow these bytes but
    // must not change them.
    const std::string old_games = get("DB.CBF");
    // The first run reads standard input, which stays open until the second
    // has ended.
    int feed[2];
    ASSERT_EQ(::pipe(feed), 0);
    // run() hands over the whole input and returns after the program has ended, so it cannot hold
    // a run open. The child is therefore made by hand, with the pipe as its standard input and its
    // output thrown away. It calls nothing of GoogleTest and leaves with _exit() if something
    // fails, so it cannot go on as a second copy of the test.
    const pid_t first = ::fork();
    if (first == 0) {
        ::dup2(feed[0], 0);
        ::close(feed[0]);
        ::close(feed[1]);
        if (::chdir(dir_.c_str()) != 0) ::_exit(126);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(VORTAK_BINARY, "vortak", "-q", "-a", "-", "db", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(feed[0]);
    // The text is 20 games of 50 bytes, so half of it is 500 bytes. The pipe holds that much even
    // before the first run has started to read, and the write does not block.
    ASSERT_EQ(::write(feed[1], games.data(), games.size() / 2), static_cast<ssize_t>(games.size() / 2));
    // The first run holds the lock once its offset file is there.
    for (int i = 0; i < 200 && !has("DB.III"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Both ways of writing must be turned away by the same lock, the one that adds to the database
    // and the one that replaces it.
    for (const bool append : {true, false}) {
        const ProcessResult second = append ? run({"-a", "other.pgn", "db"}) : run({"other.pgn", "db"});
        EXPECT_EQ(second.exit_code, 1);
        EXPECT_EQ(second.err, "vortak: db: in use by another run\n");
    }
    // Only the start of the file is compared, since the first run may already have written some of
    // its own games behind the old ones.
    EXPECT_EQ(get("DB.CBF").substr(0, old_games.size()), old_games) << "the second run changed the database";
    ASSERT_EQ(::write(feed[1], games.data() + games.size() / 2, games.size() - games.size() / 2),
              static_cast<ssize_t>(games.size() - games.size() / 2));
    ::close(feed[1]);
    // Closing the writing end just above gives the first run its end of input. With the pipe still
    // open that run would go on reading and waitpid() would not return.
    int status = 0;
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(database("DB").size(), 21u) << "the first run's database: the old game and the 20 it added";
    EXPECT_FALSE(has("DB.III"));
}

// The second source is empty on purpose: a run that added to the old files, or wrote over them
// without shortening them, would leave games or index entries behind.
TEST_F(EndToEnd, SecondRunReplacesTheFirstDatabase) {
    put("many.pgn", game("A", "B", kGoodMoves) + game("C", "D", kGoodMoves));
    put("none.pgn", "");
    ASSERT_EQ(run({"many.pgn", "db"}).exit_code, 0);
    ASSERT_EQ(database("DB").size(), 2u);
    const ProcessResult r = run({"none.pgn", "db"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(get("DB.CBF"), "");
    EXPECT_EQ(get("DB.CBI"), kEmptyIndex);
    EXPECT_FALSE(has("DB.III"));
}

// ---------------------------------------------------------------------------
// How each game is judged: converted, omitted (and logged) or ignored.

struct ClassCase {
    const char* label;
    std::string source;
    std::string body;                 // after the empty line that follows the start-up screen
    // No value means that the file must not exist, which is not the same as an empty log.
    std::optional<std::string> log;   // games.log, or none at all
    std::vector<GameSeen> stored;
};

void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.label; }

class EndToEndClassification : public EndToEnd, public ::testing::WithParamInterface<ClassCase> {};

TEST_P(EndToEndClassification, ScreenLogAndDatabase) {
    const ClassCase& c = GetParam();
    put("games.pgn", c.source);
    const ProcessResult r = run({"games.pgn", "db"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    // The leading line break belongs to each run with a source, so the rows leave it out;
    // kEmptyRun carries its own.
    EXPECT_EQ(screen_body(r.out), "\n" + c.body);
    EXPECT_EQ(has("games.log"), c.log.has_value());
    if (c.log) {
        EXPECT_EQ(get("games.log"), *c.log);
    }
    EXPECT_EQ(database("DB"), c.stored);
    EXPECT_FALSE(has("DB.III"));
}

// In the bodies each converted or omitted game is followed by its counters, a failed one by its
// message first. When empty lines follow the last result mark, one more pass finds no game and
// repeats the counters unchanged. So one good game gives counters(1, 0) twice and then the dot,
// while a last game without a result runs to the end of the input and gives them once. A log line
// is the game's number in six columns, four blanks and the players.
const ClassCase kClassCases[] = {
    {"EmptyLinesAfterTheLastGameMakeAnIgnoredPass",
     game("A", "B", kGoodMoves) + "\n\n\n",
     counters(1, 0) + counters(1, 0) + ".",
     std::nullopt,
     {{"A - B", 4}}},
    {"LastGameWithoutResultEndsWithTheInput",
     game("A", "B", "1. e4 e5 2. Nf3 Nc6"),
     counters(1, 0) + ".",
     std::nullopt,
     {{"A - B", 4}}},
    {"LastGameFailingOnItsFirstMoveIsIgnored",
     game("A", "B", kGoodMoves) + "[White \"C\"]\n\n1. e5\n",
     counters(1, 0) + kIllegal + counters(1, 0) + ".",
     std::nullopt,
     {{"A - B", 4}}},
    {"LastGameFailingLaterIsOmitted",
     game("A", "B", kGoodMoves) + "[White \"C\"]\n\n1. e4 Ke7\n",
     counters(1, 0) + kIllegal + counters(2, 1) + ".",
     "     2    C\r\n",
     {{"A - B", 4}}},
    {"GameWithoutMovesInTheMiddleIsConverted",
     game("A", "B", "*") + game("C", "D", kGoodMoves),
     counters(1, 0) + counters(2, 0) + counters(2, 0) + ".",
     std::nullopt,
     {{"A - B", 0}, {"C - D", 4}}},
    {"LogNumbersCountConvertedAndOmittedGames",
     game("A", "B", kGoodMoves) + game("C", "D", kGoodMoves) + game("White", "Black", kBadMoves),
     counters(1, 0) + counters(2, 0) + kIllegal + counters(3, 1) + counters(3, 1) + ".",
     "     3    White - Black\r\n",
     {{"A - B", 4}, {"C - D", 4}}},
    {"EveryOmittedGameHasItsLine",
     game("", "Nobody", kBadMoves) + game("A", "B", kGoodMoves) + game("Solo", "", kBadMoves),
     kIllegal + counters(1, 1) + counters(2, 1) + kIllegal + counters(3, 2) + counters(3, 2) + ".",
     "     1     - Nobody\r\n     3    Solo\r\n",
     {{"A - B", 4}}},
    {"GameTheEncoderRefusesIsOmitted",
     game("A", "B", "1. Nf3 e5 2. O-O 1-0"),
     "Error in do_cb_move!!!\n" + counters(1, 1) + counters(1, 1) + ".",
     "     1    A - B\r\n",
     {}},
};

INSTANTIATE_TEST_SUITE_P(EndToEnd, EndToEndClassification, ::testing::ValuesIn(kClassCases),
                         [](const ::testing::TestParamInfo<ClassCase>& p) { return std::string(p.param.label); });

TEST_F(EndToEnd, LogIsNamedAfterTheCompletedSourceBesideIt) {
    struct Case {
        std::string source, arg, log;
    };
    // In the last row the .TXT file does not exist, so the name is completed to "in.d/x y.pgn" and
    // the log takes its name from that. The dot in the folder's name must not be taken for the
    // start of an extension.
    const Case cases[] = {
        {"in/GAMES.pgn", "in/GAMES", "in/GAMES.log"},
        {"in/my.games.pgn", "in/my.games.pgn", "in/my.games.log"},
        {"in/twic.2023-01.pgn", "in/twic.2023-01.pgn", "in/twic.2023-01.log"},
        {"in.d/x y.pgn", "in.d/x y.TXT", "in.d/x y.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        put(c.source, game("A", "B", kBadMoves));
        const ProcessResult r = run({c.arg, "db"});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(get(c.log), "     1    A - B\r\n");
        // The log goes away together with its source folder. The listing at the end thus shows
        // whether a log or temporary file was made in the wrong place, beside the database.
        fs::remove_all(path(c.source).parent_path());
    }
    EXPECT_EQ(listing(), (std::vector<std::string>{"DB.CBF", "DB.CBI"}));
}

TEST_F(EndToEnd, OldLogStaysWhenNothingIsOmittedAndIsReplacedOtherwise) {
    // Two lines, longer than the one line written later, so a log that was overwritten without
    // being shortened would keep a rest of this text.
    const std::string old_log = "     7    old run\r\n     8    old run\r\n";
    put("games.log", old_log);
    put("games.pgn", game("A", "B", kGoodMoves));
    ASSERT_EQ(run({"games.pgn", "db"}).exit_code, 0);
    EXPECT_EQ(get("games.log"), old_log);

    put("games.pgn", game("C", "D", kBadMoves));
    ASSERT_EQ(run({"games.pgn", "db"}).exit_code, 0);
    EXPECT_EQ(get("games.log"), "     1    C - D\r\n");
}

TEST_F(EndToEnd, LogThatCannotBeCreatedEndsTheRunAtOnce) {
    // A folder at the log's name cannot be opened as a file. The program meets it only when the
    // first game is omitted, which is after the conversion has begun.
    put("games.log/", "");
    put("games.pgn", game("A", "B", kGoodMoves) + game("C", "D", kBadMoves) + game("E", "F", kGoodMoves));
    const ProcessResult r = run({"games.pgn", "db"});
    EXPECT_EQ(r.exit_code, 3);
    // The screen stops after the message of the second game: no counters follow for it, the third
    // game is not reached and there are no dots.
    EXPECT_EQ(screen_body(r.out), "\n" + counters(1, 0) + kIllegal);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("games.log"), std::string::npos) << r.err;
    // The run ends where it stands: no index is built, and nothing of the
    // database it was writing stays behind.
    EXPECT_EQ(listing(), (std::vector<std::string>{"games.log/", "games.pgn"}));
}

// ---------------------------------------------------------------------------
// The index: one dot for entry 0 and for every 50th entry after it.

class EndToEndDots : public EndToEnd, public ::testing::WithParamInterface<std::pair<int, std::size_t>> {};

// The closing entry gets no dot of its own, so the number is 1 + games / 50. With 49 games the
// entries counted are 0 to 49 and give one dot; with 50 games entry 50 adds a second.
TEST_P(EndToEndDots, OneDotPerFiftyEntries) {
    const auto [games, dots] = GetParam();
    std::string source;
    for (int i = 0; i < games; ++i) source += game(numbered("W", i + 1), "", "1. d4 d5 *");
    put("many.pgn", source);
    const ProcessResult r = run({"many.pgn"});
    EXPECT_EQ(r.exit_code, 0);
    const std::string tail = counters(games, 0) + std::string(dots, '.');
    // Needed before the subtraction in the next line, which would wrap around if the output were
    // shorter than the expected end.
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(trailing_dots(r.out), dots);
    // One long for each game, plus the count and the closing entry: 49 games give 4 * 51 = 204
    // bytes.
    EXPECT_EQ(get("MANY.CBI").size(), 4u * static_cast<std::size_t>(games + 2));
    const std::vector<GameSeen> stored = database("MANY");
    ASSERT_EQ(stored.size(), static_cast<std::size_t>(games));
    // There is no Black tag, so the players are just "W" and the number. Finding the last number
    // in the last place shows that no game was lost or moved.
    EXPECT_EQ(stored.back(), (GameSeen{numbered("W", games), 2}));
}

// The values lie on both sides of the step at 50 entries; 100 gives 1 + 2 = 3 dots and 2600 gives
// 1 + 52 = 53.
INSTANTIATE_TEST_SUITE_P(EndToEnd, EndToEndDots,
                         ::testing::Values(std::pair<int, std::size_t>{49, 1}, std::pair<int, std::size_t>{50, 2},
                                           std::pair<int, std::size_t>{51, 2}, std::pair<int, std::size_t>{100, 3},
                                           // More entries than one read of the offsets file brings.
                                           std::pair<int, std::size_t>{2600, 53}),
                         [](const auto& p) { return numbered("Games", p.param.first); });

// ---------------------------------------------------------------------------
// Stopping, bad input and a closed output.

using vortak::test_support::corpus_text;

// The search goes on one character after each hit, so overlapping hits would count too. For a tag
// such as "[White " this makes no difference.
std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(EndToEnd, InterruptStopsAfterTheGameInProgressWithACompleteIndex) {
    const std::string corpus = corpus_text();
    ASSERT_FALSE(corpus.empty());
    std::string source;
    // Repeating the corpus gives the run enough work to be still converting when the signal
    // arrives.
    for (int i = 0; i < 6; ++i) source += corpus;
    put("big.pgn", source);
    const std::size_t games_in_source = count_of(source, "[White ");

    ProcessOptions options;
    options.args = {"big.pgn", "db"};
    options.signal_number = SIGINT;
    options.signal_after_output = 2000;  // well inside the conversion loop
    const ProcessResult r = run(options);
    // Without the signal the run would have ended normally, and none of the checks below would say
    // anything about stopping.
    ASSERT_TRUE(r.signal_sent);
    // The program has to catch the signal, finish its files and return 130 itself. Dying of the
    // signal would already fail the check of term_signal in run().
    EXPECT_EQ(r.exit_code, 128 + SIGINT);

    const auto [examined, omitted] = last_counters(r.out);
    // No game of the corpus is omitted, so the examined count is also the number of stored games,
    // and no log is expected below.
    EXPECT_EQ(omitted, 0);
    EXPECT_GT(examined, 0);
    EXPECT_LT(static_cast<std::size_t>(examined), games_in_source) << "the run was not stopped";
    // The same rule as in the dots test, applied to the games done so far: 120 examined games
    // would give 1 + 2 = 3 dots.
    EXPECT_EQ(trailing_dots(r.out), 1 + static_cast<std::size_t>(examined) / 50);
    // Stopped by the request, not by the end of the source: no repeated
    // counters before the dots.
    const std::string end = counters(examined, 0) + std::string(trailing_dots(r.out), '.');
    // These two checks belong together. The first wants the counters right before the dots; the
    // second refuses the same counters twice, which would be the extra pass at the end of the
    // source.
    EXPECT_TRUE(r.out.ends_with(end));
    EXPECT_FALSE(r.out.ends_with(counters(examined, 0) + end));

    EXPECT_EQ(database("DB").size(), static_cast<std::size_t>(examined));
    EXPECT_EQ(r.err, "vortak: stopped: the database holds the first " + std::to_string(examined) + " games\n");
    EXPECT_FALSE(has("DB.III"));
    EXPECT_FALSE(has("big.log"));
}

// Garbage must end like any source: exit code 0, nothing on standard error,
// and a database and log that agree with the counters. Games do get stored:
// a tag line followed by a movetext that ends (at a "[" or a result mark)
// before any move is a game without moves.
TEST_F(EndToEnd, RandomBytesEndCleanlyWithAConsistentDatabase) {
    // About 2 MB: raw random bytes (NULs among them), runs of NULs and
    // fragments of PGN, in a fixed pseudo-random order.
    std::mt19937 gen(20240611u);
    // The pieces that hold NULs are built with an explicit length, as they would be cut short
    // otherwise. The one with the bytes EF BB BF is a UTF-8 byte order mark, which may thus turn
    // up in the middle of the text.
    const std::string fragments[] = {
        "[White \"", "\"]\n", std::string("[Black \"x\0y\"]\n", 14), "[Event \"", "1. e4 ", "e5 ", "Nf3 ", "O-O ",
        "0-0-0 ", "e8=Q ", "{", "}", "(", ")", ";", "\n", "\r\n", "*", "1-0", "1/2 ", "[", "]", "\"", "$1 ", "12... ",
        "Kxe2", "\t", "\xEF\xBB\xBF", std::string(3, '\0')};
    std::string source;
    while (source.size() < 2u * 1024 * 1024) {
        // About half of the rounds add a fragment, a quarter random bytes and a quarter NULs. The
        // numbers are taken straight from the generator, whose sequence the C++ standard fixes.
        // The library's distributions could differ between platforms and give another input.
        switch (gen() % 4) {
            case 0:
                for (auto n = gen() % 300; n > 0; --n) source += static_cast<char>(gen() & 0xFF);
                break;
            case 1:
                source.append(static_cast<std::size_t>(gen() % 64), '\0');
                break;
            default:
                source += fragments[gen() % std::size(fragments)];
        }
    }
    put("junk.pgn", source);

    const ProcessResult r = run({"junk.pgn", "db"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    const auto [examined, omitted] = last_counters(r.out);
    ASSERT_GE(examined, 0);
    const std::vector<GameSeen> stored = database("DB");
    // Each examined game is either stored or omitted, so the two numbers must add up to the
    // counter on the screen.
    EXPECT_EQ(static_cast<int>(stored.size()) + omitted, examined);
    EXPECT_FALSE(has("DB.III"));
    // Fatal, because the rest of the test reads the log; it must exist exactly when something was
    // omitted.
    ASSERT_EQ(has("junk.log"), omitted > 0);
    if (omitted == 0) return;
    // One line per omitted game, numbered in increasing order.
    const std::string log = get("junk.log");
    int lines = 0;
    int previous = 0;
    // Each line must end in CR LF and start with six columns for the number and four blanks, ten
    // characters before the players. The numbers must grow but may have gaps, as they also count
    // the converted games.
    for (std::size_t at = 0; at < log.size();) {
        const std::size_t end = log.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "unterminated log line";
        ASSERT_GE(end - at, 10u);
        EXPECT_EQ(log.substr(at + 6, 4), "    ");
        const int number = std::atoi(log.substr(at, 6).c_str());
        EXPECT_GT(number, previous);
        EXPECT_LE(number, examined);
        previous = number;
        ++lines;
        at = end + 2;
    }
    EXPECT_EQ(lines, omitted);
}

TEST_F(EndToEnd, ClosedStandardOutputEndsWithTheConsoleExitCode) {
    put("g.pgn", game("A", "B", kGoodMoves));
    struct Case {
        const char* label;
        bool reader_gone;
        bool no_stdout;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"pipe closed", true, false, {"g.pgn", "db"}},
        {"pipe closed at the prompt", true, false, {}},
        {"no descriptor", false, true, {"g.pgn", "db"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ProcessOptions options;
        options.args = c.args;
        // Only the row without arguments reaches the prompts. It gets "g" as the source, completed
        // to g.pgn, and an empty target.
        options.stdin_text = "g\n\n";
        options.stdout_reader_gone = c.reader_gone;
        options.no_stdout = c.no_stdout;
        const ProcessResult r = run(options);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // Nothing half made stays behind.
        for (const std::string& name : listing()) {
            EXPECT_FALSE(name.ends_with(".part") || name.ends_with(".III")) << name;
        }
    }
}

// A descriptor of the standard three that is closed when the run starts is
// never taken by a file of the run: screen text never lands in the
// database. A closed standard output is a console that cannot be written.
TEST_F(EndToEnd, ClosedStandardDescriptorsNeverReachTheDatabase) {
    // On POSIX systems open() returns the lowest free descriptor. If 0, 1 or 2 is closed at the
    // start, the first file the program opens can get that number, and text meant for the screen
    // would then be written into it. Comparing whole files with those of a normal run brings this
    // to light.
    put("old.pgn", game("A", "B", kGoodMoves));
    put("new.pgn", game("C", "D", kGoodMoves) + game("E", "F", kGoodMoves));
    ASSERT_EQ(run({"new.pgn", "ref"}).exit_code, 0);
    const std::string new_games = get("REF.CBF"), new_index = get("REF.CBI");
    struct Case {
        const char* label;
        // True means that this descriptor is closed when the program starts.
        bool in, out, err, quiet;
        int exit_code;  // 0: the new database; 2: the old one left as it was
    };
    // A closed input or error output does no harm, as the names come from the arguments. A closed
    // standard output ends the run with code 2, unless -q leaves nothing to write there.
    const Case cases[] = {
        {"standard input", true, false, false, false, 0},  {"standard output", false, true, false, false, 2},
        {"standard error", false, false, true, false, 0},  {"all three", true, true, true, false, 2},
        {"all three, quiet", true, true, true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Puts the old database back before each row, so that a new one left by the row before
        // cannot pass for the result of this one.
        ASSERT_EQ(run({"old.pgn", "db"}).exit_code, 0);
        const std::string old_games = get("DB.CBF"), old_index = get("DB.CBI");
        ProcessOptions options;
        options.args = {"new.pgn", "db"};
        if (c.quiet) options.args.push_back("-q");
        options.no_stdin = c.in;
        options.no_stdout = c.out;
        options.no_stderr = c.err;
        const ProcessResult r = run(options);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(get("DB.CBF"), c.exit_code == 0 ? new_games : old_games);
        EXPECT_EQ(get("DB.CBI"), c.exit_code == 0 ? new_index : old_index);
        for (const std::string& name : listing()) {
            EXPECT_FALSE(name.ends_with(".part") || name.ends_with(".III")) << name;
        }
    }
}

// ---------------------------------------------------------------------------
// The other command-line modes.

TEST_F(EndToEnd, HelpAndVersion) {
    // The extra name belongs to no file. Help must win over it and neither read nor complain about
    // it.
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        const ProcessResult r = run({option, "ignored.pgn"});
        EXPECT_EQ(r.exit_code, 0);
        // Help starts at once with the syntax line, without the empty line and the banner of a
        // normal run, so screen_body() is not used here.
        EXPECT_TRUE(r.out.starts_with(kSyntax + "\n")) << r.out;
        EXPECT_NE(r.out.find("--moves"), std::string::npos);
        EXPECT_EQ(r.err, "");
    }
    const ProcessResult v = run({"--version"});
    EXPECT_EQ(v.exit_code, 0);
    EXPECT_TRUE(v.out.starts_with(std::string("vortak ") + VORTAK_VERSION + "\nreads: gzip ")) << v.out;
    EXPECT_NE(v.out.find("\nprocessor code: x86-64-v"), std::string::npos) << v.out;
    EXPECT_EQ(listing(), std::vector<std::string>{});
}

TEST_F(EndToEnd, MovesListsEveryExaminedGameAndWritesNothing) {
    put("g.pgn", game("A", "B", kGoodMoves) + game("C", "D", kBadMoves) + game("E", "F", "*") +
                     game("G", "H", "1. Nf3 e5 2. O-O e4 3. e8=Q 1-0") + "\n\n");
    // This mode prints no start-up screen and no counters, so the whole output is compared.
    const ProcessResult r = run({"--moves", "g.pgn"});
    EXPECT_EQ(r.exit_code, 0);
    // A line holds the game's number, its state, the number of half-moves played and the moves. A
    // failed game shows the moves before the failure, so two moves and a failure at half-move 3
    // belong together. The line given is that of the failing move in the source: each game takes
    // five lines, so the movetext of the fourth is on 15 + 4 = 19. The message for an illegal move
    // still comes first, on standard output.
    EXPECT_EQ(r.out,
              "1 ok 4 Pe2e4 Pe7e5 Ng1f3 Nb8c6\n" + kIllegal +
                  "2 failed 2 Pe2e4 Pe7e5 -- half-move 3, Ke3: no piece can make this move, line 9\n"
                  "3 ok 0\n" +
                  kIllegal + "4 failed 4 Ng1f3 Pe7e5 Ke1g1 Pe5e4 -- half-move 5, e8=Q: no piece can make this move, line 19\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(listing(), std::vector<std::string>{"g.pgn"});
}

// Every failed game says why, and where: the listing explains each line of
// the error log, game by game with the log's numbers.
TEST_F(EndToEnd, MovesGivesTheReasonOfEveryFailedGame) {
    struct Case {
        std::string movetext;
        std::string tail;  // what the listing line ends with
    };
    // 101 rounds of four half-moves make 404, just over the limit of 400 named in the message. The
    // knights go out and come back, so each round starts from the same position and each move is
    // legal.
    const std::string long_game = [] {
        std::string text;
        for (int i = 0; i < 101; ++i) text += "Nf3 Nf6 Ng1 Ng8 ";
        return text + "*";
    }();
    const Case cases[] = {
        {"1. e4 e5\n2. Ke3 *", " -- half-move 3, Ke3: no piece can make this move, line 5"},
        {"1. e4 e5 2. Nf3 Nc6\n\n3. O-O-O *", " -- half-move 5, O-O-O: the board cannot play this move, line 6"},
        {"1. Nf3 e5 2. O-O Nc6 3. d3 *", " -- half-move 3, O-O: the encoder cannot number this move, line 4"},
        {"1. e4 e5 2. Nf3 Nc6 3. Bb5\n3... a6 4. Bxa6 Rxa6 5. Qe2 Bb8 *",
         " -- half-move 10, Bb8: no piece can make this move, line 5"},
        {long_game, " -- more than 400 half-moves, line 4"},
    };
    std::string source;
    std::string log;
    int number = 0;
    for (const Case& c : cases) {
        source += "[White \"W" + std::to_string(++number) + "\"]\n[Black \"B\"]\n\n" + c.movetext + "\n\n";
    }
    // Lines of the later games shift by the games before: give each game
    // its own file, and one file with all of them for the log's numbers.
    number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        put("one.pgn", "[White \"W\"]\n[Black \"B\"]\n\n" + c.movetext + "\n");
        const ProcessResult r = run({"--moves", "one.pgn"});
        EXPECT_EQ(r.exit_code, 0);
        ASSERT_FALSE(r.out.empty());
        // The search starts before the final line break and so finds the end of the line before.
        // If there is no such line, npos + 1 wraps to 0 and the whole output is taken.
        const std::string last = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
        EXPECT_TRUE(last.rfind("1 failed ", 0) == 0) << last;
        EXPECT_TRUE(last.ends_with(c.tail + "\n")) << last;
    }
    put("fen.pgn", "[White \"W\"]\n[Black \"B\"]\n[FEN \"8/8/8/8/8/8/8/K6k w - - 0 1\"]\n\n1. Kb2 *\n");
    // The position itself is refused, so no half-move is counted, and the line given is that of
    // the FEN tag instead of a move.
    EXPECT_EQ(run({"--moves", "fen.pgn"}).out, "1 failed 0 -- a FEN start that the format cannot store, line 3\n");

    // The failed lines of the listing are the games of the log.
    put("all.pgn", game("A", "B", kGoodMoves) + source);
    // The same file is listed and then converted, so both runs must number its games alike. The
    // good game in front makes the failed ones 2 to 6, which shows that the converted game is
    // counted too.
    const ProcessResult listed = run({"--moves", "all.pgn"});
    ASSERT_EQ(run({"all.pgn", "db"}).exit_code, 0);
    std::vector<std::string> failed_numbers, logged_numbers;
    for (std::size_t at = 0; at < listed.out.size();) {
        const std::size_t end = listed.out.find('\n', at);
        const std::string line = listed.out.substr(at, end - at);
        if (line.find(" failed ") != std::string::npos) failed_numbers.push_back(line.substr(0, line.find(' ')));
        at = end + 1;
    }
    const std::string log_text = get("all.log");
    for (std::size_t at = 0; at < log_text.size();) {
        const std::size_t end = log_text.find("\r\n", at);
        const std::string line = log_text.substr(at, end - at);
        // The number sits at the right of a six-column field. In "     2    W1 - B" the first
        // character that is not blank is at 5, so 6 - 5 = 1 character is taken and gives "2".
        logged_numbers.push_back(line.substr(line.find_first_not_of(' '), 6 - line.find_first_not_of(' ')));
        at = end + 2;
    }
    EXPECT_EQ(failed_numbers, logged_numbers);
    // Without this check two empty lists would also count as equal.
    EXPECT_EQ(failed_numbers.size(), std::size(cases));
}

TEST_F(EndToEnd, MovesWithoutAReadableFileExitsWithTheUsageCode) {
    put("dir.pgn/", "");
    // A file that is missing, a folder and no name at all are treated alike: exit code 1, nothing
    // on standard output and one line on standard error.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--moves", "missing.pgn"},
                                                 std::vector<std::string>{"--moves", "dir.pgn"},
                                                 std::vector<std::string>{"--moves"}}) {
        SCOPED_TRACE(args.back());
        const ProcessResult r = run(args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // Only the calls that gave a name can be expected to see it in the message.
        if (args.size() == 2) {
            EXPECT_NE(r.err.find(args[1]), std::string::npos) << r.err;
        }
    }
    EXPECT_EQ(listing(), std::vector<std::string>{"dir.pgn/"});
}

}  // namespace
