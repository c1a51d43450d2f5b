#include "chessbase/move_numbering.h"

#include "platform/console.h"
#include "rules/move_list_text.h"

namespace vortak {

std::string cb_piece_moves(const Position& position, std::string_view square) {
    return move_list_text(position, square, [](const Position& pos, int f, int r, auto&& sink) {
        return generate_cb_piece_moves(pos, f, r, sink);
    });
}

namespace {

// The number of entries of the piece on (f, r), which holds a piece of the
// side to move; the same rules as generate_cb_piece_moves, counted.
int count_entries(const Position& position, int f, int r) {
    const Cell from = position.at(f, r);
    if (from.piece == '.') return 0;
    const char own = from.colour;
    int n = 0;
    auto open = [&](int t, int u) {
        const char c = position.colour_at(t, u);
        return c != 'X' && c != own;
    };
    auto steps = [&](const int (*offsets)[2]) {
        for (int i = 0; i < 8; ++i) n += open(f + offsets[i][0], r + offsets[i][1]);
    };
    auto slides = [&](const int (*directions)[2], int count) {
        for (int i = 0; i < count; ++i) {
            const int a = directions[i][0], b = directions[i][1];
            for (int t = f + a, u = r + b;; t += a, u += b) {
                const char c = position.colour_at(t, u);
                if (c == 'X' || c == own) break;
                ++n;
                if (c != '.') break;
            }
        }
    };
    static constexpr int knight[8][2] = {{-2, -1}, {-2, 1}, {2, -1}, {2, 1}, {-1, -2}, {-1, 2}, {1, -2}, {1, 2}};
    static constexpr int around[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
    static constexpr int diagonals[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    static constexpr int lines[4][2] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
    switch (from.piece) {
        case 'N':
            steps(knight);
            return n;
        case 'K': {
            steps(around);
            const int home = position.white_to_move ? 1 : 8;
            if (f == 5 && r == home) {
                auto rook_at = [&](int file) {
                    const Cell c = position.at(file, home);
                    return c.colour == own && c.piece == 'R';
                };
                auto free = [&](int file) { return position.colour_at(file, home) == '.'; };
                n += rook_at(8) && free(6) && free(7);
                n += rook_at(1) && free(2) && free(4) && free(3);
            }
            return n;
        }
        case 'B':
            slides(diagonals, 4);
            return n;
        case 'R':
            slides(lines, 4);
            return n;
        case 'Q':
            slides(diagonals, 4);
            slides(lines, 4);
            return n;
        case 'P': {
            const bool white = own == 'W';
            const int dir = white ? 1 : -1;
            const char enemy = white ? 'B' : 'W';
            const int next = r + dir;
            const int group = (white ? next >= 8 : next <= 1) ? 4 : 1;
            const int ep_rank = white ? 5 : 4;
            n += r == (white ? 2 : 7) && position.colour_at(f, r + dir) == '.' && position.colour_at(f, r + 2 * dir) == '.';
            if (position.colour_at(f, next) == '.') n += group;
            if (position.colour_at(f - 1, next) == enemy) n += group;
            if (position.colour_at(f + 1, next) == enemy) n += group;
            if (r == ep_rank) {
                n += position.ep_file == f - 1 && open(f - 1, next);
                n += f == 1 && position.ep_file == 0;
                n += position.ep_file == f + 1 && open(f + 1, next);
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
    const char side = position.side_colour();
    unsigned entries = 0;
    for (int f = 1; f <= 8; ++f) {
        for (int r = 1; r <= 8; ++r) {
            if (position.board[static_cast<std::size_t>((f - 1) * 8 + r - 1)].colour != side) continue;
            if (f != ff || r != fr) {
                entries += static_cast<unsigned>(count_entries(position, f, r));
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
    }
    count = static_cast<std::uint8_t>(entries);
    platform::console_line("Error in do_cb_move!!!");
    return false;
}

}  // namespace

int count_cb_entries(const Position& position, int f, int r) {
    if (!Position::on_board(f, r) || position.illegal) return 0;
    const Cell c = position.at(f, r);
    if (c.empty() || c.colour != position.side_colour()) return 0;
    return count_entries(position, f, r);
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
