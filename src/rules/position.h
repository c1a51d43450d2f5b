// The board on which games are replayed: cells, side to move, the file of the
// latest two-square pawn advance, the latest move, the ply count and the
// frozen state that a move the board cannot carry out leaves behind.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pgn/game_record.h"

namespace vortak {

struct Cell {
    char colour = '.';  // 'W', 'B' or '.'
    char piece = '.';   // 'K', 'Q', 'R', 'B', 'N', 'P' or '.'
    bool empty() const { return colour == '.' || piece == '.'; }
};

struct Position {
    // Files and ranks 1..8; index (file - 1) * 8 + (rank - 1).
    std::array<Cell, 64> board{};
    bool white_to_move = true;
    std::uint8_t ep_file = 0;
    std::uint16_t ply_count = 0;
    bool illegal = false;
    // The move history. Only its latest entry is ever consulted (the pawn
    // generator's en-passant test), so that entry is all a position keeps,
    // which keeps a copy small for the look-ahead tests.
    MoveString last_move;
    // Where each king was last seen (index as board, White first). No move
    // ever makes a second king of a colour, so a hint that still holds that
    // king names the only one; a stale hint only costs a search.
    std::array<std::uint8_t, 2> king_hint{};

    static constexpr bool on_board(int file, int rank) {
        return static_cast<unsigned>(file - 1) < 8u && static_cast<unsigned>(rank - 1) < 8u;
    }
    // Off the board every cell reads as empty; no operation ever writes there.
    Cell at(int file, int rank) const {
        return on_board(file, rank) ? board[static_cast<std::size_t>((file - 1) * 8 + rank - 1)] : Cell{};
    }
    // The colour of a cell, 'X' off the board.
    char colour_at(int file, int rank) const {
        return on_board(file, rank) ? board[static_cast<std::size_t>((file - 1) * 8 + rank - 1)].colour : 'X';
    }
    Cell& cell(int file, int rank) { return board[static_cast<std::size_t>((file - 1) * 8 + rank - 1)]; }
    char side_colour() const { return white_to_move ? 'W' : 'B'; }
};

// The squares (bit i for board index i) whose cell equals the pattern in the
// bits that the mask keeps: the colour is the low byte of a cell, the piece
// the high byte.
inline std::uint64_t squares_matching(const Position& position, std::uint16_t pattern, std::uint16_t mask) {
    static_assert(sizeof(Cell) == 2 && sizeof(Position::board) == 128);
    const auto* bytes = reinterpret_cast<const unsigned char*>(position.board.data());
    std::uint64_t squares = 0;
#if defined(__SSE2__)
    const __m128i want = _mm_set1_epi16(static_cast<short>(pattern & mask));
    const __m128i keep = _mm_set1_epi16(static_cast<short>(mask));
    for (int chunk = 0; chunk < 4; ++chunk) {
        const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 32 * chunk)), keep);
        const __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 32 * chunk + 16)), keep);
        const __m128i hits = _mm_packs_epi16(_mm_cmpeq_epi16(a, want), _mm_cmpeq_epi16(b, want));
        squares |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits)) & 0xFFFFu) << (16 * chunk);
    }
#else
    for (int i = 0; i < 64; ++i) {
        std::uint16_t cell;
        std::memcpy(&cell, bytes + 2 * i, 2);
        squares |= static_cast<std::uint64_t>((cell & mask) == (pattern & mask)) << i;
    }
#endif
    return squares;
}

inline std::uint16_t cell_pattern(char colour, char piece) {
    const unsigned char both[2] = {static_cast<unsigned char>(colour), static_cast<unsigned char>(piece)};
    std::uint16_t pattern;
    std::memcpy(&pattern, both, 2);
    return pattern;
}

// The squares holding that piece of that colour, and those of one colour.
inline std::uint64_t squares_holding(const Position& position, char colour, char piece) {
    return squares_matching(position, cell_pattern(colour, piece), 0xFFFF);
}
inline std::uint64_t squares_of_colour(const Position& position, char colour) {
    return squares_matching(position, cell_pattern(colour, 0), cell_pattern(static_cast<char>(0xFF), 0));
}

// Square names: file letter a..h (read without regard to case) and rank digit.
inline int square_file(char letter) {
    const char up = (letter >= 'a' && letter <= 'z') ? static_cast<char>(letter - 32) : letter;
    return static_cast<unsigned char>(up) - 64;
}
inline int square_rank(char digit) { return static_cast<unsigned char>(digit) - 48; }
inline char file_letter(int file) { return static_cast<char>(file + 96); }
inline char rank_digit(int rank) { return static_cast<char>(rank + 48); }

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
// Turns a move text into the canonical long form, or empties it (with a
// console line) when the board cannot play it.
void normalize_move(Position& position, MoveString& text);
void apply_move(Position& position, std::string_view move);
void make_move(Position& position, std::string_view move);

}  // namespace vortak
