// A conversion on several threads writes the bytes of one thread: the same
// screen (off a terminal), the same game file, index and error log and the
// same exit code, for every number of jobs. The chunks are made tiny here,
// so that seams fall everywhere: between games, where the serial reading
// would go on with a tag section (the chunks are then read again as one),
// and where no seam comes for long (the rest is then read serially).
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/child_run.h"
#include "support/sample_sources.h"
#include "support/temp_folder.h"

namespace vortak {
namespace {

namespace fs = std::filesystem;
using test_support::ChildRun;
using test_support::read_bytes;
using test_support::run_in_child;
using test_support::write_bytes;

// What one conversion left behind: the child's result and the bytes of the three files it may
// write. A file that does not exist is held as the text "(none)".
struct RunBytes {
    ChildRun run;
    std::string cbf, cbi, log;
};

// Every run of a test works in the same folder, and the source always has the name games.pgn, so a
// test may convert many sources one after the other.
class ParallelConversion : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so no test starts without its
        // folder.
        ASSERT_TRUE(folder_.ok());
        dir_ = folder_.path();
    }

    // Expects games.pgn to be in the folder already. The outputs of the run before are deleted
    // first; otherwise a run that writes nothing would be compared by its predecessor's files and
    // pass. Deleting a file that is not there is no error.
    RunBytes convert(const RunSettings& settings) {
        for (const char* name : {"DB.CBF", "DB.CBI", "games.log"}) fs::remove(dir_ / name);
        RunBytes r;
        r.run = run_in_child(dir_, {"games.pgn", "db"}, settings);
        // The marker keeps a missing file apart from an empty one: a run that writes an empty file
        // differs from a run that writes none.
        r.cbf = fs::exists(dir_ / "DB.CBF") ? read_bytes(dir_ / "DB.CBF") : "(none)";
        r.cbi = fs::exists(dir_ / "DB.CBI") ? read_bytes(dir_ / "DB.CBI") : "(none)";
        r.log = fs::exists(dir_ / "games.log") ? read_bytes(dir_ / "games.log") : "(none)";
        return r;
    }

    // Converts the source with one job, then with several in many cuts, and
    // compares every byte.
    void expect_same_bytes(const std::string& label, const std::string& source) {
        SCOPED_TRACE(label);
        write_bytes(dir_ / "games.pgn", source);
        // The reference run sets only the number of jobs; chunk_bytes and serial_after keep their
        // defaults.
        RunSettings one;
        one.jobs = 1;
        const RunBytes reference = convert(one);
        ASSERT_FALSE(reference.run.crashed);
        struct Cut {
            int jobs;
            std::size_t chunk_bytes;
            std::size_t serial_after;
        };
        // In the order jobs, chunk_bytes, serial_after. A serial_after of 1 GiB is far above the
        // size of the sources built in this test program, while 2000 is below some of them: the
        // 3000 tagless lines of 11 bytes in the hand-made cases make 33000 bytes. The last cut has
        // chunks of 262144 bytes, more than any hand-made source.
        const Cut cuts[] = {{2, 1, 1u << 30}, {3, 100, 1u << 30}, {8, 700, 1u << 30}, {64, 1, 1u << 30},
                            {4, 50, 2000}, {8, 256 * 1024, 8u << 20}};
        for (const Cut& cut : cuts) {
            SCOPED_TRACE(std::to_string(cut.jobs) + " jobs, chunks of " + std::to_string(cut.chunk_bytes) +
                         ", serial after " + std::to_string(cut.serial_after));
            RunSettings settings;
            settings.jobs = cut.jobs;
            settings.chunk_bytes = cut.chunk_bytes;
            settings.serial_after = cut.serial_after;
            const RunBytes r = convert(settings);
            ASSERT_FALSE(r.run.crashed);
            // No fixed exit code is expected, since sources with failed games or no games are
            // tested too; whatever one job gives is the rule.
            EXPECT_EQ(r.run.exit_code, reference.run.exit_code);
            EXPECT_EQ(r.run.out, reference.run.out);
            EXPECT_EQ(r.run.err, reference.run.err);
            EXPECT_EQ(r.cbf, reference.cbf);
            EXPECT_EQ(r.cbi, reference.cbi);
            EXPECT_EQ(r.log, reference.log);
            // HasFailure looks at the whole running test, so after one mismatch a later call for
            // another source still makes its reference run and the first cut, then returns here.
            if (HasFailure()) return;
        }
    }

    test_support::TempFolder folder_{"vortak-parallel"};
    fs::path dir_;
};

std::string repeated_text(const std::string& text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
}

// The tags must bring their own line ends: the "\n" added after them makes the empty line before
// the movetext, and the two at the end close the movetext line and leave an empty line before the
// next game.
std::string game(const std::string& tags, const std::string& movetext) { return tags + "\n" + movetext + "\n\n"; }

TEST_F(ParallelConversion, CorpusFilesGiveTheBytesOfOneJob) {
    for (const auto& file : test_support::corpus_files()) expect_same_bytes(file.filename().string(), read_bytes(file));
}

TEST_F(ParallelConversion, HandMadeSourcesGiveTheBytesOfOneJob) {
    // Ends after the second tag line without an empty line, so cases that do not go through game()
    // add one themselves or leave it out.
    const std::string ok = "[White \"A\"]\n[Black \"B\"]\n";
    struct Case {
        const char* label;
        std::string source;
    };
    const Case cases[] = {
        {"empty", ""},
        {"line ends only", "\n\r\n\r\n"},
        {"one game", game(ok, "1. e4 e5 2. Nf3 Nc6 1-0")},
        {"one game without a line break at the end", ok + "\n1. e4 e5 *"},
        {"byte-order mark", "\xEF\xBB\xBF" + game(ok, "1. d4 *") + game(ok, "1. c4 *")},
        {"stray brackets and unclosed comments",
         game(ok, "1. e4 ) e5 2. Nf3 { unclosed") + game(ok, "1. d4 ( 1. c4") + game(ok, "1. e4 e5 ; x { y\n2. Nf3 *") +
             game(ok, "1. e4 (1. d4 {a) b}) e5 *") + game(ok, "{ never closed\n1. e4")},
        {"comment-only line between tag lines", game("[Event \"A\"]\n{c}\n[Site \"S\"]\n", "1. e4 *") +
                                                    game("[Event \"B\"]\n; note\n[Site \"T\"]\n", "1. d4 *") +
                                                    game("[Event \"C\"]\n   \n[Site \"U\"]\n", "1. c4 *")},
        {"tag lines that are not whole pairs", game("[Event \"A\"] junk\n{x\n[Site \"S\"]\n", "1. e4 *") +
                                                   game("[Event \"B\" \n[Site \"T\"]\n", "1. d4 *")},
        {"movetext ended by the next tag line", ok + "1. e4 e5\n" + ok + "1. d4 d5\n" + ok + "1. c4\n"},
        {"failed and empty games", game(ok, "1. e4 e5 2. Ke3 *") + game(ok, "*") + game(ok, "1. e4 Nf6 2. Qh5 Nxh5 *") +
                                       game("[FEN \"8/8/8/8/8/8/8/K6k w - - 0 1\"]\n", "1. Kb2 *")},
        {"carriage returns only", "[White \"A\"]\r[Black \"B\"]\r\r1. e4 e5 *\r\r[White \"C\"]\r\r1. d4 *\r"},
        {"tabs", "[White\t\"A\"]\n\t[Black \"B\"]\n\n1.\te4\te5 *\n\n\t[White \"C\"]\n\n1. d4 *\n"},
        {"a long line without tags", game(ok, "1. e4 *") + std::string(6000, 'x') + "\n" + game(ok, "1. d4 *")},
        {"a long stretch without tags", game(ok, "1. e4 *") + game(ok, "1. f4 *") + repeated_text("1. e4 e5 *\n", 3000) +
                                            game(ok, "1. d4 *") + game(ok, "1. c4 *")},
        {"no tags at all", repeated_text("1. e4 e5 2. Nf3 *\n\n", 2000)},
    };
    for (const Case& c : cases) expect_same_bytes(c.label, c.source);
}

// Real games cut up and stirred: fragments that open and close comments,
// variations and tag sections at random places.
TEST_F(ParallelConversion, StirredSourcesGiveTheBytesOfOneJob) {
    const std::string corpus = read_bytes(fs::path(VORTAK_CORPUS_DIR) / "WorldChamp1886.pgn") +
                               read_bytes(fs::path(VORTAK_CORPUS_DIR) / "Carlsen8games.pgn");
    const std::string fragments[] = {"{", "}", "(", ")", ";", "\n", "\r\n", "[Event \"x\"]\n", "[Site \"y\"]\n",
                                     "\n[White \"W\"]\n", "  ", "\t", "[", "]", "\"", "*", "1-0", "Ke3 ", "\n\n"};
    // The seed is fixed and the standard defines the sequence of mt19937, so each run of the test
    // stirs the same sources. The generator runs on from round to round: a round can be repeated
    // only after the draws of the rounds before it, and a change to the fragments or the number of
    // edits changes the later sources.
    std::mt19937 gen(4711u);
    for (int round = 0; round < 24; ++round) {
        // Each round starts from the unedited corpus, so edits do not pile up over the rounds.
        std::string source = corpus;
        const int edits = 1 + static_cast<int>(gen() % 40);
        for (int e = 0; e < edits; ++e) {
            // The + 1 allows the position just past the last byte, where an insert appends and an
            // erase removes nothing. A position beyond that would make both throw.
            const std::size_t at = gen() % (source.size() + 1);
            // About one edit in four removes 0 to 199 bytes, fewer when the text ends sooner; the
            // others insert a fragment.
            if (gen() % 4 == 0) {
                source.erase(at, gen() % 200);
            } else {
                source.insert(at, fragments[gen() % std::size(fragments)]);
            }
        }
        expect_same_bytes("round " + std::to_string(round), source);
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace vortak
