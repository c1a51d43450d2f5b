#include "chessbase/move_numbering.h"

#include "platform/console.h"

namespace vortak {

std::string cb_piece_moves(const Position& position, std::string_view square) {
    if (square.size() < 2) return {};
    const int f = square_file(square[0]);
    const int r = square_rank(square[1]);
    if (!Position::on_board(f, r)) return {};
    std::string text;
    text += position.at(f, r).piece;
    text += file_letter(f);
    text += rank_digit(r);
    text += '-';
    generate_cb_piece_moves(position, f, r, [&](int t, int u, char promotion) {
        text += file_letter(t);
        text += rank_digit(u);
        if (promotion != '\0') text += promotion;
        text += ' ';
        return true;
    });
    if (text.size() <= 4) text.clear();
    return text;
}

namespace {

// Counts the entries of the side to move up to the one that goes from
// (ff, fr) to (tf, tr); false when no entry does.
bool do_cb_move(const Position& position, int ff, int fr, int tf, int tr, std::uint8_t& count) {
    for (int f = 1; f <= 8; ++f) {
        for (int r = 1; r <= 8; ++r) {
            bool found = false;
            generate_cb_piece_moves(position, f, r, [&](int t, int u, char) {
                ++count;
                found = f == ff && r == fr && t == tf && u == tr;
                return !found;
            });
            if (found) return true;
        }
    }
    platform::console_line("Error in do_cb_move!!!");
    return false;
}

}  // namespace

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
    make_move(position, normal.view());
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
