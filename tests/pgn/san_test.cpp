// SAN move resolution: a table of tokens with their long forms, the choice
// among several pieces that reach the destination, a comparison on many
// positions with a resolver that searches the move list texts, and the
// reader's one-pass step against resolving first and playing after.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pgn/game_record.h"
#include "pgn/san.h"
#include "platform/console.h"
#include "rules/board_fixture.h"
#include "rules/check.h"
#include "rules/move_codes.h"
#include "rules/move_generator.h"
#include "rules/position.h"

namespace vortak {
namespace {

using board_fixture::board;
using board_fixture::ConsoleCapture;
using board_fixture::count_lines;
using board_fixture::describe;
using board_fixture::played;
using board_fixture::same_position;
using board_fixture::square_name;

constexpr std::string_view illegal_line = "  Illegal Move!!";

struct SanCase {
    const char* pieces;  // nullptr: the starting position after `moves`
    const char* moves;
    bool white_to_move;
    const char* token;
    const char* expected;
    bool failed = false;
};

void PrintTo(const SanCase& c, std::ostream* os) {
    *os << "'" << c.token << "' on " << (c.pieces == nullptr ? "the start" : c.pieces) << " " << c.moves;
}

class SanToken : public ::testing::TestWithParam<SanCase> {};

TEST_P(SanToken, Resolves) {
    const SanCase& c = GetParam();
    const Position p = c.pieces == nullptr ? played(c.moves) : board(c.pieces, c.white_to_move);
    ASSERT_FALSE(p.illegal);
    const Position before = p;
    auto game = std::make_unique<GameRecord>();
    ConsoleCapture console;
    const MoveString move = parse_pgn_move(c.token, p, *game);
    const std::string written = console.text();
    EXPECT_EQ(move.str(), c.expected) << describe(p);
    EXPECT_EQ(game->failed, c.failed);
    EXPECT_EQ(count_lines(written, illegal_line), c.failed ? 1u : 0u) << written;
    EXPECT_TRUE(same_position(p, before)) << "the reader's position changed";
}

constexpr const char* promotion_board = "Wpe7 Wpb7 Bnf8 Wkh1 Bkh3";
constexpr const char* three_knights = "Wnb1 Wnb3 Wnf1 Wkh1 Bkh8";
// Nd2 moving away uncovers the rook's check along the d-file.
constexpr const char* discovering_d2 = "Wrd1 Wnd2 Wnh2 Wka1 Bkd8";
// Nh2 moving away uncovers the rook's check along the h-file.
constexpr const char* discovering_h2 = "Wrh1 Wnd2 Wnh2 Wka1 Bkh8";
// The knight on d2 is pinned to its king by the bishop on a5.
constexpr const char* pinned_d2_g1 = "Wke1 Wnd2 Wng1 Bba5 Bkh8";
constexpr const char* pinned_d2_h2 = "Wke1 Wnd2 Wnh2 Bba5 Bkh8";

const SanCase san_cases[] = {
    {nullptr, "", true, "e4", "Pe2e4"},
    {nullptr, "", true, "Pe4", "Pe2e4"},
    {nullptr, "", true, "e3", "Pe2e3"},
    {nullptr, "", true, "Nf3", "Ng1f3"},
    {nullptr, "", true, "Nf3!?", "Ng1f3"},
    {nullptr, "", true, "Nf3+", "Ng1f3"},
    {nullptr, "", true, "Nxf3", "Ng1f3"},
    {nullptr, "", true, "Nc3", "Nb1c3"},
    {nullptr, "Pe2e4", false, "e5", "Pe7e5"},
    {nullptr, "Pe2e4", false, "Nf6", "Ng8f6"},
    {nullptr, "Pe2e4", false, "Nc6?!", "Nb8c6"},
    // Castling is left to the board.
    {nullptr, "", true, "O-O", "O-O"},
    {nullptr, "", true, "O-O-O", "O-O-O"},
    {nullptr, "", true, "O-O+", "O-O+"},
    {nullptr, "", true, "O-O-O-O-O-O", "O-O-O-O-O-"},
    // A whole from-square is taken as written.
    {nullptr, "", true, "Pe2e4", "PPee4"},
    {nullptr, "", true, "Qh4e1", "Qh4e1"},
    {nullptr, "", true, "Ng1xf3+", "Ng1f3"},
    // Nothing reaches the destination, or there is no destination.
    {nullptr, "", true, "e5", "Pe5", true},
    {nullptr, "", true, "Qd4", "Qd4", true},
    {nullptr, "", true, "Ke2", "Ke2", true},
    {nullptr, "", true, "e", "P", true},
    {nullptr, "", true, "", "P", true},
    {nullptr, "Pe2e4", false, "e4", "Pe4", true},
    {nullptr, "Pd2d4 Pd7d5", true, "Nd2", "Nb1d2"},
    {nullptr, "Pd2d4 Pd7d5", true, "Nbd2", "Nb1d2"},
    {nullptr, "Pd2d4 Pd7d5", true, "NEd2", "NEd2", true},
    // Pawns.
    {"Wpe2 Wpe3 Wke1 Bke8", "", true, "e4", "Pe3e4"},
    {nullptr, "Pe2e4 Pd7d5", true, "exd5", "Pe4d5"},
    {nullptr, "Pe2e4 Pd7d5 Pc2c4 Pa7a6", true, "exd5", "Pe4d5"},
    {nullptr, "Pe2e4 Pd7d5 Pc2c4 Pa7a6", true, "cxd5", "Pc4d5"},
    {nullptr, "Pe2e4 Pd7d5 Pa2a3", false, "dxe4", "Pd5e4"},
    {nullptr, "Pe2e4 Pa7a6 Pe4e5 Pd7d5", true, "exd6", "Pe5d6"},
    {promotion_board, "", true, "e8=Q+", "Pe7e8Q"},
    {promotion_board, "", true, "e8Q", "Pe7e8Q"},
    {promotion_board, "", true, "e8=q", "Pe7e8"},
    {promotion_board, "", true, "e8", "Pe7e8"},
    {promotion_board, "", true, "exf8=N", "Pe7f8N"},
    {promotion_board, "", true, "exf8N+", "Pe7f8N"},
    {promotion_board, "", true, "e8=N#", "Pe7e8N"},
    {promotion_board, "", true, "b8=q", "Pb7b8"},
    {promotion_board, "", true, "b8=B", "Pb7b8B"},
    // The destination 8B occurs in the list of b7 (b8B); the board then
    // refuses the move.
    {promotion_board, "", true, "b8BB", "Pb78BB"},
    // Disambiguation by file or rank: the first such piece whose list holds
    // the destination.
    {"Bnb8 Bnf6 Bke8 Wke1", "", false, "Nbd7", "Nb8d7"},
    {"Bnb8 Bnf6 Bke8 Wke1", "", false, "Nfd7", "Nf6d7"},
    {"Bnb8 Bnf6 Bke8 Wke1", "", false, "N6d7", "Nf6d7"},
    {"Bnb8 Bnf6 Bke8 Wke1", "", false, "Nd7", "Nb8d7"},
    {"Bnb8 Bnb6 Bke8 Wke1", "", false, "Nbd7", "Nb6d7"},
    {"Wra1 Wrh1 Wkd3 Bkg8", "", true, "R1e1", "Ra1e1"},
    {"Wra1 Wrh1 Wkd3 Bkg8", "", true, "Rhe1", "Rh1e1"},
    {"Wra1 Wrh1 Wnc1 Wkd3 Bkg8", "", true, "R1e1", "Rh1e1"},
    {"Wra1 Wrh1 Wkd3 Bkg8", "", true, "R2e1", "R2e1", true},
    // Several legal pieces, none giving check: no "+" takes the first, "+"
    // the last; "#" is no check mark.
    {"Wra1 Wrh1 Wkd3 Bkg8", "", true, "Re1", "Ra1e1"},
    {"Wra1 Wrh1 Wkd3 Bkg8", "", true, "Re1+", "Rh1e1"},
    {three_knights, "", true, "Nd2", "Nb1d2"},
    {three_knights, "", true, "Nd2+", "Nf1d2"},
    {three_knights, "", true, "Nd2#", "Nb1d2"},
    // One of them gives check: it is taken exactly when "+" is written.
    {discovering_d2, "", true, "Nf3", "Nh2f3"},
    {discovering_d2, "", true, "Nf3+", "Nd2f3"},
    {discovering_d2, "", true, "Nf3#", "Nh2f3"},
    {discovering_h2, "", true, "Nf3", "Nd2f3"},
    {discovering_h2, "", true, "Nf3+", "Nh2f3"},
    {discovering_h2, "", true, "Nf3#", "Nd2f3"},
    // With a one-character disambiguation the check mark plays no part.
    {discovering_d2, "", true, "N2f3", "Nd2f3"},
    {discovering_h2, "", true, "N2f3+", "Nd2f3"},
    // A pinned knight is never chosen.
    {pinned_d2_g1, "", true, "Nf3", "Ng1f3"},
    {pinned_d2_g1, "", true, "Nf3+", "Ng1f3"},
    {pinned_d2_h2, "", true, "N2f3", "Nh2f3"},
    {pinned_d2_h2, "", true, "N2f3+", "Nh2f3"},
    {pinned_d2_h2, "", true, "Ndf3", "Ndf3", true},
    {"Wke1 Wnd2 Bba5 Bkh8", "", true, "Nf3", "Nf3", true},
};

INSTANTIATE_TEST_SUITE_P(San, SanToken, ::testing::ValuesIn(san_cases));

TEST(SanPromotion, BoardCompletesWhatTheTokenLeavesOpen) {
    struct Case {
        const char* token;
        char piece;
    };
    for (const Case c : {Case{"b8=q", 'Q'}, Case{"b8", 'Q'}, Case{"e8=q", 'Q'}, Case{"e8=N", 'N'},
                         Case{"b8=B", 'B'}, Case{"b8R+", 'R'}}) {
        Position p = board(promotion_board);
        auto game = std::make_unique<GameRecord>();
        const MoveString move = parse_pgn_move(c.token, p, *game);
        make_move(p, move.view());
        ASSERT_FALSE(p.illegal) << c.token;
        const int file = move[3] - 'a' + 1;
        EXPECT_EQ(p.at(file, 8).piece, c.piece) << c.token << " gave " << move.str();
        EXPECT_EQ(p.at(file, 8).colour, 'W') << c.token;
    }
}

TEST(SanGameRecord, OnlyTheFailureFlagIsSet) {
    const Position p = played("");
    auto game = std::make_unique<GameRecord>();
    game->plies = 7;
    game->failed = true;
    EXPECT_EQ(parse_pgn_move("Nf3", p, *game).str(), "Ng1f3");
    EXPECT_TRUE(game->failed) << "a found move does not clear the flag";
    EXPECT_EQ(game->plies, 7);
}

// Resolution written from the text rules: take the token apart, visit the
// squares a1, a2, ..., h8, search each candidate's move list text (head
// dropped) for the destination, then ask the two check tests.
struct Resolved {
    std::string move;
    bool failed = false;
};

Resolved reference_resolve(const std::string& token, const Position& p) {
    auto in = [](std::string_view set, char c) { return set.find(c) != std::string_view::npos; };
    constexpr std::string_view square_chars = "12345678abcdefghABCDEFGH";
    const bool check_mark = in(token, '+');
    if (token.find("O-O") != std::string::npos) return {token.substr(0, 10)};
    std::string piece = "P", work = token;
    if (!work.empty() && in("QRBNK", work[0])) {
        piece = work.substr(0, 1);
        work.erase(0, 1);
    }
    while (!work.empty() && !in("12345678QRBN", work.back())) work.pop_back();
    std::string promotion;
    if (!work.empty() && in("QRBN", work.back())) {
        promotion = work.substr(work.size() - 1);
        work.pop_back();
        while (!work.empty() && !in(square_chars, work.back())) work.pop_back();
    }
    const std::string destination = work.size() < 2 ? work : work.substr(work.size() - 2);
    work.erase(work.size() - destination.size());
    while (!work.empty() && !in(square_chars, work.back())) work.pop_back();
    const std::string disambiguation = work.substr(0, 2);
    auto result = [&](const std::string& from) { return (piece + from + destination + promotion).substr(0, 10); };
    if (disambiguation.size() == 2) return {result(disambiguation)};

    const char colour = p.white_to_move ? 'W' : 'B';
    std::string found, fallback;
    for (int f = 1; f <= 8 && found.empty() && !destination.empty(); ++f) {
        for (int r = 1; r <= 8 && found.empty(); ++r) {
            const std::string name = square_name(f, r);
            if (p.at(f, r).piece != piece[0] || p.at(f, r).colour != colour) continue;
            if (disambiguation.size() == 1 && name.find(disambiguation) == std::string::npos) continue;
            const std::string text = piece_moves(p, name);
            if (text.empty() || text.substr(4).find(destination) == std::string::npos) continue;
            const std::string test = result(name);
            if (board_fixture::text_leaves_king_attacked(p, test)) continue;
            if (disambiguation.size() == 1 || board_fixture::text_gives_check(p, test) == check_mark)
                found = name;
            else
                fallback = name;
        }
    }
    const std::string from = found.empty() ? fallback : found;
    if (from.empty()) return {result(disambiguation), true};
    return {result(from)};
}

// Tokens for a position: SAN forms of the moves in the lists of the side to
// move (with or without disambiguation, capture sign, promotion spelling and
// marks), and tokens made up at random.
std::vector<std::string> tokens_for(const Position& p, board_fixture::Dice& dice) {
    std::vector<std::string> tokens;
    static constexpr const char* suffixes[] = {"", "", "", "+", "#", "!?", "+!", "?"};
    for (int f = 1; f <= 8; ++f) {
        for (int r = 1; r <= 8; ++r) {
            const std::string from = square_name(f, r);
            const std::string text = piece_moves(p, from);
            if (text.empty()) continue;
            for (const std::string& entry : board_fixture::words(text.substr(4))) {
                if (!dice.one_in(2)) continue;
                std::string token;
                if (text[0] != 'P')
                    token += text[0];
                else if (dice.one_in(8))
                    token += 'P';
                switch (dice.below(6)) {
                    case 0: token += from[0]; break;
                    case 1: token += from[1]; break;
                    case 2: token += from; break;
                    default: break;
                }
                if (dice.one_in(3)) token += 'x';
                token += entry.substr(0, 2);
                if (entry.size() == 3) {
                    switch (dice.below(4)) {
                        case 0: token += entry[2]; break;
                        case 1: token += "=" + entry.substr(2); break;
                        case 2: token += "=" + std::string(1, static_cast<char>(entry[2] + 32)); break;
                        default: break;
                    }
                }
                token += suffixes[dice.below(std::size(suffixes))];
                tokens.push_back(token);
            }
        }
    }
    // The movetext hands over tokens without blanks.
    static constexpr std::string_view alphabet = "KQRBNPabcdefghABCDEFGH12345678x=+#-!?O0e";
    for (int i = 0; i < 4; ++i) {
        std::string token;
        const std::size_t length = 1 + dice.below(8);
        for (std::size_t k = 0; k < length; ++k) token += alphabet[dice.below(alphabet.size())];
        tokens.push_back(token);
    }
    for (int i = 0; i < 2; ++i) {
        std::string token(1, "KQRBN"[dice.below(5)]);
        token += square_name(static_cast<int>(1 + dice.below(8)), static_cast<int>(1 + dice.below(8)));
        tokens.push_back(token);
    }
    return tokens;
}

TEST(SanAgreesWithTheTextSearch, OnRandomPositions) {
    board_fixture::Dice dice(99u);
    auto game = std::make_unique<GameRecord>();
    long resolved = 0, failed = 0;
    std::size_t illegal_lines = 0;
    std::vector<std::string> problems;
    {
        ConsoleCapture console;  // the failed tokens write their line
        board_fixture::for_each_random_position([&](const Position& p) {
            if (problems.size() > 10) return;
            const Position before = p;
            for (const std::string& token : tokens_for(p, dice)) {
                const Resolved expected = reference_resolve(token, p);
                game->failed = false;
                const MoveString got = parse_pgn_move(token, p, *game);
                (game->failed ? failed : resolved) += 1;
                if (got.view() != expected.move || game->failed != expected.failed || !same_position(p, before))
                    problems.push_back(describe(p) + " token '" + token + "': got " + got.str() +
                                       (game->failed ? " (failed)" : "") + ", the text search gives " +
                                       expected.move + (expected.failed ? " (failed)" : ""));
            }
        }, 1000);
        illegal_lines = count_lines(console.text(), illegal_line);
    }
    for (const std::string& problem : problems) ADD_FAILURE() << problem;
    EXPECT_EQ(illegal_lines, static_cast<std::size_t>(failed)) << "one console line per failed token";
    EXPECT_GT(resolved, 100000);
}


// The one-pass reading of the common token shapes against the reading by
// the character rules: the same text, squares, failure and console lines
// for every token, common shape or not. The console is read once: each
// call's lines are followed by a line that marks their end.
TEST(SanCommonShapes, AgreeWithTheTextReading) {
    board_fixture::Dice dice(7u);
    auto fast_game = std::make_unique<GameRecord>();
    auto text_game = std::make_unique<GameRecord>();
    static constexpr const char* odd_tokens[] = {"e4", "e4+", "e4#", "e4!?", "Nf3", "exd5", "Nbd7", "R1e2", "Raxe1+",
                                                 "e8=Q", "e8Q", "bxa8=N+", "e8=q", "xe4", "Kxe2", "Qh4xe1", "e8==Q",
                                                 "e4N", "Q", "K", "x", "", "e9", "i4", "Pe4", "e4x", "Nxf3x", "exd6"};
    long compared = 0;
    std::vector<std::string> problems;
    std::vector<std::string> asked;
    std::string written;
    {
        ConsoleCapture console;
        board_fixture::for_each_random_position([&](const Position& p) {
            if (problems.size() > 10) return;
            std::vector<std::string> tokens = tokens_for(p, dice);
            tokens.insert(tokens.end(), std::begin(odd_tokens), std::end(odd_tokens));
            for (const std::string& token : tokens) {
                fast_game->failed = text_game->failed = false;
                FoundSquares fast_found, text_found;
                const MoveString fast = parse_pgn_move(token, p, *fast_game, fast_found);
                platform::console_line("#fast");
                const MoveString text = parse_text_move(token, p, *text_game, text_found);
                platform::console_line("#text");
                asked.push_back(describe(p) + " token '" + token + "'");
                ++compared;
                const bool same_squares = fast_found.from == text_found.from &&
                                          (fast_found.from < 0 || (fast_found.to == text_found.to &&
                                                                   fast_found.promotion == text_found.promotion));
                if (fast.view() != text.view() || fast_game->failed != text_game->failed || !same_squares)
                    problems.push_back(asked.back() + ": " + fast.str() + " against " + text.str());
            }
        }, 300, 120, 1000);
        written = console.text();
    }
    for (const std::string& problem : problems) ADD_FAILURE() << problem;
    // Call by call, the lines before "#fast" and those between it and "#text".
    std::size_t at = 0, call = 0, differing = 0;
    while (at < written.size() && call < asked.size()) {
        const std::size_t fast_end = written.find("#fast\n", at);
        const std::size_t text_end = written.find("#text\n", fast_end);
        ASSERT_NE(text_end, std::string::npos);
        const std::string_view fast_lines(written.data() + at, fast_end - at);
        const std::string_view text_lines(written.data() + fast_end + 6, text_end - fast_end - 6);
        if (fast_lines != text_lines && ++differing < 10)
            ADD_FAILURE() << asked[call] << " writes '" << fast_lines << "' against '" << text_lines << "'";
        at = text_end + 6;
        ++call;
    }
    EXPECT_EQ(call, asked.size());
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(compared, 30000);
}

// The same board down to the square sets, which the one pass changes
// without going through the cells.
bool same_board(const Position& a, const Position& b) {
    for (int slot = 0; slot < 6; ++slot)
        if (a.piece_set(slot) != b.piece_set(slot)) return false;
    return same_position(a, b) && a.colour_set(0) == b.colour_set(0) && a.colour_set(1) == b.colour_set(1);
}

// play_common_token against the two steps the reader takes for any token:
// parse_pgn_move, then play_coded_squares on the squares it found (or
// play_coded_move of its text). Where the one pass answers, the text, the
// code, whether the move was numbered and the board after it are those of
// the two steps, and it writes nothing; where it does not, it changes
// nothing. Random positions, the tokens of their moves in every spelling,
// tokens made up at random, the castling tokens, and boards with two kings
// of a side or odd pieces in the castling corners.
TEST(SanOnePass, AgreesWithResolvingThenPlaying) {
    board_fixture::Dice dice(31u);
    auto game = std::make_unique<GameRecord>();
    long answered = 0;
    std::string answered_kinds;
    std::vector<std::string> problems;
    auto compare = [&](const Position& p, const std::string& token) {
        Position fast = p;
        MoveString fast_text("unchanged");
        std::uint8_t fast_code = 77;
        bool fast_numbered = false;
        const bool answers = play_common_token(token, fast, fast_text, fast_code, fast_numbered);
        platform::console_line("#one pass");
        if (!answers) {
            if (!same_board(fast, p) || fast_text.view() != "unchanged" || fast_code != 77 || fast_numbered)
                problems.push_back(describe(p) + " token '" + token + "': declined, but changed something");
            return;
        }
        ++answered;
        if (answered_kinds.find(fast_text[0]) == std::string::npos) answered_kinds += fast_text[0];
        Position slow = p;
        game->failed = false;
        FoundSquares found;
        MoveString slow_text;
        std::uint8_t slow_code = 0;
        CodedMove played = CodedMove::refused;
        parse_pgn_move(token, slow, *game, found, slow_text);
        if (!game->failed)
            played = found.from >= 0 ? play_coded_squares(slow, found.from, found.to, found.promotion, slow_code)
                                     : play_coded_move(slow, slow_text.view(), slow_code);
        platform::console_line("#two steps");
        if (game->failed || fast_text.view() != slow_text.view() || fast_code != slow_code ||
            fast_numbered != (played == CodedMove::numbered) || !same_board(fast, slow))
            problems.push_back(describe(p) + " token '" + token + "': one pass " + fast_text.str() + " code " +
                               std::to_string(fast_code) + (fast_numbered ? "" : " (not listed)") + "; two steps " +
                               slow_text.str() + (game->failed ? " (failed)" : "") + " code " + std::to_string(slow_code) +
                               (played == CodedMove::numbered ? "" : " (not listed)") +
                               (same_board(fast, slow) ? "" : ", and the boards differ"));
    };
    std::string written;
    {
        // Each call's lines are followed by a line that marks their end.
        ConsoleCapture console;
        board_fixture::for_each_random_position([&](const Position& p) {
            if (problems.size() > 10) return;
            for (const std::string& token : tokens_for(p, dice)) compare(p, token);
            compare(p, "O-O");
            compare(p, "O-O-O");
        }, 600, 120, 3000);
        // Two kings of the side to move, or of the other side, where a king's
        // step and the test of the king left attacked take the long way; and
        // a second king beside the castling squares, where a step to them
        // may also be read as castling.
        // Castling boards too: the corners' pieces, what stands between,
        // the king's own square, and an enemy piece on the king's square to be.
        for (const char* pieces : {"Wke1 Wkh4 Wnb1 Wpd2 Bke8 Bqe5", "Wke1 Wrh1 Bke8 Bkb4 Bra8 Bnd4", "Wkd4 Wke4 Bkd6 Brd8",
                                   "Wke1 Wkh2 Wrh1 Bke8 Bkh7 Brh8", "Wke1 Wkb2 Wra1 Bke8 Bkb7 Bra8",
                                   "Wke1 Wra1 Wrh1 Bke8 Bra8 Brh8", "Wke1 Wnh1 Wbb1 Bke8 Bqh8 Bna8", "Wqe1 Wrh1 Bke8 Brh8",
                                   "Wke1 Wrh1 Bng1 Bke8 Brh8 Wnc8", "Wke1 Wra1 Wbf1 Bke8 Bra8 Bpb8",
                                   "Wkh1 Wpb7 Wpg7 Wpd2 Bkh6 Bra8 Bnh8 Bpc2 Bpe2 Wrd1 Wnf1"}) {
            for (const bool white : {true, false}) {
                const Position p = board(pieces, white);
                for (const std::string& token : tokens_for(p, dice)) compare(p, token);
                for (const char* castling : {"O-O", "O-O-O"}) compare(p, castling);
            }
        }
        // Promotions of both sides by a step and by captures in every
        // spelling, whatever the dice: the token names the piece, or leaves
        // it to the board (a queen, which the history then names while the
        // text does not).
        for (const bool white : {true, false}) {
            const Position p = board("Wkh1 Wpb7 Wpg7 Wpd2 Bkh6 Bra8 Bnh8 Bpc2 Bpe2 Wrd1 Wnf1", white);
            for (const char* token : {"b8", "b8=Q", "b8Q+", "b8=N", "b8R", "bxa8", "bxa8=B", "gxh8", "gxh8=Q#", "g8", "g8=q",
                                      "c1", "c1=N", "cxd1", "cxd1Q", "exd1", "exd1=R", "exf1", "exf1=B+", "e1", "e1=Q"})
                compare(p, token);
        }
        written = console.text();
    }
    for (const std::string& problem : problems) ADD_FAILURE() << problem;
    // The one pass writes nothing: the line before its mark is the mark
    // that ends the call before, or there is none.
    std::size_t stray = 0;
    std::string_view before;
    for (std::size_t at = 0; at < written.size();) {
        const std::size_t end = written.find('\n', at);
        const std::string_view line(written.data() + at, (end == std::string::npos ? written.size() : end) - at);
        if (line == "#one pass" && !before.empty() && before != "#one pass" && before != "#two steps") ++stray;
        before = line;
        at = end == std::string::npos ? written.size() : end + 1;
    }
    EXPECT_EQ(stray, 0u) << "lines written by the one pass";
    EXPECT_GT(answered, 100000);
    EXPECT_EQ(answered_kinds.size(), 7u) << "every kind of piece and castling answered: " << answered_kinds;
}

}  // namespace
}  // namespace vortak
