// Sources as people have them: compressed (whatever their name), on
// standard input, and saved as UTF-16. Each gives the bytes that the plain
// file gives; a cut compressed file is a read failure that keeps the games
// before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/process_runner.h"
#include "support/cb_decoder.h"
#include "support/compress.h"
#include "support/sample_sources.h"
#include "support/temp_folder.h"

namespace vortak {
namespace {

namespace fs = std::filesystem;
using test_support::Bytes;
using test_support::read_bytes;
using test_support::write_bytes;
using vortak_test::ProcessOptions;
using vortak_test::ProcessResult;

// The tests run the program as a child process in a scratch folder and compare the databases, log
// and console text it leaves with those of one plain reference run. The fixture makes that
// reference before each test body, so a body only has to prepare another form of a source, run it
// and compare. The forms are packed files, standard input and UTF-16. The packed ones come from a
// list built from the compression libraries this build has, and each body loops over that list.
struct Format {
    const char* name;
    const char* suffix;
    bool available;
    Bytes (*compress)(const Bytes&);
};

// Holds one entry per library compiled in. With none the list is empty and the loops over it check
// nothing. The name is more than a label: the truncation test expects it word for word in the
// program's message.
std::vector<Format> formats() {
    std::vector<Format> all;
#if VORTAK_HAVE_ZLIB
    all.push_back({"gzip", ".gz", true, test_support::gzip_compress});
#endif
#if VORTAK_HAVE_BZIP2
    all.push_back({"bzip2", ".bz2", true, test_support::bzip2_compress});
#endif
#if VORTAK_HAVE_LZMA
    all.push_back({"xz", ".xz", true, test_support::xz_compress});
#endif
#if VORTAK_HAVE_ZSTD
    all.push_back({"zstd", ".zst", true, test_support::zstd_compress});
#endif
    return all;
}

// Both conversions copy by iterator range, so zero bytes in packed data survive; a conversion
// through a C string would stop at the first one.
std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

class Sources : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no body compares against a
    // reference that was never made.
    void SetUp() override {
        ASSERT_TRUE(folder_.ok());
        dir_ = folder_.path();
        // A corpus file with one game that fails, so that a log is written.
        plain_ = read_bytes(fs::path(VORTAK_CORPUS_DIR) / "WorldChamp1886.pgn") +
                 std::string(test_support::failing_game) +
                 read_bytes(fs::path(VORTAK_CORPUS_DIR) / "Philidor.pgn");
        write_bytes(dir_ / "plain.pgn", plain_);
        // The given name "ref" comes back on disk in capitals, as REF.CBF and REF.CBI, while the
        // log takes the name of the source, plain.log.
        reference_ = run({"plain.pgn", "ref"});
        ASSERT_EQ(reference_.exit_code, 0) << reference_.err;
        ref_cbf_ = read_bytes(dir_ / "REF.CBF");
        ref_cbi_ = read_bytes(dir_ / "REF.CBI");
        ref_log_ = read_bytes(dir_ / "plain.log");
    }

    // Leaves the exit code to the caller, since one test expects a failure code. The two checks
    // here do not end the test; the result is returned even when the program did not start or ran
    // out of time.
    ProcessResult run(std::vector<std::string> args, std::string input = {}) {
        ProcessOptions options;
        options.args = std::move(args);
        options.stdin_text = std::move(input);
        // Sources and databases are given by bare names, which the child resolves against this
        // folder.
        options.working_dir = dir_.string();
        ProcessResult r = vortak_test::run_process(VORTAK_BINARY, options);
        EXPECT_TRUE(r.started);
        EXPECT_FALSE(r.timed_out);
        return r;
    }

    // The base is the name as it stands on disk, capitals included. Standard output is compared
    // whole across runs with different names, so this relies on it naming neither source nor
    // database. The log is left to the callers because its name follows different rules for files
    // and for standard input.
    void expect_reference(const std::string& base, const ProcessResult& r) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, reference_.out);
        EXPECT_EQ(read_bytes(dir_ / (base + ".CBF")), ref_cbf_);
        EXPECT_EQ(read_bytes(dir_ / (base + ".CBI")), ref_cbi_);
    }

    test_support::TempFolder folder_{"vortak-sources"};
    fs::path dir_;
    std::string plain_;
    ProcessResult reference_;
    std::string ref_cbf_, ref_cbi_, ref_log_;
};

TEST_F(Sources, EachCompressionGivesTheBytesOfThePlainFile) {
    for (const Format& f : formats()) {
        SCOPED_TRACE(f.name);
        const Bytes packed = f.compress(bytes_of(plain_));
        // Named as such, and named as if it were plain: the first bytes decide.
        for (const std::string& name : {std::string("games.pgn") + f.suffix, std::string("disguised.pgn")}) {
            SCOPED_TRACE(name);
            write_bytes(dir_ / name, text_of(packed));
            // Each format should leave the same log, so one left by the pass before would hide a
            // run that writes none.
            fs::remove(dir_ / "games.log");
            fs::remove(dir_ / "disguised.log");
            expect_reference("DB", run({name, "db"}));
            // The log is named from the name given, as for any source.
            const std::string log = name.rfind("games", 0) == 0 ? "games.log" : "disguised.log";
            EXPECT_EQ(read_bytes(dir_ / log), ref_log_);
            // The program must unpack without touching the file it was given.
            EXPECT_EQ(read_bytes(dir_ / name), text_of(packed)) << "the source changed";
        }
    }
}

TEST_F(Sources, AnEmptyCompressedFileGivesTheEmptyDatabase) {
    for (const Format& f : formats()) {
        SCOPED_TRACE(f.name);
        // Even with no content, these formats write a header, so the file itself is not empty. The
        // suffix .x says nothing of the format.
        write_bytes(dir_ / "empty.pgn.x", text_of(f.compress({})));
        const ProcessResult r = run({"empty.pgn.x", "db"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(read_bytes(dir_ / "DB.CBF"), "");
        // The length is passed because the literal begins with a zero byte and would otherwise end
        // at once. The eight bytes are two numbers, most significant byte first: 1, the count of
        // games plus one, and 2, the closing entry for an empty game file.
        EXPECT_EQ(read_bytes(dir_ / "DB.CBI"), std::string("\0\0\0\1\0\0\0\2", 8));
    }
}

TEST_F(Sources, ACutCompressedFileKeepsTheGamesBeforeTheCut) {
    const cbtest::DecodeResult whole =
        cbtest::decode_database((dir_ / "REF.CBI").string(), (dir_ / "REF.CBF").string());
    ASSERT_TRUE(whole.ok);
    for (const Format& f : formats()) {
        SCOPED_TRACE(f.name);
        const Bytes packed = f.compress(bytes_of(plain_));
        const std::size_t cut = packed.size() * 2 / 3;
        write_bytes(dir_ / "cut.pgn", text_of(packed).substr(0, cut));
        for (const char* jobs : {"1", "4"}) {
            SCOPED_TRACE(jobs);
            fs::remove(dir_ / "DB.CBF");
            fs::remove(dir_ / "DB.CBI");
            const ProcessResult r = run({"-j", jobs, "cut.pgn", "db"});
            if (std::string(f.name) == "bzip2" || std::string(f.name) == "zstd") {
                // The source is one bzip2 or zstd block, which gives nothing
                // until it is whole: nothing can be read, and the run ends
                // before it makes anything.
                EXPECT_EQ(r.exit_code, 1) << r.err;
                EXPECT_EQ(r.err, "vortak: cut.pgn: truncated " + std::string(f.name) + " data\n");
                EXPECT_FALSE(fs::exists(dir_ / "DB.CBF"));
                continue;
            }
            EXPECT_EQ(r.exit_code, 7) << r.err;
            const cbtest::DecodeResult part =
                cbtest::decode_database((dir_ / "DB.CBI").string(), (dir_ / "DB.CBF").string());
            ASSERT_TRUE(part.ok) << part.error;
            ASSERT_LT(part.games.size(), whole.games.size());
            for (std::size_t g = 0; g < part.games.size(); ++g) EXPECT_EQ(part.games[g].moves, whole.games[g].moves);
            EXPECT_EQ(r.err, "vortak: cut.pgn: cannot be read past byte " + std::to_string(cut) + ": truncated " + f.name +
                                 " data; the database holds the first " + std::to_string(part.games.size()) +
                                 " games\n");
        }
    }
}

// Several sources into one database (-o): the same database as their
// concatenation, the counters running on, and each source's log as a run
// of that source alone writes it, its games numbered from 1.
TEST_F(Sources, SeveralSourcesGiveTheDatabaseOfTheirConcatenation) {
    const std::string corpus = VORTAK_CORPUS_DIR;
    const std::string first = read_bytes(fs::path(corpus) / "Philidor.pgn") + std::string(test_support::failing_game);
    const std::string second = std::string(test_support::failing_game) + read_bytes(fs::path(corpus) / "Carlsen8games.pgn");
    const std::string third = read_bytes(fs::path(corpus) / "WorldChamp1886.pgn") + std::string(test_support::failing_game);
    fs::create_directories(dir_ / "in");
    write_bytes(dir_ / "in/one.pgn", first);
    std::string second_name = "two.pgn";
    for (const Format& f : formats()) {
        if (!f.available) continue;
        second_name = std::string("two.pgn") + f.suffix;  // the second source compressed, when the build can
        write_bytes(dir_ / second_name, text_of(f.compress(bytes_of(second))));
        break;
    }
    if (second_name == "two.pgn") write_bytes(dir_ / second_name, second);
    write_bytes(dir_ / "all.pgn", first + second + third);
    ASSERT_EQ(run({"-j1", "all.pgn", "whole"}).exit_code, 0);
    // The logs of each source converted alone.
    std::vector<std::string> alone_logs;
    for (const auto& [name, text] : {std::pair{"a1.pgn", first}, {"a2.pgn", second}, {"a3.pgn", third}}) {
        write_bytes(dir_ / name, text);
        ASSERT_EQ(run({name, "alone"}).exit_code, 0);
        alone_logs.push_back(read_bytes(dir_ / (std::string(name, 2) + ".log")));
    }
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        for (const char* log : {"in/one.log", "two.log", "STDIN.log"}) fs::remove(dir_ / log);
        const ProcessResult r = run({"-j", jobs, "-o", "db", "in/one", second_name, "-"}, third);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(read_bytes(dir_ / "DB.CBF"), read_bytes(dir_ / "WHOLE.CBF"));
        EXPECT_EQ(read_bytes(dir_ / "DB.CBI"), read_bytes(dir_ / "WHOLE.CBI"));
        EXPECT_NE(r.out.find("37  Games examined  3  Games omitted"), std::string::npos) << r.out;
        EXPECT_EQ(read_bytes(dir_ / "in/one.log"), alone_logs[0]);
        EXPECT_EQ(read_bytes(dir_ / "two.log"), alone_logs[1]);
        EXPECT_EQ(read_bytes(dir_ / "DB.log"), alone_logs[2]) << "standard input logs beside the database";
    }
    // --log takes the lines of every source.
    const ProcessResult r = run({"-o", "db", "--log", "all.log", "in/one.pgn", second_name});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_bytes(dir_ / "all.log"), alone_logs[0] + alone_logs[1]);

    // A source that is not there ends the run before anything is written.
    const std::string before = read_bytes(dir_ / "DB.CBF");
    const ProcessResult missing = run({"-o", "db", "in/one.pgn", "none.pgn"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err, "vortak: none.pgn: No such file or directory\n");
    EXPECT_EQ(read_bytes(dir_ / "DB.CBF"), before);
}

// A source that can give no byte at all (compressed data this build cannot
// read, a header already broken) ends the run before anything is made: an
// existing database stays as it was. The name puts the test among those the
// build without compression libraries runs.
using SourceDecoderRefusal = Sources;
TEST_F(SourceDecoderRefusal, ASourceThatGivesNoByteChangesNothing) {
    struct Case {
        const char* label;
        std::string bytes;
        std::string reason;
    };
    std::vector<Case> cases;
    if (VORTAK_HAVE_ZLIB != 0)
        cases.push_back({"broken gzip header", std::string("\x1f\x8b\x09\x00garbage that is no deflate data", 34), "corrupt gzip data"});
    if (VORTAK_HAVE_ZSTD != 0)
        cases.push_back({"broken zstd header", std::string("\x28\xb5\x2f\xfd\xff\xff\xff\xff\xff\xff", 10), "truncated zstd data"});
    const std::pair<const char*, bool> formats[] = {
        {"gzip", VORTAK_HAVE_ZLIB != 0}, {"bzip2", VORTAK_HAVE_BZIP2 != 0}, {"xz", VORTAK_HAVE_LZMA != 0}, {"zstd", VORTAK_HAVE_ZSTD != 0}};
    const char* magic[] = {"\x1f\x8b\x08\x00", "BZh9", "\xfd\x37\x7a\x58\x5a\x00", "\x28\xb5\x2f\xfd"};
    for (std::size_t i = 0; i < 4; ++i) {
        if (formats[i].second) continue;
        cases.push_back({formats[i].first, std::string(magic[i], i == 2 ? 6 : 4) + "rest",
                         std::string("this build cannot read ") + formats[i].first + " data"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        write_bytes(dir_ / "x.pgn.gz", c.bytes);
        for (const bool from_standard_input : {false, true}) {
            const ProcessResult r = from_standard_input ? run({"-j1", "-", "ref"}, c.bytes) : run({"x.pgn.gz", "ref"});
            EXPECT_EQ(r.exit_code, 1) << r.err;
            EXPECT_EQ(r.err, std::string("vortak: ") + (from_standard_input ? "standard input" : "x.pgn.gz") + ": " + c.reason + "\n");
            expect_reference("REF", reference_);
        }
    }
}

TEST_F(Sources, StandardInputPlainAndCompressed) {
    // The plain text comes first, so the test still checks something in a build without
    // compression libraries.
    std::vector<std::pair<std::string, std::string>> inputs = {{"plain", plain_}};
    for (const Format& f : formats()) inputs.emplace_back(f.name, text_of(f.compress(bytes_of(plain_))));
    for (const auto& [label, input] : inputs) {
        SCOPED_TRACE(label);
        // Every input writes to the same names; without this a later pass could succeed on the
        // files of an earlier one.
        fs::remove(dir_ / "STDIN.CBF");
        fs::remove(dir_ / "STDIN.log");
        // No second name: the database is ./STDIN, its log beside it.
        expect_reference("STDIN", run({"-"}, input));
        EXPECT_EQ(read_bytes(dir_ / "STDIN.log"), ref_log_);
        // A second name names the database and its log.
        fs::create_directories(dir_ / "sub");
        // The folder keeps its case, the ending .cbf is dropped and the file part goes to
        // capitals: sub/games.cbf becomes sub/GAMES.CBF.
        expect_reference("sub/GAMES", run({"-", "sub/games.cbf"}, input));
        EXPECT_EQ(read_bytes(dir_ / "sub/GAMES.log"), ref_log_);
    }
    // "-" is never completed with ".pgn", even when "-.pgn" exists.
    write_bytes(dir_ / "-.pgn", plain_);
    // Standard input is empty while -.pgn holds games, so games in E.CBF would mean that the wrong
    // source was read.
    const ProcessResult empty = run({"-", "e"}, "");
    EXPECT_EQ(empty.exit_code, 0) << empty.err;
    EXPECT_EQ(read_bytes(dir_ / "E.CBF"), "");
}

TEST_F(Sources, Utf16WithAByteOrderMarkIsReadAsUtf8) {
    // Names with letters outside ASCII, saved as UTF-8 and as UTF-16.
    const std::string utf8 = "[White \"M\xC3\xBCller\"]\n[Black \"\xC5\xBBuk \xE2\x80\x93 J\"]\n\n1. e4 e5 2. Nf3 *\n\n" +
                             read_bytes(fs::path(VORTAK_CORPUS_DIR) / "Philidor.pgn");
    write_bytes(dir_ / "utf8.pgn", utf8);
    const ProcessResult reference = run({"utf8.pgn", "u8"});
    ASSERT_EQ(reference.exit_code, 0);
    // The units of the text: every byte here is ASCII or a character of the
    // Basic Multilingual Plane.
    std::vector<unsigned> units;
    // Each branch moves i by the length of the character it took. There is no check for a text
    // that ends inside a character, so the input must be well-formed UTF-8 of at most three bytes
    // a character.
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            units.push_back(c);
            i += 1;
        } else if (c < 0xE0) {
            // Five bits come from the first byte and six from the second: C3 BC gives 3 * 64 +
            // 0x3C = 0xFC.
            units.push_back(((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu));
            i += 2;
        } else {
            // Four bits, then six and six: E2 80 93 gives 0x2000 + 0 + 0x13 = 0x2013.
            units.push_back(((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6) |
                            (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu));
            i += 3;
        }
    }
    for (const bool big_endian : {false, true}) {
        SCOPED_TRACE(big_endian ? "big-endian" : "little-endian");
        // The mark is U+FEFF in the byte order of the text that follows, and is what tells the two
        // orders apart.
        std::string utf16 = big_endian ? "\xFE\xFF" : "\xFF\xFE";
        for (const unsigned u : units) {
            const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
            // Two bytes for each unit, zeros included: 0x2013 is stored as 20 13 in big-endian
            // order and as 13 20 in little-endian order.
            utf16 += big_endian ? std::string{hi, lo} : std::string{lo, hi};
        }
        write_bytes(dir_ / "utf16.pgn", utf16);
        const ProcessResult r = run({"utf16.pgn", "u16"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, reference.out);
        // The names carry the letters outside ASCII, so a wrong conversion would show in the
        // database bytes even if the counters agreed.
        EXPECT_EQ(read_bytes(dir_ / "U16.CBF"), read_bytes(dir_ / "U8.CBF"));
        EXPECT_EQ(read_bytes(dir_ / "U16.CBI"), read_bytes(dir_ / "U8.CBI"));
    }
}

}  // namespace
}  // namespace vortak
