// The board on which games are replayed: cells, side to move, the file of the
// latest two-square pawn advance, the latest move, the ply count and the
// frozen state that a move the board cannot carry out leaves behind.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "rules/move_string.h"

namespace vortak {

struct Cell {
    char colour = '.';  // 'W', 'B' or '.'
    char piece = '.';   // 'K', 'Q', 'R', 'B', 'N', 'P' or '.'
    bool empty() const { return colour == '.' || piece == '.'; }
};

// Slots of the square sets: colours W (0) and B (1), pieces K, Q, R, B, N,
// P (0 to 5); anything else has none. Both are read from tables: a test of
// the letter would be a branch for every move.
struct LetterSlots {
    std::int8_t of[256] = {};
    // Slot i for the i-th letter, `none` for any other byte.
    constexpr LetterSlots(std::string_view letters, std::int8_t none) {
        for (auto& slot : of) slot = none;
        for (std::size_t i = 0; i < letters.size(); ++i) of[static_cast<unsigned char>(letters[i])] = static_cast<std::int8_t>(i);
    }
};
inline constexpr LetterSlots colour_slots("WB", 2);
inline constexpr LetterSlots piece_slots("KQRBNP", 6);
inline constexpr int colour_slot(char colour) { return colour_slots.of[static_cast<unsigned char>(colour)]; }
inline constexpr int piece_slot(char piece) { return piece_slots.of[static_cast<unsigned char>(piece)]; }
enum PieceSlot : int { king_slot = 0, queen_slot, rook_slot, bishop_slot, knight_slot, pawn_slot };

// A square as a bit: bit (file - 1) * 8 + (rank - 1), the board's own order
// a1, a2, ..., a8, b1, ..., h8.
inline constexpr int square_index(int file, int rank) { return (file - 1) * 8 + rank - 1; }
inline constexpr std::uint64_t square_bit(int index) { return std::uint64_t{1} << index; }
// The file and the rank, from 0, of a board index (never negative), taken
// from its bits: a signed division would need a correction for negatives.
inline constexpr int file_of(int index) { return static_cast<int>(static_cast<unsigned>(index) >> 3); }
inline constexpr int rank_of(int index) { return static_cast<int>(static_cast<unsigned>(index) & 7u); }
// How many files apart two board indices are: an absolute value, not a
// comparison, as the direction of a move is the game's and no predictor's.
inline int files_apart(int from, int to) { return std::abs(file_of(from) - file_of(to)); }

struct Position {
    // Beside the cells the position keeps, for each colour and each kind of
    // piece, the set of squares holding it; every write of a cell goes
    // through put(), which keeps the two in step.
    bool white_to_move = true;
    std::uint8_t ep_file = 0;
    std::uint16_t ply_count = 0;
    bool illegal = false;
    // The move history. Only its latest entry is ever consulted (the pawn
    // generator's en-passant test), so that entry is all a position keeps,
    // which keeps a copy small.
    MoveString last_move;

    static constexpr bool on_board(int file, int rank) {
        return static_cast<unsigned>(file - 1) < 8u && static_cast<unsigned>(rank - 1) < 8u;
    }
    // Off the board every cell reads as empty; no operation ever writes there.
    Cell at(int file, int rank) const { return on_board(file, rank) ? board_[static_cast<std::size_t>(square_index(file, rank))] : Cell{}; }
    Cell at(int index) const { return board_[static_cast<std::size_t>(index)]; }
    // The colour of a cell, 'X' off the board.
    char colour_at(int file, int rank) const {
        return on_board(file, rank) ? board_[static_cast<std::size_t>(square_index(file, rank))].colour : 'X';
    }
    char side_colour() const { return white_to_move ? 'W' : 'B'; }

    // A cell is either empty ('.' twice) or a colour and a piece.
    void put(int index, Cell cell) {
        const Cell old = board_[static_cast<std::size_t>(index)];
        const std::uint64_t b = square_bit(index);
        if (!old.empty()) {
            colour_sets_[colour_slot(old.colour)] &= ~b;
            piece_sets_[piece_slot(old.piece)] &= ~b;
        }
        if (!cell.empty()) {
            colour_sets_[colour_slot(cell.colour)] |= b;
            piece_sets_[piece_slot(cell.piece)] |= b;
        }
        board_[static_cast<std::size_t>(index)] = cell;
    }
    void put(int file, int rank, Cell cell) { put(square_index(file, rank), cell); }
    // The piece on `from` (a cell that is not empty) lands on `to` (empty or
    // of the other colour), as the piece `promotion` when that is not 0;
    // `from` is emptied.
    void move_piece(int from, int to, char promotion) {
        const Cell moving = board_[static_cast<std::size_t>(from)];
        const Cell taken = board_[static_cast<std::size_t>(to)];
        const std::uint64_t f = square_bit(from), t = square_bit(to);
        if (!taken.empty()) {
            colour_sets_[colour_slot(taken.colour)] &= ~t;
            piece_sets_[piece_slot(taken.piece)] &= ~t;
        }
        colour_sets_[colour_slot(moving.colour)] ^= f | t;
        // One change of the mover's set unless it is promoted: a write of a
        // set that waits on the one before it costs more than the test. The
        // landed cell is put together in a register, not byte by byte in
        // memory, which a processor would have to wait for.
        const int moving_slot = piece_slot(moving.piece);
        if (promotion == '\0') {
            piece_sets_[moving_slot] ^= f | t;
            board_[static_cast<std::size_t>(to)] = moving;
        } else {
            piece_sets_[moving_slot] &= ~f;
            piece_sets_[piece_slot(promotion)] |= t;
            board_[static_cast<std::size_t>(to)] = Cell{moving.colour, promotion};
        }
        board_[static_cast<std::size_t>(from)] = Cell{};
    }

    // move_piece of a piece whose colour slot, kind slot and letter are
    // known, so that nothing on the move's way waits for a cell to be read.
    void move_known(int from, int to, int colour, int slot, char letter, char promotion) {
        const std::uint64_t f = square_bit(from), t = square_bit(to);
        // Whatever stood on `to` leaves every set, without a look at it.
        colour_sets_[1 - colour] &= ~t;
        for (int k = 0; k < 6; ++k) piece_sets_[k] &= ~t;
        colour_sets_[colour] ^= f | t;
        if (promotion == '\0') {
            piece_sets_[slot] ^= f | t;
            board_[static_cast<std::size_t>(to)] = Cell{colour == 0 ? 'W' : 'B', letter};
        } else {
            piece_sets_[slot] &= ~f;
            piece_sets_[piece_slot(promotion)] |= t;
            board_[static_cast<std::size_t>(to)] = Cell{colour == 0 ? 'W' : 'B', promotion};
        }
        board_[static_cast<std::size_t>(from)] = Cell{};
    }

    // The squares of a colour (0 White, 1 Black), of a kind of piece (a
    // PieceSlot), and of both colours.
    std::uint64_t colour_set(int colour) const { return colour_sets_[colour]; }
    std::uint64_t piece_set(int piece) const { return piece_sets_[piece]; }
    std::uint64_t occupied() const { return colour_sets_[0] | colour_sets_[1]; }

private:
    std::array<Cell, 64> board_{};
    // Slot 2 of the colours and slot 6 of the pieces are never read; they
    // catch what a cell outside the rules would hold.
    std::uint64_t colour_sets_[3] = {};
    std::uint64_t piece_sets_[7] = {};
};

// The squares holding that piece of that colour, and those of one colour.
inline std::uint64_t squares_holding(const Position& position, char colour, char piece) {
    return position.colour_set(colour_slot(colour)) & position.piece_set(piece_slot(piece));
}
inline std::uint64_t squares_of_colour(const Position& position, char colour) {
    return position.colour_set(colour_slot(colour));
}

// Square names: file letter a..h (read without regard to case) and rank digit.
inline int square_file(char letter) {
    const char up = (letter >= 'a' && letter <= 'z') ? static_cast<char>(letter - 32) : letter;
    return static_cast<unsigned char>(up) - 64;
}
inline int square_rank(char digit) { return static_cast<unsigned char>(digit) - 48; }
inline char file_letter(int file) { return static_cast<char>(file + 96); }
inline char rank_digit(int rank) { return static_cast<char>(rank + 48); }
// The name of each board index, its file letter in the low byte and its
// rank digit in the high one, as the two characters stand in a text.
struct SquareNames {
    std::uint16_t of[64] = {};
    constexpr SquareNames() {
        for (int i = 0; i < 64; ++i) of[i] = static_cast<std::uint16_t>(('a' + (i >> 3)) | ('1' + (i & 7)) << 8);
    }
};
inline constexpr SquareNames square_names;
inline std::uint64_t square_name(int index) { return square_names.of[static_cast<std::size_t>(index)]; }

void setup_position(Position& position);
// Whether the piece on the from-square may land on the to-square: the board
// is not frozen, both squares are on it, the from-square is occupied and the
// to-square does not hold a piece of the same colour. Nothing else is asked.
inline bool may_move_to(const Position& position, int from_file, int from_rank, int to_file, int to_rank) {
    if (position.illegal) return false;
    if (!Position::on_board(from_file, from_rank) || !Position::on_board(to_file, to_rank)) return false;
    const Cell from = position.at(from_file, from_rank);
    if (from.empty()) return false;
    return position.at(to_file, to_rank).colour != from.colour;
}
// The squares (board indices) of a move text written in the long form
// (upper-case piece letter, lower-case square names, an optional promotion
// letter N, B, R or Q) that the board can play; false for any other text.
inline bool long_form_squares(const Position& position, std::string_view text, int& from, int& to) {
    const std::size_t n = text.size();
    if (n != 5 && !(n == 6 && (text[5] == 'N' || text[5] == 'B' || text[5] == 'R' || text[5] == 'Q'))) return false;
    const char piece = text[0];
    if (piece_slot(piece) > 5) return false;
    const unsigned ff = static_cast<unsigned char>(text[1]) - 'a', fr = static_cast<unsigned char>(text[2]) - '1';
    const unsigned tf = static_cast<unsigned char>(text[3]) - 'a', tr = static_cast<unsigned char>(text[4]) - '1';
    if ((ff | fr | tf | tr) >= 8u || position.illegal) return false;
    from = static_cast<int>(ff * 8 + fr);
    to = static_cast<int>(tf * 8 + tr);
    const Cell moving = position.at(from);
    return !moving.empty() && position.at(to).colour != moving.colour;
}

// What normalize_move makes of a long-form text whose squares
// long_form_squares found: the piece letter from the board, and for a pawn
// reaching the first or last rank the promotion letter of the text, else Q.
// Returns its length, 5 or 6.
std::size_t canonical_text(const Position& position, std::string_view text, int from, int to, char (&out)[6]);

// Turns a move text into the canonical long form, or empties it (with a
// console line) when the board cannot play it.
void normalize_move(Position& position, MoveString& text);
void apply_move(Position& position, std::string_view move);
void make_move(Position& position, std::string_view move);

// play_move but for the history. (Defined here, so that the numbering of
// a move takes it in place.)
inline void move_on_board(Position& position, int from, int to, char promotion) {
    ++position.ply_count;
    const Cell moving = position.at(from);
    const int from_file = file_of(from) + 1, from_rank = rank_of(from) + 1;
    const int to_file = file_of(to) + 1, to_rank = rank_of(to) + 1;
    const int files = files_apart(from, to);

    if (moving.piece == 'P') {
        const bool en_passant = position.at(to).piece == '.' && files != 0;
        position.ep_file = static_cast<std::uint8_t>(from_rank - to_rank == 2 || to_rank - from_rank == 2 ? from_file : 0);
        // The pawn passed by leaves the board.
        if (en_passant) position.put(to_file, from_rank, Cell{});
    } else if (moving.piece == 'K' && files == 2) {
        // A castling move keeps the file of the latest two-square advance,
        // and from e1 (e8) to c1 or g1 (c8 or g8) takes the corner along,
        // whatever stands there.
        if (from_file == 5 && (from_rank == 1 || from_rank == 8) && to_rank == from_rank) {
            const int corner = to_file == 3 ? 1 : 8;
            const int rook_to = to_file == 3 ? 4 : 6;
            position.put(rook_to, from_rank, position.at(corner, from_rank));
            position.put(corner, from_rank, Cell{});
        }
    } else {
        position.ep_file = 0;
    }

    position.move_piece(from, to, promotion);
    position.white_to_move = !position.white_to_move;
}

// apply_move of a move that the board can play, from `from` to `to` (board
// indices), with the promotion letter that the text names (0 for none) and
// the text itself for the history.
void play_move(Position& position, int from, int to, char promotion, std::string_view text);

// The first word of a long-form move text as write_move_words takes it:
// the length, the piece letter, the two square names and the promotion
// letter (0 for none).
inline std::uint64_t long_form_word(char piece, int from, int to, char promotion) {
    auto byte = [](int c) { return static_cast<std::uint64_t>(static_cast<unsigned char>(c)); };
    return (promotion != '\0' ? 6 : 5) | byte(piece) << 8 | square_name(from) << 16 | square_name(to) << 32 |
           byte(promotion) << 48;
}

// apply_move of a move that the board can play, given by its squares and
// the promotion letter (0 for none) that its canonical text ends with: the
// piece letter from the board, the two square names and that letter make
// the history, written as two whole words.
inline void play_long_form(Position& position, int from, int to, char promotion) {
    const std::uint64_t word = long_form_word(position.at(from).piece, from, to, promotion);
    move_on_board(position, from, to, promotion);
    write_move_words(position.last_move, word, 0);
}

}  // namespace vortak
