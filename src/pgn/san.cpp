#include "pgn/san.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/console.h"
#include "rules/attack_tables.h"
#include "rules/check.h"
#include "rules/move_codes.h"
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
    write_move_words(move, length | (chars << 8), chars >> 56);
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

// The square of the piece that moves to the square `to` (board index), the
// look-ahead tests asked on the square sets; disambiguation is 0 or the one
// character that names the from-square's file or rank when disambiguated.
int find_from_square(const Position& position, char piece, int to, bool disambiguated, char disambiguation, char promotion,
                     bool check_mark) {
    std::uint64_t candidates = pieces_listing(position, piece, to);
    if (disambiguated) candidates &= squares_named_by(disambiguation);
    return choose_from(
        candidates, disambiguated, true, check_mark,
        [&](int square) { return move_leaves_king_attacked(position, square, to, promotion); },
        [&](int square) { return move_gives_check(position, square, to, promotion); });
}

// The square of the piece that moves, by the search over the candidates;
// -1 when there is none. build(from) gives the test move's text.
template <class Build>
int find_from(const Position& position, char piece, std::string_view destination, std::string_view disambiguation,
              char promotion, bool check_mark, const Build& build) {
    if (is_square_name(destination))
        return find_from_square(position, piece, square_index(square_file(destination[0]), square_rank(destination[1])),
                                disambiguation.size() == 1, disambiguation.empty() ? '\0' : disambiguation[0], promotion,
                                check_mark);
    // Any other destination: the squares, in visiting order, whose piece's
    // list holds its text; the look-ahead tests on the test move's text.
    // The board is held in this very order: a1, a2, ..., a8, b1, ..., h8.
    std::uint64_t candidates = 0;
    if (!destination.empty()) {
        const char colour = position.side_colour();
        for (std::uint64_t squares = squares_holding(position, colour, piece); squares != 0; squares &= squares - 1) {
            const int square = std::countr_zero(squares);
            const int f = file_of(square) + 1, r = rank_of(square) + 1;
            if (disambiguation.size() == 1 && disambiguation[0] != file_letter(f) && disambiguation[0] != rank_digit(r))
                continue;
            if (list_contains(position, f, r, destination)) candidates |= square_bit(square);
        }
    }
    auto test_move = [&](int square) {
        const char name[2] = {file_letter(file_of(square) + 1), rank_digit(rank_of(square) + 1)};
        return build(std::string_view(name, 2));
    };
    return choose_from(
        candidates, disambiguation.size() == 1, false, check_mark,
        [&](int square) { return leaves_king_attacked(position, test_move(square).view()); },
        [&](int square) { return gives_check(position, test_move(square).view()); });
}

// The shapes nearly every token has: an optional piece letter (K, Q, R, B,
// N), an optional file or rank of the from-square, an optional capture sign,
// the destination square, an optional promotion (a letter Q, R, B or N, '='
// before it or not) and marks (+, #, !, ?). For these the parts that
// parse_text_move finds are read in one pass; false for any other token.
constexpr CharSet marks("+#!?");
constexpr CharSet disambiguation_chars("abcdefgh12345678");

bool read_common_token(std::string_view token, SanParts& parts) {
    std::size_t end = token.size();
    bool check_mark = false;
    while (end != 0 && one_of(token[end - 1], marks)) {
        check_mark |= token[end - 1] == '+';
        --end;
    }
    char promotion = '\0';
    if (end != 0 && one_of(token[end - 1], promotion_letters)) {
        promotion = token[--end];
        if (end != 0 && token[end - 1] == '=') --end;
    }
    if (end < 2) return false;
    const unsigned file = static_cast<unsigned char>(token[end - 2]) - 'a';
    const unsigned rank = static_cast<unsigned char>(token[end - 1]) - '1';
    if (file >= 8u || rank >= 8u) return false;
    end -= 2;
    std::size_t start = 0;
    char piece = 'P';
    if (end != 0 && one_of(token[0], piece_letters)) {
        piece = token[0];
        start = 1;
    }
    char disambiguation = '\0';
    if (start != end && one_of(token[start], disambiguation_chars)) disambiguation = token[start++];
    if (start != end && token[start] == 'x') ++start;
    if (start != end) return false;
    parts.piece = piece;
    parts.disambiguation = disambiguation;
    parts.to = static_cast<int>(file * 8 + rank);
    parts.promotion = promotion;
    parts.check_mark = check_mark;
    return true;
}

// The characters of a result: piece letter, from (two characters, one or
// none), destination square and promotion letter (0 for none).
std::uint64_t result_chars(char piece, std::uint64_t from_chars, std::size_t from_length, int to, char promotion,
                           std::size_t& length) {
    auto byte = [](char c) { return static_cast<std::uint64_t>(static_cast<unsigned char>(c)); };
    const std::size_t at = 1 + from_length;
    std::uint64_t chars = byte(piece) | from_chars << 8 | square_name(to) << (8 * at);
    length = at + 2;
    if (promotion != '\0') chars |= byte(promotion) << (8 * length++);
    return chars;
}

}  // namespace

MoveString parse_pgn_move(std::string_view token, const Position& position, GameRecord& game) {
    FoundSquares found;
    return parse_pgn_move(token, position, game, found);
}

MoveString parse_pgn_move(std::string_view token, const Position& position, GameRecord& game, FoundSquares& found) {
    MoveString result;
    parse_pgn_move(token, position, game, found, result);
    return result;
}

// Flattened: the search, the listing and the check tests are taken in place
// for the common shapes, without the calls between them.
[[gnu::flatten]] void parse_pgn_move(std::string_view token, const Position& position, GameRecord& game, FoundSquares& found,
                                     MoveString& result) {
    SanParts parts;
    if (!read_common_token(token, parts)) {
        result = parse_text_move(token, position, game, found);
        return;
    }
    found.from = -1;
    std::size_t length = 0;
    const bool named = parts.disambiguation != '\0';
    const int from =
        find_from_square(position, parts.piece, parts.to, named, parts.disambiguation, parts.promotion, parts.check_mark);
    if (from < 0) {
        platform::console_line("  Illegal Move!!");
        game.failed = true;
        const std::uint64_t chars = result_chars(parts.piece, static_cast<unsigned char>(parts.disambiguation), named ? 1 : 0,
                                                 parts.to, parts.promotion, length);
        write_move_string(result, chars, length);
        return;
    }
    found.from = from;
    found.to = parts.to;
    found.promotion = parts.promotion;
    const std::uint64_t chars = result_chars(parts.piece, square_name(from), 2, parts.to, parts.promotion, length);
    write_move_string(result, chars, length);
}

bool play_common_token(std::string_view token, Position& position, MoveString& result, std::uint8_t& code, bool& numbered) {
    SanParts parts;
    if (read_common_token(token, parts)) return play_common_move(position, parts, result, code, numbered);
    if ((token != "O-O" && token != "O-O-O") || !play_castling(position, token.size() == 3, code, numbered)) return false;
    result.assign(token);
    return true;
}

// Apart, as it is seldom needed.
[[gnu::noinline]] MoveString parse_text_move(std::string_view token, const Position& position, GameRecord& game,
                                             FoundSquares& found) {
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
            name[0] = file_letter(file_of(from) + 1);
            name[1] = rank_digit(rank_of(from) + 1);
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
