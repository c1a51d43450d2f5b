#include "rules/move_generator.h"

namespace vortak {

std::string piece_moves(const Position& position, std::string_view square) {
    if (square.size() < 2) return {};
    const int f = square_file(square[0]);
    const int r = square_rank(square[1]);
    if (!Position::on_board(f, r)) return {};
    std::string text;
    text += position.at(f, r).piece;
    text += file_letter(f);
    text += rank_digit(r);
    text += '-';
    generate_piece_moves(position, f, r, [&](int t, int u, char promotion) {
        text += file_letter(t);
        text += rank_digit(u);
        if (promotion != '\0') text += promotion;
        text += ' ';
        return true;
    });
    if (text.size() <= 4) text.clear();
    return text;
}

}  // namespace vortak
