// --report FILE: the JSON Lines of the games not stored and the summary.
// The strings are JSON whatever bytes the source holds; every game that
// --moves calls failed has its line with the same reason, number and source
// line, with one job and with several; the summary's counts are the
// counters', the log's and the index's; the report is the same bytes for
// every number of jobs and changes no byte of anything else the run
// writes; and a report that cannot be made or written ends the run as the
// error log does, leaving an old database as it was.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "driver/conversion_loop.h"
#include "driver/driver_state.h"
#include "driver/process_runner.h"
#include "driver/report.h"
#include "platform/file_ops.h"
#include "support/child_run.h"
#include "support/json_reader.h"
#include "support/sample_sources.h"
#include "support/temp_folder.h"

namespace vortak {
namespace {

namespace fs = std::filesystem;
using platform::FaultPlan;
using platform::FileCall;
using test_support::ChildRun;
using test_support::JsonReader;
using test_support::JsonValue;
using test_support::read_bytes;
using test_support::run_in_child;
using test_support::write_bytes;

// ---- JSON strings ------------------------------------------------------------

std::string json_string(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

TEST(ReportJson, StringsEscapeWhatJsonMustAndReadStrayBytesAsLatin1) {
    struct Case {
        std::string bytes;
        std::string json;
    } const cases[] = {
        {"", "\"\""},
        {"Anderssen, A - Kieseritzky, L", "\"Anderssen, A - Kieseritzky, L\""},
        {"a\"b\\c/d", "\"a\\\"b\\\\c/d\""},
        {"\n\r\t", "\"\\n\\r\\t\""},
        {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\\u007f\""},
        {"M\xc3\xbcller", "\"M\xc3\xbcller\""},                      // UTF-8 stays
        {"M\xfcller", "\"M\\u00fcller\""},                           // Latin-1 ü
        {"\xe2\x82\xac \xf0\x9f\x98\x80", "\"\xe2\x82\xac \xf0\x9f\x98\x80\""},  // three and four bytes
        {"\xc3", "\"\\u00c3\""},                                     // cut at the end
        {"\xc3x", "\"\\u00c3x\""},                                   // cut before a plain byte
        {"\xe2\x82", "\"\\u00e2\\u0082\""},                          // cut within three bytes
        {"\x80\xbf", "\"\\u0080\\u00bf\""},                          // continuation bytes alone
        {"\xc0\x80\xc1\xbf", "\"\\u00c0\\u0080\\u00c1\\u00bf\""},    // overlong two bytes
        {"\xe0\x80\xaf", "\"\\u00e0\\u0080\\u00af\""},               // overlong three bytes
        {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},               // a surrogate
        {"\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},    // past U+10FFFF
        {"\xf5\xff", "\"\\u00f5\\u00ff\""},
    };
    for (const Case& c : cases) {
        const std::string json = json_string(c.bytes);
        EXPECT_EQ(json, c.json);
        JsonReader reader(json);
        JsonValue value;
        EXPECT_TRUE(reader.read(value)) << reader.error() << ": " << c.json;
    }
}

TEST(ReportJson, RandomBytesReadBackAsTheirCharacters) {
    std::mt19937 rng(1851);
    const std::string favoured = "\"\\\n\r\t\x01\x7f\x80\xbf\xc0\xc2\xdf\xe0\xed\xef\xf0\xf4\xf5\xff";
    for (int i = 0; i < 50000; ++i) {
        std::string bytes;
        for (std::size_t k = rng() % 24; k > 0; --k) {
            switch (rng() % 4) {
                case 0: bytes += static_cast<char>(rng() & 0xFF); break;
                case 1: bytes += favoured[rng() % favoured.size()]; break;
                case 2: bytes += static_cast<char>(0x80 + rng() % 0x40); break;  // a continuation byte
                default: bytes += static_cast<char>('a' + rng() % 26); break;
            }
        }
        const std::string json = json_string(bytes);
        JsonReader reader(json);
        JsonValue value;
        ASSERT_TRUE(reader.read(value)) << reader.error();
        ASSERT_EQ(value.kind, JsonValue::Kind::string);
        ASSERT_EQ(value.text, test_support::characters_of(bytes)) << json;
    }
}

// ---- the report of a run -----------------------------------------------------

struct Report {
    std::vector<JsonValue> games;  // the lines before the summary
    JsonValue summary;
};

// The report's lines read as JSON: game lines, then one summary line.
Report read_report(const std::string& text) {
    Report report;
    std::vector<JsonValue> lines;
    std::string error;
    EXPECT_TRUE(test_support::read_json_lines(text, lines, error)) << error;
    EXPECT_FALSE(lines.empty()) << "no summary";
    if (lines.empty()) return report;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_EQ(lines[i].get("summary"), nullptr) << "a summary before the last line";
        report.games.push_back(lines[i]);
    }
    const JsonValue* summary = lines.back().get("summary");
    EXPECT_NE(summary, nullptr) << "the last line is no summary";
    if (summary != nullptr) report.summary = *summary;
    return report;
}

long long number_of(const JsonValue& object, const char* key) {
    const JsonValue* v = object.get(key);
    EXPECT_TRUE(v != nullptr && v->integral) << key;
    return v != nullptr ? v->integer : -1;
}

std::string text_of(const JsonValue& object, const char* key) {
    const JsonValue* v = object.get(key);
    EXPECT_TRUE(v != nullptr && v->kind == JsonValue::Kind::string) << key;
    return v != nullptr ? v->text : std::string();
}

const char* const count_keys[] = {"examined",        "converted",        "omitted",           "duplicates",
                                  "ignored",         "left_out",         "players_cut",       "source_text_cut",
                                  "comments_dropped", "variations_dropped", "nags_dropped", "tags_dropped"};

// Every line has its keys, and the summary its counts, which add up.
void check_shape(const Report& report) {
    for (const JsonValue& g : report.games) {
        ASSERT_EQ(g.keys.size(), 9u);
        text_of(g, "source");
        EXPECT_GE(number_of(g, "game"), 1);
        text_of(g, "players");
        const std::string outcome = text_of(g, "outcome");
        EXPECT_TRUE(outcome == "omitted" || outcome == "ignored" || outcome == "duplicate" || outcome == "left_out")
            << outcome;
        const std::string message = text_of(g, "message");
        const long long line = number_of(g, "line");
        EXPECT_TRUE(message.ends_with(", line " + std::to_string(line))) << message;
        const JsonValue* half_move = g.get("half_move");
        const JsonValue* move = g.get("move");
        ASSERT_TRUE(half_move != nullptr && move != nullptr);
        if (!half_move->is_null()) {
            EXPECT_EQ(move->kind, JsonValue::Kind::string);
            if (text_of(g, "reason") != "too_many_half_moves") {
                EXPECT_TRUE(message.starts_with("half-move " + half_move->text + ", " + move->text + ": ")) << message;
            }
        } else {
            EXPECT_TRUE(move->is_null());
        }
    }
    const JsonValue* total = report.summary.get("total");
    const JsonValue* sources = report.summary.get("sources");
    ASSERT_TRUE(total != nullptr && sources != nullptr && sources->kind == JsonValue::Kind::array);
    text_of(report.summary, "end");
    for (const char* key : count_keys) {
        long long sum = 0;
        for (const JsonValue& s : sources->items) sum += number_of(s, key);
        EXPECT_EQ(number_of(*total, key), sum) << key;
    }
    EXPECT_EQ(number_of(*total, "examined"),
              number_of(*total, "converted") + number_of(*total, "omitted") + number_of(*total, "duplicates"));
    long long not_stored = 0;
    for (const char* key : {"omitted", "duplicates", "ignored", "left_out"}) not_stored += number_of(*total, key);
    EXPECT_EQ(static_cast<long long>(report.games.size()), not_stored);
}

// The last counters the console shows: "N  Games examined  M  Games omitted".
bool last_counters(const std::string& console, long long& examined, long long& omitted) {
    const std::size_t at = console.rfind("  Games examined  ");
    if (at == std::string::npos) return false;
    std::size_t start = at;
    while (start > 0 && console[start - 1] >= '0' && console[start - 1] <= '9') --start;
    examined = std::stoll(console.substr(start, at - start));
    omitted = std::stoll(console.substr(at + 18));
    return true;
}

std::size_t log_lines(const std::string& log) {
    std::size_t n = 0;
    for (std::size_t at = log.find("\r\n"); at != std::string::npos; at = log.find("\r\n", at + 2)) ++n;
    return n;
}

// The games of a --moves listing that failed: their number and reason.
std::map<long long, std::string> failed_in_listing(const std::string& listing, long long& games) {
    std::map<long long, std::string> failed;
    games = 0;
    for (std::size_t at = 0; at < listing.size();) {
        const std::size_t end = listing.find('\n', at);
        const std::string line = listing.substr(at, end - at);
        at = end + 1;
        const std::size_t blank = line.find(' ');
        if (blank == std::string::npos || blank == 0 || line.find_first_not_of("0123456789") != blank) continue;  // a console line
        ++games;
        if (line.compare(blank, 8, " failed ") != 0) continue;
        const std::size_t reason = line.find(" -- ");
        failed[std::stoll(line.substr(0, blank))] = reason == std::string::npos ? "" : line.substr(reason + 4);
    }
    return failed;
}

// The source of the comparisons: the corpus with a failing game of every
// kind planted between its games, players whose bytes JSON must escape, a
// game that fails on a line of its own after a comment, and a last game cut
// off before its moves.
std::string planted_source() {
    const std::string corpus = test_support::corpus_text();
    std::string long_game;
    for (int i = 0; i < 101; ++i) long_game += "Nf3 Nf6 Ng1 Ng8 ";
    const std::string planted[] = {
        "[White \"Bad\"]\n[Black \"Game\"]\n\n1. e4 e5 2. Ke3 *\n\n",
        "[White \"M\xfcller, \\\"Q\\\"\"]\n[Black \"Tab\there\"]\n\n1. e4 e5 2. Nf3 Nc6\n\n3. O-O-O *\n\n",
        "[White \"Stra\xc3\x9f" "e\"]\n[Black \"\x01\x7f\"]\n\n1. Nf3 e5 2. O-O Nc6 3. d3 *\n\n",
        "[White \"FEN\"]\n[FEN \"8/8/8/8/8/8/8/K6k w - - 0 1\"]\n\n1. Kb2 *\n\n",
        "[White \"Long\"]\n\n" + long_game + "*\n\n",
        "[White \"Comment\"]\n\n1. e4 {a comment\nover two lines} e5 (2. d4)\n2. Bb8 *\n\r\n",
        "[White \"Bytes\"]\n\n1. e\xff\xc3\xa9\xe2\x82 *\n\n",
    };
    std::string source;
    std::size_t from = 0, planted_count = 0;
    for (std::size_t at = corpus.find("[Event ", 1); at != std::string::npos; at = corpus.find("[Event ", at + 1)) {
        // A planted game every 37 games.
        if (++planted_count % 37 != 0) continue;
        source += corpus.substr(from, at - from);
        source += planted[planted_count / 37 % std::size(planted)];
        from = at;
    }
    source += corpus.substr(from);
    // Halfway, a game of 80 kB without a seam, after which several jobs
    // read the rest serially (with serial_after below that).
    std::string big = "[White \"Big\"]\n\n1. e4 ";
    for (int i = 0; i < 5000; ++i) big += "{a comment line}\n";
    big += "e5 *\n\n";
    const std::size_t half = source.find("[Event ", source.size() / 2);
    source.insert(half, big);
    return source + "\n[White \"Cut\"]\n[Black \"Off\"]\n";
}

class ReportRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.ok());
        dir_ = folder_.path();
    }
    void remove_outputs(const std::set<std::string>& keep) {
        for (const auto& entry : fs::directory_iterator(dir_))
            if (!keep.count(entry.path().filename().string())) fs::remove_all(entry.path());
    }
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir_)) out.insert(entry.path().filename().string());
        return out;
    }

    test_support::TempFolder folder_{"vortak-report"};
    fs::path dir_;
};

// Every game that --moves calls failed is in the report with the reason,
// the number and the line --moves gives, and no other game is omitted; the
// summary counts what the counters, the log and the index count; the report
// is the same bytes for one job and several (chunks cut small, merged, the
// rest read serially).
TEST_F(ReportRun, EveryFailedGameHasTheReasonOfMovesAndTheCountsAgree) {
    std::vector<std::pair<std::string, std::string>> sources;
    for (const fs::path& file : test_support::corpus_files()) sources.emplace_back(file.filename().string(), read_bytes(file));
    sources.emplace_back("sample.pgn", read_bytes(fs::path(VORTAK_SOURCE_DIR) / "examples" / "sample.pgn"));
    sources.emplace_back("planted.pgn", planted_source());
    for (const auto& [name, bytes] : sources) {
        SCOPED_TRACE(name);
        remove_outputs({});
        write_bytes(dir_ / name, bytes);
        RunSettings plain;
        const ChildRun listing = run_in_child(dir_, {"--moves", name}, plain);
        ASSERT_EQ(listing.exit_code, 0) << listing.err;
        long long listed = 0;
        const std::map<long long, std::string> failed = failed_in_listing(listing.out, listed);

        std::string first_report;
        struct Jobs {
            int jobs;
            std::size_t chunk_bytes, serial_after;
        } const runs[] = {{1, 256 * 1024, 8 << 20}, {3, 3000, 8 << 20}, {4, 1000, 20000}};
        for (const Jobs& j : runs) {
            SCOPED_TRACE(j.jobs);
            RunSettings settings;
            settings.jobs = j.jobs;
            settings.chunk_bytes = j.chunk_bytes;
            settings.serial_after = j.serial_after;
            settings.report_name = "report.jsonl";
            const ChildRun run = run_in_child(dir_, {name, "db"}, settings);
            ASSERT_EQ(run.exit_code, 0) << run.err;
            const std::string text = read_bytes(dir_ / "report.jsonl");
            if (first_report.empty()) first_report = text;
            EXPECT_EQ(text, first_report) << "the report differs from that of one job";
            const Report report = read_report(text);
            check_shape(report);

            std::map<long long, std::string> omitted;
            for (const JsonValue& g : report.games) {
                EXPECT_EQ(text_of(g, "source"), name);
                if (text_of(g, "outcome") == "omitted") omitted[number_of(g, "game")] = text_of(g, "message");
            }
            std::map<long long, std::string> failed_as_read;
            for (const auto& [number, reason] : failed) failed_as_read[number] = test_support::characters_of(reason);
            EXPECT_EQ(omitted, failed_as_read);

            const JsonValue& total = *report.summary.get("total");
            long long examined = -1, omitted_count = -1;
            ASSERT_TRUE(last_counters(run.out, examined, omitted_count));
            EXPECT_EQ(number_of(total, "examined"), examined);
            EXPECT_EQ(number_of(total, "examined"), listed);
            EXPECT_EQ(number_of(total, "omitted"), omitted_count);
            EXPECT_EQ(number_of(total, "omitted"), static_cast<long long>(failed.size()));
            const std::string log_name = name.substr(0, name.find('.')) + ".log";
            EXPECT_EQ(number_of(total, "omitted"),
                      static_cast<long long>(fs::exists(dir_ / log_name) ? log_lines(read_bytes(dir_ / log_name)) : 0));
            const std::vector<std::uint32_t> index = test_support::big_endian_longs(read_bytes(dir_ / "DB.CBI"));
            ASSERT_FALSE(index.empty());
            EXPECT_EQ(number_of(total, "converted"), static_cast<long long>(index[0]) - 1);
            EXPECT_EQ(text_of(report.summary, "end"), "source_end");
            const JsonValue& sources_list = *report.summary.get("sources");
            ASSERT_EQ(sources_list.items.size(), 1u);
            EXPECT_EQ(text_of(sources_list.items[0], "source"), name);
        }
        if (name == "planted.pgn") {
            const Report report = read_report(first_report);
            ASSERT_FALSE(report.games.empty());
            const JsonValue& last = report.games.back();
            EXPECT_EQ(text_of(last, "outcome"), "ignored");
            EXPECT_EQ(text_of(last, "reason"), "no_moves");
            EXPECT_EQ(text_of(last, "players"), "Cut - Off");
            EXPECT_EQ(number_of(last, "game"), listed + 1);
            std::set<std::string> reasons;
            for (const JsonValue& g : report.games) reasons.insert(text_of(g, "reason"));
            EXPECT_EQ(reasons, (std::set<std::string>{"unresolved_move", "unplayable_move", "unnumbered_move", "foreign_start",
                                                      "too_many_half_moves", "no_moves"}));
            bool escaped = false;
            for (const JsonValue& g : report.games) escaped = escaped || text_of(g, "players") == "M\xc3\xbcller, \\ - Tab here";
            EXPECT_TRUE(escaped) << "the Latin-1 players are not read back";
        }
    }
}

// The summary's counts of what the format did not hold, for a hand-made
// source: they count converted games only.
TEST_F(ReportRun, SummaryCountsWhatTheFormatDidNotHold) {
    const std::string long_white(30, 'w');
    write_bytes(dir_ / "games.pgn",
                "[White \"A\"]\n[Black \"B\"]\n\n1. e4 {c} e5 $1 *\n\n"                        // comment, NAG
                "[White \"" + long_white + "\"]\n[ECO \"C20\"]\n\n1. e4 (1. d4) e5! *\n\n"    // players, tag, variation, NAG
                "[Event \"" + std::string(25, 'e') + "\"]\n[White \"C\"]\n\n1. d4 ; rest\n*\n\n"  // source text, comment
                "[White \"D\"]\n[ECO \"A00\"]\n\n1. e4 {c} (1. d4) e5 2. Ke3 *\n\n"            // omitted: not counted
                "[White \"E\"]\n\n1. c4 *\n\n");
    RunSettings settings;
    settings.jobs = 1;
    settings.report_name = "r.jsonl";
    const ChildRun run = run_in_child(dir_, {"games.pgn", "db"}, settings);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Report report = read_report(read_bytes(dir_ / "r.jsonl"));
    check_shape(report);
    const JsonValue& total = *report.summary.get("total");
    const std::map<std::string, long long> expected = {
        {"examined", 5},         {"converted", 4},           {"omitted", 1},         {"duplicates", 0},
        {"ignored", 0},          {"left_out", 0},            {"players_cut", 1},     {"source_text_cut", 1},
        {"comments_dropped", 2}, {"variations_dropped", 1}, {"nags_dropped", 2},    {"tags_dropped", 1}};
    for (const auto& [key, value] : expected) EXPECT_EQ(number_of(total, key.c_str()), value) << key;
    ASSERT_EQ(report.games.size(), 1u);
    EXPECT_EQ(number_of(report.games[0], "game"), 4);
    EXPECT_EQ(text_of(report.games[0], "players"), "D");
    EXPECT_EQ(number_of(report.games[0], "line"), 20);
}

// A run with a report writes the same database, log, console text and exit
// code as one without.
TEST_F(ReportRun, ChangesNoByteOfWhatTheRunWrites) {
    write_bytes(dir_ / "games.pgn", planted_source());
    for (const int jobs : {1, 3}) {
        SCOPED_TRACE(jobs);
        std::map<std::string, std::string> without;
        for (const bool with_report : {false, true}) {
            remove_outputs({"games.pgn"});
            RunSettings settings;
            settings.jobs = jobs;
            settings.chunk_bytes = 5000;
            if (with_report) settings.report_name = "r.jsonl";
            const ChildRun run = run_in_child(dir_, {"games.pgn", "db"}, settings);
            std::map<std::string, std::string> files = {{"exit", std::to_string(run.exit_code)}, {"out", run.out}, {"err", run.err}};
            for (const std::string& name : names())
                if (name != "r.jsonl") files[name] = read_bytes(dir_ / name);
            if (!with_report) {
                without = files;
            } else {
                EXPECT_EQ(files, without);
                EXPECT_TRUE(fs::exists(dir_ / "r.jsonl"));
            }
        }
    }
}

// A game cut off by the source's end, a game left out at the format's
// limit, and a game cut by a read failure: each has its line, and the
// summary tells how the run ended.
TEST_F(ReportRun, IgnoredLeftOutAndCutGames) {
    const std::string philidor = read_bytes(fs::path(VORTAK_CORPUS_DIR) / "Philidor.pgn");
    write_bytes(dir_ / "games.pgn", philidor);
    RunSettings clean;
    clean.jobs = 1;
    ASSERT_EQ(run_in_child(dir_, {"games.pgn", "db"}, clean).exit_code, 0);
    const std::vector<std::uint32_t> entries = test_support::big_endian_longs(read_bytes(dir_ / "DB.CBI"));
    ASSERT_GT(entries.size(), 4u);
    for (const int jobs : {1, 3}) {
        SCOPED_TRACE(jobs);
        remove_outputs({"games.pgn"});
        RunSettings settings;
        settings.jobs = jobs;
        settings.chunk_bytes = 500;
        settings.report_name = "r.jsonl";
        settings.offset_limit = entries[3];  // the closing entry of the second game: the third is left out
        const ChildRun run = run_in_child(dir_, {"games.pgn", "db"}, settings);
        EXPECT_EQ(run.exit_code, 6) << run.err;
        const Report report = read_report(read_bytes(dir_ / "r.jsonl"));
        check_shape(report);
        ASSERT_EQ(report.games.size(), 1u);
        EXPECT_EQ(text_of(report.games[0], "outcome"), "left_out");
        EXPECT_EQ(text_of(report.games[0], "reason"), "format_limit");
        EXPECT_EQ(number_of(report.games[0], "game"), 3);
        EXPECT_EQ(text_of(report.summary, "end"), "format_limit");
        EXPECT_EQ(number_of(*report.summary.get("total"), "left_out"), 1);
        EXPECT_EQ(number_of(*report.summary.get("total"), "converted"), 2);
    }

    // A source that fails while a game is read: the games before are
    // reported as a run reports them, the summary says why it ended.
    std::string london = read_bytes(fs::path(VORTAK_CORPUS_DIR) / "London1851.pgn");
    write_bytes(dir_ / "games.pgn", london);
    for (const int jobs : {1, 3}) {
        SCOPED_TRACE(jobs);
        remove_outputs({"games.pgn"});
        RunSettings settings;
        settings.jobs = jobs;
        settings.report_name = "r.jsonl";
        settings.faults.fail_at = 2;
        settings.faults.kinds = FaultPlan::bit(FileCall::read);
        settings.faults.error = EIO;
        const ChildRun run = run_in_child(dir_, {"games.pgn", "db"}, settings);
        EXPECT_EQ(run.exit_code, 7) << run.err;
        const Report report = read_report(read_bytes(dir_ / "r.jsonl"));
        check_shape(report);
        EXPECT_EQ(text_of(report.summary, "end"), "read_failure");
        long long examined = -1, omitted = -1;
        ASSERT_TRUE(last_counters(run.out, examined, omitted));
        EXPECT_EQ(number_of(*report.summary.get("total"), "examined"), examined);
        ASSERT_EQ(report.games.size(), 1u);
        EXPECT_EQ(text_of(report.games[0], "reason"), "read_failure");
        EXPECT_EQ(number_of(report.games[0], "game"), examined + 1);
        EXPECT_NE(text_of(report.games[0], "message").find("cannot be read past byte 10000: Input/output error"),
                  std::string::npos);
    }
}

// "-": standard output carries the report and nothing else, the same bytes
// as the file; standard error is as without it.
TEST_F(ReportRun, ToStandardOutputAlone) {
    write_bytes(dir_ / "games.pgn", planted_source());
    RunSettings to_file;
    to_file.jobs = 1;
    to_file.report_name = "r.jsonl";
    const ChildRun file_run = run_in_child(dir_, {"games.pgn", "db"}, to_file);
    ASSERT_EQ(file_run.exit_code, 0);
    EXPECT_NE(file_run.out.find("Illegal Move!!"), std::string::npos);
    const std::string report = read_bytes(dir_ / "r.jsonl");
    for (const int jobs : {1, 3}) {
        RunSettings settings;
        settings.jobs = jobs;
        settings.report_name = "-";
        const ChildRun run = run_in_child(dir_, {"games.pgn", "db2"}, settings);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.out, report);
        EXPECT_EQ(run.err, file_run.err);
    }
    // The command line's "--report -" is the same.
    const ChildRun cli = run_in_child(dir_, {"--report", "-", "games.pgn", "db3"}, RunSettings{});
    EXPECT_EQ(cli.out, report);
    // A failure before any game: nothing on standard output either.
    const ChildRun missing = run_in_child(dir_, {"--report", "-", "missing.pgn", "db4"}, RunSettings{});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.out, "");
}

// A standard output that is closed or whose reader has gone: exit code 3
// with the reason, and no database.
TEST_F(ReportRun, StandardOutputThatCannotBeWritten) {
    write_bytes(dir_ / "games.pgn", read_bytes(fs::path(VORTAK_CORPUS_DIR) / "Philidor.pgn"));
    struct Case {
        bool closed;
        const char* err;
    } const cases[] = {{true, "vortak: standard output: the report cannot be written: Bad file descriptor\n"},
                       {false, "vortak: standard output: the report cannot be written: Broken pipe\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        vortak_test::ProcessOptions options;
        options.args = {"--report", "-", "games.pgn", "db"};
        options.working_dir = dir_.string();
        options.no_stdout = c.closed;
        options.stdout_reader_gone = !c.closed;
        const vortak_test::ProcessResult r = vortak_test::run_process(VORTAK_BINARY, options);
        EXPECT_EQ(r.exit_code, 3);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(names(), (std::set<std::string>{"games.pgn"}));
    }
}

// A report that cannot be made is found before anything is written (exit
// code 1); one that cannot be created, written or closed ends the run with
// exit code 3, and an old database stays as it was, with nothing left over.
TEST_F(ReportRun, AReportThatCannotBeMadeOrWritten) {
    write_bytes(dir_ / "games.pgn", std::string(test_support::failing_game) +
                                        read_bytes(fs::path(VORTAK_CORPUS_DIR) / "Philidor.pgn"));
    RunSettings clean;
    clean.jobs = 1;
    const ChildRun first = run_in_child(dir_, {"games.pgn", "db"}, clean);
    ASSERT_EQ(first.exit_code, 0);
    const std::string old_cbf = read_bytes(dir_ / "DB.CBF"), old_cbi = read_bytes(dir_ / "DB.CBI");
    fs::create_directory(dir_ / "sub");
    const std::set<std::string> before = names();

    struct Refused {
        std::string name;
        std::string reason;
    } const refused[] = {
        {"nowhere/r.jsonl", "no such folder"},
        {"sub", "is a folder"},
        {"games.pgn", "would replace the source file; nothing was written"},
        {"games.log", "is also a file the run writes"},
        {"DB.CBI", "is also a file the run writes"},
        {"./DB.CBF.part", "is also a file the run writes"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        const ChildRun run = run_in_child(dir_, {"--report", r.name, "games.pgn", "db"}, clean);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err, "vortak: " + r.name + ": " + r.reason + "\n");
        EXPECT_EQ(names(), before);
        EXPECT_EQ(read_bytes(dir_ / "DB.CBF"), old_cbf);
        EXPECT_EQ(read_bytes(dir_ / "DB.CBI"), old_cbi);
    }

    // Each create, write and close call of a run with a report fails in
    // turn; those of the report end it with exit code 3.
    RunSettings with_report = clean;
    with_report.report_name = "r.jsonl";
    fs::remove(dir_ / "games.log");
    const ChildRun counted = run_in_child(dir_, {"games.pgn", "db"}, with_report);
    ASSERT_EQ(counted.exit_code, 0);
    const struct {
        FileCall kind;
        const char* what;
    } kinds[] = {{FileCall::create, "created"}, {FileCall::write, "written"}, {FileCall::close, "closed"}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.what);
        int found = 0;
        for (long long nth = 1; nth <= counted.counts[static_cast<unsigned>(k.kind)]; ++nth) {
            remove_outputs({"games.pgn", "DB.CBF", "DB.CBI", "sub"});
            RunSettings settings = with_report;
            settings.faults.fail_at = nth;
            settings.faults.kinds = FaultPlan::bit(k.kind);
            settings.faults.error = ENOSPC;
            const ChildRun run = run_in_child(dir_, {"games.pgn", "db"}, settings);
            if (run.err.find("the report") == std::string::npos) continue;
            ++found;
            EXPECT_EQ(run.exit_code, 3);
            EXPECT_EQ(run.err, std::string("vortak: r.jsonl: the report cannot be ") + k.what + ": No space left on device\n");
            EXPECT_EQ(read_bytes(dir_ / "DB.CBF"), old_cbf);
            EXPECT_EQ(read_bytes(dir_ / "DB.CBI"), old_cbi);
            for (const char* left : {"DB.CBF.part", "DB.CBI.part", "DB.III"}) EXPECT_FALSE(fs::exists(dir_ / left)) << left;
        }
        EXPECT_EQ(found, 1);
    }
}

// A link at the report's name is replaced by the report, never written
// through.
TEST_F(ReportRun, ALinkAtTheNameIsReplaced) {
    write_bytes(dir_ / "games.pgn", read_bytes(fs::path(VORTAK_CORPUS_DIR) / "Philidor.pgn"));
    write_bytes(dir_ / "victim", "keep me");
    fs::create_symlink("victim", dir_ / "r.jsonl");
    RunSettings settings;
    settings.report_name = "r.jsonl";
    ASSERT_EQ(run_in_child(dir_, {"games.pgn", "db"}, settings).exit_code, 0);
    EXPECT_EQ(read_bytes(dir_ / "victim"), "keep me");
    EXPECT_FALSE(fs::is_symlink(dir_ / "r.jsonl"));
    read_report(read_bytes(dir_ / "r.jsonl"));
}

// ---- several sources ---------------------------------------------------------

// The report as a run of several sources drives it: each source has its
// counts under its name, in the order they came (one without games too),
// and each game its number in its own source.
TEST_F(ReportRun, EachSourceHasItsCountsAndItsNumbers) {
    RunSettings settings;
    settings.report_name = (dir_ / "r.jsonl").string();
    auto state = std::make_unique<DriverState>(settings);
    state->source_name = "jan.pgn";
    open_report(*state);
    GameOutcome game;
    game.players = "A - B";
    game.first_line = 5;
    auto take = [&](GameFate fate, bool counted) {
        if (counted) state->games_examined += 1;
        report_game(*state, game, fate);
    };
    take(GameFate::converted, true);
    game.failure = {FailureKind::unresolved, 3, MoveString("Ke3"), 9};
    take(GameFate::omitted, true);
    game.failure = {};
    // feb.pgn: no games. mar.pgn, from standard input: two games.
    state->source_name = "feb.pgn";
    state->source_index = 1;
    state->examined_before_source = state->games_examined;
    report_source(*state);
    state->source_name = "-";
    state->source_index = 2;
    state->examined_before_source = state->games_examined;
    game.dropped = dropped_comment | dropped_players;
    take(GameFate::converted, true);
    take(GameFate::duplicate, true);
    take(GameFate::ignored, false);
    close_report(*state);

    const Report report = read_report(read_bytes(dir_ / "r.jsonl"));
    check_shape(report);
    ASSERT_EQ(report.games.size(), 3u);
    EXPECT_EQ(text_of(report.games[0], "source"), "jan.pgn");
    EXPECT_EQ(number_of(report.games[0], "game"), 2);
    EXPECT_EQ(text_of(report.games[0], "message"), "half-move 3, Ke3: no piece can make this move, line 9");
    EXPECT_EQ(text_of(report.games[1], "source"), "standard input");
    EXPECT_EQ(number_of(report.games[1], "game"), 2);
    EXPECT_EQ(text_of(report.games[1], "reason"), "duplicate");
    EXPECT_EQ(number_of(report.games[1], "line"), 5);
    EXPECT_EQ(number_of(report.games[2], "game"), 3);
    EXPECT_EQ(text_of(report.games[2], "reason"), "no_moves");
    const JsonValue& sources = *report.summary.get("sources");
    ASSERT_EQ(sources.items.size(), 3u);
    const char* const names[] = {"jan.pgn", "feb.pgn", "standard input"};
    const long long examined[] = {2, 0, 2}, converted[] = {1, 0, 1}, comments[] = {0, 0, 1};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(text_of(sources.items[i], "source"), names[i]);
        EXPECT_EQ(number_of(sources.items[i], "examined"), examined[i]);
        EXPECT_EQ(number_of(sources.items[i], "converted"), converted[i]);
        EXPECT_EQ(number_of(sources.items[i], "comments_dropped"), comments[i]);
    }
    EXPECT_EQ(number_of(*report.summary.get("total"), "duplicates"), 1);
    EXPECT_EQ(number_of(*report.summary.get("total"), "players_cut"), 1);
}

}  // namespace
}  // namespace vortak
