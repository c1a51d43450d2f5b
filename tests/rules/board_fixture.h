// Helpers shared by the rules and SAN tests: boards built from a short piece
// list, a readable dump of a position, console capture, and a fixed-seed
// supply of positions reached by random play or scattered at random.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "rules/move_generator.h"
#include "rules/position.h"

namespace board_fixture {

using vortak::Cell;
using vortak::Position;

inline std::string square_name(int file, int rank) {
    return {static_cast<char>('a' + file - 1), static_cast<char>('0' + rank)};
}

inline std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::string word;
    for (char c : text) {
        if (c == ' ') {
            if (!word.empty()) out.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) out.push_back(word);
    return out;
}

// An otherwise empty board holding the listed pieces, each written as colour,
// piece letter and square ("Wke1 Wrh1 Bke8"); the rest of the state is that
// of a fresh set-up apart from the side to move and the latest move.
inline Position board(std::string_view pieces, bool white_to_move = true, std::string_view last_move = {}) {
    Position p;
    vortak::setup_position(p);
    for (int f = 1; f <= 8; ++f)
        for (int r = 1; r <= 8; ++r) p.put(f, r, Cell{});
    for (const std::string& w : words(pieces)) {
        const bool ok = w.size() == 4 && (w[0] == 'W' || w[0] == 'B') && w[2] >= 'a' && w[2] <= 'h' && w[3] >= '1' &&
                        w[3] <= '8';
        if (!ok) {
            ADD_FAILURE() << "bad piece word " << w;
            continue;
        }
        const char piece = (w[1] >= 'a' && w[1] <= 'z') ? static_cast<char>(w[1] - 32) : w[1];
        p.put(w[2] - 'a' + 1, w[3] - '0', Cell{w[0], piece});
    }
    p.white_to_move = white_to_move;
    p.last_move.assign(last_move);
    return p;
}

// The starting position with the listed moves played by make_move.
inline Position played(std::string_view moves) {
    Position p;
    vortak::setup_position(p);
    for (const std::string& m : words(moves)) vortak::make_move(p, m);
    return p;
}

// Ranks 8 to 1, one character per cell (upper case White, lower case Black),
// then the side to move, the latest move and the frozen flag.
inline std::string describe(const Position& p) {
    std::string out;
    for (int r = 8; r >= 1; --r) {
        for (int f = 1; f <= 8; ++f) {
            const Cell c = p.at(f, r);
            char ch = c.empty() ? '.' : c.piece;
            if (c.colour == 'B' && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
            out += ch;
        }
        out += '/';
    }
    out += p.white_to_move ? " w " : " b ";
    out += p.last_move.empty() ? std::string("-") : p.last_move.str();
    if (p.illegal) out += " frozen";
    return out;
}

inline bool same_position(const Position& a, const Position& b) {
    for (int f = 1; f <= 8; ++f)
        for (int r = 1; r <= 8; ++r)
            if (a.at(f, r).colour != b.at(f, r).colour || a.at(f, r).piece != b.at(f, r).piece) return false;
    return a.white_to_move == b.white_to_move && a.ep_file == b.ep_file && a.ply_count == b.ply_count &&
           a.illegal == b.illegal && a.last_move.view() == b.last_move.view();
}

// The two look-ahead tests as the move lists define them: play the move on
// a copy, gather the move list texts of the attacking side (heads dropped;
// pawns only for the check, by their two capture squares) and look for the
// king's square name in them.
inline bool king_reached_in_lists(const Position& after, char attacker, bool with_pawns) {
    const char king_colour = attacker == 'W' ? 'B' : 'W';
    std::string king, gathered;
    for (int r = 1; r <= 8; ++r) {
        for (int f = 1; f <= 8; ++f) {
            const Cell c = after.at(f, r);
            if (c.colour == king_colour && c.piece == 'K') king = square_name(f, r);
            if (c.colour != attacker) continue;
            if (c.piece != 'P') {
                const std::string text = vortak::piece_moves(after, square_name(f, r));
                if (!text.empty()) gathered += text.substr(4);
            } else if (with_pawns) {
                const int ahead = attacker == 'W' ? r + 1 : r - 1;
                for (int t : {f - 1, f + 1})
                    if (vortak::may_move_to(after, f, r, t, ahead)) gathered += square_name(t, ahead) + " ";
            }
        }
    }
    return !king.empty() && gathered.find(king) != std::string::npos;
}

// The move played with apply_move; the attacker is then the side to move.
inline bool text_leaves_king_attacked(const Position& p, std::string_view move) {
    Position copy = p;
    vortak::apply_move(copy, move);
    if (copy.illegal) return false;
    return king_reached_in_lists(copy, copy.white_to_move ? 'W' : 'B', false);
}

// The move played with make_move (a refusal writes its line, and sets
// *refused); the attacker is the side that moved.
inline bool text_gives_check(const Position& p, std::string_view move, bool* refused = nullptr) {
    Position copy = p;
    vortak::make_move(copy, move);
    if (refused != nullptr) *refused = !p.illegal && copy.illegal;
    if (copy.illegal) return false;
    const char attacker = copy.white_to_move ? 'B' : 'W';
    copy.white_to_move = !copy.white_to_move;
    return king_reached_in_lists(copy, attacker, true);
}

// Collects what the program writes to the console from construction until
// text() (the console buffers, so it is flushed at both ends). Test failures
// reported meanwhile would land in the capture too: report them after text().
class ConsoleCapture {
public:
    ConsoleCapture() {
        vortak::platform::console_flush();
        ::testing::internal::CaptureStdout();
    }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;
    ~ConsoleCapture() {
        if (!taken_) text();
    }
    std::string text() {
        vortak::platform::console_flush();
        taken_ = true;
        return ::testing::internal::GetCapturedStdout();
    }

private:
    bool taken_ = false;
};

inline std::size_t count_lines(const std::string& text, std::string_view line) {
    std::size_t count = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (std::string_view(text).substr(start, end - start) == line) ++count;
        start = end + 1;
    }
    return count;
}

// Fixed-seed random source with a small-range helper.
class Dice {
public:
    explicit Dice(std::uint32_t seed) : engine_(seed) {}
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(engine_() % n); }
    bool one_in(std::size_t n) { return below(n) == 0; }

private:
    std::mt19937 engine_;
};

// Calls visit(position) on positions met while playing random games from the
// starting position (each ply picks a piece of the side to move at random,
// then one of the entries of its move list, and plays it with make_move),
// then on positions with a few scattered pieces: pawns near promotion, a
// missing king, an en-passant chance, now and then a frozen one.
template <class Visit>
void for_each_random_position(Visit&& visit, int games = 2000, int max_plies = 120, int scattered = 4000) {
    Dice dice(20240611u);
    for (int game = 0; game < games; ++game) {
        Position p;
        vortak::setup_position(p);
        for (int ply = 0; ply < max_plies; ++ply) {
            visit(static_cast<const Position&>(p));
            std::vector<std::string> lists;
            for (int r = 1; r <= 8; ++r)
                for (int f = 1; f <= 8; ++f) {
                    std::string text = vortak::piece_moves(p, square_name(f, r));
                    if (!text.empty()) lists.push_back(std::move(text));
                }
            if (lists.empty()) break;
            const std::string& text = lists[dice.below(lists.size())];
            const std::vector<std::string> entries = words(text.substr(4));
            const std::string& entry = entries[dice.below(entries.size())];
            std::string move = text.substr(0, 3) + entry;
            if (text[0] == 'K' && text[1] == 'e' && (entry[0] == 'g' || entry[0] == 'c') && dice.one_in(2))
                move = entry[0] == 'g' ? "O-O" : "O-O-O";
            vortak::make_move(p, move);
            if (p.illegal) {
                ADD_FAILURE() << "random game could not play " << move;
                break;
            }
        }
    }
    // Play never adds a king, so a colour has one king at most; now and then
    // it has none.
    static constexpr std::string_view kinds = "QRBNPPPP";
    static constexpr int pawn_ranks[] = {2, 7, 7, 2, 3, 4, 5, 6, 7, 2, 1, 8};
    for (int i = 0; i < scattered; ++i) {
        Position p = board("", dice.one_in(2));
        const std::size_t count = 2 + dice.below(11);
        for (std::size_t k = 0; k < count; ++k) {
            const char colour = dice.one_in(2) ? 'W' : 'B';
            const char piece = kinds[dice.below(kinds.size())];
            const int f = static_cast<int>(1 + dice.below(8));
            const int r =
                piece == 'P' ? pawn_ranks[dice.below(std::size(pawn_ranks))] : static_cast<int>(1 + dice.below(8));
            p.put(f, r, Cell{colour, piece});
        }
        for (const char colour : {'W', 'B'})
            if (!dice.one_in(8))
                p.put(static_cast<int>(1 + dice.below(8)), static_cast<int>(1 + dice.below(8)), Cell{colour, 'K'});
        if (dice.one_in(3)) {
            // The other side's pawn has just advanced two squares beside a
            // pawn of the side to move.
            const int t = static_cast<int>(1 + dice.below(8));
            const int beside = t == 1 ? 2 : (t == 8 ? 7 : t + (dice.one_in(2) ? 1 : -1));
            const int land = p.white_to_move ? 5 : 4;
            const char mover = p.white_to_move ? 'W' : 'B';
            p.put(t, land, Cell{mover == 'W' ? 'B' : 'W', 'P'});
            p.put(t, p.white_to_move ? 6 : 3, Cell{});
            p.put(beside, land, Cell{mover, 'P'});
            std::string last(1, 'P');
            last += square_name(t, p.white_to_move ? 7 : 2);
            last += square_name(t, land);
            p.last_move.assign(last);
            p.ep_file = static_cast<std::uint8_t>(t);
        } else if (dice.one_in(2)) {
            p.last_move.assign(dice.one_in(2) ? "Pd7d6" : "Ng1f3");
            p.ep_file = static_cast<std::uint8_t>(dice.below(9));
        }
        p.ply_count = static_cast<std::uint16_t>(dice.below(300));
        p.illegal = dice.one_in(60);
        visit(static_cast<const Position&>(p));
    }
}

}  // namespace board_fixture
