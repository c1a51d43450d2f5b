#include "pgn/san.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/console.h"
#include "rules/attack_tables.h"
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

// Whether the destination text, when it is not a square name, occurs in
// the piece's move list (without its head), found without building the
// list: the entries are fed through as the characters they would be written
// as.
bool list_contains(const Position& position, int f, int r, std::string_view destination) {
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

// The squares whose name holds the character: a file or a rank.
std::uint64_t squares_named_by(char c) {
    if (c >= 'a' && c <= 'h') return file_squares(c - 'a' + 1);
    if (c >= '1' && c <= '8') return rank_squares(c - '0');
    return 0;
}

// Writes a move text of up to 8 characters as two whole words, as the
// record is read back when it is handed on.
void write_move_string(MoveString& move, std::uint64_t chars, std::size_t length) {
    static_assert(std::is_trivially_copyable_v<MoveString> && sizeof(MoveString) == 16 &&
                  offsetof(FixedText<10>, chars) == 1);
    const std::uint64_t low = length | (chars << 8);
    const std::uint64_t high = chars >> 56;
    auto* bytes = static_cast<unsigned char*>(static_cast<void*>(&move));
    std::memcpy(bytes, &low, 8);
    std::memcpy(bytes + 8, &high, 8);
}

// Characters packed into one value, the first in the lowest byte.
struct Packed {
    std::uint64_t chars = 0;
    std::size_t length = 0;
    void add(char c) {
        if (length < 8) chars |= static_cast<std::uint64_t>(static_cast<unsigned char>(c)) << (8 * length++);
    }
    void add(std::string_view text) {
        for (const char c : text) add(c);
    }
};

// The square of the piece that moves, by the search over the candidates;
// -1 when there is none. build(from) gives the test move's text.
template <class Build>
int find_from(const Position& position, char piece, std::string_view destination, std::string_view disambiguation,
              char promotion, bool check_mark, const Build& build) {
    // The squares, in visiting order, whose piece reaches the destination.
    // The board is held in this very order: a1, a2, ..., a8, b1, ..., h8.
    std::uint64_t candidates = 0;
    const bool square_destination = is_square_name(destination);
    const int to = square_destination ? square_index(square_file(destination[0]), square_rank(destination[1])) : -1;
    if (square_destination) {
        candidates = pieces_listing(position, piece, to);
        if (disambiguation.size() == 1) candidates &= squares_named_by(disambiguation[0]);
    } else if (!destination.empty()) {
        const char colour = position.side_colour();
        for (std::uint64_t squares = squares_holding(position, colour, piece); squares != 0; squares &= squares - 1) {
            const int square = std::countr_zero(squares);
            const int f = square / 8 + 1, r = square % 8 + 1;
            if (disambiguation.size() == 1 && disambiguation[0] != file_letter(f) && disambiguation[0] != rank_digit(r))
                continue;
            if (list_contains(position, f, r, destination)) candidates |= square_bit(square);
        }
    }
    // The two look-ahead tests, on the square sets when the destination is
    // a square, else on the test move's text.
    auto test_move = [&](int square) {
        const char name[2] = {file_letter(square / 8 + 1), rank_digit(square % 8 + 1)};
        return build(std::string_view(name, 2));
    };
    auto leaves_attacked = [&](int square) {
        return square_destination ? move_leaves_king_attacked(position, square, to, promotion)
                                  : leaves_king_attacked(position, test_move(square).view());
    };
    auto checks = [&](int square) {
        return square_destination ? move_gives_check(position, square, to, promotion)
                                  : gives_check(position, test_move(square).view());
    };
    int found = -1;
    int fallback = -1;
    if (disambiguation.size() == 1) {
        for (std::uint64_t c = candidates; c != 0 && found < 0; c &= c - 1)
            if (!leaves_attacked(std::countr_zero(c))) found = std::countr_zero(c);
    } else if (square_destination && (candidates & (candidates - 1)) == 0) {
        // A lone candidate is taken whatever its check answer; with a square
        // as destination that test has nothing to say on the console.
        if (candidates != 0 && !leaves_attacked(std::countr_zero(candidates))) found = std::countr_zero(candidates);
    } else {
        for (std::uint64_t c = candidates; c != 0; c &= c - 1) {
            const int square = std::countr_zero(c);
            if (leaves_attacked(square)) continue;
            if (checks(square) == check_mark) {
                found = square;
                break;
            }
            fallback = square;
        }
    }
    return found >= 0 ? found : fallback;
}

}  // namespace

MoveString parse_pgn_move(std::string_view token, const Position& position, GameRecord& game) {
    FoundSquares found;
    return parse_pgn_move(token, position, game, found);
}

MoveString parse_pgn_move(std::string_view token, const Position& position, GameRecord& game, FoundSquares& found) {
    found.from = -1;
    MoveString result;  // the one object returned on every path
    bool check_mark = false;
    bool castling = false;
    for (std::size_t i = 0; i < token.size(); ++i) {
        check_mark |= token[i] == '+';
        castling |= token[i] == 'O' && i + 2 < token.size() && token[i + 1] == '-' && token[i + 2] == 'O';
    }
    if (castling) {
        result.assign(token);
        return result;
    }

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

    // The result: piece letter, from-square (or what stands for it),
    // destination and promotion letter, at most 7 characters; build() gives
    // the same for a test move.
    auto pack = [&](std::string_view from) {
        Packed packed;
        packed.add(piece);
        packed.add(from);
        packed.add(destination);
        if (promotion != '\0') packed.add(promotion);
        return packed;
    };
    auto build = [&](std::string_view from) {
        const Packed packed = pack(from);
        MoveString move;
        write_move_string(move, packed.chars, packed.length);
        return move;
    };
    std::string_view from_text = disambiguation;
    char name[2];
    if (disambiguation.size() != 2) {
        const int from = find_from(position, piece, destination, disambiguation, promotion, check_mark, build);
        if (from < 0) {
            platform::console_line("  Illegal Move!!");
            game.failed = true;
        } else {
            name[0] = file_letter(from / 8 + 1);
            name[1] = rank_digit(from % 8 + 1);
            from_text = std::string_view(name, 2);
            if (is_square_name(destination)) {
                found.from = from;
                found.to = square_index(square_file(destination[0]), square_rank(destination[1]));
                found.promotion = promotion;
            }
        }
    }
    const Packed packed = pack(from_text);
    write_move_string(result, packed.chars, packed.length);
    return result;
}

}  // namespace vortak
