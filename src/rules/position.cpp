/*
 * Sets a board to the starting position and plays move texts on it. make_move first tries the text
 * as a long form that the board can play and then goes straight to play_move. Any other text
 * passes through normalize_move, which finds its two squares and rewrites it, and then apply_move,
 * which reads the squares back from their fixed places. Both ways change the cells only in
 * play_move. They share Position::illegal: once a move is refused it stays set, and later moves
 * leave the board alone until setup_position copies a fresh start over it.
 */
#include "rules/position.h"

#include <string>

#include "platform/console.h"

namespace vortak {

namespace {

// The starting position, built cell by cell.
Position built_start() {
    Position position;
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
    return position;
}

}  // namespace

// Every game begins with a copy of the one built once.
void setup_position(Position& position) {
    static const Position start = built_start();
    position = start;
}

namespace {
bool is_rank_digit(char c) { return c >= '1' && c <= '8'; }
bool is_promotion_letter(char c) { return c == 'N' || c == 'B' || c == 'R' || c == 'Q'; }
}  // namespace

// The piece letter comes from the board, not from text[0], and a promotion letter is kept only for
// a pawn landing on rank 1 or 8: Pe7e8 gives Pe7e8Q, while a knight's Ng1f3Q gives Ng1f3.
std::size_t canonical_text(const Position& position, std::string_view text, int from, int to, char (&out)[6]) {
    const char piece = position.at(from).piece;
    out[0] = piece;
    out[1] = text[1];
    out[2] = text[2];
    out[3] = text[3];
    out[4] = text[4];
    const int to_rank = rank_of(to) + 1;
    if (piece != 'P' || (to_rank != 1 && to_rank != 8)) return 5;
    out[5] = text.size() == 6 ? text[5] : 'Q';
    return 6;
}

void normalize_move(Position& position, MoveString& text) {
    if (position.illegal) {
        text.clear();
        return;
    }
    const std::size_t n = text.size();
    int from = 0, to = 0;
    if (long_form_squares(position, text.view(), from, to)) {
        // Already in the long form (Ng1f3, Pe7e8Q): the squares stand in
        // their places, and only the board can still refuse the move.
        char rebuilt[6];
        text.assign(std::string_view(rebuilt, canonical_text(position, text.view(), from, to, rebuilt)));
        return;
    }
    // Room for ten characters, so a text that gets here must not be longer; make_move cuts its
    // text to ten beforehand.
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
        // Two letters O send the king from e1 or e8 to the g-file, any other count to the c-file.
        to_file = count == 2 ? 7 : 3;
        from_rank = to_rank = position.white_to_move ? 1 : 8;
        have_squares = true;
        to_rank_index = 0;
    } else {
        // Positions count from 1 here, as the square rules are stated.
        std::size_t p = n;
        while (p >= 1 && !is_rank_digit(upper[p - 1])) --p;
        // In e7-e8=N the last rank digit is at p = 5, so the to-square is e8 and to_rank_index is
        // 4; the next digit back, at q = 2, gives e7. With p below 4 there is no room for two
        // squares.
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
        // Only a letter after the to-rank digit counts: in a7b8 the B at index 2 is a file, and as
        // 2 is not above to_rank_index 3 the pawn becomes a queen. The last place but one is tried
        // for texts with a closing mark, such as a7a8N+.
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
    // A text that normalize_move has emptied is shorter than five characters, so its refusal ends
    // here with the board unchanged.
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
    const char promotion = move.size() > 5 && is_promotion_letter(move.back()) ? move.back() : '\0';
    play_move(position, square_index(from_file, from_rank), square_index(to_file, to_rank), promotion, move);
}

void play_move(Position& position, int from, int to, char promotion, std::string_view text) {
    move_on_board(position, from, to, promotion);
    position.last_move.assign(text);
}

void make_move(Position& position, std::string_view move) {
    if (move.size() > 10) move = move.substr(0, 10);
    int from = 0, to = 0;
    if (long_form_squares(position, move, from, to)) {
        char canonical[6];
        const std::size_t n = canonical_text(position, move, from, to, canonical);
        play_move(position, from, to, n == 6 ? canonical[5] : '\0', std::string_view(canonical, n));
        return;
    }
    MoveString text(move);
    normalize_move(position, text);
    apply_move(position, text.view());
}

}  // namespace vortak
