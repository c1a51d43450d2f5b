#include "chessbase/move_numbering.h"

#include <bit>

#include "platform/console.h"
#include "rules/attack_tables.h"
#include "rules/move_list_text.h"

namespace vortak {

std::string cb_piece_moves(const Position& position, std::string_view square) {
    return move_list_text(position, square, [](const Position& pos, int f, int r, auto&& sink) {
        return generate_cb_piece_moves(pos, f, r, sink);
    });
}

namespace {

// The number of entries of the piece on (f, r), a piece of the side to move;
// the same rules as generate_cb_piece_moves, counted on the occupancy.
int count_entries(const Position& position, int f, int r, std::uint64_t own, std::uint64_t occupied) {
    const Cell from = position.at(f, r);
    const int square = (f - 1) * 8 + r - 1;
    auto reached = [&](std::uint64_t squares) { return std::popcount(squares & ~own); };
    switch (from.piece) {
        case 'N':
            return reached(tables.knight[square]);
        case 'K': {
            int n = reached(tables.king[square]);
            const int home = position.white_to_move ? 1 : 8;
            if (f == 5 && r == home) {
                auto rook_at = [&](int file) {
                    const Cell c = position.at(file, home);
                    return c.colour == from.colour && c.piece == 'R';
                };
                auto free = [&](int file) { return position.at(file, home).colour == '.'; };
                n += rook_at(8) && free(6) && free(7);
                n += rook_at(1) && free(2) && free(4) && free(3);
            }
            return n;
        }
        case 'B':
            return reached(slider_reach(square, occupied, 0, 4));
        case 'R':
            return reached(slider_reach(square, occupied, 4, 8));
        case 'Q':
            return reached(slider_reach(square, occupied, 0, 8));
        case 'P': {
            const char own_colour = from.colour;
            const bool white = own_colour == 'W';
            const int dir = white ? 1 : -1;
            const char enemy = white ? 'B' : 'W';
            const int next = r + dir;
            const int group = (white ? next >= 8 : next <= 1) ? 4 : 1;
            const int ep_rank = white ? 5 : 4;
            int n = 0;
            n += r == (white ? 2 : 7) && position.colour_at(f, r + dir) == '.' && position.colour_at(f, r + 2 * dir) == '.';
            if (position.colour_at(f, next) == '.') n += group;
            if (position.colour_at(f - 1, next) == enemy) n += group;
            if (position.colour_at(f + 1, next) == enemy) n += group;
            if (r == ep_rank) {
                auto open = [&](int file) {
                    const char c = position.colour_at(file, next);
                    return c != 'X' && c != own_colour;
                };
                n += position.ep_file == f - 1 && open(f - 1);
                n += f == 1 && position.ep_file == 0;
                n += position.ep_file == f + 1 && open(f + 1);
            }
            return n;
        }
        default:
            return 0;
    }
}

// Counts the entries of the side to move up to the one that goes from
// (ff, fr) to (tf, tr); false when no entry does. The squares before the
// moving piece's square only add their number of entries.
bool do_cb_move(const Position& position, int ff, int fr, int tf, int tr, std::uint8_t& count) {
    unsigned entries = 0;
    const char side = position.side_colour();
    const std::uint64_t own = squares_of_colour(position, side);
    const std::uint64_t occupied = own | squares_of_colour(position, side == 'W' ? 'B' : 'W');
    // The board is held in the square order: a1, a2, ..., a8, b1, ..., h8.
    for (std::uint64_t squares = own; squares != 0; squares &= squares - 1) {
        const int square = std::countr_zero(squares);
        const int f = square / 8 + 1, r = square % 8 + 1;
        if (f != ff || r != fr) {
            entries += static_cast<unsigned>(count_entries(position, f, r, own, occupied));
            continue;
        }
        bool found = false;
        generate_cb_piece_moves(position, f, r, [&](int t, int u, char) {
            ++entries;
            found = t == tf && u == tr;
            return !found;
        });
        if (found) {
            count = static_cast<std::uint8_t>(entries);
            return true;
        }
    }
    count = static_cast<std::uint8_t>(entries);
    platform::console_line("Error in do_cb_move!!!");
    return false;
}

}  // namespace

int count_cb_entries(const Position& position, int f, int r) {
    if (!Position::on_board(f, r) || position.illegal) return 0;
    const Cell c = position.at(f, r);
    const char side = position.side_colour();
    if (c.empty() || c.colour != side) return 0;
    const std::uint64_t own = squares_of_colour(position, side);
    return count_entries(position, f, r, own, own | squares_of_colour(position, side == 'W' ? 'B' : 'W'));
}

std::uint8_t move2cb(Position& position, std::string_view move, bool& ok) {
    MoveString normal(move);
    normalize_move(position, normal);
    int ff = 0, fr = 0, tf = 0, tr = 0;
    if (normal.size() >= 5) {
        ff = square_file(normal[1]);
        fr = square_rank(normal[2]);
        tf = square_file(normal[3]);
        tr = square_rank(normal[4]);
    }
    if (position.illegal || normal.size() < 5 || !may_move_to(position, ff, fr, tf, tr)) {
        platform::console_line(" Error in move2cb!!");
        position.illegal = true;
        ok = false;
        return 0;
    }
    std::uint8_t count = 0;
    if (!do_cb_move(position, ff, fr, tf, tr, count)) ok = false;
    const char last = normal[normal.size() - 1];
    if (position.at(ff, fr).piece == 'P') {
        const std::size_t offset = std::string_view("QRBN").find(last);
        if (offset != std::string_view::npos) count = static_cast<std::uint8_t>(count + offset);
    }
    // The text is already in the form the board plays, so normalising it
    // again would change nothing.
    apply_move(position, normal.view());
    return count;
}

bool encode_cb_moves(GameRecord& game, int first_cell) {
    Position position;
    setup_position(position);
    bool ok = true;
    int cell = first_cell;
    for (int i = 1; i <= game.plies; ++i) {
        game.encoded_bytes[static_cast<std::size_t>(cell)] = move2cb(position, game.moves[static_cast<std::size_t>(i)].view(), ok);
        ++cell;
    }
    game.encoded_length = cell;
    return ok;
}

}  // namespace vortak
