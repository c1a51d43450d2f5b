// move2cb against the numbering as the move list texts state it, on the
// random positions of the rules tests and on any move text: the listed
// moves, promotions without their letter, castling in its forms (also where
// the board does not list it), moves of the other side's pieces, moves onto
// the phantom entry's square, made-up texts, and frozen boards.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "chessbase/move_numbering.h"
#include "chessbase/text_numbering.h"
#include "platform/console.h"
#include "rules/board_fixture.h"
#include "rules/position.h"

namespace vortak {
namespace {

using board_fixture::ConsoleCapture;
using board_fixture::describe;
using board_fixture::square_name;
using text_numbering::text_move2cb;

std::vector<std::string> moves_to_number(const Position& p, board_fixture::Dice& dice) {
    std::vector<std::string> moves;
    for (int s = 0; s < 64; ++s) {
        const std::string square = square_name(s / 8 + 1, s % 8 + 1);
        const std::string text = cb_piece_moves(p, square);
        for (const std::string& entry : board_fixture::words(text.empty() ? "" : text.substr(4))) {
            if (!dice.one_in(2)) continue;
            std::string move = text.substr(0, 3) + entry;
            if (entry.size() == 3 && dice.one_in(2)) move = move.substr(0, 5);
            moves.push_back(move);
        }
    }
    for (const char* castling : {"O-O", "O-O-O", "Ke1g1", "Ke8c8"})
        if (dice.one_in(3)) moves.push_back(castling);
    // The phantom entry's square, from the a-pawn's square and from others.
    moves.push_back(p.white_to_move ? "Pa5h6" : "Pa4h3");
    moves.push_back(p.white_to_move ? "Pb5h6" : "Pg4h3");
    // Any piece letter between any squares: the other side's pieces, moves
    // no list holds.
    for (int i = 0; i < 4; ++i) {
        std::string move(1, "KQRBNP"[dice.below(6)]);
        move += square_name(static_cast<int>(1 + dice.below(8)), static_cast<int>(1 + dice.below(8)));
        move += square_name(static_cast<int>(1 + dice.below(8)), static_cast<int>(1 + dice.below(8)));
        if (dice.one_in(4)) move += "QRBN"[dice.below(4)];
        moves.push_back(move);
    }
    static constexpr std::string_view alphabet = "KQRBNPabcdefgh12345678x=+-O";
    std::string made_up;
    for (std::size_t k = 0, length = 2 + dice.below(8); k < length; ++k) made_up += alphabet[dice.below(alphabet.size())];
    moves.push_back(made_up);
    return moves;
}

// Both run over the same positions and moves, each inside one console
// capture; every code, flag and position after the move is compared.
TEST(MoveNumberingTwin, EqualsTheTextRulesOnAnyMove) {
    long numbered = 0, not_found = 0;
    auto run = [&](bool fast, std::vector<std::size_t>& results) {
        board_fixture::Dice dice(5u);
        board_fixture::for_each_random_position(
            [&](const Position& p) {
                for (const std::string& move : moves_to_number(p, dice)) {
                    Position q = p;
                    bool ok = true;
                    const std::uint8_t code = fast ? move2cb(q, move, ok) : text_move2cb(q, move, ok);
                    if (fast) {
                        numbered += ok;
                        not_found += !ok && !q.illegal;
                    }
                    std::string result = describe(q);
                    result += ok ? " ok " : " no ";
                    result += std::to_string(code);
                    result += ' ';
                    result += std::to_string(q.ep_file);
                    results.push_back(std::hash<std::string>{}(result));
                }
            },
            300, 120, 3000);
    };
    std::vector<std::size_t> fast, twin;
    std::string fast_console, twin_console;
    {
        ConsoleCapture console;
        run(true, fast);
        fast_console = console.text();
    }
    {
        ConsoleCapture console;
        run(false, twin);
        twin_console = console.text();
    }
    ASSERT_EQ(fast.size(), twin.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < fast.size(); ++i) differing += fast[i] != twin[i];
    EXPECT_EQ(differing, 0u) << "of " << fast.size() << " moves";
    EXPECT_TRUE(fast_console == twin_console) << "the console lines differ";
    EXPECT_GT(numbered, 100000);
    EXPECT_GT(not_found, 1000) << "moves no list holds should come up";
}

}  // namespace
}  // namespace vortak
