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
        case 'P':
            // No pawn stands behind a square of the side's first rank.
            if (u == (white ? 1 : 8)) return 0;
            return pawns_listing<White>(position, mine, occupied, to);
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
