// The database reader: databases made by the converter from the corpus read
// back sound and agree with the tests' own decoder; records that another
// program following the format could write (long texts, any year code) are
// sound; damaged databases, and move codes that name no move the rules
// allow, give faults; whatever the bytes, reading ends and says "sound" only
// for a database whose every game decoded.

#include "chessbase/database_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "chessbase/move_numbering.h"
#include "driver/process_runner.h"
#include "driver/read_back.h"
#include "rules/check.h"
#include "support/cb_decoder.h"
#include "support/sample_sources.h"
#include "support/slow_reader.h"
#include "support/temp_folder.h"

namespace vortak {
namespace {

using slow_reader::legal_moves;

namespace fs = std::filesystem;
using test_support::read_bytes;
using test_support::TempFolder;
using test_support::write_bytes;

// A view, not a copy: the string must outlive the span and keep its size while the span is in use.
std::span<const unsigned char> bytes_of(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// What one pass over a database gave. A game may stand in games although a fault was reported for
// it, so tests look at moves_complete as well as at faults.
struct ReadOutcome {
    std::vector<Fault> faults;
    std::vector<StoredGame> games;
    std::int64_t listed = 0;
    bool sound() const { return faults.empty(); }
    // The check for an empty list matters because the tests stream this text into their failure
    // messages, and front() of an empty vector is undefined.
    std::string first_fault() const {
        return faults.empty() ? std::string("(none)") : fault_line(faults.front(), "DB.CBI", "DB.CBF");
    }
};

ReadOutcome read_database(ByteSource& index, ByteSource& games) {
    ReadOutcome outcome;
    DatabaseReader reader(index, games, [&](const Fault& f) { outcome.faults.push_back(f); });
    StoredGame game;
    while (reader.next(game)) outcome.games.push_back(game);
    outcome.listed = reader.games_listed();
    EXPECT_EQ(reader.fault_count(), static_cast<std::int64_t>(outcome.faults.size()));
    return outcome;
}

ReadOutcome read_database(const std::string& cbi, const std::string& cbf) {
    MemoryBytes index(bytes_of(cbi));
    MemoryBytes games(bytes_of(cbf));
    return read_database(index, games);
}

std::vector<std::string> long_forms(const StoredGame& game);

// The same reading on threads: the games as the task takes them.
class KeepGames final : public ReadBackTask {
public:
    explicit KeepGames(std::vector<StoredGame>& games) : games_(games) {}
    void make(StoredGame&, std::string&, int) override {}
    bool take(const StoredGame& game, const std::string&) override {
        games_.push_back(game);
        return true;
    }

private:
    std::vector<StoredGame>& games_;
};

ReadOutcome read_database_on(int jobs, ByteSource& index, ByteSource& games) {
    ReadOutcome outcome;
    DatabaseReader reader(index, games, [&](const Fault& f) { outcome.faults.push_back(f); });
    KeepGames task(outcome.games);
    EXPECT_TRUE(read_back(reader, jobs, task));
    outcome.listed = reader.games_listed();
    EXPECT_EQ(reader.fault_count(), static_cast<std::int64_t>(outcome.faults.size()));
    return outcome;
}

ReadOutcome read_database_on(int jobs, const std::string& cbi, const std::string& cbf) {
    MemoryBytes index(bytes_of(cbi));
    MemoryBytes games(bytes_of(cbf));
    return read_database_on(jobs, index, games);
}

// The faults in order and the games as the serial reading gives them.
void expect_same_reading(const ReadOutcome& a, const ReadOutcome& b) {
    ASSERT_EQ(a.faults.size(), b.faults.size());
    for (std::size_t i = 0; i < a.faults.size(); ++i)
        EXPECT_EQ(fault_line(a.faults[i], "I", "G"), fault_line(b.faults[i], "I", "G")) << "fault " << i;
    ASSERT_EQ(a.games.size(), b.games.size());
    for (std::size_t g = 0; g < a.games.size(); ++g) {
        EXPECT_EQ(a.games[g].number, b.games[g].number);
        EXPECT_EQ(a.games[g].faults, b.games[g].faults) << "game " << g + 1;
        EXPECT_EQ(a.games[g].players, b.games[g].players);
        EXPECT_EQ(a.games[g].header, b.games[g].header);
        EXPECT_EQ(long_forms(a.games[g]), long_forms(b.games[g])) << "game " << g + 1;
        EXPECT_EQ(a.games[g].moves_complete, b.games[g].moves_complete);
    }
    EXPECT_EQ(a.listed, b.listed);
}

// ---------------------------------------------------------------------------
// Records laid out and scrambled by hand, as any program would write them.

struct RecordSpec {
    // The default 127 is the code that year_of_code turns into 0, so a record made from an empty
    // spec carries no year.
    int year_code = 127;
    int result_code = 3;
    std::string players;
    std::string source;
    std::vector<int> codes;
    int white_rating = 0;
    int black_rating = 0;
};

// Lays out a 14-byte header, the players, the source and one byte per half-move, then scrambles
// the three parts separately. The header stores the half-move count plus one, high byte first, and
// both text lengths in one byte each, so each text may have at most 255 bytes. Byte 12 counts full
// moves: 6 half-moves give 5 / 2 + 1 = 3, and none gives 1, as -1 / 2 is 0 in C++. Byte 13 is a
// check over the year code, the source length and Black's rating, so it must be computed before
// the scrambling.
std::string record(const RecordSpec& spec) {
    const int n = static_cast<int>(spec.codes.size());
    const int p = static_cast<int>(spec.players.size()), s = static_cast<int>(spec.source.size());
    std::vector<int> b = {spec.year_code, spec.result_code, (n + 1) / 256, (n + 1) % 256, p, s, 0, 0,
                          spec.white_rating, spec.black_rating, 0, (14 + p + s) & 255, ((n - 1) / 2 + 1) & 255,
                          (spec.year_code * 37 + s + spec.black_rating) & 255};
    for (char c : spec.players + spec.source) b.push_back(static_cast<unsigned char>(c));
    for (int c : spec.codes) b.push_back(c);
    // Each part is scrambled from its last byte backwards. Here byte 13 is combined with 101 and
    // byte 12 with 303 & 255 = 47. The unsigned key may wrap round without harm, as only its low
    // byte is used.
    std::uint32_t key = 101;
    for (int i = 13; i >= 0; --i, key *= 3) b[static_cast<std::size_t>(i)] ^= static_cast<int>(key & 255);
    key = 3u * static_cast<std::uint32_t>(p + s);
    for (int i = 14 + p + s - 1; i >= 14; --i, key *= 3) b[static_cast<std::size_t>(i)] ^= static_cast<int>(key & 255);
    // The loop stops one byte early, so the first move code stays as it is. With 6 codes the key
    // starts at 49 * 7 = 343, and the last code is combined with 343 & 255 = 87.
    key = 49u * static_cast<std::uint32_t>(n + 1);
    for (int i = 14 + p + s + n - 1; i >= 14 + p + s + 1; --i, key *= 7)
        b[static_cast<std::size_t>(i)] ^= static_cast<int>(key & 255);
    std::string bytes;
    for (int v : b) bytes.push_back(static_cast<char>(v & 255));
    return bytes;
}

// Four bytes whatever the value, the highest first. The braces build the string from a list of
// characters, so zero bytes are kept and do not end it.
std::string big_endian(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The index and game file of the records.
std::pair<std::string, std::string> database(const std::vector<std::string>& records) {
    // Entry 0 is the number of records plus one. Entry n is the offset of game n plus n + 1, and
    // one closing entry marks the end of the last record. Two records of 14 and 20 bytes give the
    // entries 3, 2, 17 and 38.
    std::string cbi = big_endian(static_cast<std::uint32_t>(records.size() + 1));
    std::string cbf;
    for (std::size_t g = 0; g <= records.size(); ++g) {
        cbi += big_endian(static_cast<std::uint32_t>(cbf.size() + g + 2));
        if (g < records.size()) cbf += records[g];
    }
    return {cbi, cbf};
}

// The codes the converter's encoder gives the moves (long form), played from
// the start; the encoder judges castling and en passant on the board alone.
std::vector<int> codes_of(const std::vector<std::string>& moves) {
    Position position;
    setup_position(position);
    std::vector<int> codes;
    bool ok = true;
    // The same position goes into each call, so the moves must come in playing order: a code
    // depends on the board that the moves before it left.
    for (const std::string& m : moves) codes.push_back(move2cb(position, m, ok));
    return codes;
}

// Holds only the moves that were decoded, so a game cut short by a fault gives the beginning of
// its move list.
std::vector<std::string> long_forms(const StoredGame& game) {
    std::vector<std::string> moves;
    for (const DecodedMove& m : game.moves) moves.push_back(m.move.str());
    return moves;
}

TEST(DatabaseReader, RecordsOfAnyProgramThatFollowsTheFormatAreSound) {
    const std::string long_names(120, 'x');
    // After the a-pawn has reached a5, Pe2e4 has code 14. The next test plays the same first four
    // codes and then gives 5, which falls on the a-pawn's extra entry and must be refused.
    const std::vector<std::string> quirk_game = {"Pa2a4", "Ng8f6", "Pa4a5", "Nf6g8", "Pe2e4"};
    const std::vector<std::string> en_passant = {"Pe2e4", "Ng8f6", "Pe4e5", "Pd7d5", "Pe5d6"};
    const std::vector<std::string> castling = {"Pe2e4", "Pe7e5", "Ng1f3", "Nb8c6", "Bf1c4", "Bf8c5", "Ke1g1"};
    const std::vector<std::string> promotion = {"Ph2h4", "Pg7g5", "Ph4g5", "Ph7h6", "Pg5h6", "Bf8g7",
                                                "Ph6g7", "Ng8f6", "Pg7h8N"};
    // The second record has 120 + 121 bytes of text, so its header byte 11 is 14 + 241 = 255, the
    // highest value before that byte would wrap.
    const auto [cbi, cbf] = database({
        record({}),                                                         // no move, no text
        record({128, 2, long_names, long_names + "!", codes_of(castling), 255, 1}),  // texts beyond 46 bytes
        record({131, 0, "A", "", codes_of(quirk_game)}),
        record({0, 1, "", "B (3)", codes_of(en_passant)}),
        record({99, 3, "W - B", "S", codes_of(promotion)}),
    });
    const ReadOutcome out = read_database(cbi, cbf);
    ASSERT_TRUE(out.sound()) << out.first_fault();
    // Asserted, not just expected, because the lines below index five games.
    ASSERT_EQ(out.games.size(), 5u);
    EXPECT_TRUE(out.games[0].moves_complete);
    EXPECT_EQ(out.games[1].players, long_names);
    EXPECT_EQ(out.games[1].source, long_names + "!");
    // The codes are no plain offset from 1900: 128 gives 2028, but 131 gives 1775 and 127 gives 0.
    EXPECT_EQ(year_of_code(out.games[1].year_code), 2028);
    EXPECT_EQ(year_of_code(out.games[2].year_code), 1775);
    EXPECT_EQ(year_of_code(out.games[0].year_code), 0);
    EXPECT_EQ(long_forms(out.games[1]), castling);
    EXPECT_EQ(codes_of(quirk_game), (std::vector<int>{1, 17, 3, 16, 14}));
    EXPECT_EQ(long_forms(out.games[2]), quirk_game);
    EXPECT_EQ(long_forms(out.games[3]), en_passant);
    EXPECT_EQ(long_forms(out.games[4]), promotion);
}

// The game file is read a block of 256 KB at a time: records of every size
// that lie across the ends of blocks read back whole, and a record whose
// end lies past the file's end is still the fault it was.
TEST(DatabaseReader, RecordsAcrossTheBlocksReadAhead) {
    const std::vector<std::string> game = {"Pe2e4", "Pe7e5", "Ng1f3", "Nb8c6", "Bf1c4", "Bf8c5", "Ke1g1", "Ng8f6"};
    std::vector<std::string> records;
    std::size_t bytes = 0;
    for (int g = 0; bytes < 700 * 1024; ++g) {
        const std::string players(static_cast<std::size_t>(g * 37 % 256), static_cast<char>('a' + g % 26));
        const std::string source(static_cast<std::size_t>(g * 91 % 256), 'S');
        records.push_back(record({127, g % 4, players, source, codes_of({game.begin(), game.begin() + g % 9})}));
        bytes += records.back().size();
    }
    const auto [cbi, cbf] = database(records);
    const ReadOutcome out = read_database(cbi, cbf);
    ASSERT_TRUE(out.sound()) << out.first_fault();
    ASSERT_EQ(out.games.size(), records.size());
    for (std::size_t g = 0; g < records.size(); ++g) {
        ASSERT_EQ(out.games[g].players.size(), g * 37 % 256) << "game " << g + 1;
        ASSERT_EQ(long_forms(out.games[g]), std::vector<std::string>(game.begin(), game.begin() + static_cast<long>(g % 9)))
            << "game " << g + 1;
    }
    // The game file cut in the middle of its last record.
    const ReadOutcome cut = read_database(cbi, cbf.substr(0, cbf.size() - 5));
    ASSERT_EQ(cut.faults.size(), 1u);
    EXPECT_NE(cut.faults[0].text.find("runs past the end of the game file"), std::string::npos) << cut.faults[0].text;
    EXPECT_EQ(cut.faults[0].game, static_cast<std::int64_t>(records.size()));
}

// Codes that the enumeration holds (or not) but that name no move the rules
// allow.
TEST(DatabaseReader, CodesThatNameNoMoveAreFaults) {
    // The king steps to e2 and back before it castles. The pieces stand as castling needs them,
    // and only the history forbids the move.
    const std::vector<std::string> castled_after_king_moved = {"Pe2e4", "Pe7e5", "Ke1e2", "Ke8e7", "Ke2e1",
                                                               "Ke7e8", "Ng1f3", "Ng8f6", "Bf1c4", "Bf8c5", "Ke1g1"};
    // Pe2e4 sets ep_file to the e-file and the castling move after it leaves that value in place,
    // so the board alone still offers Pd5e6. The latest move, however, is no pawn advance, and the
    // reader must refuse the capture.
    const std::vector<std::string> en_passant_after_castling = {"Pd2d4", "Ng8f6", "Pd4d5", "Pg7g6", "Ng1f3",
                                                                "Bf8g7", "Pe2e4", "Ke8g8", "Pd5e6"};
    // With the f-pawn gone from f7 the queen on h5 attacks the king on e8, and Pa7a6 does nothing
    // about it.
    const std::vector<std::string> into_check = {"Pe2e4", "Pf7f6", "Qd1h5", "Pa7a6"};
    // The field move is the half-move, counted from 1, at which decoding must stop; text is a
    // piece of the expected fault message.
    struct Case {
        const char* name;
        std::vector<int> codes;
        int move;
        const char* text;
    } cases[] = {
        {"the a-pawn's extra entry", {1, 17, 3, 16, 5}, 5, "extra entry"},
        {"code 0 with fewer than 256 entries", {0}, 1, "code 0 names no move (the side to move has 20 entries)"},
        {"a code past the entries", {11, 200}, 2, "code 200 names no move"},
        {"en passant with no pawn just advanced", codes_of(en_passant_after_castling), 9, "en passant"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A sound record without moves goes first, so the expected game number 2 shows that the
        // reader counts games and does not merely report the first.
        const auto [cbi, cbf] = database({record({}), record({127, 2, "A - B", "C", c.codes})});
        const ReadOutcome out = read_database(cbi, cbf);
        // Exactly one fault: decoding of the game ends at the bad code, and nothing after it is
        // reported on top.
        ASSERT_EQ(out.faults.size(), 1u) << out.first_fault();
        EXPECT_EQ(out.faults[0].game, 2);
        EXPECT_EQ(out.faults[0].move, c.move);
        EXPECT_NE(out.faults[0].text.find(c.text), std::string::npos) << out.faults[0].text;
        ASSERT_EQ(out.games.size(), 2u);
        EXPECT_FALSE(out.games[1].moves_complete);
        // The moves before the bad code are kept: a fault at move 5 leaves 4 of them.
        EXPECT_EQ(out.games[1].moves.size(), static_cast<std::size_t>(c.move - 1));
    }
    // A writer numbers castling on the board alone and the converter's
    // reader lets a pawn move leave its king attacked: such moves name
    // entries of the enumeration, and a database that holds them is sound.
    for (const auto& moves : {castled_after_king_moved, into_check}) {
        const auto [cbi, cbf] = database({record({127, 2, "A - B", "C", codes_of(moves)})});
        const ReadOutcome out = read_database(cbi, cbf);
        EXPECT_TRUE(out.faults.empty()) << out.first_fault();
        ASSERT_EQ(out.games.size(), 1u);
        EXPECT_EQ(long_forms(out.games[0]), moves);
    }
}

// ---------------------------------------------------------------------------
// Databases made by the converter.

class ConvertedDatabase : public ::testing::Test {
protected:
    // Converts the source text (or a corpus file) in the test's folder and
    // returns the index and game file.
    std::pair<std::string, std::string> convert(const std::string& pgn_text) {
        // Every call writes over the same source file and reads the same two database files, so
        // the bytes are returned and a test may convert several sources in turn.
        write_bytes(folder_.path() / "source.pgn", pgn_text);
        vortak_test::ProcessOptions options;
        options.args = {"source.pgn", "db"};
        options.working_dir = folder_.path().string();
        const auto r = vortak_test::run_process(VORTAK_BINARY, options);
        // An ASSERT cannot stand in a function that returns a value, so after a failed run the
        // files are still read.
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return {read_bytes(folder_.path() / "DB.CBI"), read_bytes(folder_.path() / "DB.CBF")};
    }
    // The test framework makes a new fixture object for each test, so no two tests share this
    // folder.
    TempFolder folder_{"vortak-reader"};
};

using test_support::corpus_files;

// The reader and the tests' own decoder, which shares no code with it, read
// the same games, texts, header codes and moves.
TEST_F(ConvertedDatabase, CorpusDatabasesAreSoundAndAgreeWithTheIndependentDecoder) {
    for (const fs::path& file : corpus_files()) {
        SCOPED_TRACE(file.filename().string());
        const auto [cbi, cbf] = convert(read_bytes(file));
        const ReadOutcome out = read_database(cbi, cbf);
        EXPECT_TRUE(out.sound()) << out.first_fault();
        const cbtest::DecodeResult ref =
            cbtest::decode_bytes({cbi.begin(), cbi.end()}, {cbf.begin(), cbf.end()});
        ASSERT_TRUE(ref.ok) << ref.error;
        ASSERT_EQ(out.games.size(), ref.games.size());
        // Without this, two empty results would agree and the comparison below would prove
        // nothing.
        ASSERT_GT(out.games.size(), 0u);
        for (std::size_t g = 0; g < out.games.size(); ++g) {
            const StoredGame& mine = out.games[g];
            const cbtest::DecodedGame& theirs = ref.games[g];
            ASSERT_EQ(mine.players, theirs.players) << "game " << g + 1;
            ASSERT_EQ(mine.source, theirs.source) << "game " << g + 1;
            for (std::size_t i = 0; i < 14; ++i) ASSERT_EQ(mine.header[i], theirs.header[i]) << "game " << g + 1;
            ASSERT_EQ(long_forms(mine), theirs.moves) << "game " << g + 1;
            ASSERT_EQ(mine.offset, theirs.record_offset);
        }
    }
}

// Three games of 10, 6 and 1 half-moves. The damage cases depend on this shape: an index of five
// entries, and a second game with 6 half-moves, the players text "Gamma - Delta" and no source. A
// change here means going through those offsets again.
const std::string kSmallSource =
    "[Event \"Club\"]\n[White \"Alpha\"]\n[Black \"Beta\"]\n[Round \"2\"]\n[Date \"1999.01.02\"]\n"
    "[Result \"1-0\"]\n[WhiteElo \"2100\"]\n[BlackElo \"2000\"]\n\n"
    "1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Ba4 Nf6 5. O-O Be7 1-0\n\n"
    "[White \"Gamma\"]\n[Black \"Delta\"]\n\n1. d4 d5 2. c4 e6 3. Nc3 Nf6 *\n\n"
    "[White \"Eps\"]\n\n1. c4 1/2-1/2\n\n";

std::uint32_t entry_of(const std::string& cbi, std::size_t n) {
    std::uint32_t v = 0;
    // The cast keeps a byte above 127 from turning negative and filling the high bits. The index
    // must really hold entry n, as nothing here checks its length.
    for (std::size_t k = 0; k < 4; ++k) v = (v << 8) | static_cast<unsigned char>(cbi[4 * n + k]);
    return v;
}
void set_entry(std::string& cbi, std::size_t n, std::uint32_t v) { cbi.replace(4 * n, 4, big_endian(v)); }

// Each damage gives at least one fault (with the text named), and reading
// ends with the games it can still read.
TEST_F(ConvertedDatabase, DamagedDatabasesGiveFaults) {
    const auto [cbi0, cbf0] = convert(kSmallSource);
    ASSERT_TRUE(read_database(cbi0, cbf0).sound());
    ASSERT_EQ(entry_of(cbi0, 0), 4u);
    const std::size_t second = entry_of(cbi0, 2) - 3;  // first byte of game 2
    const std::size_t third = entry_of(cbi0, 3) - 4;
    const std::size_t players2 = second + 14;  // "Gamma - Delta", 13 bytes, source empty
    using Damage = std::function<void(std::string&, std::string&)>;
    struct Case {
        const char* name;
        Damage damage;
        const char* text;
    } cases[] = {
        {"an empty index", [](std::string& i, std::string&) { i.clear(); }, "the index is empty"},
        {"an index of two bytes", [](std::string& i, std::string&) { i.resize(2); }, "too few for its count"},
        {"an index cut inside an entry", [](std::string& i, std::string&) { i.resize(i.size() - 2); },
         "make no entry"},
        {"an index without its closing entry", [](std::string& i, std::string&) { i.resize(i.size() - 4); },
         "the count gives 4 entries, the index holds 3"},
        {"a count too large", [](std::string& i, std::string&) { set_entry(i, 0, 5); }, "the count gives 5"},
        {"a count of 2^31", [](std::string& i, std::string&) { set_entry(i, 0, 0x80000000u); },
         "not between 1 and 2147483647"},
        {"a count of 0", [](std::string& i, std::string&) { set_entry(i, 0, 0); }, "the count 0"},
        {"entry 1 changed", [](std::string& i, std::string&) { set_entry(i, 1, 3); }, "entry 1 is 3, not 2"},
        {"an entry one more", [](std::string& i, std::string&) { set_entry(i, 2, entry_of(i, 2) + 1); },
         "the header describes a record of"},
        {"entries out of order",
         [](std::string& i, std::string&) {
             const std::uint32_t a = entry_of(i, 2), b = entry_of(i, 3);
             set_entry(i, 2, b);
             set_entry(i, 3, a);
         },
         "does not exceed entry 2"},
        {"a length of 0", [](std::string& i, std::string&) { set_entry(i, 2, entry_of(i, 1) + 1); },
         "shorter than a header"},
        {"a length of 100000",
         [](std::string& i, std::string&) {
             for (std::size_t n = 2; n <= 4; ++n) set_entry(i, n, entry_of(i, n) + 100000);
         },
         "longer than any record"},
        {"a closing entry past the game file",
         [](std::string& i, std::string&) { set_entry(i, 4, entry_of(i, 4) + 10); }, "runs past the end"},
        {"an entry of 2^31", [](std::string& i, std::string&) { set_entry(i, 4, 0x80000000u); },
         "not between 1 and 2147483647"},
        {"an empty game file", [](std::string&, std::string& f) { f.clear(); }, "runs past the end"},
        {"a game file cut in game 1's header", [](std::string&, std::string& f) { f.resize(7); },
         "runs past the end"},
        {"a game file cut in game 2's moves", [=](std::string&, std::string& f) { f.resize(third - 2); },
         "runs past the end"},
        {"a game file one byte short", [](std::string&, std::string& f) { f.pop_back(); }, "runs past the end"},
        {"bytes after the last record", [](std::string&, std::string& f) { f += "xyz"; },
         "3 bytes follow the last record"},
        {"the result code changed", [=](std::string&, std::string& f) { f[second + 1] ^= 0x40; },
         "the result code is"},
        {"the check byte changed", [=](std::string&, std::string& f) { f[second + 13] ^= 1; }, "the check byte"},
        {"the source length changed", [=](std::string&, std::string& f) { f[second + 5] ^= 2; },
         "the header describes"},
        {"the half-moves changed", [=](std::string&, std::string& f) { f[second + 3] ^= 4; }, "the move count"},
        {"a zero byte changed", [=](std::string&, std::string& f) { f[second + 6] ^= 9; }, "header byte 6"},
        {"the year code changed", [=](std::string&, std::string& f) { f[second] ^= 1; }, "the check byte"},
        {"the last move code changed",
         [=](std::string&, std::string& f) {
             // Game 2 has 6 half-moves: its last byte is scrambled with 49 * 7.
             f[third - 1] = static_cast<char>(200 ^ ((49 * 7) & 255));
         },
         "game 2, move 6: code 200 names no move"},
        {"the first move code changed", [=](std::string&, std::string& f) { f[players2 + 13] = 21; },
         "code 21 names no move"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string cbi = cbi0, cbf = cbf0;
        c.damage(cbi, cbf);
        const ReadOutcome out = read_database(cbi, cbf);
        for (const int jobs : {1, 2, 3, 8}) {
            SCOPED_TRACE("jobs " + std::to_string(jobs));
            expect_same_reading(read_database_on(jobs, cbi, cbf), out);
        }
        ASSERT_FALSE(out.sound());
        bool named = false;
        for (const Fault& f : out.faults) named = named || fault_line(f, "DB.CBI", "DB.CBF").find(c.text) != std::string::npos;
        EXPECT_TRUE(named) << "first fault: " << out.first_fault();
    }
}

// The whole corpus in one database, many batches of games, with damage here
// and there: every count of threads reads it as one thread does.
TEST_F(ConvertedDatabase, ThreadsReadALargeDamagedDatabaseAsOneThread) {
    const auto [cbi0, cbf0] = convert(test_support::corpus_text());
    std::mt19937 random(4242);
    for (int round = 0; round < 12; ++round) {
        std::string cbi = cbi0, cbf = cbf0;
        for (int k = 0; k < 1 + round; ++k) {
            if (random() % 5 == 0) {
                cbi[4 + random() % (cbi.size() - 4)] ^= static_cast<char>(1 + random() % 255);
            } else {
                cbf[random() % cbf.size()] ^= static_cast<char>(1 + random() % 255);
            }
        }
        if (round == 5) cbf.resize(cbf.size() / 2);
        if (round == 7) cbf += "trailing";
        const ReadOutcome one = read_database(cbi, cbf);
        ASSERT_GT(one.games.size(), 640u);
        for (const int jobs : {2, 3, 8}) {
            SCOPED_TRACE("round " + std::to_string(round) + ", jobs " + std::to_string(jobs));
            expect_same_reading(read_database_on(jobs, cbi, cbf), one);
        }
    }
}

// Enough batches to fill the ring of batches in flight many times over, with
// damage here and there: every count of threads reads it as one thread
// does; and a task that stops at any game has taken exactly the games up to
// it, with exactly their faults, and none of the files' ends (a task that
// never stops, all of them).
TEST_F(ConvertedDatabase, ThreadsReadManyBatchesAndStopWhereTheTaskStops) {
    std::string text;
    for (int i = 0; i < 8; ++i) text += test_support::corpus_text();
    auto [cbi, cbf] = convert(text);
    const std::size_t games = entry_of(cbi, 0) - 1;
    ASSERT_GT(games, 7000u);
    for (std::size_t g = 5; g < games; g += 331) {
        const std::size_t end = entry_of(cbi, g + 1) - g - 2;
        cbf[end - 1] ^= 0x55;  // the last move code
    }
    set_entry(cbi, games / 2, entry_of(cbi, games / 2) + 3);
    cbf += "after";
    const ReadOutcome one = read_database(cbi, cbf);
    ASSERT_GT(one.faults.size(), 20u);
    for (const int jobs : {2, 3, 8, 40}) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        expect_same_reading(read_database_on(jobs, cbi, cbf), one);
    }

    // Texts of a few bytes, or of many (more than the threads may hold
    // made and not yet taken, so that claiming waits for the taking too).
    class StopAt final : public ReadBackTask {
    public:
        StopAt(std::int64_t last, bool long_texts, std::vector<std::int64_t>& taken)
            : last_(last), long_texts_(long_texts), taken_(taken) {}
        void make(StoredGame& game, std::string& text, int) override {
            text = expected(game.number);
            drop_moves(game);
        }
        bool take(const StoredGame& game, const std::string& text) override {
            EXPECT_TRUE(text == expected(game.number)) << "game " << game.number;
            taken_.push_back(game.number);
            return game.number < last_;
        }

    private:
        std::string expected(std::int64_t number) const {
            std::string text = std::to_string(number);
            if (long_texts_) text.append(static_cast<std::size_t>(number % 7) * 2000, static_cast<char>('a' + number % 26));
            return text;
        }
        std::int64_t last_;
        bool long_texts_;
        std::vector<std::int64_t>& taken_;
    };
    for (const auto last : {std::int64_t{1}, std::int64_t{256}, std::int64_t{257}, static_cast<std::int64_t>(games / 2),
                            static_cast<std::int64_t>(games), static_cast<std::int64_t>(games) + 1}) {
        std::vector<std::string> expected;
        for (const Fault& f : one.faults) {
            if (f.game >= 1 && f.game <= last) expected.push_back(fault_line(f, "I", "G"));
        }
        const bool whole = last > static_cast<std::int64_t>(games);
        if (whole) expected = [&] {
            std::vector<std::string> all;
            for (const Fault& f : one.faults) all.push_back(fault_line(f, "I", "G"));
            return all;
        }();
        for (const bool long_texts : {false, true}) {
            for (const int jobs : {1, 2, 3, 8}) {
                SCOPED_TRACE("stop after game " + std::to_string(last) + ", jobs " + std::to_string(jobs) +
                             (long_texts ? ", long texts" : ""));
                MemoryBytes index(bytes_of(cbi)), game_file(bytes_of(cbf));
                std::vector<std::string> faults;
                DatabaseReader reader(index, game_file,
                                      [&](const Fault& f) { faults.push_back(fault_line(f, "I", "G")); });
                std::vector<std::int64_t> taken;
                StopAt task(last, long_texts, taken);
                EXPECT_EQ(read_back(reader, jobs, task), whole);
                ASSERT_EQ(taken.size(), std::min(static_cast<std::size_t>(last), games));
                for (std::size_t i = 0; i < taken.size(); ++i) ASSERT_EQ(taken[i], static_cast<std::int64_t>(i + 1));
                EXPECT_EQ(faults, expected);
            }
        }
    }
}

// Bytes held by the test whose reads fail within given ranges, as a disk
// that cannot read some sectors: a read gives the bytes before the first
// that fails, and the reason.
class FailingBytes final : public ByteSource {
public:
    struct Range {
        std::uint64_t from = 0, to = 0;  // from the first failing byte to the one after the last
    };
    FailingBytes(const std::string& bytes, std::vector<Range> bad) : bytes_(bytes), bad_(std::move(bad)) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::size_t read_at(std::uint64_t offset, unsigned char* data, std::size_t count, std::string& failure) override {
        if (offset >= bytes_.size()) return 0;
        std::uint64_t end = std::min<std::uint64_t>(bytes_.size(), offset + count);
        for (const Range& r : bad_) {
            if (r.from < end && r.to > offset) {
                end = std::max(offset, r.from);
                failure = "Input/output error";
            }
        }
        const auto n = static_cast<std::size_t>(end - offset);
        std::memcpy(data, bytes_.data() + offset, n);
        return n;
    }

private:
    const std::string& bytes_;
    std::vector<Range> bad_;
};

// Reads that fail, in the index and in the game file: exactly the entries
// and records with an unreadable byte are faults (the reason given), every
// other game reads as from a sound disk, and every count of threads gives
// the faults and games of the serial reading.
TEST_F(ConvertedDatabase, ReadsThatFailAreFaultsOfTheirGamesAlone) {
    const auto [cbi, cbf] = convert(test_support::corpus_text());
    const ReadOutcome sound = read_database(cbi, cbf);
    ASSERT_TRUE(sound.sound()) << sound.first_fault();
    const std::size_t games = sound.games.size();
    ASSERT_GT(games, 900u);
    auto start = [&](std::size_t g) { return std::uint64_t{entry_of(cbi, g)} - g - 1; };  // of game g's record
    using Range = FailingBytes::Range;
    const std::string reason = ": Input/output error";
    auto entry_fault = [&](std::size_t game, std::size_t entry) {
        return "I: game " + std::to_string(game) + ": entry " + std::to_string(entry) + " cannot be read" + reason;
    };
    auto record_fault = [&](std::size_t game) {
        return "G: game " + std::to_string(game) + ": the record cannot be read" + reason;
    };
    struct Case {
        const char* name;
        std::vector<Range> index_bad, games_bad;
        std::vector<std::string> faults;
    } cases[] = {
        {"one byte in the middle of a record", {}, {{start(300) + 20, start(300) + 21}}, {record_fault(300)}},
        {"the first byte of the game file", {}, {{0, 1}}, {record_fault(1)}},
        {"the last byte of the game file", {}, {{cbf.size() - 1, cbf.size()}}, {record_fault(games)}},
        {"records across the end of a batch",
         {},
         {{start(255) + 3, start(258) + 1}},
         {record_fault(255), record_fault(256), record_fault(257), record_fault(258)}},
        {"two places far apart",
         {},
         {{start(10), start(11)}, {start(700) + 5, start(700) + 6}},
         {record_fault(10), record_fault(700)}},
        {"an entry in the middle", {{4 * 500 + 2, 4 * 500 + 3}}, {}, {entry_fault(499, 500), entry_fault(500, 500)}},
        {"two entries side by side",
         {{4 * 600, 4 * 602}},
         {},
         {entry_fault(599, 600), entry_fault(600, 600), entry_fault(601, 601)}},
        {"the count", {{0, 4}}, {}, {"I: the count cannot be read" + reason}},
        {"the closing entry",
         {{4 * (games + 1), 4 * (games + 2)}},
         {},
         {entry_fault(games, games + 1), "I: entry " + std::to_string(games + 1) + " cannot be read" + reason}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FailingBytes index(cbi, c.index_bad), game_file(cbf, c.games_bad);
        const ReadOutcome one = read_database(index, game_file);
        std::vector<std::string> lines;
        for (const Fault& f : one.faults) lines.push_back(fault_line(f, "I", "G"));
        EXPECT_EQ(lines, c.faults);
        if (c.name == std::string("the count")) continue;
        ASSERT_EQ(one.games.size(), games);
        for (std::size_t g = 0; g < games; ++g) {
            if (one.games[g].faults > 0) continue;
            ASSERT_EQ(long_forms(one.games[g]), long_forms(sound.games[g])) << "game " << g + 1;
            ASSERT_EQ(one.games[g].players, sound.games[g].players) << "game " << g + 1;
        }
        for (const int jobs : {1, 2, 3, 8, 40}) {
            SCOPED_TRACE("jobs " + std::to_string(jobs));
            expect_same_reading(read_database_on(jobs, index, game_file), one);
        }
    }
}

// Random damage: reading always ends, never with more games than the index
// can list, and "sound" only when every game decoded in full; a database
// sound to the reader decodes in the independent decoder to the same moves.
TEST_F(ConvertedDatabase, RandomDamageNeverPassesForSound) {
    const auto [cbi0, cbf0] = convert(kSmallSource);
    std::mt19937 random(20240611);
    int sound_after_damage = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string cbi = cbi0, cbf = cbf0;
        const int changes = 1 + static_cast<int>(random() % 3);
        for (int k = 0; k < changes; ++k) {
            std::string& target = random() % 4 == 0 ? cbi : cbf;
            switch (random() % 4) {
                case 0:
                    if (!target.empty()) target.resize(random() % target.size());
                    break;
                case 1:
                    target.push_back(static_cast<char>(random()));
                    break;
                default:
                    if (!target.empty()) target[random() % target.size()] ^= static_cast<char>(1 + random() % 255);
            }
        }
        const ReadOutcome out = read_database(cbi, cbf);
        if (round % 10 == 0) expect_same_reading(read_database_on(1 + round % 4, cbi, cbf), out);
        EXPECT_LE(out.listed, static_cast<std::int64_t>(cbi.size() / 4));
        if (!out.sound()) continue;
        ++sound_after_damage;
        const cbtest::DecodeResult ref = cbtest::decode_bytes({cbi.begin(), cbi.end()}, {cbf.begin(), cbf.end()});
        ASSERT_TRUE(ref.ok) << ref.error;
        ASSERT_EQ(ref.games.size(), out.games.size());
        for (std::size_t g = 0; g < out.games.size(); ++g) {
            ASSERT_TRUE(out.games[g].record_read && out.games[g].moves_complete);
            ASSERT_EQ(long_forms(out.games[g]), ref.games[g].moves);
        }
    }
    // Some damage leaves a sound database (a changed letter of a name, a
    // move code that names another legal move); most does not.
    EXPECT_LT(sound_after_damage, 1500);
}

// ---------------------------------------------------------------------------
// The SAN of the dump against its slow, obvious twin (the test support's
// slow reader): the disambiguation from every legal move of the side, the
// mate test from every legal reply.


// Every legal move of every position on the way, in games of random moves
// (biased towards captures and promotions, so that pieces multiply and
// mates come) and in the corpus games.
TEST_F(ConvertedDatabase, SanOfEveryLegalMoveAgreesWithItsTwin) {
    std::mt19937 random(77);
    long compared = 0;
    auto compare_all = [&](const Replay& replay) {
        for (const BoardEntry& m : legal_moves(replay)) {
            ASSERT_EQ(san_text(replay, m), slow_reader::san_text(replay, m)) << long_form(replay.position, m).str();
            ++compared;
        }
    };
    for (int game = 0; game < 300; ++game) {
        Replay replay;
        start_replay(replay);
        for (int ply = 0; ply < 160; ++ply) {
            const std::vector<BoardEntry> moves = legal_moves(replay);
            if (moves.empty()) break;
            compare_all(replay);
            std::vector<BoardEntry> preferred;
            for (const BoardEntry& m : moves) {
                if (m.promotion == 'Q' || m.promotion == 'N' || !replay.position.at(m.to_file, m.to_rank).empty())
                    preferred.push_back(m);
            }
            const auto& from = !preferred.empty() && random() % 2 == 0 ? preferred : moves;
            play(replay, from[random() % from.size()]);
        }
    }
    for (const fs::path& file : corpus_files()) {
        SCOPED_TRACE(file.filename().string());
        const auto [cbi, cbf] = convert(read_bytes(file));
        const ReadOutcome out = read_database(cbi, cbf);
        for (std::size_t g = 0; g < out.games.size(); g += 3) {
            Replay replay;
            start_replay(replay);
            for (const DecodedMove& m : out.games[g].moves) {
                compare_all(replay);
                play(replay, m.entry);
            }
        }
    }
    EXPECT_GT(compared, 100000);
}

}  // namespace
}  // namespace vortak
