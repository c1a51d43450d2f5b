// Move codes: worked examples of the enumeration, the console lines
// of the two failure paths, the wrap of the count at 256, and a proof on many
// random positions that move2cb, the entry generator and the entry count
// agree with a search over the text of cb_piece_moves.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "chessbase/move_numbering.h"
#include "pgn/game_record.h"
#include "platform/console.h"
#include "rules/position.h"

namespace vortak {
namespace {

// Standard output of the code under test, with the console buffer flushed
// on both ends so that nothing leaks into or out of the capture.
class ConsoleCapture {
public:
    ConsoleCapture() {
        platform::console_flush();
        testing::internal::CaptureStdout();
    }
    std::string take() {
        platform::console_flush();
        return testing::internal::GetCapturedStdout();
    }
};

std::unique_ptr<GameRecord> game_of(const std::vector<std::string>& moves) {
    auto game = std::make_unique<GameRecord>();
    reset_game(*game);
    game->plies = static_cast<std::int16_t>(moves.size());
    for (std::size_t i = 0; i < moves.size(); ++i) game->moves[i + 1] = MoveString(moves[i]);
    game->move_count = static_cast<std::int16_t>((game->plies - 1) / 2 + 1);
    return game;
}

// A position holding only the pieces named as colour, piece and square
// ("WNa1", "BRa8").
Position board_of(const std::vector<std::string>& pieces, bool white_to_move, std::uint8_t ep_file = 0) {
    Position position;
    setup_position(position);
    for (int f = 1; f <= 8; ++f)
        for (int r = 1; r <= 8; ++r) position.put(f, r, Cell{});
    for (const std::string& p : pieces) position.put(square_file(p[2]), square_rank(p[3]), Cell{p[0], p[1]});
    position.white_to_move = white_to_move;
    position.ep_file = ep_file;
    return position;
}

// White queens on the 28 squares of the board's edge, nothing else. An
// edge queen that is not in a corner has 11 entries (6 across the board and
// 5 on its two diagonals together), a corner queen 6 (its long diagonal up
// to the opposite corner), 288 entries in all. In the square order the
// a-file gives 6 + 6 * 11 + 6 = 78, each of the files b to g 22, so 210
// entries come before h1; h1 has 6 (216), and h2, h3, h4, h5 have 11 each
// (227, 238, 249, 260), h6 11 (271), h7 11 (282), h8 6 (288).
std::vector<std::string> ring_of_queens() {
    std::vector<std::string> pieces;
    for (char f = 'a'; f <= 'h'; ++f)
        for (char r = '1'; r <= '8'; ++r)
            if (f == 'a' || f == 'h' || r == '1' || r == '8') pieces.push_back(std::string("WQ") + f + r);
    return pieces;
}

// ---------------------------------------------------------------------------
// Whole games through encode_cb_moves

struct CodedGame {
    std::string name;
    std::vector<std::string> moves;
    std::vector<int> codes;
    bool numbered;         // what encode_cb_moves returns
    std::string console;   // everything written to standard output
};

std::vector<CodedGame> coded_games() {
    std::vector<CodedGame> games;
    // The twenty first moves, each pawn's two-square advance before its
    // one-square advance, the knights in the order of their squares.
    const std::pair<const char*, int> white[] = {
        {"Pa2a4", 1},  {"Pa2a3", 2},  {"Nb1a3", 3},  {"Nb1c3", 4},  {"Pb2b4", 5},  {"Pb2b3", 6},  {"Pc2c4", 7},
        {"Pc2c3", 8},  {"Pd2d4", 9},  {"Pd2d3", 10}, {"Pe2e4", 11}, {"Pe2e3", 12}, {"Pf2f4", 13}, {"Pf2f3", 14},
        {"Ng1f3", 15}, {"Ng1h3", 16}, {"Pg2g4", 17}, {"Pg2g3", 18}, {"Ph2h4", 19}, {"Ph2h3", 20}};
    for (const auto& [move, code] : white) games.push_back({std::string("first_") + move, {move}, {code}, true, ""});
    // Black's twenty replies to 1.e4.
    const std::pair<const char*, int> black[] = {
        {"Pa7a5", 1},  {"Pa7a6", 2},  {"Pb7b5", 3},  {"Pb7b6", 4},  {"Nb8a6", 5},  {"Nb8c6", 6},  {"Pc7c5", 7},
        {"Pc7c6", 8},  {"Pd7d5", 9},  {"Pd7d6", 10}, {"Pe7e5", 11}, {"Pe7e6", 12}, {"Pf7f5", 13}, {"Pf7f6", 14},
        {"Pg7g5", 15}, {"Pg7g6", 16}, {"Ng8f6", 17}, {"Ng8h6", 18}, {"Ph7h5", 19}, {"Ph7h6", 20}};
    for (const auto& [move, code] : black)
        games.push_back({std::string("reply_") + move, {"Pe2e4", move}, {11, code}, true, ""});

    // After 1...e5 the queen's diagonal, the king's e2 and the bishop's
    // diagonal are open, and the knight on g1 lists e2 before f3.
    games.push_back({"open_game", {"Pe2e4", "Pe7e5", "Ng1f3", "Nb8c6"}, {11, 11, 24, 6}, true, ""});
    // 3.Bc4: 12 entries before f1, the bishop lists e2 d3 c4. 3...Bc5: 19
    // before f8 (the rook on a8 now lists b8), the bishop lists e7 d6 c5.
    // 4.O-O: 19 before e1, the king lists e2 f1 and then g1.
    games.push_back({"kings_side_castling",
                     {"Pe2e4", "Pe7e5", "Ng1f3", "Nb8c6", "Bf1c4", "Bf8c5", "O-O"},
                     {11, 11, 24, 6, 15, 22, 22},
                     true,
                     ""});
    games.push_back({"castling_as_king_move",
                     {"Pe2e4", "Pe7e5", "Ng1f3", "Nb8c6", "Bf1c4", "Bf8c5", "Ke1g1"},
                     {11, 11, 24, 6, 15, 22, 22},
                     true,
                     ""});
    // Black castles: 15 entries before e8, the king lists f8 and then g8.
    // 5.d3: 20 before d2 (the rook on a1 now lists b1). 5...Re8: the rook
    // came to f8 with the king, and the queen's e8 and the knight's e8 now
    // count before it.
    games.push_back({"black_castling_moves_the_rook",
                     {"Pe2e4", "Pe7e5", "Ng1f3", "Ng8f6", "Bf1c4", "Bf8e7", "Nb1c3", "O-O", "Pd2d3", "Rf8e8"},
                     {11, 11, 24, 26, 15, 18, 4, 17, 22, 21},
                     true,
                     ""});
    // The rook on a1 lists a2 a3 a4; the pawn on a5 lists a6 and then the
    // phantom h6, so 3.e4 gets 14.
    games.push_back({"phantom_entry", {"Pa2a4", "Ng8f6", "Pa4a5", "Nf6g8", "Pe2e4"}, {1, 17, 3, 16, 14}, true, ""});
    // The pawn on e5 lists e6, the capture f6, then the en-passant d6.
    games.push_back({"en_passant", {"Pe2e4", "Ng8f6", "Pe4e5", "Pd7d5", "Pe5d6"}, {11, 17, 16, 9, 18}, true, ""});
    // Castling with the bishop still on f1: not listed, so the count of all
    // of White's 22 entries; the next move is numbered as usual.
    games.push_back({"castling_the_board_does_not_list",
                     {"Ng1f3", "Pe7e5", "O-O", "Nb8c6"},
                     {15, 11, 22, 6},
                     false,
                     "Error in do_cb_move!!!\n"});
    // A knight move the board carries out but no enumeration holds.
    games.push_back({"move_no_piece_makes", {"Ng1g3", "Pe7e5"}, {20, 11}, false, "Error in do_cb_move!!!\n"});
    // e2 is empty: the board refuses, and the position stays frozen.
    games.push_back({"refused_move_freezes",
                     {"Pe2e4", "Pe2e4", "Pd7d5", "Ng1f3"},
                     {11, 0, 0, 0},
                     false,
                     "  move: 1.PE2E4 illegal!!\n Error in move2cb!!\n Error in move2cb!!\n Error in move2cb!!\n"});
    games.push_back({"refused_first_move",
                     {"Ra1a2", "Pe7e5"},
                     {0, 0},
                     false,
                     "  move: 0.RA1A2 illegal!!\n Error in move2cb!!\n Error in move2cb!!\n"});
    return games;
}

void PrintTo(const CodedGame& c, std::ostream* os) { *os << c.name; }

class MoveNumberingGames : public testing::TestWithParam<CodedGame> {};

TEST_P(MoveNumberingGames, CodesAndConsoleLines) {
    const CodedGame& c = GetParam();
    auto game = game_of(c.moves);
    constexpr int first = 20;  // the codes start at the cell given, not at a fixed one
    game->encoded_bytes.fill(-1);
    ConsoleCapture capture;
    const bool numbered = encode_cb_moves(*game, first);
    const std::string console = capture.take();

    EXPECT_EQ(game->encoded_length, first + static_cast<int>(c.moves.size()));
    std::vector<int> codes;
    for (std::size_t i = 0; i < c.moves.size(); ++i) codes.push_back(game->encoded_bytes[first + i]);
    EXPECT_EQ(codes, c.codes);
    EXPECT_EQ(game->encoded_bytes[first - 1], -1) << "a cell before the first move byte was written";
    EXPECT_EQ(game->encoded_bytes[first + c.moves.size()], -1) << "a cell after the last move byte was written";
    EXPECT_EQ(numbered, c.numbered);
    EXPECT_EQ(console, c.console);
}

INSTANTIATE_TEST_SUITE_P(MoveNumberingExamples, MoveNumberingGames, testing::ValuesIn(coded_games()),
                         [](const testing::TestParamInfo<CodedGame>& p) { return p.param.name; });

TEST(MoveNumberingGame, EmptyGameWritesNothing) {
    auto game = game_of({});
    game->encoded_bytes.fill(-1);
    EXPECT_TRUE(encode_cb_moves(*game, 14));
    EXPECT_EQ(game->encoded_length, 14);
    EXPECT_EQ(game->encoded_bytes[14], -1);
}

// ---------------------------------------------------------------------------
// Single moves on positions set up piece by piece

struct PositionCase {
    std::string name;
    std::vector<std::string> pieces;
    bool white_to_move;
    std::string move;
    int code;
    std::uint8_t ep_file = 0;
};

std::vector<PositionCase> position_cases() {
    // White knight a1 (entries c2 b3), pawn b7 with b8 empty and a black
    // rook on a8, king h1 after them: the pawn lists b8 Q R B N, then a8
    // Q R B N, from count 3 on.
    const std::vector<std::string> white_promotion = {"WNa1", "WPb7", "BRa8", "WKh1"};
    // Black pawn g2 between a white knight f1 and rook h1: g1 Q R B N, f1
    // Q R B N, h1 Q R B N.
    const std::vector<std::string> black_promotion = {"BPg2", "WNf1", "WRh1", "BKh8"};
    const std::vector<std::string> ring = ring_of_queens();
    return {
        {"b8_queen", white_promotion, true, "Pb7b8Q", 3},
        {"b8_rook", white_promotion, true, "Pb7b8R", 4},
        {"b8_bishop", white_promotion, true, "Pb7b8B", 5},
        {"b8_knight", white_promotion, true, "Pb7b8N", 6},
        {"b8_without_letter_is_queen", white_promotion, true, "Pb7b8", 3},
        {"a8_queen", white_promotion, true, "Pb7a8Q", 7},
        {"a8_rook", white_promotion, true, "Pb7a8R", 8},
        {"a8_bishop", white_promotion, true, "Pb7a8B", 9},
        {"a8_knight_is_queen_entry_plus_3", white_promotion, true, "Pb7a8N", 10},
        {"king_after_the_groups", white_promotion, true, "Kh1g1", 11},
        {"black_g1_queen", black_promotion, false, "Pg2g1Q", 1},
        {"black_f1_bishop", black_promotion, false, "Pg2f1B", 7},
        {"black_h1_knight", black_promotion, false, "Pg2h1N", 12},
        // ep_file 4 with the pawn on e4: the en-passant destination d3 holds
        // Black's own knight, so no entry. Knight d3 has 8, the pawn e3 (9),
        // king h8 g7 g8 h7.
        {"en_passant_square_held_by_own_piece", {"BPe4", "BNd3", "BKh8"}, false, "Kh8h7", 12, 4},
        // With a white knight on d3 the pawn lists e3, the capture d3 and the
        // en-passant d3: the move is numbered by the first, the king's
        // entries come after both.
        {"capture_and_en_passant_to_one_square", {"BPe4", "WNd3", "BKh8"}, false, "Pe4d3", 2, 4},
        {"after_capture_and_en_passant", {"BPe4", "WNd3", "BKh8"}, false, "Kh8h7", 6, 4},
        // h5 lists g4 f3 e2 g6 f7 g5 f5 ...: counts 250 to 260.
        {"count_255", ring, true, "Qh5g5", 255},
        {"count_256_wraps_to_0", ring, true, "Qh5f5", 0},
        // h6 lists g5 f4 e3 d2 g7 g6 f6 e6 d6 c6 b6: b6 is 271.
        {"count_271", ring, true, "Qh6b6", 271 - 256},
        // h8 lists g7 ... b2: b2 is the last of all, 288.
        {"last_of_288", ring, true, "Qh8b2", 288 - 256},
    };
}

void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.name; }

class MoveNumberingPositions : public testing::TestWithParam<PositionCase> {};

TEST_P(MoveNumberingPositions, CodeAndMovePlayed) {
    const PositionCase& c = GetParam();
    Position position = board_of(c.pieces, c.white_to_move, c.ep_file);
    const int tf = square_file(c.move[3]);
    const int tr = square_rank(c.move[4]);
    const char mover = position.at(square_file(c.move[1]), square_rank(c.move[2])).colour;
    char lands = c.move[0];
    if (lands == 'P' && (tr == 8 || tr == 1)) lands = c.move.size() > 5 ? c.move[5] : 'Q';

    bool ok = true;
    ConsoleCapture capture;
    const int code = move2cb(position, c.move, ok);
    const std::string console = capture.take();

    EXPECT_EQ(code, c.code);
    EXPECT_TRUE(ok);
    EXPECT_EQ(console, "");
    EXPECT_EQ(position.at(tf, tr).colour, mover);
    EXPECT_EQ(position.at(tf, tr).piece, lands);
    EXPECT_TRUE(position.at(square_file(c.move[1]), square_rank(c.move[2])).empty());
    EXPECT_EQ(position.white_to_move, !c.white_to_move);
}

INSTANTIATE_TEST_SUITE_P(MoveNumberingBuilt, MoveNumberingPositions, testing::ValuesIn(position_cases()),
                         [](const testing::TestParamInfo<PositionCase>& p) { return p.param.name; });

// ---------------------------------------------------------------------------
// The text of cb_piece_moves

struct TextCase {
    std::string name;
    std::vector<std::string> moves;  // played from the starting position
    std::string square;
    std::string text;
};

std::vector<TextCase> text_cases() {
    const std::vector<std::string> open = {"Pe2e4", "Pe7e5"};
    const std::vector<std::string> italian = {"Pe2e4", "Pe7e5", "Ng1f3", "Nb8c6", "Bf1c4", "Bf8c5"};
    return {
        {"start_knight", {}, "g1", "Ng1-f3 h3 "},
        {"start_pawn_two_squares_first", {}, "e2", "Pe2-e4 e3 "},
        {"start_king_has_none", {}, "e1", ""},
        {"start_rook_has_none", {}, "a1", ""},
        {"piece_of_the_other_side", {}, "e7", ""},
        {"empty_square", {}, "e4", ""},
        {"off_the_board_file", {}, "i1", ""},
        {"off_the_board_rank", {}, "a9", ""},
        {"knight_in_square_order", open, "g1", "Ng1-e2 f3 h3 "},
        {"queen_slides", open, "d1", "Qd1-e2 f3 g4 h5 "},
        {"bishop_slides", open, "f1", "Bf1-e2 d3 c4 b5 a6 "},
        {"king_single_square", open, "e1", "Ke1-e2 "},
        {"king_castling_last", italian, "e1", "Ke1-e2 f1 g1 "},
        {"no_long_castling_with_b1_held",
         {"Pd2d4", "Pd7d5", "Bc1f4", "Bc8f5", "Qd1d3", "Qd8d6"},
         "e1",
         "Ke1-d1 d2 "},
        {"long_castling",
         {"Pd2d4", "Pd7d5", "Bc1f4", "Bc8f5", "Qd1d3", "Qd8d6", "Nb1c3", "Nb8c6"},
         "e1",
         "Ke1-d1 d2 c1 "},
        {"black_long_castling",
         {"Pd2d4", "Pd7d5", "Bc1f4", "Bc8f5", "Qd1d3", "Qd8d6", "Nb1c3", "Nb8c6", "Pe2e3"},
         "e8",
         "Ke8-d7 d8 c8 "},
        {"capture_ends_slide", italian, "c4", "Bc4-b3 d3 e2 f1 d5 e6 f7 b5 a6 "},
        {"pawn_capture_then_en_passant", {"Pe2e4", "Ng8f6", "Pe4e5", "Pd7d5"}, "e5", "Pe5-e6 f6 d6 "},
        {"white_phantom", {"Pa2a4", "Ng8f6", "Pa4a5", "Nf6g8"}, "a5", "Pa5-a6 h6 "},
        {"en_passant_replaces_phantom", {"Pa2a4", "Ng8f6", "Pa4a5", "Nf6g8", "Pe2e4", "Pb7b5"}, "a5", "Pa5-a6 b6 "},
        {"black_phantom", {"Ng1f3", "Pa7a5", "Nf3g1", "Pa5a4", "Ng1f3"}, "a4", "Pa4-a3 h3 "},
        // ep_file survives White's castling: Black's own d-pawn gives its
        // e-pawn an en-passant entry.
        {"en_passant_after_castling",
         {"Ng1f3", "Pe7e5", "Pg2g3", "Pe5e4", "Bf1g2", "Pd7d5", "O-O"},
         "e4",
         "Pe4-e3 f3 d3 "},
        {"frozen_position", {"Pe2e4", "Pe2e4"}, "e7", ""},
    };
}

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class MoveNumberingText : public testing::TestWithParam<TextCase> {};

TEST_P(MoveNumberingText, ListsEntriesInOrder) {
    const TextCase& c = GetParam();
    Position position;
    setup_position(position);
    ConsoleCapture capture;  // the frozen case reports its refused move
    for (const std::string& move : c.moves) make_move(position, move);
    capture.take();
    EXPECT_EQ(cb_piece_moves(position, c.square), c.text);
}

INSTANTIATE_TEST_SUITE_P(MoveNumberingExamples, MoveNumberingText, testing::ValuesIn(text_cases()),
                         [](const testing::TestParamInfo<TextCase>& p) { return p.param.name; });

TEST(MoveNumberingText, PromotionGroups) {
    const Position white = board_of({"WNa1", "WPb7", "BRa8", "WKh1"}, true);
    EXPECT_EQ(cb_piece_moves(white, "b7"), "Pb7-b8Q b8R b8B b8N a8Q a8R a8B a8N ");
    const Position black = board_of({"BPg2", "WNf1", "WRh1", "BKh8"}, false);
    EXPECT_EQ(cb_piece_moves(black, "g2"), "Pg2-g1Q g1R g1B g1N f1Q f1R f1B f1N h1Q h1R h1B h1N ");
}

TEST(MoveNumberingText, EnPassantByTheFileAlone) {
    EXPECT_EQ(cb_piece_moves(board_of({"BPe4", "BNd3", "BKh8"}, false, 4), "e4"), "Pe4-e3 ");
    EXPECT_EQ(cb_piece_moves(board_of({"BPe4", "WNd3", "BKh8"}, false, 4), "e4"), "Pe4-e3 d3 d3 ");
    // Only the rank and ep_file count: no pawn beside it is needed.
    EXPECT_EQ(cb_piece_moves(board_of({"WPe5", "WKh1"}, true, 6), "e5"), "Pe5-e6 f6 ");
}

// ---------------------------------------------------------------------------
// Equivalence on random positions

const char* const kSquares[64] = {
    "a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "b1", "b2", "b3", "b4", "b5", "b6", "b7", "b8",
    "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8",
    "e1", "e2", "e3", "e4", "e5", "e6", "e7", "e8", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8",
    "g1", "g2", "g3", "g4", "g5", "g6", "g7", "g8", "h1", "h2", "h3", "h4", "h5", "h6", "h7", "h8"};

// The destination entries of one square's text, head removed, each
// without its blank: "e4", "b8Q".
std::vector<std::string> entries_of(const std::string& text) {
    std::vector<std::string> entries;
    std::string entry;
    for (std::size_t i = 4; i < text.size(); ++i) {
        if (text[i] == ' ') {
            entries.push_back(entry);
            entry.clear();
        } else {
            entry += text[i];
        }
    }
    return entries;
}

// The code found by searching the texts: for the squares in order, count
// every entry (modulo 256) until square name + the entry's first two
// characters equals the target; all entries when none does. Then the
// promotion offset for a pawn whose move ends in one of Q, R, B, N.
int code_from_texts(const std::vector<std::vector<std::string>>& texts, const Position& position,
                    const std::string& move) {
    const std::string target = move.substr(1, 4);
    int count = 0;
    bool found = false;
    for (int s = 0; s < 64 && !found; ++s) {
        for (const std::string& entry : texts[static_cast<std::size_t>(s)]) {
            count = (count + 1) % 256;
            if (std::string(kSquares[s]) + entry.substr(0, 2) == target) {
                found = true;
                break;
            }
        }
    }
    const std::size_t offset = std::string_view("QRBN").find(move.back());
    if (position.at(square_file(move[1]), square_rank(move[2])).piece == 'P' && move.size() > 5 &&
        offset != std::string_view::npos)
        count = (count + static_cast<int>(offset)) % 256;
    return count;
}

bool same_board(const Position& a, const Position& b) {
    for (int f = 1; f <= 8; ++f)
        for (int r = 1; r <= 8; ++r)
            if (a.at(f, r).colour != b.at(f, r).colour || a.at(f, r).piece != b.at(f, r).piece) return false;
    return a.white_to_move == b.white_to_move && a.ep_file == b.ep_file && a.illegal == b.illegal;
}

struct Coverage {
    int positions = 0;
    int black_to_move = 0;
    int promotions = 0;
    int en_passant = 0;
    int castling = 0;
    int phantoms = 0;
    int moves_checked = 0;
};

TEST(MoveNumberingEquivalence, CodesEqualTheTextSearchOnRandomGames) {
    std::mt19937 random(20240607u);
    Coverage seen;
    const std::uint64_t console_before = platform::console_bytes_written();
    for (int game = 0; game < 48 && !testing::Test::HasFailure(); ++game) {
        Position position;
        setup_position(position);
        for (int ply = 0; ply < 160; ++ply) {
            // The texts of all squares, and the fast enumeration beside them.
            std::vector<std::vector<std::string>> texts(64);
            std::vector<std::string> moves;  // every entry as a long-form move
            std::vector<std::string> pawn_moves;
            std::vector<std::string> castlings;
            for (int s = 0; s < 64; ++s) {
                const int f = s / 8 + 1;
                const int r = s % 8 + 1;
                const std::string text = cb_piece_moves(position, kSquares[s]);
                texts[static_cast<std::size_t>(s)] = entries_of(text);
                const auto& entries = texts[static_cast<std::size_t>(s)];
                if (!text.empty()) {
                    ASSERT_EQ(text.substr(0, 4), std::string(1, position.at(f, r).piece) + kSquares[s] + "-");
                }

                std::vector<std::string> fast;
                const bool complete = generate_cb_piece_moves(position, f, r, [&](int t, int u, char promotion) {
                    std::string e{file_letter(t), rank_digit(u)};
                    if (promotion != '\0') e += promotion;
                    fast.push_back(e);
                    return true;
                });
                EXPECT_TRUE(complete);
                ASSERT_EQ(fast, entries) << "square " << kSquares[s] << " text \"" << text << "\"";
                ASSERT_EQ(count_cb_entries(position, f, r), static_cast<int>(entries.size()))
                    << "square " << kSquares[s] << " text \"" << text << "\"";
                if (!entries.empty()) {
                    // A sink that says stop ends the enumeration at once.
                    const std::size_t stop = std::uniform_int_distribution<std::size_t>(1, entries.size())(random);
                    std::size_t calls = 0;
                    const bool stopped_early =
                        !generate_cb_piece_moves(position, f, r, [&](int, int, char) { return ++calls < stop; });
                    EXPECT_TRUE(stopped_early);
                    EXPECT_EQ(calls, stop);
                }

                const Cell piece = position.at(f, r);
                for (const std::string& e : entries) {
                    const std::string move = std::string(1, piece.piece) + kSquares[s] + e;
                    const int tf = square_file(e[0]);
                    const int tr = square_rank(e[1]);
                    const bool phantom = piece.piece == 'P' && f == 1 && tf == 8;
                    if (phantom) {
                        ++seen.phantoms;
                    } else {
                        moves.push_back(move);
                        if (piece.piece == 'P') pawn_moves.push_back(move);
                    }
                    if (e.size() == 3) ++seen.promotions;
                    if (piece.piece == 'P' && tf != f && !phantom && position.at(tf, tr).empty()) ++seen.en_passant;
                    if (piece.piece == 'K' && (tf - f == 2 || f - tf == 2)) {
                        ++seen.castling;
                        castlings.push_back(move);
                    }
                }
            }
            ++seen.positions;
            if (!position.white_to_move) ++seen.black_to_move;

            // Every listed move numbered by move2cb on a copy, against the
            // text search. The phantom entry is no move (its square may
            // even hold a piece of the mover), but it counts for the others.
            for (const std::string& move : moves) {
                Position numbered = position;
                Position played = position;
                bool ok = true;
                const int code = move2cb(numbered, move, ok);
                make_move(played, move);
                ASSERT_EQ(code, code_from_texts(texts, position, move)) << "move " << move << " at ply " << ply;
                ASSERT_TRUE(ok) << move;
                ASSERT_TRUE(same_board(numbered, played)) << move;
                ++seen.moves_checked;
            }

            if (moves.empty()) break;
            // Castle when the board offers it, push pawns often, so that
            // promotions and en-passant chances come up.
            std::string next;
            const int roll = std::uniform_int_distribution<int>(0, 9)(random);
            auto pick = [&](const std::vector<std::string>& from) {
                return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
            };
            if (!castlings.empty() && roll < 5) {
                next = pick(castlings);
            } else if (!pawn_moves.empty() && roll < 6) {
                next = pick(pawn_moves);
            } else {
                next = pick(moves);
            }
            make_move(position, next);
            ASSERT_FALSE(position.illegal) << next;
        }
    }
    EXPECT_EQ(platform::console_bytes_written(), console_before) << "a move was reported on the console";

    EXPECT_GE(seen.positions, 3000);
    EXPECT_GE(seen.black_to_move, 1000);
    EXPECT_GT(seen.promotions, 0);
    EXPECT_GT(seen.en_passant, 0);
    EXPECT_GT(seen.castling, 0);
    EXPECT_GT(seen.phantoms, 0);
    RecordProperty("positions", seen.positions);
    RecordProperty("moves_checked", seen.moves_checked);
    RecordProperty("promotion_entries", seen.promotions);
    RecordProperty("en_passant_entries", seen.en_passant);
    RecordProperty("castling_entries", seen.castling);
    RecordProperty("phantom_entries", seen.phantoms);
}

}  // namespace
}  // namespace vortak
