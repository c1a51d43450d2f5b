#include "pgn/san.h"

#include <bit>
#include <cstdint>

#include "platform/console.h"
#include "rules/check.h"
#include "rules/move_generator.h"

namespace vortak {

namespace {

// A set of characters as a table, so that a test costs one load.
struct CharSet {
    bool member[256] = {};
    constexpr explicit CharSet(std::string_view chars) {
        for (const char c : chars) member[static_cast<unsigned char>(c)] = true;
    }
};

constexpr CharSet piece_letters("QRBNK");
constexpr CharSet move_enders("12345678QRBN");
constexpr CharSet promotion_letters("QRBN");
constexpr CharSet square_chars("12345678abcdefghABCDEFGH");

constexpr bool one_of(char c, const CharSet& set) { return set.member[static_cast<unsigned char>(c)]; }

void drop_trailing_non_square(std::string_view& text) {
    while (!text.empty() && !one_of(text.back(), square_chars)) text.remove_suffix(1);
}

// A destination such as e4. (Any other destination is searched character by
// character: "8B" occurs in the promotion entry "b8B ".)
bool is_square_name(std::string_view text) {
    return text.size() == 2 && text[0] >= 'a' && text[0] <= 'h' && text[1] >= '1' && text[1] <= '8';
}

// Whether a piece of that kind on (f, r) could list (t, u) at all: knight
// jumps, king steps and castling, lines for the sliders, and the pawn's
// advances and captures. Squares that fail it need no generation.
bool could_reach(char piece, int f, int r, int t, int u) {
    const int df = t > f ? t - f : f - t;
    const int dr = u > r ? u - r : r - u;
    switch (piece) {
        case 'N': return (df == 1 && dr == 2) || (df == 2 && dr == 1);
        case 'K': return (df <= 1 && dr <= 1) || (dr == 0 && df == 2);
        case 'B': return df == dr;
        case 'R': return df == 0 || dr == 0;
        case 'Q': return df == dr || df == 0 || dr == 0;
        case 'P': return df <= 1 && dr >= 1 && dr <= 2;
        default: return true;
    }
}

// Whether the destination text occurs in the piece's move list (without its
// head), found without building the list: the entries are fed through as
// the characters they would be written as.
bool list_contains(const Position& position, int f, int r, std::string_view destination) {
    if (is_square_name(destination)) {
        const char letter = destination[0], digit = destination[1];
        const int tf = square_file(letter), tr = square_rank(digit);
        if (!could_reach(position.at(f, r).piece, f, r, tf, tr)) return false;
        bool reached = false;
        generate_piece_moves(position, f, r, [&](int t, int u, char) {
            reached = t == tf && u == tr;
            return !reached;
        });
        return reached;
    }
    char previous = '\0';
    bool have_previous = false;
    bool found = false;
    auto feed = [&](char c) {
        if (destination.size() == 1) {
            if (c == destination[0]) found = true;
        } else if (have_previous && previous == destination[0] && c == destination[1]) {
            found = true;
        }
        previous = c;
        have_previous = true;
        return !found;
    };
    generate_piece_moves(position, f, r, [&](int t, int u, char promotion) {
        if (!feed(file_letter(t)) || !feed(rank_digit(u))) return false;
        if (promotion != '\0' && !feed(promotion)) return false;
        return feed(' ');
    });
    return found;
}

}  // namespace

MoveString parse_pgn_move(std::string_view token, const Position& position, GameRecord& game) {
    const bool check_mark = token.find('+') != std::string_view::npos;
    if (token.find("O-O") != std::string_view::npos) return MoveString(token);

    char piece = 'P';
    std::string_view work = token;
    if (!work.empty() && one_of(work.front(), piece_letters)) {
        piece = work.front();
        work.remove_prefix(1);
    }
    while (!work.empty() && !one_of(work.back(), move_enders)) work.remove_suffix(1);

    char promotion = '\0';
    if (!work.empty() && one_of(work.back(), promotion_letters)) {
        promotion = work.back();
        work.remove_suffix(1);
        drop_trailing_non_square(work);
    }
    const std::string_view destination = work.size() < 2 ? work : work.substr(work.size() - 2);
    work.remove_suffix(destination.size());
    drop_trailing_non_square(work);
    const std::string_view disambiguation = work.substr(0, work.size() < 2 ? work.size() : 2);

    auto build = [&](std::string_view from) {
        MoveString move;
        move.push_back(piece);
        move.append(from);
        move.append(destination);
        if (promotion != '\0') move.push_back(promotion);
        return move;
    };
    if (disambiguation.size() == 2) return build(disambiguation);

    const char colour = position.side_colour();
    // The squares, in visiting order, whose piece reaches the destination.
    int candidates[64];
    int count = 0;
    if (!destination.empty()) {
        // The board is held in this very order: a1, a2, ..., a8, b1, ..., h8.
        for (std::uint64_t squares = squares_holding(position, colour, piece); squares != 0; squares &= squares - 1) {
            const int square = std::countr_zero(squares);
            const int f = square / 8 + 1, r = square % 8 + 1;
            if (disambiguation.size() == 1 && disambiguation[0] != file_letter(f) && disambiguation[0] != rank_digit(r))
                continue;
            if (list_contains(position, f, r, destination)) candidates[count++] = square;
        }
    }
    auto test_move = [&](int square) {
        const char name[2] = {file_letter(square / 8 + 1), rank_digit(square % 8 + 1)};
        return build(std::string_view(name, 2));
    };
    int found = -1;
    int fallback = -1;
    if (disambiguation.size() == 1) {
        for (int i = 0; i < count && found < 0; ++i)
            if (!leaves_king_attacked(position, test_move(candidates[i]).view())) found = candidates[i];
    } else if (count == 1 && is_square_name(destination)) {
        // A lone candidate is taken whatever its check answer; with a square
        // as destination that test has nothing to say on the console.
        if (!leaves_king_attacked(position, test_move(candidates[0]).view())) found = candidates[0];
    } else {
        for (int i = 0; i < count; ++i) {
            const MoveString test = test_move(candidates[i]);
            if (leaves_king_attacked(position, test.view())) continue;
            if (gives_check(position, test.view()) == check_mark) {
                found = candidates[i];
                break;
            }
            fallback = candidates[i];
        }
    }
    const int from = found >= 0 ? found : fallback;
    if (from < 0) {
        platform::console_line("  Illegal Move!!");
        game.failed = true;
        return build(disambiguation);
    }
    const char name[2] = {file_letter(from / 8 + 1), rank_digit(from % 8 + 1)};
    return build(std::string_view(name, 2));
}

}  // namespace vortak
