#include "rules/move_generator.h"

#include "rules/attack_tables.h"
#include "rules/move_list_text.h"

namespace vortak {

std::string piece_moves(const Position& position, std::string_view square) {
    return move_list_text(position, square, [](const Position& pos, int f, int r, auto&& sink) {
        return generate_piece_moves(pos, f, r, sink);
    });
}

namespace {

// pieces_listing for one side to move, whose ranks and directions are then
// constants of the code.
template <bool White>
std::uint64_t side_pieces_listing(const Position& position, char piece, int to) {
    constexpr bool white = White;
    constexpr int side = White ? 0 : 1;
    const std::uint64_t own = position.colour_set(side);
    const std::uint64_t target = square_bit(to);
    // Every entry passes may_move_to: no piece lists a square of its own side.
    if (own & target) return 0;
    const std::uint64_t occupied = own | position.colour_set(1 - side);
    const std::uint64_t mine = own & position.piece_set(piece_slot(piece));
    const int t = file_of(to) + 1, u = rank_of(to) + 1;
    switch (piece) {
        case 'N':
            return tables.knight[to] & mine;
        case 'K': {
            std::uint64_t kings = tables.king[to] & mine;
            // Castling, judged by the board alone, from e1 (e8) to g1 or c1
            // (g8 or c8) over empty squares with the side's rook in the corner.
            constexpr int home = white ? 1 : 8;
            const int e = square_index(5, home);
            if (u == home && (t == 7 || t == 3) && (mine & square_bit(e))) {
                const std::uint64_t rooks = own & position.piece_set(rook_slot);
                const bool king_side = t == 7;
                const std::uint64_t between =
                    king_side ? square_bit(square_index(6, home)) | target
                              : square_bit(square_index(2, home)) | square_bit(square_index(3, home)) |
                                    square_bit(square_index(4, home));
                const int corner = square_index(king_side ? 8 : 1, home);
                if ((occupied & between) == 0 && (rooks & square_bit(corner))) kings |= square_bit(e);
            }
            return kings;
        }
        case 'B':
            return sliders_reaching(to, occupied, mine, 0);
        case 'R':
            return sliders_reaching(to, occupied, 0, mine);
        case 'Q':
            return sliders_reaching(to, occupied, mine, mine);
        case 'P': {
            // The pawn stands one rank behind the square (two for the
            // two-square advance), seen from the side's direction.
            constexpr int dir = white ? 1 : -1;
            const int r = u - dir;
            if (!Position::on_board(t, r)) return 0;
            std::uint64_t pawns = 0;
            auto pawn_at = [&](int file, int rank) {
                return Position::on_board(file, rank) ? mine & square_bit(square_index(file, rank)) : 0;
            };
            const bool empty = (occupied & target) == 0;
            if (empty) pawns |= pawn_at(t, r);
            // Captures, and en passant after the advance that passed the
            // square, told by the text of the latest move (read only when a
            // pawn stands beside).
            const std::uint64_t beside = pawn_at(t - 1, r) | pawn_at(t + 1, r);
            if (beside != 0) {
                const char passed[5] = {'P', file_letter(t), rank_digit(u + dir), file_letter(t), rank_digit(u - dir)};
                if (!empty || position.last_move.view() == std::string_view(passed, 5)) pawns |= beside;
            }
            constexpr int start = white ? 2 : 7;
            if (empty && u == start + 2 * dir && (occupied & square_bit(square_index(t, start + dir))) == 0)
                pawns |= pawn_at(t, start);
            return pawns;
        }
        default:
            return 0;
    }
}

}  // namespace

std::uint64_t pieces_listing(const Position& position, char piece, int to) {
    if (position.illegal) return 0;
    return position.white_to_move ? side_pieces_listing<true>(position, piece, to)
                                  : side_pieces_listing<false>(position, piece, to);
}

}  // namespace vortak
