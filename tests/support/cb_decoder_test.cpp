// The test decoder on its own: move codes worked out by hand, databases
// built byte by byte, and the faults it has to notice. Nothing here uses
// the converter.
#include "cb_decoder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace cbtest {
namespace {

using Bytes = std::vector<unsigned char>;

// ---------------------------------------------------------------------------
// Move codes replayed from the starting position

struct CodesCase {
    // Becomes the last part of the test's name, so it has to be unique in the list and made of
    // letters, digits and underscores.
    std::string name;
    // One code per half-move, White first; codes[i] has to decode to moves[i] in the position left
    // by the moves before it.
    std::vector<int> codes;
    std::vector<std::string> moves;
};

// GoogleTest finds this overload through the namespace of CodesCase and prints the name instead of
// a dump of the struct's bytes.
void PrintTo(const CodesCase& c, std::ostream* os) { *os << c.name; }

// Each code is a place in the list of the side to move, taken square by square from a1 up the
// a-file to h8. In open_game, White's 24 comes after eight entries on the a-, b- and c-files, the
// queen's four, two of the d-pawn, the king's e2, five of the bishop on f1 and two of the f-pawn;
// the knight on g1 then lists e2 as 23 and f3 as 24. In en_passant the pawn on e5 lists e6 as 16,
// the capture on f6 as 17 and d6 last, as 18.
std::vector<CodesCase> codes_cases() {
    return {
        {"open_game", {11, 11, 24, 6}, {"Pe2e4", "Pe7e5", "Ng1f3", "Nb8c6"}},
        {"kings_side_castling",
         {11, 11, 24, 6, 15, 22, 22},
         {"Pe2e4", "Pe7e5", "Ng1f3", "Nb8c6", "Bf1c4", "Bf8c5", "Ke1g1"}},
        // After Black's castling the rook stands on f8 and moves from there.
        {"black_castling_moves_the_rook",
         {11, 11, 24, 26, 15, 18, 4, 17, 22, 21},
         {"Pe2e4", "Pe7e5", "Ng1f3", "Ng8f6", "Bf1c4", "Bf8e7", "Nb1c3", "Ke8g8", "Pd2d3", "Rf8e8"}},
        // 14 and not 13: the a-pawn on a5 has the extra entry h6.
        {"phantom_entry", {1, 17, 3, 16, 14}, {"Pa2a4", "Ng8f6", "Pa4a5", "Nf6g8", "Pe2e4"}},
        {"en_passant", {11, 17, 16, 9, 18}, {"Pe2e4", "Ng8f6", "Pe4e5", "Pd7d5", "Pe5d6"}},
        {"knight_shuffle", {15, 17, 16, 17, 15}, {"Ng1f3", "Ng8f6", "Nf3g1", "Nf6g8", "Ng1f3"}},
        {"no_moves", {}, {}},
    };
}

// The parameterised suite runs under its instantiation prefix, as
// CbDecoderExamples/CbDecoderCodes, so the plain tests below can use the same suite name without a
// clash. Those do not derive from this class and have no GetParam.
class CbDecoderCodes : public testing::TestWithParam<CodesCase> {};

TEST_P(CbDecoderCodes, ReplaysHandNumberedGames) {
    const CodesCase& c = GetParam();
    const DecodedMoves decoded = decode_move_codes(c.codes);
    // Stops here on failure, because moves would hold just the part decoded before the bad code
    // and the comparison below would hide the real message.
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.moves, c.moves);
    // These positions list a few dozen entries at most, far below 256, so no count wraps and each
    // code fits one entry.
    EXPECT_EQ(decoded.ambiguous_codes, 0);
}

INSTANTIATE_TEST_SUITE_P(CbDecoderExamples, CbDecoderCodes, testing::ValuesIn(codes_cases()),
                         [](const testing::TestParamInfo<CodesCase>& p) { return p.param.name; });

// Fixes the order of the enumeration. Squares go file by file, so the knight on b1 (3, 4) comes
// between the a- and b-pawns, and a pawn lists its two-square advance first, which makes e4 11 and
// e3 12. Pieces that are shut in, such as the rook on a1, take no number.
TEST(CbDecoderCodes, TwentyFirstMovesInOrder) {
    const char* const moves[20] = {"Pa2a4", "Pa2a3", "Nb1a3", "Nb1c3", "Pb2b4", "Pb2b3", "Pc2c4",
                                   "Pc2c3", "Pd2d4", "Pd2d3", "Pe2e4", "Pe2e3", "Pf2f4", "Pf2f3",
                                   "Ng1f3", "Ng1h3", "Pg2g4", "Pg2g3", "Ph2h4", "Ph2h3"};
    for (int code = 1; code <= 20; ++code) {
        // Every call starts from a fresh board, so each code is read as White's first move.
        const DecodedMoves decoded = decode_move_codes({code});
        ASSERT_TRUE(decoded.ok) << decoded.error;
        EXPECT_EQ(decoded.moves, std::vector<std::string>{moves[code - 1]}) << "code " << code;
    }
}

// Code 21 is one past the 20 opening entries. Code 0 stands for the 256th entry, as 256 modulo 256
// is 0, and the start position has none. In the third case the rook on a1 takes 1 to 3 and a6 is
// 4, so 5 falls on the extra entry. The last case shows that a failed code is not played: Black is
// still to move when the message is made.
TEST(CbDecoderCodes, CodesThatNameNoMove) {
    const struct {
        std::vector<int> codes;
        const char* error;  // a piece of the message
    } cases[] = {
        {{21}, "matches none of the 20 entries"},
        {{0}, "matches none"},
        {{1, 17, 3, 16, 5}, "extra a-pawn entry a5h6"},
        {{11, 21}, "ply 2 (Black to move"},
    };
    for (const auto& c : cases) {
        const DecodedMoves decoded = decode_move_codes(c.codes);
        EXPECT_FALSE(decoded.ok);
        EXPECT_NE(decoded.error.find(c.error), std::string::npos) << decoded.error;
    }
}

// ---------------------------------------------------------------------------
// Databases built by hand

void put_long(Bytes& out, std::uint32_t value) {
    // Highest byte first, so 304 is stored as 0, 0, 1, 48. The shift has to be signed: the loop
    // ends when it drops from 0 to -8.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>((value >> shift) & 0xFFu));
}

// XORs cells last down to first with key, key * mult, ... (low 8 bits).
void xor_down(Bytes& rec, std::size_t first, std::size_t last, std::uint32_t key, std::uint32_t mult) {
    // The test compares before it decrements, so the body sees last down to first and the loop
    // ends properly even when first is 0. The key changes after each byte: with 101 and 3, byte 13
    // of a header gets 101 and byte 12 gets 303, of which the low eight bits are 47.
    for (std::size_t i = last + 1; i-- > first; key *= mult)
        rec[i] = static_cast<unsigned char>(rec[i] ^ (key & 0xFFu));
}

// What a test wants in a game; record_bytes works out the lengths, counts and check byte from it.
// The two texts together may have at most 241 bytes, since 14 plus their length is stored in one
// header byte and the decoder compares it without wrapping.
struct Record {
    int year_code = 127;
    int result_code = 3;
    int white_code = 0;
    int black_code = 0;
    std::string players;
    std::string source;
    std::vector<int> codes;
};

// The bytes of one game record: header, texts, codes, then the passes.
Bytes record_bytes(const Record& r) {
    const std::size_t p = r.players.size();
    const std::size_t s = r.source.size();
    const std::size_t plies = r.codes.size();
    // The move count needs plies as a signed number: with no moves, (0 - 1) / 2 + 1 truncates to
    // 1, which the decoder expects, while unsigned arithmetic would wrap and leave a low byte of
    // 0.
    Bytes rec = {static_cast<unsigned char>(r.year_code),
                 static_cast<unsigned char>(r.result_code),
                 static_cast<unsigned char>((plies + 1) / 256),
                 static_cast<unsigned char>((plies + 1) % 256),
                 static_cast<unsigned char>(p),
                 static_cast<unsigned char>(s),
                 0,
                 0,
                 static_cast<unsigned char>(r.white_code),
                 static_cast<unsigned char>(r.black_code),
                 0,
                 static_cast<unsigned char>(14 + p + s),
                 static_cast<unsigned char>((static_cast<int>(plies) - 1) / 2 + 1),
                 static_cast<unsigned char>((r.year_code * 37 + static_cast<int>(s) + r.black_code) % 256)};
    for (char c : r.players + r.source) rec.push_back(static_cast<unsigned char>(c));
    for (int c : r.codes) rec.push_back(static_cast<unsigned char>(c));
    // XOR undoes itself, so the same passes scramble here and unscramble in the decoder. They
    // cover separate bytes and take their keys from the lengths in r, so their order does not
    // matter.
    xor_down(rec, 0, 13, 101, 3);
    if (p + s > 0) xor_down(rec, 14, 14 + p + s - 1, 3u * static_cast<std::uint32_t>(p + s), 3);
    // The first code stays as it is, so there is nothing to do below two plies. With two plies the
    // key is 49 * 3 = 147, and a second code of 11 is stored as 152.
    if (plies >= 2)
        xor_down(rec, 14 + p + s + 1, 14 + p + s + plies - 1, 49u * static_cast<std::uint32_t>(plies + 1), 7);
    return rec;
}

struct Database {
    Bytes cbi;
    Bytes cbf;
};

// Builds both files side by side. The index count is one more than the number of games, because a
// closing entry follows the last game.
Database database_of(const std::vector<Record>& records) {
    Database db;
    put_long(db.cbi, static_cast<std::uint32_t>(records.size() + 1));
    std::uint32_t entry = 2;
    put_long(db.cbi, entry);
    for (const Record& r : records) {
        const Bytes rec = record_bytes(r);
        db.cbf.insert(db.cbf.end(), rec.begin(), rec.end());
        // The extra 1 per game is part of the format: a first record of 100 bytes takes the entry
        // from 2 to 103, not 102.
        entry += static_cast<std::uint32_t>(rec.size()) + 1;
        put_long(db.cbi, entry);
    }
    return db;
}

// Both king's knights go out and come back, so after four plies the position, the side to move and
// the en passant state are those of the start. The same four codes therefore stay valid for a game
// of any length.
std::vector<int> shuffle_codes(std::size_t plies) {
    const int cycle[4] = {15, 17, 16, 17};
    std::vector<int> codes;
    for (std::size_t i = 0; i < plies; ++i) codes.push_back(cycle[i % 4]);
    return codes;
}

// With no games the first entry is also the closing one: 2 - 1 - 1 gives a game file of 0 bytes.
TEST(CbDecoderDatabase, EmptyDatabase) {
    const DecodeResult result = decode_bytes({0, 0, 0, 1, 0, 0, 0, 2}, {});
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(result.games.empty());
    EXPECT_EQ(result.index_entries, std::vector<std::uint32_t>{2});
}

// Three games of 100, 200 and 50 bytes: entries 2, 103, 304, 355.
TEST(CbDecoderDatabase, ThreeGamesOfKnownLengths) {
    Record first;  // 14 + 46 + 40 + 0
    first.players = std::string(23, 'w') + " - " + std::string(20, 'b');
    first.source = std::string(40, 's');
    first.year_code = 51;
    first.result_code = 1;
    Record second;  // 14 + 46 + 46 + 94
    second.players = std::string(46, 'P');
    second.source = std::string(46, 'S');
    second.codes = shuffle_codes(94);
    // The largest value a byte holds; the black code below also enters the check byte, (127 * 37 +
    // 46 + 160) % 256 = 41.
    second.white_code = 255;
    second.black_code = 160;
    Record third;  // 14 + 10 + 10 + 16
    third.players = "0123456789";
    third.source = "abcdefghij";
    third.codes = shuffle_codes(16);
    third.result_code = 0;
    const Database db = database_of({first, second, third});
    ASSERT_EQ(db.cbf.size(), 350u);
    // Written out by hand, so a slip in database_of shows up here before the decoder is blamed:
    // 304 is 1, 48 and 355 is 1, 99.
    const Bytes expected_cbi = {0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 103, 0, 0, 1, 48, 0, 0, 1, 99};
    ASSERT_EQ(db.cbi, expected_cbi);

    const DecodeResult result = decode_bytes(db.cbi, db.cbf);
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.games.size(), 3u);
    EXPECT_EQ(result.index_entries, (std::vector<std::uint32_t>{2, 103, 304, 355}));
    const std::size_t offsets[3] = {0, 100, 300};
    const std::size_t lengths[3] = {100, 200, 50};
    const Record* records[3] = {&first, &second, &third};
    for (std::size_t g = 0; g < 3; ++g) {
        const DecodedGame& game = result.games[g];
        EXPECT_EQ(game.record_offset, offsets[g]);
        EXPECT_EQ(game.record_length, lengths[g]);
        EXPECT_EQ(game.players, records[g]->players);
        EXPECT_EQ(game.source, records[g]->source);
        EXPECT_EQ(game.codes, records[g]->codes);
        EXPECT_EQ(game.plies, static_cast<int>(records[g]->codes.size()));
        EXPECT_EQ(game.year_code, records[g]->year_code);
        EXPECT_EQ(game.result_code, records[g]->result_code);
        EXPECT_EQ(game.white_rating_code, records[g]->white_code);
        EXPECT_EQ(game.black_rating_code, records[g]->black_code);
        // Covers the game without moves too, where the field is 1 and not 0.
        EXPECT_EQ(game.move_count, (game.plies - 1) / 2 + 1);
    }
    ASSERT_EQ(result.games[1].moves.size(), 94u);
    // Index 93 is 1 modulo 4, the second step of the cycle.
    EXPECT_EQ(result.games[1].moves[93], "Ng8f6");
}

// One record written out by hand: White "A", Black "B", Event "E", Round 1,
// Date 1994, Result 1-0, ratings 2000 and 2400, 1.e4 e5. The arithmetic is
// shown where the converter's output is compared with the same bytes.
TEST(CbDecoderDatabase, RecordWrittenByHand) {
    // These bytes do not come from record_bytes, so a mistake shared by that builder and the
    // decoder cannot cancel out here.
    const Bytes cbf = {97,  23, 7,  174, 138, 128, 215, 157, 143, 85, 167, 149, 46, 94,
                       219, 254, 103, 78, 56,  59,  10,  38,  107, 55, 11,  152};
    // The record has 14 + 5 + 5 + 2 = 26 bytes, so the closing entry is 2 + 26 + 1 = 29.
    const Bytes cbi = {0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 29};
    const DecodeResult result = decode_bytes(cbi, cbf);
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.games.size(), 1u);
    const DecodedGame& game = result.games[0];
    // Bytes 2 and 3 hold plies plus one, 3; byte 11 is 14 + 5 + 5 = 24; the check byte is (94 * 37
    // + 5 + 160) % 256 = 59.
    EXPECT_EQ(game.header, (std::array<int, 14>{94, 2, 0, 3, 5, 5, 0, 0, 80, 160, 0, 24, 1, 59}));
    EXPECT_EQ(game.players, "A - B");
    EXPECT_EQ(game.source, "E (1)");
    EXPECT_EQ(game.codes, (std::vector<int>{11, 11}));
    EXPECT_EQ(game.moves, (std::vector<std::string>{"Pe2e4", "Pe7e5"}));
}

// A promotion and Black's en passant from records whose codes were counted
// by hand. 1.Nf3 a5 2.Ng1 a4 3.b4: the pawn on a4 then lists a3, b3 (en
// passant; no extra h3 since a two-square advance was just made).
TEST(CbDecoderDatabase, BlackEnPassant) {
    // 1.Nf3 15. 1...a5 1. 2.Ng1: knight f3 lists d4 h4 e5 g1 after 12, 16.
    // 2...a4: the pawn on a5 lists a4 first, 1. 3.b4: the pawn on a2 only
    // a3 (a4 is held), b1 a3 c3, so b2's b4 is 4. 3...axb3: a3 1, b3 2.
    Record r;
    r.codes = {15, 1, 16, 1, 4, 2};
    const Database db = database_of({r});
    const DecodeResult result = decode_bytes(db.cbi, db.cbf);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.games[0].moves,
              (std::vector<std::string>{"Ng1f3", "Pa7a5", "Nf3g1", "Pa5a4", "Pb2b4", "Pa4b3"}));
}

// One fault put into an otherwise good database, with a piece of the message it must cause.
struct FaultCase {
    std::string name;
    int byte;       // record byte changed (after scrambling), or -1
    // Flipping bits of a scrambled byte flips the same bits of the plain one, so a case can be
    // written without knowing the key: 4 on byte 6 turns its plain 0 into 4.
    int xor_value;  // what it is XORed with
    int cbi_byte;   // index byte changed, or -1
    int cbi_value;
    bool cut_cbf;   // drop the game file's last byte
    std::string error;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class CbDecoderFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(CbDecoderFaults, AreReported) {
    const FaultCase& c = GetParam();
    // Gives a record of 14 + 5 + 1 + 4 = 24 bytes, with the codes at bytes 20 to 23 and index
    // entries 2 and 27. The byte numbers in the cases below depend on this layout.
    Record r;
    r.players = "X - Y";
    r.source = "Z";
    r.codes = {11, 11, 24, 6};
    Database db = database_of({r});
    if (c.byte >= 0) db.cbf[static_cast<std::size_t>(c.byte)] ^= static_cast<unsigned char>(c.xor_value);
    if (c.cbi_byte >= 0) db.cbi[static_cast<std::size_t>(c.cbi_byte)] = static_cast<unsigned char>(c.cbi_value);
    if (c.cut_cbf) db.cbf.pop_back();
    const DecodeResult result = decode_bytes(db.cbi, db.cbf);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
}

// The decoder reports the first check that fails, so each case has to pass the earlier ones. The
// result, plies and move count bytes are not part of the check byte, which lets those faults reach
// their own messages. Changing plies plus one from 5 to 4 fails on the size, 23 against 24, before
// the move count is looked at.
INSTANTIATE_TEST_SUITE_P(CbDecoderBroken, CbDecoderFaults,
                         testing::Values(FaultCase{"check_byte", 13, 1, -1, 0, false, "bad check byte"},
                                         FaultCase{"year_without_check", 0, 1, -1, 0, false, "bad check byte"},
                                         FaultCase{"zero_byte_6", 6, 4, -1, 0, false, "header byte 6"},
                                         FaultCase{"zero_byte_10", 10, 4, -1, 0, false, "header byte 10"},
                                         FaultCase{"first_move_offset", 11, 1, -1, 0, false, "header byte 11"},
                                         FaultCase{"move_count", 12, 1, -1, 0, false, "move count byte"},
                                         FaultCase{"plies_field", 3, 1, -1, 0, false, "bytes, but 14+P+S+plies"},
                                         FaultCase{"result_code", 1, 4, -1, 0, false, "result code"},
                                         // The last code, 6 stored XORed, made 40: Black has 29.
                                         FaultCase{"move_code", 23, 6 ^ 40, -1, 0, false, "matches none of the 29"},
                                         FaultCase{"entry_count", -1, 0, 3, 3, false, "index: count 3"},
                                         FaultCase{"first_entry", -1, 0, 7, 3, false, "first entry is 3"},
                                         FaultCase{"closing_entry", -1, 0, 11, 28, false, "closing entry"},
                                         FaultCase{"short_game_file", -1, 0, -1, 0, true, "closing entry"}),
                         [](const testing::TestParamInfo<FaultCase>& p) { return p.param.name; });

// Two bytes cannot hold the 32-bit count, so this has to be refused before the count is read.
TEST(CbDecoderDatabase, IndexWithoutCount) {
    const DecodeResult result = decode_bytes({0, 0}, {});
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("no count"), std::string::npos) << result.error;
}

// Reading from files gives what decoding the same bytes gives.
TEST(CbDecoderDatabase, ReadsFiles) {
    const vortak::test_support::TempFolder folder("cbdecoder");
    ASSERT_TRUE(folder.ok());
    const std::filesystem::path& dir = folder.path();
    Record r;
    r.players = "A - B";
    r.codes = {1, 17, 3, 16, 14};
    const Database db = database_of({r});
    // Binary mode keeps line-end translation from changing bytes and sizes. The stream closes when
    // the lambda returns, so the data is written out before the decoder opens the file.
    auto write = [](const std::filesystem::path& path, const Bytes& bytes) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    write(dir / "T.CBI", db.cbi);
    write(dir / "T.CBF", db.cbf);

    const DecodeResult result = decode_database((dir / "T.CBI").string(), (dir / "T.CBF").string());
    // The game file exists here, so the error can come from the index alone.
    const DecodeResult missing = decode_database((dir / "NONE.CBI").string(), (dir / "T.CBF").string());

    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.games.size(), 1u);
    EXPECT_EQ(result.games[0].moves, (std::vector<std::string>{"Pa2a4", "Ng8f6", "Pa4a5", "Nf6g8", "Pe2e4"}));
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.error.find("cannot read index file"), std::string::npos) << missing.error;
}

}  // namespace
}  // namespace cbtest
