#include "rules/position.h"

#include <string>

#include "platform/console.h"

namespace vortak {

void setup_position(Position& position) {
    position.white_to_move = true;
    position.ep_file = 0;
    position.illegal = false;
    position.last_move.clear();
    position.ply_count = 0;
    static constexpr char back_rank[8] = {'R', 'N', 'B', 'Q', 'K', 'B', 'N', 'R'};
    for (int file = 1; file <= 8; ++file) {
        for (int rank = 3; rank <= 6; ++rank) position.put(file, rank, Cell{});
        position.put(file, 1, Cell{'W', back_rank[file - 1]});
        position.put(file, 2, Cell{'W', 'P'});
        position.put(file, 7, Cell{'B', 'P'});
        position.put(file, 8, Cell{'B', back_rank[file - 1]});
    }
}

namespace {
bool is_rank_digit(char c) { return c >= '1' && c <= '8'; }
bool is_promotion_letter(char c) { return c == 'N' || c == 'B' || c == 'R' || c == 'Q'; }
bool is_canonical_piece(char c) { return c == 'P' || c == 'N' || c == 'B' || c == 'R' || c == 'Q' || c == 'K'; }
bool is_file(char c) { return c >= 'a' && c <= 'h'; }
}  // namespace

void normalize_move(Position& position, MoveString& text) {
    if (position.illegal) {
        text.clear();
        return;
    }
    const std::size_t n = text.size();
    if ((n == 5 || (n == 6 && is_promotion_letter(text[5]))) && is_canonical_piece(text[0]) && is_file(text[1]) &&
        is_rank_digit(text[2]) && is_file(text[3]) && is_rank_digit(text[4])) {
        // Already in the long form (Ng1f3, Pe7e8Q): the squares stand in
        // their places, and only the board can still refuse the move.
        const int from_file = square_file(text[1]), from_rank = square_rank(text[2]);
        const int to_file = square_file(text[3]), to_rank = square_rank(text[4]);
        if (may_move_to(position, from_file, from_rank, to_file, to_rank)) {
            const char piece = position.at(from_file, from_rank).piece;
            const bool promotes = piece == 'P' && (to_rank == 1 || to_rank == 8);
            char rebuilt[6] = {piece, text[1], text[2], text[3], text[4], n == 6 ? text[5] : 'Q'};
            text.assign(std::string_view(rebuilt, promotes ? 6 : 5));
            return;
        }
    }
    char up[10];
    for (std::size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c == '0') c = 'O';
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        up[i] = c;
    }
    const std::string_view upper(up, n);

    int from_file = 0, from_rank = 0, to_file = 0, to_rank = 0;
    bool have_squares = false;
    std::size_t to_rank_index = 0;  // index of the to-rank digit; characters after it may name a promotion
    if (upper.find('O') != std::string_view::npos) {
        int count = 0;
        for (char c : upper) count += c == 'O';
        from_file = 5;
        to_file = count == 2 ? 7 : 3;
        from_rank = to_rank = position.white_to_move ? 1 : 8;
        have_squares = true;
        to_rank_index = 0;
    } else {
        // Positions count from 1 here, as the square rules are stated.
        std::size_t p = n;
        while (p >= 1 && !is_rank_digit(upper[p - 1])) --p;
        if (p >= 4) {
            to_rank = square_rank(upper[p - 1]);
            to_file = square_file(upper[p - 2]);
            to_rank_index = p - 1;
            std::size_t q = p - 2;
            while (q >= 1 && !is_rank_digit(upper[q - 1])) --q;
            if (q >= 2) {
                from_rank = square_rank(upper[q - 1]);
                from_file = square_file(upper[q - 2]);
                have_squares = true;
            }
        }
    }

    if (!have_squares || !may_move_to(position, from_file, from_rank, to_file, to_rank)) {
        std::string line = "  move: ";
        line += std::to_string(position.ply_count);
        line += '.';
        line += upper;
        line += " illegal!!";
        platform::console_line(line);
        position.illegal = true;
        text.clear();
        return;
    }

    const char piece = position.at(from_file, from_rank).piece;
    char rebuilt[6] = {piece, file_letter(from_file), rank_digit(from_rank), file_letter(to_file), rank_digit(to_rank), 0};
    std::size_t length = 5;
    if (piece == 'P' && (to_rank == 1 || to_rank == 8)) {
        char promotion = 'Q';
        if (n >= 1 && n - 1 > to_rank_index && is_promotion_letter(upper[n - 1])) {
            promotion = upper[n - 1];
        } else if (n >= 2 && n - 2 > to_rank_index && is_promotion_letter(upper[n - 2])) {
            promotion = upper[n - 2];
        }
        rebuilt[5] = promotion;
        length = 6;
    }
    text.assign(std::string_view(rebuilt, length));
}

void apply_move(Position& position, std::string_view move) {
    if (move.size() > 10) move = move.substr(0, 10);
    if (move.size() < 5 || position.illegal) {
        position.illegal = true;
        return;
    }
    const int from_file = square_file(move[1]);
    const int from_rank = square_rank(move[2]);
    const int to_file = square_file(move[3]);
    const int to_rank = square_rank(move[4]);
    if (!may_move_to(position, from_file, from_rank, to_file, to_rank)) {
        position.illegal = true;
        return;
    }
    ++position.ply_count;
    const Cell from = position.at(from_file, from_rank);
    const Cell to = position.at(to_file, to_rank);
    const bool en_passant = from.piece == 'P' && to.piece == '.' && from_file != to_file;

    if (from.piece == 'P' && (from_rank - to_rank == 2 || to_rank - from_rank == 2)) {
        position.ep_file = static_cast<std::uint8_t>(from_file);
    } else if (from.piece == 'K' && (from_file - to_file == 2 || to_file - from_file == 2)) {
        // a castling move keeps the file of the latest two-square advance
    } else {
        position.ep_file = 0;
    }

    if (from.piece == 'K' && from_file == 5 && (from_rank == 1 || from_rank == 8) && to_rank == from_rank &&
        (to_file == 3 || to_file == 7)) {
        const int corner = to_file == 3 ? 1 : 8;
        const int rook_to = to_file == 3 ? 4 : 6;
        position.put(rook_to, from_rank, position.at(corner, from_rank));
        position.put(corner, from_rank, Cell{});
    }
    if (en_passant) position.put(to_file, from_rank, Cell{});

    Cell landed = from;
    if (move.size() > 5 && is_promotion_letter(move.back())) landed.piece = move.back();
    position.put(to_file, to_rank, landed);
    position.put(from_file, from_rank, Cell{});
    position.white_to_move = !position.white_to_move;
    position.last_move.assign(move);
}

void make_move(Position& position, std::string_view move) {
    MoveString text(move);
    normalize_move(position, text);
    apply_move(position, text.view());
}

}  // namespace vortak
