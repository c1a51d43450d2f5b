// The reader numbers each move on its own board as it plays it, and the
// encoder takes those codes instead of replaying the game. Both ways, and the
// numbering by the move list texts, must give the same record bytes, the
// same answer and the same console lines for every game read: random games
// written in many SAN styles (castling through pieces, the phantom entry,
// en passant after castling, under-promotions, twins, pins, games of 400
// half-moves and more) and hand-made ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chessbase/move_numbering.h"
#include "chessbase/text_numbering.h"
#include "pgn/movetext.h"
#include "pgn/pgn_fixture.h"
#include "pgn/san.h"
#include "platform/console.h"
#include "rules/board_fixture.h"
#include "rules/check.h"
#include "rules/move_generator.h"
#include "rules/position.h"

namespace vortak {
namespace {

using board_fixture::Dice;
using board_fixture::square_name;

// A random game as movetext, written in the styles PGN files use, each move
// resolved and played on a board of its own as the reader will. Pawn moves
// are favoured so that promotions and the phantom entry come up; now and
// then a castling token is written whatever the board holds, and rarely a
// token no piece can play.
std::string random_movetext(Dice& dice, int max_plies) {
    Position p;
    setup_position(p);
    auto scratch = std::make_unique<GameRecord>();
    std::string text;
    std::string dropped;
    platform::ConsoleCapture capture(dropped);
    for (int ply = 0; ply < max_plies; ++ply) {
        std::vector<std::string> pawn_moves, other_moves;
        for (int s = 0; s < 64; ++s) {
            const std::string list = piece_moves(p, square_name(s / 8 + 1, s % 8 + 1));
            if (list.empty()) continue;
            for (const std::string& entry : board_fixture::words(list.substr(4))) {
                const std::string move = list.substr(0, 3) + entry;
                if (!leaves_king_attacked(p, move)) (list[0] == 'P' ? pawn_moves : other_moves).push_back(move);
            }
        }
        if (pawn_moves.empty() && other_moves.empty()) break;
        const bool pawn = !pawn_moves.empty() && (other_moves.empty() || dice.one_in(2));
        const std::vector<std::string>& pool = pawn ? pawn_moves : other_moves;
        const std::string move = pool[dice.below(pool.size())];
        const char piece = move[0];
        const std::string from = move.substr(1, 2), to = move.substr(3, 2);
        const bool capture_mark = p.at(square_file(to[0]), square_rank(to[1])).piece != '.' || (piece == 'P' && from[0] != to[0]);
        std::string token;
        // A castling the board carries out when the king stands at home and
        // its square of arrival holds none of its own pieces, whatever lies
        // between.
        const int home = p.white_to_move ? 1 : 8;
        const Cell king = p.at(5, home);
        const bool long_side = dice.one_in(2);
        if (king.piece == 'K' && king.colour == p.side_colour() && p.at(long_side ? 3 : 7, home).colour != king.colour &&
            dice.one_in(30)) {
            token = long_side ? "O-O-O" : (dice.one_in(2) ? "O-O" : "0-0");
        } else if (dice.one_in(3000)) {
            token = "Qz9";
        } else if (piece == 'K' && from[0] == 'e' && (to[0] == 'g' || to[0] == 'c') && dice.one_in(2)) {
            token = to[0] == 'g' ? "O-O" : "O-O-O";
        } else if (piece == 'P') {
            if (from[0] != to[0]) token = std::string(1, from[0]) + (dice.one_in(4) ? "" : "x");
            token += to;
            if (move.size() == 6) token += (dice.one_in(2) ? "=" : "") + std::string(1, move[5]);
        } else {
            token = std::string(1, piece);
            switch (dice.below(6)) {
                case 0: token += from[0]; break;
                case 1: token += from[1]; break;
                case 2: token += from; break;
                default: break;
            }
            if (capture_mark && !dice.one_in(4)) token += 'x';
            token += to;
        }
        if (dice.one_in(8)) token += "+";
        if (dice.one_in(20)) token += "!?";
        if (ply % 2 == 0) text += std::to_string(ply / 2 + 1) + (dice.one_in(2) ? ". " : ".");
        text += token;
        text += dice.one_in(12) ? "\n" : " ";
        std::string move_token = token;
        for (char& c : move_token)
            if (c == '0') c = 'O';
        reset_game(*scratch);
        const MoveString resolved = parse_pgn_move(move_token, p, *scratch);
        if (scratch->failed) break;
        make_move(p, resolved.view());
        if (p.illegal) break;
    }
    return text;
}

std::string game_text(const std::string& movetext, int number) {
    return "[Event \"Game " + std::to_string(number) + "\"]\n[White \"W\"]\n[Black \"B\"]\n[Result \"*\"]\n\n" +
           movetext + " *\n\n";
}

// The games by hand, each with what the reader makes of its codes.
struct OddGame {
    const char* what;
    const char* movetext;
    bool failed;       // the reader gives up on the game
    bool codes_clean;  // the reader numbered every move
};

const OddGame odd_games[] = {
    {"castling king's side through the bishop", "1. Nf3 e5 2. O-O Nc6 3. d3", false, false},
    {"castling queen's side past the knight", "1. d4 d5 2. Bf4 Bf5 3. Qd2 Qd7 4. O-O-O Nc6", false, false},
    {"castling with the king gone from e1", "1. e4 e5 2. Ke2 Ke7 3. O-O", true, false},
    {"the phantom entry of an a-pawn on a5", "1. a4 Nf6 2. a5 Ng8 3. e4 Nf6 4. Nf3 b5", false, true},
    {"black's phantom entry and en passant", "1. e4 a5 2. e5 a4 3. d4 d5 4. exd6 b5 5. Nf3 a3", false, true},
    {"en passant after castling", "1. Nf3 e5 2. e3 e4 3. Be2 d5 4. O-O Nf6 5. d4 exd3", false, true},
    {"under-promotions", "1. h4 g5 2. hxg5 h6 3. gxh6 Bg7 4. hxg7 Nf6 5. gxh8=N Nc6 6. Nf7 Rb8 7. g4 Ne5 8. g5 d6 "
                         "9. g6 Be6 10. g7 Kd7 11. g8=B", false, true},
    {"promotions by capture", "1. b4 a5 2. bxa5 b6 3. axb6 Ba6 4. b7 Nc6 5. bxa8=R Qxa8 6. g4 h5 7. gxh5 Rh6 "
                              "8. Nf3 Rg6 9. h6 Rg5 10. h7 Rg6 11. hxg8=B", false, true},
    {"twin knights and a pin", "1. e4 e5 2. Nc3 Nc6 3. d3 Bb4 4. Nge2 Nf6 5. Ng3 d6 6. Ne2 Nd4 7. Nexd4 exd4", false, true},
    {"twin rooks", "1. a4 a5 2. h4 h5 3. Ra3 Ra6 4. Rhh3 Rhh6 5. Rhe3 Rae6 6. Rab3 Rhg6 7. Rbd3", false, true},
    {"a move no piece can make", "1. e4 e5 2. Ke3 Nf6", true, false},
    {"a token that is no move", "1. e4 e5 2. good Nf6", true, false},
};

// Reads the games one after the other into one record and compares, game by
// game, the encoder with the reader's codes, the replay by move2cb and the
// replay by the list texts.
struct Compared {
    int games = 0;
    int clean = 0;
    int replayed = 0;  // not failed, but some move without an entry
    int failed = 0;
    int plies = 0;
};

class ReaderCodes : public test::PgnFixture {
protected:
    Compared compare_all(const std::string& source, std::vector<bool>* clean_flags = nullptr,
                         std::vector<bool>* failed_flags = nullptr) {
        Compared seen;
        open_text(source);
        GameRecord& g = game();
        auto replayed = std::make_unique<GameRecord>();
        while (!reader.at_end) {
            read_game(state, reader, g);
            if (g.plies == 0 && reader.at_end) break;
            ++seen.games;
            seen.plies += g.plies;
            seen.clean += g.codes_clean;
            seen.failed += g.failed;
            seen.replayed += !g.failed && !g.codes_clean;
            if (clean_flags) clean_flags->push_back(g.codes_clean);
            if (failed_flags) failed_flags->push_back(g.failed);
            const int first = 14 + seen.games % 50;
            *replayed = g;
            std::string fast_console, replay_console, text_console;
            bool fast_ok = false, replay_ok = false, text_ok = true;
            {
                platform::ConsoleCapture capture(fast_console);
                fast_ok = encode_cb_moves(g, first);
            }
            {
                platform::ConsoleCapture capture(replay_console);
                replay_ok = replay_cb_moves(*replayed, first);
            }
            std::vector<std::uint8_t> text_codes;
            {
                platform::ConsoleCapture capture(text_console);
                Position p;
                setup_position(p);
                for (int i = 1; i <= g.plies; ++i)
                    text_codes.push_back(text_numbering::text_move2cb(p, g.moves[static_cast<std::size_t>(i)].view(), text_ok));
            }
            const std::string where = "game " + std::to_string(seen.games) + ": " + test::played_moves(g);
            EXPECT_EQ(fast_ok, replay_ok) << where;
            EXPECT_EQ(fast_ok, text_ok) << where;
            EXPECT_EQ(g.encoded_length, replayed->encoded_length) << where;
            EXPECT_EQ(g.encoded_length, first + g.plies) << where;
            EXPECT_EQ(fast_console, replay_console) << where;
            EXPECT_EQ(fast_console, text_console) << where;
            for (int i = 0; i < g.plies; ++i) {
                const auto cell = static_cast<std::size_t>(first + i);
                if (g.encoded_bytes[cell] != replayed->encoded_bytes[cell] || g.encoded_bytes[cell] != text_codes[static_cast<std::size_t>(i)]) {
                    ADD_FAILURE() << where << " half-move " << i + 1 << ": " << g.encoded_bytes[cell] << " "
                                  << replayed->encoded_bytes[cell] << " " << int{text_codes[static_cast<std::size_t>(i)]};
                    break;
                }
            }
            if (::testing::Test::HasFailure()) break;
        }
        return seen;
    }
};

TEST_F(ReaderCodes, EqualTheReplayOnRandomGames) {
    Dice dice(20251222u);
    std::string source;
    for (int i = 0; i < 1500; ++i) source += game_text(random_movetext(dice, i % 100 == 0 ? 420 : 160), i);
    const Compared seen = compare_all(source);
    EXPECT_EQ(seen.games, 1500);
    EXPECT_GT(seen.clean, 500);
    EXPECT_GT(seen.replayed, 100) << "castling the board does not list should come up";
    EXPECT_GT(seen.failed, 50);
    EXPECT_GT(seen.plies, 80000);
}

TEST_F(ReaderCodes, EqualTheReplayOnOddGames) {
    std::string source;
    for (std::size_t i = 0; i < std::size(odd_games); ++i) source += game_text(odd_games[i].movetext, static_cast<int>(i));
    // 400 half-moves are numbered; one more and the game is not stored.
    source += game_text(test::knight_shuffle(MAX_PLIES), 100);
    source += game_text(test::knight_shuffle(MAX_PLIES + 1), 101);
    std::vector<bool> clean, failed;
    std::string console;
    Compared seen;
    {
        platform::ConsoleCapture capture(console);
        seen = compare_all(source, &clean, &failed);
    }
    ASSERT_EQ(seen.games, static_cast<int>(std::size(odd_games)) + 2);
    for (std::size_t i = 0; i < std::size(odd_games); ++i) {
        EXPECT_EQ(failed[i], odd_games[i].failed) << odd_games[i].what;
        EXPECT_EQ(clean[i], odd_games[i].codes_clean) << odd_games[i].what;
    }
    EXPECT_TRUE(clean[std::size(odd_games)] && !failed[std::size(odd_games)]);
    EXPECT_TRUE(!clean[std::size(odd_games) + 1] && failed[std::size(odd_games) + 1]);
}

// A record whose codes the reader did not fill, or filled for fewer moves
// than it holds, is replayed.
TEST_F(ReaderCodes, ARecordNotFilledByTheReaderIsReplayed) {
    open_text(game_text("1. e4 e5 2. Nf3 Nc6", 1));
    GameRecord& g = game();
    read_game(state, reader, g);
    ASSERT_TRUE(g.codes_clean);
    ASSERT_EQ(g.plies, 4);
    const std::int16_t expected[] = {11, 11, 24, 6};
    ASSERT_TRUE(encode_cb_moves(g, 14));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g.encoded_bytes[static_cast<std::size_t>(14 + i)], expected[i]) << i;

    g.moves[5].assign("Pd2d4");
    g.plies = 5;  // one move more than the reader numbered
    auto replayed = std::make_unique<GameRecord>(g);
    ASSERT_TRUE(encode_cb_moves(g, 14));
    ASSERT_TRUE(replay_cb_moves(*replayed, 14));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(g.encoded_bytes[static_cast<std::size_t>(14 + i)], replayed->encoded_bytes[static_cast<std::size_t>(14 + i)]) << i;

    auto fresh = std::make_unique<GameRecord>();
    reset_game(*fresh);
    fresh->moves = g.moves;
    fresh->moves[1].assign("Pd2d4");  // not what the reader numbered first
    fresh->plies = 4;
    replayed = std::make_unique<GameRecord>(*fresh);
    ASSERT_TRUE(encode_cb_moves(*fresh, 20));
    ASSERT_TRUE(replay_cb_moves(*replayed, 20));
    EXPECT_EQ(fresh->encoded_bytes[20], 9);  // d4 is the ninth move of the start
    for (int i = 0; i < 4; ++i) EXPECT_EQ(fresh->encoded_bytes[static_cast<std::size_t>(20 + i)], replayed->encoded_bytes[static_cast<std::size_t>(20 + i)]) << i;
}

}  // namespace
}  // namespace vortak
