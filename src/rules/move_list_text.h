// The move list text that both move generators return: a head (piece
// letter, square name, "-") and one entry per destination (square name, an
// optional promotion letter, a blank); the empty text when there is none.
#pragma once
#include <string>
#include <string_view>

#include "rules/position.h"

namespace vortak {

// generate(position, file, rank, sink) hands the destinations to the sink.
template <class Generate>
std::string move_list_text(const Position& position, std::string_view square, Generate&& generate) {
    if (square.size() < 2) return {};
    const int f = square_file(square[0]);
    const int r = square_rank(square[1]);
    if (!Position::on_board(f, r)) return {};
    std::string text;
    text += position.at(f, r).piece;
    text += file_letter(f);
    text += rank_digit(r);
    text += '-';
    generate(position, f, r, [&](int t, int u, char promotion) {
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
