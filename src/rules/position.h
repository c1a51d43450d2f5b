// The board on which games are replayed: cells, side to move, the file of the
// latest two-square pawn advance, the latest move, the ply count and the
// frozen state that a move the board cannot carry out leaves behind.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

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

    static bool on_board(int file, int rank) { return file >= 1 && file <= 8 && rank >= 1 && rank <= 8; }
    // Off the board every cell reads as empty; no operation ever writes there.
    Cell at(int file, int rank) const {
        return on_board(file, rank) ? board[static_cast<std::size_t>((file - 1) * 8 + rank - 1)] : Cell{};
    }
    Cell& cell(int file, int rank) { return board[static_cast<std::size_t>((file - 1) * 8 + rank - 1)]; }
    char side_colour() const { return white_to_move ? 'W' : 'B'; }
};

// Square names: file letter a..h (read without regard to case) and rank digit.
inline int square_file(char letter) {
    const char up = (letter >= 'a' && letter <= 'z') ? static_cast<char>(letter - 32) : letter;
    return static_cast<unsigned char>(up) - 64;
}
inline int square_rank(char digit) { return static_cast<unsigned char>(digit) - 48; }
inline char file_letter(int file) { return static_cast<char>(file + 96); }
inline char rank_digit(int rank) { return static_cast<char>(rank + 48); }

void setup_position(Position& position);
bool may_move_to(const Position& position, int from_file, int from_rank, int to_file, int to_rank);
// Turns a move text into the canonical long form, or empties it (with a
// console line) when the board cannot play it.
void normalize_move(Position& position, MoveString& text);
void apply_move(Position& position, std::string_view move);
void make_move(Position& position, std::string_view move);

}  // namespace vortak
