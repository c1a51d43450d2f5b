// Runs of "vortak --verify DB" and "vortak --dump DB [OUT.pgn]": their lines,
// exit codes and files, the round trip of the dump through the converter,
// and the stored texts that do not split back into the tags they came from.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "chessbase/database_reader.h"
#include "driver/dump_command.h"
#include "driver/process_runner.h"
#include "support/cb_decoder.h"
#include "support/sample_sources.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using vortak::test_support::read_bytes;
using vortak::test_support::write_bytes;

// Runs the built program as a separate process inside a temporary folder and checks its exit
// codes, its exact lines and the files it writes. Most tests put a PGN source there, convert it,
// sometimes damage the .CBI or .CBF bytes, and then call --verify or --dump. What the program
// reports is held against the test decoder or against a second conversion of the dump. One test
// works without a process and calls the functions that split stored texts directly. The exit codes
// kept apart are 1 for files that cannot be used, 8 for damaged databases and 64 for wrong calls.
class DatabaseCommands : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder_.ok()); }

    vortak_test::ProcessResult run(std::vector<std::string> args) {
        vortak_test::ProcessOptions options;
        options.args = std::move(args);
        // The program works inside the folder, so its messages name files as DB.CBI and the
        // expected lines need no temporary path.
        options.working_dir = folder_.path().string();
        vortak_test::ProcessResult r = vortak_test::run_process(VORTAK_BINARY, options);
        // These three checks hold for each run, so a crash or a hang is reported here even where a
        // test looks only at the text.
        EXPECT_TRUE(r.started);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.term_signal, 0);
        return r;
    }
    fs::path path(const std::string& name) const { return folder_.path() / name; }
    std::string get(const std::string& name) const { return read_bytes(path(name)); }
    void put(const std::string& name, const std::string& bytes) const {
        // Lets a name contain a folder, as corpus/x.pgn does.
        fs::create_directories(path(name).parent_path());
        write_bytes(path(name), bytes);
    }
    // Converts the PGN file (in the folder) into the database named.
    void convert(const std::string& source, const std::string& db) {
        const auto r = run({source, db});
        // A failed assertion leaves only this function; the calling test goes on after it.
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }

    vortak::test_support::TempFolder folder_{"vortak-dbcmd"};
};

using vortak::test_support::corpus_files;

// Both games have six half-moves. The damage tests count bytes in game 2: a 14-byte header, 13
// bytes for "Gamma - Delta", no source text and six move bytes, 33 in all. A change to its tags or
// moves shifts the offsets they use.
const std::string kSmall =
    "[Event \"Club\"]\n[White \"Alpha\"]\n[Black \"Beta\"]\n[Round \"2\"]\n[Date \"1999.01.02\"]\n"
    "[Result \"1-0\"]\n\n1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 1-0\n\n"
    "[White \"Gamma\"]\n[Black \"Delta\"]\n\n1. d4 d5 2. c4 e6 3. Nc3 Nf6 *\n\n";

TEST_F(DatabaseCommands, VerifyAcceptsEveryDatabaseTheCorpusMakes) {
    for (const fs::path& file : corpus_files()) {
        SCOPED_TRACE(file.filename().string());
        put("corpus/" + file.filename().string(), read_bytes(file));
        // put creates the corpus folder only, so the target's folder is made here.
        fs::create_directories(path("out"));
        convert("corpus/" + file.filename().string(), "out/" + file.stem().string());
        std::string base = file.stem().string();
        // The character is taken as unsigned because toupper is undefined for negative values
        // other than EOF.
        std::transform(base.begin(), base.end(), base.begin(), [](unsigned char c) { return std::toupper(c); });
        // Named as the converter's target: the extension dropped, the base name upper-cased.
        const auto r = run({"--verify", "out/" + file.stem().string() + ".pgn"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // The number of games expected in the line comes from the test decoder, not from the
        // program under test.
        const cbtest::DecodeResult ref = cbtest::decode_database(path("out/" + base + ".CBI").string(),
                                                                 path("out/" + base + ".CBF").string());
        EXPECT_EQ(r.out, "out/" + base + ": " + std::to_string(ref.games.size()) + " games, sound\n");
    }
}

TEST_F(DatabaseCommands, VerifyRejectsDamagedDatabasesWithOneLinePerFault) {
    put("small.pgn", kSmall);
    convert("small.pgn", "db");
    // Kept undamaged, because each case below builds its files from these bytes.
    const std::string cbi = get("DB.CBI"), cbf = get("DB.CBF");
    // A move code is stored XORed with the low byte of a key, which is 49 * 7 for the last move.
    // That is 343, low byte 87, so code 200 is written as 200 ^ 87 = 159. For the cut file, the
    // start of game 2 is its index entry less 3: an entry of 43 would mean byte 40.
    const std::size_t third = cbf.size();  // game 2 ends the file; its 6th move is the last byte
    struct Case {
        const char* name;
        std::string cbi, cbf;
        std::vector<std::string> lines;  // on standard error, in order
    } cases[] = {
        {"a move code", cbi, cbf.substr(0, third - 1) + static_cast<char>(200 ^ ((49 * 7) & 255)),
         {"vortak: DB.CBF: game 2, move 6: code 200 names no move (the side to move has 34 entries)",
          "vortak: DB: 1 fault in 1 of 2 games"}},
        {"an empty index", "", cbf, {"vortak: DB.CBI: the index is empty: it holds no count",
                                      "vortak: DB: 1 fault in the files, 0 games"}},
        {"a cut game file", cbi, cbf.substr(0, cbf.size() - 3),
         {"vortak: DB.CBF: game 2: the record (bytes " + std::to_string(cbi[11] - 3) + " to " +
              std::to_string(cbf.size() - 1) + ") runs past the end of the game file (" +
              std::to_string(cbf.size() - 3) + " bytes)",
          "vortak: DB: 1 fault in 1 of 2 games"}},
        {"a count too large", std::string("\0\0\0\7", 4) + cbi.substr(4), cbf,
         {"vortak: DB.CBI: the count gives 7 entries, the index holds 3", "vortak: DB: 1 fault in the files, 2 games"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are written anew, so the damage of one case does not reach the next.
        put("DB.CBI", c.cbi);
        put("DB.CBF", c.cbf);
        const auto r = run({"--verify", "db"});
        EXPECT_EQ(r.exit_code, 8);
        EXPECT_EQ(r.out, "");
        std::string want;
        for (const std::string& line : c.lines) want += line + "\n";
        // The whole of standard error is compared, so an extra line or another order fails too.
        EXPECT_EQ(r.err, want);
    }
}

TEST_F(DatabaseCommands, FilesThatCannotBeOpenedAndWrongCalls) {
    auto r = run({"--verify", "none"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "vortak: NONE.CBI: No such file or directory\n");
    // A sound index of a database without games: a count of one and the closing entry, 0 + 2 = 2.
    // The index gives no cause for complaint, so the missing game file is what gets reported. The
    // length 8 is needed because the text contains zero bytes.
    put("HALF.CBI", std::string("\0\0\0\1\0\0\0\2", 8));
    r = run({"--dump", "half"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "vortak: HALF.CBF: No such file or directory\n");
    // A folder under the index's name must give the system's own reason, not a report of faults in
    // the database.
    fs::create_directories(path("DIR.CBI"));
    put("DIR.CBF", "");
    r = run({"--verify", "dir"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "vortak: DIR.CBI: Is a directory\n");
    // Too few and too many names for both commands: --verify takes exactly one, --dump one or two.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--verify"}, {"--verify", "a", "b"}, {"--dump"}, {"--dump", "a", "b", "c"}}) {
        r = run(args);
        EXPECT_EQ(r.exit_code, 64) << args[0] << " " << args.size();
        EXPECT_EQ(r.out, "");
    }
    put("small.pgn", kSmall);
    convert("small.pgn", "db");
    // The output named here is the game file being dumped, which must be refused before a byte of
    // it is lost.
    r = run({"--dump", "db", "DB.CBF"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("would replace"), std::string::npos) << r.err;
    EXPECT_FALSE(get("DB.CBF").empty());
}

TEST_F(DatabaseCommands, DumpWritesTheRosterAndStandardMoves) {
    // The moves cover what is hard to write back: mate, check, en passant (exf6), a capture that
    // promotes to a knight, castling long and a promotion to a rook with check. Of the date only
    // the year returns, and the rating 2101 returns as 2100. The second game lacks most tags,
    // which come back as question marks.
    put("small.pgn",
        "[Event \"Club\"]\n[White \"Alpha\"]\n[Black \"Beta\"]\n[Round \"2\"]\n[Date \"1999.01.02\"]\n"
        "[WhiteElo \"2101\"]\n[Result \"0-1\"]\n\n"
        "1. e4 e5 2. Nf3 Nc6 3. Bc4 Nd4 4. Nxe5 Qg5 5. Nxf7 Qxg2 6. Rf1 Qxe4+ 7. Be2 Nf3# 0-1\n\n"
        "[White \"Gamma\"]\n\n1. d4 e5 2. dxe5 f5 3. exf6 Nc6 4. fxg7 Nf6 5. gxh8=N d5 6. Nc3 Bf5 7. Bg5 Qd7\n"
        "8. Qd2 O-O-O 9. Nb5 a6 10. Nd4 b6 11. Nb3 b5 12. Na5 b4 13. Nb7 b3 14. Nxd8 bxc2 15. Nxc6 c1=R+ *\n\n");
    convert("small.pgn", "db");
    const auto r = run({"--dump", "db"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The moves of the first game fill a line of exactly 80 characters, so the result 0-1 has to
    // go on a line of its own.
    EXPECT_EQ(r.out,
              "[Event \"Club\"]\n[Site \"?\"]\n[Date \"1999.??.??\"]\n[Round \"2\"]\n[White \"Alpha\"]\n"
              "[Black \"Beta\"]\n[Result \"0-1\"]\n[WhiteElo \"2100\"]\n\n"
              "1. e4 e5 2. Nf3 Nc6 3. Bc4 Nd4 4. Nxe5 Qg5 5. Nxf7 Qxg2 6. Rf1 Qxe4+ 7. Be2 Nf3#\n0-1\n\n"
              "[Event \"?\"]\n[Site \"?\"]\n[Date \"????.??.??\"]\n[Round \"?\"]\n[White \"Gamma\"]\n"
              "[Black \"?\"]\n[Result \"*\"]\n\n"
              "1. d4 e5 2. dxe5 f5 3. exf6 Nc6 4. fxg7 Nf6 5. gxh8=N d5 6. Nc3 Bf5 7. Bg5 Qd7\n"
              "8. Qd2 O-O-O 9. Nb5 a6 10. Nd4 b6 11. Nb3 b5 12. Na5 b4 13. Nb7 b3 14. Nxd8 bxc2\n"
              "15. Nxc6 c1=R+ *\n\n");
    for (const std::string& line : {r.out}) {
        std::size_t start = 0;
        // The length is taken without the line feed, so 80 characters of text are still allowed.
        for (std::size_t end; (end = line.find('\n', start)) != std::string::npos; start = end + 1)
            EXPECT_LE(end - start, 80u);
    }
    const auto to_file = run({"--dump", "db", "out.pgn"});
    EXPECT_EQ(to_file.exit_code, 0);
    EXPECT_EQ(to_file.out, "");
    // The dump to a file must have the same bytes as the one on standard output.
    EXPECT_EQ(get("out.pgn"), r.out);
}

// Converting the dump again gives the same bytes for every corpus database
// whose texts all split back into tags (in the corpus they all do).
TEST_F(DatabaseCommands, DumpOfEveryCorpusDatabaseConvertsBackToTheSameBytes) {
    for (const fs::path& file : corpus_files()) {
        SCOPED_TRACE(file.filename().string());
        put(file.filename().string(), read_bytes(file));
        // The same names serve for each corpus file, so the database of the file before is
        // replaced.
        convert(file.filename().string(), "first");
        const cbtest::DecodeResult games =
            cbtest::decode_database(path("FIRST.CBI").string(), path("FIRST.CBF").string());
        ASSERT_TRUE(games.ok);
        // This is the condition for equal bytes: a text that does not split back would make the
        // comparison below fail without a fault in the dump.
        for (const auto& g : games.games) ASSERT_TRUE(vortak::texts_split_back(g.players, g.source)) << g.players;
        // --force is needed from the second corpus file on, when dump.pgn is already there.
        const auto r = run({"--dump", "--force", "first", "dump.pgn"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        convert("dump.pgn", "second");
        EXPECT_EQ(get("FIRST.CBF"), get("SECOND.CBF"));
        EXPECT_EQ(get("FIRST.CBI"), get("SECOND.CBI"));
    }
}

// The texts a conversion can store that do not split back into their tags.
TEST_F(DatabaseCommands, TextsThatDoNotSplitBackAreTheOnlyDifference) {
    // "Smith - " splits into Smith and an empty Black, and the next conversion stores plain
    // "Smith", so the bytes differ. "A - B - C" splits into A and "B - C", a different pair of
    // names, but joining them gives the same text again.
    struct Case {
        const char* tags;
        const char* players;  // as stored by the first conversion
        bool same_bytes;      // after the dump is converted again
        const char* white_tag;
    } cases[] = {
        // A White name that ends in " - " with no Black: the dump's White
        // loses the " - ".
        {"[White \"Smith - \"]\n", "Smith - ", false, "Smith"},
        {"[White \" - \"]\n", " - ", false, "?"},
        // " - " inside a name moves the split, but the texts come back the same.
        {"[White \"A - B\"]\n[Black \"C\"]\n", "A - B - C", true, "A"},
        {"[White \"A - B\"]\n", "A - B", true, "A"},
        {"[Black \"Only\"]\n", " - Only", true, "?"},
        {"[Event \"Open (B)\"]\n[Round \"7\"]\n", "", true, "?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tags);
        // The moves and the result are the same in each case, so a difference can come only from
        // the tags.
        put("one.pgn", std::string(c.tags) + "\n1. e4 e5 2. Nf3 1-0\n\n");
        convert("one.pgn", "first");
        const cbtest::DecodeResult first = cbtest::decode_database(path("FIRST.CBI").string(), path("FIRST.CBF").string());
        ASSERT_TRUE(first.ok && first.games.size() == 1u);
        EXPECT_EQ(first.games[0].players, c.players);
        // The forecast of texts_split_back is checked against same_bytes here, and the real
        // outcome of the second conversion against the same value below.
        EXPECT_EQ(vortak::texts_split_back(first.games[0].players, first.games[0].source), c.same_bytes);
        const auto r = run({"--dump", "--force", "first", "dump.pgn"});
        ASSERT_EQ(r.exit_code, 0);
        EXPECT_NE(get("dump.pgn").find(std::string("[White \"") + c.white_tag + "\"]"), std::string::npos)
            << get("dump.pgn");
        convert("dump.pgn", "second");
        EXPECT_EQ(get("FIRST.CBF") == get("SECOND.CBF"), c.same_bytes);
        const cbtest::DecodeResult second =
            cbtest::decode_database(path("SECOND.CBI").string(), path("SECOND.CBF").string());
        ASSERT_TRUE(second.ok && second.games.size() == 1u);
        // Everything but the players text and what depends on its length.
        EXPECT_EQ(second.games[0].moves, first.games[0].moves);
        EXPECT_EQ(second.games[0].source, first.games[0].source);
        // Bytes 4, 6, 7, 10 and 11 are left out. Where same_bytes is true, the comparison of the
        // whole files has already covered them.
        for (const std::size_t byte : {0u, 1u, 2u, 3u, 5u, 8u, 9u, 12u, 13u})
            EXPECT_EQ(second.games[0].header[byte], first.games[0].header[byte]) << "byte " << byte;
    }
}

// Calls the splitting functions directly. In the long players text the first " - " would leave a
// Black of 28 characters, over the 25 allowed, so the second one is used and White gets 24.
TEST(DumpTexts, SplitsOfStoredTexts) {
    struct Case {
        const char* players;
        const char* white;
        const char* black;
    } players[] = {
        {"A - B", "A", "B"}, {"A", "A", ""}, {"", "", ""}, {" - B", "", "B"}, {"A - B - C", "A", "B - C"},
        // The first split that leaves both names within 25 characters.
        {"A - BBBBBBBBBBBBBBBBBBBB - CCCCC", "A - BBBBBBBBBBBBBBBBBBBB", "CCCCC"},
    };
    for (const auto& c : players) {
        std::string white, black;
        vortak::split_players(c.players, white, black);
        EXPECT_EQ(white, c.white) << c.players;
        EXPECT_EQ(black, c.black) << c.players;
    }
    struct SourceCase {
        const char* source;
        const char* event;
        const char* round;
        // Does not follow from whether the text was split: "Plain" stays whole and comes back,
        // "X(3)" stays whole and does not, and "Who? (4)" is split and still does not.
        bool splits_back;
    } sources[] = {
        {"London (3)", "London", "3", true},  {" (3)", "", "3", true},        {"X (-2)", "X", "-2", true},
        {"X (03)", "X (03)", "", false},      {"X (0)", "X (0)", "", false},  {"X(3)", "X(3)", "", false},
        {"Plain", "Plain", "", true},         {"Who? (4)", "Who?", "4", false},
        {"A name of more than twenty", "A name of more than twenty", "", false},
    };
    for (const auto& c : sources) {
        std::string event, round;
        vortak::split_source(c.source, event, round);
        EXPECT_EQ(event, c.event) << c.source;
        EXPECT_EQ(round, c.round) << c.source;
        EXPECT_EQ(vortak::texts_split_back("", c.source), c.splits_back) << c.source;
    }
    // A double quote in a name does not survive the way through a tag, while a backslash does; the
    // last literal holds a single one.
    EXPECT_FALSE(vortak::texts_split_back("A \"B\"", ""));
    EXPECT_FALSE(vortak::texts_split_back("Smith - ", ""));
    EXPECT_TRUE(vortak::texts_split_back("Smith\\ - Jones", "Ev"));
}

TEST_F(DatabaseCommands, DumpOfADamagedDatabaseWritesWhatDecodesAndExits8) {
    put("small.pgn", kSmall);
    convert("small.pgn", "db");
    const std::string cbf = get("DB.CBF");
    // Game 2's fourth move code names no move; game 1 is whole.
    const std::string cbi = get("DB.CBI");
    // Entry 2 less 3 is the offset of record 2. The byte is read as unsigned so that a value above
    // 127 would not turn negative.
    const std::size_t second = static_cast<unsigned char>(cbi[11]) - 3u;
    std::string damaged = cbf;
    // Skips the 14-byte header, the 13 bytes of "Gamma - Delta" and three moves to reach move 4.
    // Its key is 49 * 7 * 7 * 7 = 16807, low byte 167, so the byte stored is 250 ^ 167 = 93 and
    // decodes to 250.
    damaged[second + 14 + 13 + 3] = static_cast<char>(250 ^ ((49 * 7 * 7 * 7) & 255));
    put("DB.CBF", damaged);
    const auto r = run({"--dump", "db", "out.pgn"});
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_EQ(r.err,
              "vortak: DB.CBF: game 2, move 4: code 250 names no move (the side to move has 28 entries)\n"
              "vortak: DB: 1 fault in 1 of 2 games\n");
    const std::string out = get("out.pgn");
    // A fault in game 2 must not cost game 1, which is dumped in full.
    EXPECT_NE(out.find("1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 1-0"), std::string::npos) << out;
    // The damaged game keeps the three moves before the bad code and says in a comment that its
    // record is damaged.
    EXPECT_NE(out.find("{vortak: the record of this game is damaged} 1. d4 d5 2. c4 *"), std::string::npos) << out;
}

}  // namespace
