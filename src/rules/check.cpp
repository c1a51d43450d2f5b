#include "rules/check.h"

#include "rules/attack_tables.h"

namespace vortak {

namespace {

// The squares from which a pawn of each colour (0 White, 1 Black) takes on
// a square: for White one rank below it and a file to either side.
struct PawnSources {
    std::uint64_t of[2][64] = {};
    constexpr PawnSources() {
        for (int f = 1; f <= 8; ++f) {
            for (int r = 1; r <= 8; ++r) {
                for (int side : {-1, 1}) {
                    if (Position::on_board(f + side, r - 1)) of[0][square_index(f, r)] |= square_bit(square_index(f + side, r - 1));
                    if (Position::on_board(f + side, r + 1)) of[1][square_index(f, r)] |= square_bit(square_index(f + side, r + 1));
                }
            }
        }
    }
};
constexpr PawnSources pawn_sources;

// The square sets of a position, by colour and by kind of piece.
struct Sets {
    std::uint64_t colour[2];
    std::uint64_t piece[6];

    explicit Sets(const Position& p)
        : colour{p.colour_set(0), p.colour_set(1)},
          piece{p.piece_set(0), p.piece_set(1), p.piece_set(2), p.piece_set(3), p.piece_set(4), p.piece_set(5)} {}

    void remove(int square, Cell c) {
        if (c.empty()) return;
        colour[colour_slot(c.colour)] &= ~square_bit(square);
        piece[piece_slot(c.piece)] &= ~square_bit(square);
    }
    void add(int square, Cell c) {
        if (c.empty()) return;
        colour[colour_slot(c.colour)] |= square_bit(square);
        piece[piece_slot(c.piece)] |= square_bit(square);
    }
    std::uint64_t occupied() const { return colour[0] | colour[1]; }
};

// The sets after apply_move of the move from -> to on the position, the
// piece landing as `landed` (its own kind, or the kind it is promoted to).
// Every square touched is read from the position before the move, as no
// move touches one square twice.
Sets sets_after(const Position& p, int from, int to, Cell landed) {
    Sets s(p);
    const Cell moving = p.at(from);
    const Cell target = p.at(to);
    const int ff = file_of(from) + 1, fr = rank_of(from) + 1, tf = file_of(to) + 1, tr = rank_of(to) + 1;
    if (moving.piece == 'K' && ff == 5 && (fr == 1 || fr == 8) && tr == fr && (tf == 3 || tf == 7)) {
        const int corner = square_index(tf == 3 ? 1 : 8, fr);
        const int rook_to = square_index(tf == 3 ? 4 : 6, fr);
        const Cell moved = p.at(corner);
        s.remove(rook_to, p.at(rook_to));
        s.add(rook_to, moved);
        s.remove(corner, moved);
    }
    if (moving.piece == 'P' && target.piece == '.' && ff != tf) {
        const int passed = square_index(tf, fr);
        if (passed != to) s.remove(passed, p.at(passed));
    }
    s.remove(to, target);
    s.add(to, landed);
    s.remove(from, moving);
    return s;
}

// Whether a slider among the diagonal or straight sliders reaches the
// square: sliders_reaching that stops at the first one found, as only
// whether there is one matters. (slider_reach is the walk along the lines
// that this answers for.)
bool slid_to(int square, std::uint64_t occupied, std::uint64_t diagonal_sliders, std::uint64_t straight_sliders) {
    for (std::uint64_t s = (tables.diagonal_lines[square] & diagonal_sliders) | (tables.straight_lines[square] & straight_sliders);
         s != 0; s &= s - 1)
        if ((tables.between[square][std::countr_zero(s)] & occupied) == 0) return true;
    return false;
}

// Whether a piece of the attacker colour (0 White, 1 Black) reaches the
// square by its own moves.
bool reached(const Sets& s, int square, int attacker, bool with_pawns) {
    if (s.colour[attacker] & square_bit(square)) return false;
    const std::uint64_t a = s.colour[attacker];
    if (tables.knight[square] & a & s.piece[knight_slot]) return true;
    if (tables.king[square] & a & s.piece[king_slot]) return true;
    if (with_pawns && (pawn_sources.of[attacker][square] & a & s.piece[pawn_slot])) return true;
    const std::uint64_t queens = s.piece[queen_slot];
    return slid_to(square, s.occupied(), a & (queens | s.piece[bishop_slot]), a & (queens | s.piece[rook_slot]));
}

// The square of the king of that colour; of the last in the order a1, b1,
// ..., h8 when there are several (a board built that way). -1 for none.
int king_square(const Sets& s, int colour) {
    const std::uint64_t kings = s.colour[colour] & s.piece[king_slot];
    if (kings == 0) return -1;
    if ((kings & (kings - 1)) == 0) return std::countr_zero(kings);
    int best = -1;
    for (std::uint64_t k = kings; k != 0; k &= k - 1) {
        const int square = std::countr_zero(k);
        if (best < 0 || rank_of(square) > rank_of(best) || (rank_of(square) == rank_of(best) && square > best)) best = square;
    }
    return best;
}

bool king_reached(const Sets& s, int king_colour, bool with_pawns) {
    const int king = king_square(s, king_colour);
    return king >= 0 && reached(s, king, 1 - king_colour, with_pawns);
}

bool is_promotion_letter(char c) { return c == 'N' || c == 'B' || c == 'R' || c == 'Q'; }
bool is_file(char c) { return c >= 'a' && c <= 'h'; }
bool is_rank_digit(char c) { return c >= '1' && c <= '8'; }
bool is_canonical_piece(char c) { return c == 'P' || c == 'N' || c == 'B' || c == 'R' || c == 'Q' || c == 'K'; }

}  // namespace

bool king_reached_after_plain_move(const Position& position, int mover, int king, int from, int to) {
    const std::uint64_t t = square_bit(to);
    const std::uint64_t enemy = position.colour_set(1 - mover) & ~t;
    // A knight's jump or a king's step away, as one test.
    if (enemy & ((tables.knight[king] & position.piece_set(knight_slot)) | (tables.king[king] & position.piece_set(king_slot))))
        return true;
    const std::uint64_t queens = position.piece_set(queen_slot);
    const std::uint64_t occupied = (position.occupied() & ~square_bit(from)) | t;
    return slid_to(king, occupied, enemy & (queens | position.piece_set(bishop_slot)),
                   enemy & (queens | position.piece_set(rook_slot)));
}

bool move_leaves_king_attacked(const Position& position, int from, int to, char promotion) {
    const Cell moving = position.at(from);
    const int mover = position.white_to_move ? 0 : 1;
    const std::uint64_t own = position.colour_set(mover);
    const std::uint64_t kings = own & position.piece_set(king_slot);
    // The usual move: a piece of the side to move other than its only king,
    // no en passant; the king stays where it is.
    if (moving.piece != 'K' && colour_slot(moving.colour) == mover && kings != 0 && (kings & (kings - 1)) == 0 &&
        !(moving.piece == 'P' && position.at(to).piece == '.' && (from ^ to) >= 8))
        return king_reached_after_plain_move(position, mover, std::countr_zero(kings), from, to);
    // A step of the only king, not made another piece by a letter: it then
    // stands on `to`.
    if (moving.piece == 'K' && promotion == '\0' && colour_slot(moving.colour) == mover && kings == square_bit(from) &&
        files_apart(from, to) <= 1)
        return king_reached_after_plain_move(position, mover, to, from, to);
    Cell landed = moving;
    if (promotion != '\0') landed.piece = promotion;
    return king_reached(sets_after(position, from, to, landed), mover, false);
}

bool move_gives_check(const Position& position, int from, int to, char promotion) {
    // Normalised first: only a pawn reaching the first or last rank is
    // promoted, to the queen unless the move names a piece.
    Cell landed = position.at(from);
    const int to_rank = rank_of(to) + 1;
    if (landed.piece == 'P' && (to_rank == 1 || to_rank == 8)) landed.piece = promotion != '\0' ? promotion : 'Q';
    const int mover = position.white_to_move ? 0 : 1;
    const int other = 1 - mover;
    const std::uint64_t kings = position.colour_set(other) & position.piece_set(king_slot);
    // The usual move: a piece of the side to move, neither castling nor
    // taking en passant; the other side with one king.
    const int files = files_apart(from, to);
    const Cell moving = position.at(from);
    const bool en_passant = moving.piece == 'P' && position.at(to).piece == '.' && files != 0;
    if (colour_slot(landed.colour) == mover && !(landed.piece == 'K' && files == 2) && !en_passant &&
        kings != 0 && (kings & (kings - 1)) == 0) {
        const std::uint64_t f = square_bit(from), t = square_bit(to);
        if (kings & t) return false;  // the king is taken
        const int king = std::countr_zero(kings);
        const std::uint64_t occupied = (position.occupied() & ~f) | t;
        const std::uint64_t own = (position.colour_set(mover) & ~f) | t;
        auto kind = [&](int slot) {
            return (position.piece_set(slot) & own & ~t) | (piece_slot(landed.piece) == slot ? t : 0);
        };
        if (tables.knight[king] & kind(knight_slot)) return true;
        if (tables.king[king] & kind(king_slot)) return true;
        if (pawn_sources.of[mover][king] & kind(pawn_slot)) return true;
        const std::uint64_t queens = kind(queen_slot);
        return slid_to(king, occupied, queens | kind(bishop_slot), queens | kind(rook_slot));
    }
    return king_reached(sets_after(position, from, to, landed), other, true);
}

bool king_reached_by_any(const Position& position, int colour) {
    const std::uint64_t kings = position.colour_set(colour) & position.piece_set(king_slot);
    return kings != 0 && reached(Sets(position), std::countr_zero(kings), 1 - colour, true);
}

bool move_leaves_king_reached(const Position& position, int from, int to, char promotion) {
    Cell landed = position.at(from);
    if (promotion != '\0') landed.piece = promotion;
    const int mover = colour_slot(landed.colour);
    if (mover > 1) return false;
    const Sets after = sets_after(position, from, to, landed);
    const std::uint64_t kings = after.colour[mover] & after.piece[king_slot];
    return kings != 0 && reached(after, std::countr_zero(kings), 1 - mover, true);
}

bool square_reached_by(const Position& position, int file, int rank, char attacker, bool with_pawns) {
    if (position.illegal || !Position::on_board(file, rank)) return false;
    if (attacker != 'W' && attacker != 'B') return false;
    return reached(Sets(position), square_index(file, rank), colour_slot(attacker), with_pawns);
}

bool leaves_king_attacked(const Position& position, std::string_view move) {
    // apply_move on a copy: squares from fixed places, no normalisation; a
    // move the board cannot carry out freezes the copy, which answers false.
    if (move.size() > 10) move = move.substr(0, 10);
    if (move.size() < 5 || position.illegal) return false;
    const int ff = square_file(move[1]), fr = square_rank(move[2]);
    const int tf = square_file(move[3]), tr = square_rank(move[4]);
    if (!may_move_to(position, ff, fr, tf, tr)) return false;
    const char promotion = move.size() > 5 && is_promotion_letter(move.back()) ? move.back() : '\0';
    return move_leaves_king_attacked(position, square_index(ff, fr), square_index(tf, tr), promotion);
}

bool gives_check(const Position& position, std::string_view move) {
    if (position.illegal) return false;
    if (move.size() > 10) move = move.substr(0, 10);
    const std::size_t n = move.size();
    // A move in the long form that the board can play is normalised without
    // a word; any other text goes the whole way on a copy, which may write
    // the board's refusal.
    if ((n == 5 || (n == 6 && is_promotion_letter(move[5]))) && is_canonical_piece(move[0]) && is_file(move[1]) &&
        is_rank_digit(move[2]) && is_file(move[3]) && is_rank_digit(move[4])) {
        const int ff = square_file(move[1]), fr = square_rank(move[2]);
        const int tf = square_file(move[3]), tr = square_rank(move[4]);
        if (may_move_to(position, ff, fr, tf, tr))
            return move_gives_check(position, square_index(ff, fr), square_index(tf, tr), n == 6 ? move[5] : '\0');
    }
    Position copy = position;
    make_move(copy, move);
    if (copy.illegal) return false;
    const int other = copy.white_to_move ? 0 : 1;
    return king_reached(Sets(copy), other, true);
}

}  // namespace vortak
