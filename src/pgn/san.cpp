#include "pgn/san.h"

#include "platform/console.h"
#include "rules/check.h"
#include "rules/move_generator.h"

namespace vortak {

namespace {

bool one_of(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

constexpr std::string_view piece_letters = "QRBNK";
constexpr std::string_view move_enders = "12345678QRBN";
constexpr std::string_view promotion_letters = "QRBN";
constexpr std::string_view square_chars = "12345678abcdefghABCDEFGH";

void drop_trailing_non_square(std::string_view& text) {
    while (!text.empty() && !one_of(text.back(), square_chars)) text.remove_suffix(1);
}

// Whether the destination text occurs in the piece's move list (without its
// head), found without building the list: the entries are fed through as
// the characters they would be written as.
bool list_contains(const Position& position, int f, int r, std::string_view destination) {
    char previous = '\0';
    bool have_previous = false;
    bool found = false;
    auto feed = [&](char c) {
        if (destination.size() == 1) {
            if (c == destination[0]) found = true;
        } else if (have_previous && previous == destination[0] && c == destination[1]) {
            found = true;
        }
        previous = c;
        have_previous = true;
        return !found;
    };
    generate_piece_moves(position, f, r, [&](int t, int u, char promotion) {
        if (!feed(file_letter(t)) || !feed(rank_digit(u))) return false;
        if (promotion != '\0' && !feed(promotion)) return false;
        return feed(' ');
    });
    return found;
}

}  // namespace

MoveString parse_pgn_move(std::string_view token, const Position& position, GameRecord& game) {
    const bool check_mark = token.find('+') != std::string_view::npos;
    if (token.find("O-O") != std::string_view::npos) return MoveString(token);

    char piece = 'P';
    std::string_view work = token;
    if (!work.empty() && one_of(work.front(), piece_letters)) {
        piece = work.front();
        work.remove_prefix(1);
    }
    while (!work.empty() && !one_of(work.back(), move_enders)) work.remove_suffix(1);

    char promotion = '\0';
    if (!work.empty() && one_of(work.back(), promotion_letters)) {
        promotion = work.back();
        work.remove_suffix(1);
        drop_trailing_non_square(work);
    }
    const std::string_view destination = work.size() < 2 ? work : work.substr(work.size() - 2);
    work.remove_suffix(destination.size());
    drop_trailing_non_square(work);
    const std::string_view disambiguation = work.substr(0, work.size() < 2 ? work.size() : 2);

    auto build = [&](std::string_view from) {
        MoveString move;
        move.push_back(piece);
        move.append(from);
        move.append(destination);
        if (promotion != '\0') move.push_back(promotion);
        return move;
    };
    if (disambiguation.size() == 2) return build(disambiguation);

    const char colour = position.side_colour();
    int found = -1;
    int fallback = -1;
    if (!destination.empty()) {
        for (int f = 1; f <= 8 && found < 0; ++f) {
            for (int r = 1; r <= 8; ++r) {
                const Cell c = position.at(f, r);
                if (c.piece != piece || c.colour != colour) continue;
                const char name[2] = {file_letter(f), rank_digit(r)};
                if (disambiguation.size() == 1 && disambiguation[0] != name[0] && disambiguation[0] != name[1]) continue;
                if (!list_contains(position, f, r, destination)) continue;
                const MoveString test = build(std::string_view(name, 2));
                if (leaves_king_attacked(position, test.view())) continue;
                if (disambiguation.size() == 1 || gives_check(position, test.view()) == check_mark) {
                    found = (f - 1) * 8 + (r - 1);
                    break;
                }
                fallback = (f - 1) * 8 + (r - 1);
            }
        }
    }
    const int from = found >= 0 ? found : fallback;
    if (from < 0) {
        platform::console_line("  Illegal Move!!");
        game.failed = true;
        return build(disambiguation);
    }
    const char name[2] = {file_letter(from / 8 + 1), rank_digit(from % 8 + 1)};
    return build(std::string_view(name, 2));
}

}  // namespace vortak
