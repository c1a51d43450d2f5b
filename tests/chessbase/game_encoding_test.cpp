// The game record: header codes, the record laid out by encode_cb_game, and
// the three scrambling passes.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "chessbase/game_encoding.h"
#include "pgn/game_record.h"
#include "platform/console.h"

namespace vortak {
namespace {

// What the header pass XORs into bytes 0 to 13: 101 on byte 13, then each
// key three times the one before, modulo 256, down to byte 0.
constexpr std::array<int, 14> kHeaderKeys = {63, 21, 7, 173, 143, 133, 215, 157, 223, 245, 167, 141, 47, 101};

std::unique_ptr<GameRecord> new_game() {
    auto game = std::make_unique<GameRecord>();
    reset_game(*game);
    return game;
}

void set_moves(GameRecord& game, const std::vector<std::string>& moves) {
    game.plies = static_cast<std::int16_t>(moves.size());
    for (std::size_t i = 0; i < moves.size(); ++i) game.moves[i + 1] = MoveString(moves[i]);
    game.move_count = static_cast<std::int16_t>((game.plies - 1) / 2 + 1);
}

// 1.Nf3 Nf6 2.Ng1 Ng8 and again: codes 15, 17, 16, 17 for ever.
std::vector<std::string> knight_shuffle(int plies) {
    const char* const cycle[4] = {"Ng1f3", "Ng8f6", "Nf3g1", "Nf6g8"};
    std::vector<std::string> moves;
    for (int i = 0; i < plies; ++i) moves.emplace_back(cycle[i % 4]);
    return moves;
}

// ---------------------------------------------------------------------------
// Header codes

TEST(GameEncodingCodes, YearCode) {
    const struct {
        std::int16_t year;
        int code;
    } cases[] = {
        {0, 127},     // no year
        {1, 127},     {-100, 127},
        {1774, 127},  // 126 years before 1900
        {1775, 131},  // 125 years before
        {1800, 156},  {1899, 255}, {1900, 0}, {1901, 1}, {1999, 99},
        {2027, 127},  // 127 years after 1900, a real year this time
        {2155, 255},
        {2156, 127},  // too late for the byte: stored as no year
        {2200, 127},  {32767, 127},
    };
    for (const auto& c : cases) EXPECT_EQ(year_code(c.year), c.code) << "year " << c.year;
}

TEST(GameEncodingCodes, ResultCode) {
    const struct {
        const char* result;
        int code;
    } cases[] = {{"1-0", 2}, {"0-1", 0}, {"1/2", 1}, {" L ", 3}, {"", 3}};
    auto game = new_game();
    for (const auto& c : cases) {
        game->result = FixedText<3>(c.result);
        EXPECT_EQ(result_code(*game), c.code) << "result \"" << c.result << "\"";
    }
}

TEST(GameEncodingCodes, RatingCode) {
    const struct {
        std::int16_t rating;
        int code;
    } cases[] = {
        {0, 0},      {-5, 0},     {1600, 0},    {1604, 0},   {1605, 1},    {1609, 1},
        {1610, 2},   {2400, 160}, {2874, 254},  {2875, 255},  // 1600 + 5 * 255
        {2879, 255}, {2880, 255},                             // above 255: stored as 255
        {2926, 255}, {32767, 255},
    };
    for (const auto& c : cases) EXPECT_EQ(rating_code(c.rating), c.code) << "rating " << c.rating;
}

// ---------------------------------------------------------------------------
// The scrambling passes on a record of zeros show their keys

struct ScrambleCase {
    std::string name;
    int players_length;
    int source_length;
    int plies;
    std::vector<std::pair<int, int>> cells;  // cell, value after the passes
};

void PrintTo(const ScrambleCase& c, std::ostream* os) { *os << c.name; }

std::vector<ScrambleCase> scramble_cases() {
    return {
        // No text, no move: cells from 14 on stay as they are.
        {"header_only", 0, 0, 0, {{14, 0}, {15, 0}, {16, 0}}},
        // One move byte: stored plain.
        {"one_ply", 0, 0, 1, {{14, 0}, {15, 0}}},
        // Key 49 * 3 on the second (last) move byte.
        {"two_plies", 0, 0, 2, {{14, 0}, {15, 147}, {16, 0}}},
        // 49 * 4 = 196 on the third, 196 * 7 mod 256 = 92 on the second.
        {"three_plies", 0, 0, 3, {{14, 0}, {15, 92}, {16, 196}, {17, 0}}},
        // T = 2: 6 on byte 15, 18 on byte 14; the move byte after them plain.
        {"two_text_bytes", 1, 1, 1, {{14, 18}, {15, 6}, {16, 0}}},
        // The players text alone: its last byte gets 3 * T.
        {"players_only", 3, 0, 0, {{14, 81}, {15, 27}, {16, 9}, {17, 0}}},
        {"source_only", 0, 2, 0, {{14, 18}, {15, 6}, {16, 0}}},
        // T = 92: 276, 828 and 2484 modulo 256 on the last three text bytes;
        // the move bytes start at 106.
        {"longest_texts", 46, 46, 2, {{105, 20}, {104, 60}, {103, 180}, {106, 0}, {107, 147}, {108, 0}}},
        // M = 301: 49 * 301 mod 256 = 157 on the last move byte, 157 * 7 mod
        // 256 = 75 on the one before; the first stays plain.
        {"plies_above_255", 0, 0, 300, {{14, 0}, {313, 157}, {312, 75}, {314, 0}}},
    };
}

class GameEncodingScramble : public testing::TestWithParam<ScrambleCase> {};

TEST_P(GameEncodingScramble, KeysOfEachPass) {
    const ScrambleCase& c = GetParam();
    auto game = new_game();
    game->encoded_bytes.fill(0);
    game->players_length = static_cast<std::uint8_t>(c.players_length);
    game->source_length = static_cast<std::uint8_t>(c.source_length);
    game->plies_plus_one = static_cast<std::int16_t>(c.plies + 1);
    scramble_record(*game);
    for (std::size_t i = 0; i < 14; ++i) EXPECT_EQ(game->encoded_bytes[i], kHeaderKeys[i]) << "header byte " << i;
    for (const auto& [cell, value] : c.cells)
        EXPECT_EQ(game->encoded_bytes[static_cast<std::size_t>(cell)], value) << "cell " << cell;
}

INSTANTIATE_TEST_SUITE_P(GameEncodingKeys, GameEncodingScramble, testing::ValuesIn(scramble_cases()),
                         [](const testing::TestParamInfo<ScrambleCase>& p) { return p.param.name; });

TEST(GameEncodingScramble, PassesAreTheirOwnInverse) {
    auto game = new_game();
    game->players_length = 7;
    game->source_length = 12;
    game->plies_plus_one = 41;
    for (std::size_t i = 0; i < 80; ++i) game->encoded_bytes[i] = static_cast<std::int16_t>((i * 37 + 11) % 256);
    const auto before = game->encoded_bytes;
    scramble_record(*game);
    EXPECT_NE(game->encoded_bytes, before);
    scramble_record(*game);
    EXPECT_EQ(game->encoded_bytes, before);
}

// ---------------------------------------------------------------------------
// Whole records

struct RecordCase {
    std::string name;
    std::string players;
    std::string source;
    std::int16_t year;
    std::string result;
    std::int16_t white_elo;
    std::int16_t black_elo;
    std::vector<std::string> moves;
    std::array<int, 14> header;              // bytes 0 to 13 before the header pass
    std::vector<std::pair<int, int>> cells;  // further cells as written
    int length;
    bool stored;                             // what encode_cb_game returns
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

std::vector<RecordCase> record_cases() {
    // A cell that encode_cb_game must not touch keeps -1.
    return {
        // Check byte 127 * 37 mod 256 = 91.
        {"empty_game", "", "", 0, "", 0, 0, {}, {127, 3, 0, 1, 0, 0, 0, 0, 0, 0, 0, 14, 1, 91}, {{14, -1}}, 14, true},
        // Year code 94, S 10, Black 160: (94 * 37 + 10 + 160) mod 256 = 64,
        // stored as 64 xor 101 = 37. White's code (80) takes no part.
        {"check_byte_uses_black_rating",
         "A - B",
         "London (1)",
         1994,
         "1-0",
         2000,
         2400,
         {},
         {94, 2, 0, 1, 5, 10, 0, 0, 80, 160, 0, 29, 1, 64},
         {{13, 37}},
         29,
         true},
        // 1.e4 e5: 11 plain, then 11 xor 147.
        {"two_plies", "", "", 0, "0-1", 0, 0, {"Pe2e4", "Pe7e5"}, {127, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 14, 1, 91},
         {{14, 11}, {15, 11 ^ 147}, {16, -1}}, 16, true},
        // 1.e4 e5 2.Nf3: 11, 11 xor 92, 24 xor 196; two full moves.
        {"three_plies", "", "", 0, "1/2", 0, 0, {"Pe2e4", "Pe7e5", "Ng1f3"},
         {127, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 14, 2, 91}, {{14, 11}, {15, 11 ^ 92}, {16, 24 ^ 196}}, 17, true},
        // Texts "A" and "B": 'A' xor 18, 'B' xor 6, then the move byte plain.
        // Check byte (127 * 37 + 1) mod 256 = 92.
        {"two_text_bytes", "A", "B", 0, " L ", 0, 0, {"Pe2e4"}, {127, 3, 0, 2, 1, 1, 0, 0, 0, 0, 0, 16, 1, 92},
         {{14, 'A' ^ 18}, {15, 'B' ^ 6}, {16, 11}}, 17, true},
        // Codes the byte cannot hold: year 2156 is stored as no year, both
        // ratings as 255; check byte (127 * 37 + 255) mod 256 = 90.
        {"codes_above_255", "", "", 2156, "1-0", 3000, 2880, {}, {127, 2, 0, 1, 0, 0, 0, 0, 255, 255, 0, 14, 1, 90},
         {}, 14, true},
        // 300 plies: bytes 2 and 3 hold 301 = 1 * 256 + 45, 150 full moves;
        // the shuffle's first code 15 plain, the last two 16 xor 75 and 17
        // xor 157.
        {"plies_above_255", "", "", 1900, "", 0, 0, knight_shuffle(300),
         {0, 3, 1, 45, 0, 0, 0, 0, 0, 0, 0, 14, 150, 0}, {{14, 15}, {312, 16 ^ 75}, {313, 17 ^ 157}, {314, -1}}, 314,
         true},
        // The castling the board does not list: the record is complete, but
        // the game must not be stored.
        {"move_not_enumerated", "", "", 0, "", 0, 0, {"Ng1f3", "Pe7e5", "O-O"},
         {127, 3, 0, 4, 0, 0, 0, 0, 0, 0, 0, 14, 2, 91}, {{14, 15}, {15, 11 ^ 92}, {16, 22 ^ 196}}, 17, false},
        {"move_refused_by_the_board", "", "", 0, "", 0, 0, {"Pe2e4", "Pe2e4"},
         {127, 3, 0, 3, 0, 0, 0, 0, 0, 0, 0, 14, 1, 91}, {{14, 11}, {15, 0 ^ 147}}, 16, false},
    };
}

class GameEncodingRecord : public testing::TestWithParam<RecordCase> {};

TEST_P(GameEncodingRecord, HeaderTextsMovesAndPasses) {
    const RecordCase& c = GetParam();
    auto game = new_game();
    game->players = FixedText<46>(c.players);
    game->source_text = FixedText<46>(c.source);
    game->year = c.year;
    game->result = FixedText<3>(c.result);
    game->white_elo = c.white_elo;
    game->black_elo = c.black_elo;
    set_moves(*game, c.moves);
    game->encoded_bytes.fill(-1);

    platform::console_flush();
    testing::internal::CaptureStdout();  // the failing games report their moves
    const bool stored = encode_cb_game(*game);
    platform::console_flush();
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(game->encoded_length, c.length);
    EXPECT_EQ(static_cast<std::size_t>(game->players_length), c.players.size());
    EXPECT_EQ(static_cast<std::size_t>(game->source_length), c.source.size());
    EXPECT_EQ(game->plies_plus_one, static_cast<int>(c.moves.size()) + 1);
    std::array<int, 14> header{};
    for (std::size_t i = 0; i < 14; ++i) header[i] = game->encoded_bytes[i] ^ kHeaderKeys[i];
    EXPECT_EQ(header, c.header);
    for (const auto& [cell, value] : c.cells)
        EXPECT_EQ(game->encoded_bytes[static_cast<std::size_t>(cell)], value) << "cell " << cell;
    for (int i = 0; i < c.length; ++i) {
        const int value = game->encoded_bytes[static_cast<std::size_t>(i)];
        EXPECT_TRUE(value >= 0 && value <= 255) << "cell " << i << " holds " << value;
    }
}

INSTANTIATE_TEST_SUITE_P(GameEncodingExamples, GameEncodingRecord, testing::ValuesIn(record_cases()),
                         [](const testing::TestParamInfo<RecordCase>& p) { return p.param.name; });

// Nothing of an earlier, longer game survives in the cells that a later
// game writes, and the texts are written character by character.
TEST(GameEncodingRecord, LongTextsThenAShortGame) {
    auto game = new_game();
    const std::string players = "Capablanca, Jose Raul - Corzo y Prinzipe, Juan";  // 46
    const std::string source = "Havana m (12)";
    game->players = FixedText<46>(players);
    game->source_text = FixedText<46>(source);
    set_moves(*game, knight_shuffle(5));
    ASSERT_TRUE(encode_cb_game(*game));
    const int t = static_cast<int>(players.size() + source.size());
    ASSERT_EQ(game->encoded_length, 14 + t + 5);
    // Undo the text pass from its keys: 3 * T on the last text
    // byte, each earlier one three times the key after it.
    std::uint32_t key = 3u * static_cast<std::uint32_t>(t);
    std::string texts(static_cast<std::size_t>(t), '\0');
    for (int i = t - 1; i >= 0; --i, key *= 3)
        texts[static_cast<std::size_t>(i)] =
            static_cast<char>(game->encoded_bytes[static_cast<std::size_t>(14 + i)] ^ static_cast<int>(key & 0xFFu));
    EXPECT_EQ(texts, players + source);
    EXPECT_EQ(game->encoded_bytes[static_cast<std::size_t>(14 + t)], 15);
    EXPECT_EQ(game->encoded_bytes[11] ^ kHeaderKeys[11], 14 + t);

    reset_game(*game);
    set_moves(*game, {"Pe2e4"});
    ASSERT_TRUE(encode_cb_game(*game));
    EXPECT_EQ(game->encoded_length, 15);
    EXPECT_EQ(game->encoded_bytes[14], 11);
    EXPECT_EQ(game->encoded_bytes[4] ^ kHeaderKeys[4], 0);
}

}  // namespace
}  // namespace vortak
