#include "rules/check.h"

#include "rules/attack_tables.h"

namespace vortak {

namespace {

// The square of the last king of that colour in the order a1, b1, ..., h8
// (there is never more than one).
bool find_king(const Position& position, char colour, int& file, int& rank) {
    const std::uint8_t hint = position.king_hint[colour == 'W' ? 0 : 1];
    const Cell at_hint = position.board[hint];
    if (at_hint.piece == 'K' && at_hint.colour == colour) {
        file = hint / 8 + 1;
        rank = hint % 8 + 1;
        return true;
    }
    bool found = false;
    for (int r = 1; r <= 8; ++r) {
        for (int f = 1; f <= 8; ++f) {
            const Cell c = position.at(f, r);
            if (c.piece == 'K' && c.colour == colour) {
                file = f;
                rank = r;
                found = true;
            }
        }
    }
    return found;
}

bool has(const Position& position, int f, int r, char colour, char piece) {
    const Cell c = position.at(f, r);
    return c.colour == colour && c.piece == piece;
}

}  // namespace

bool square_reached_by(const Position& position, int file, int rank, char attacker, bool with_pawns) {
    if (position.illegal || !Position::on_board(file, rank)) return false;
    if (position.at(file, rank).colour == attacker) return false;
    const int square = (file - 1) * 8 + rank - 1;
    if (tables.knight[square] & squares_holding(position, attacker, 'N')) return true;
    if (tables.king[square] & squares_holding(position, attacker, 'K')) return true;
    const std::uint64_t occupied = squares_of_colour(position, 'W') | squares_of_colour(position, 'B');
    const std::uint64_t queens = squares_holding(position, attacker, 'Q');
    // A slider reaches the square when the square reaches it along its line.
    if (slider_reach(square, occupied, 0, 4) & (queens | squares_holding(position, attacker, 'B'))) return true;
    if (slider_reach(square, occupied, 4, 8) & (queens | squares_holding(position, attacker, 'R'))) return true;
    if (with_pawns) {
        const int behind = attacker == 'W' ? rank - 1 : rank + 1;
        if (has(position, file - 1, behind, attacker, 'P') || has(position, file + 1, behind, attacker, 'P')) return true;
    }
    return false;
}

bool leaves_king_attacked(const Position& position, std::string_view move) {
    Position copy = position;
    apply_move(copy, move);
    if (copy.illegal) return false;
    const char attacker = copy.side_colour();
    const char king = attacker == 'W' ? 'B' : 'W';
    int f = 0, r = 0;
    return find_king(copy, king, f, r) && square_reached_by(copy, f, r, attacker, false);
}

bool gives_check(const Position& position, std::string_view move) {
    Position copy = position;
    make_move(copy, move);
    if (copy.illegal) return false;
    const char attacker = copy.white_to_move ? 'B' : 'W';
    const char king = attacker == 'W' ? 'B' : 'W';
    copy.white_to_move = !copy.white_to_move;
    int f = 0, r = 0;
    return find_king(copy, king, f, r) && square_reached_by(copy, f, r, attacker, true);
}

}  // namespace vortak
