// The encoder's numbering as the move list texts state it, the twin of
// move2cb and of the reader's codes in the tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "chessbase/move_numbering.h"
#include "platform/console.h"
#include "rules/board_fixture.h"
#include "rules/position.h"

namespace vortak::text_numbering {

using board_fixture::square_name;

// The code by the text rules: normalise a copy of the text, refuse it when
// the board cannot play it, count the entries of cb_piece_moves square by
// square up to the one that names the move (or all of them), add the
// promotion offset, play the move.
inline std::uint8_t text_move2cb(Position& p, std::string_view move, bool& ok) {
    MoveString normal(move);
    normalize_move(p, normal);
    const std::string n(normal.view());
    if (p.illegal || n.size() < 5 ||
        !may_move_to(p, square_file(n[1]), square_rank(n[2]), square_file(n[3]), square_rank(n[4]))) {
        platform::console_line(" Error in move2cb!!");
        p.illegal = true;
        ok = false;
        return 0;
    }
    const std::string target = n.substr(1, 4);
    unsigned count = 0;
    bool found = false;
    for (int s = 0; s < 64 && !found; ++s) {
        const std::string name = square_name(s / 8 + 1, s % 8 + 1);
        const std::string text = cb_piece_moves(p, name);
        for (const std::string& entry : board_fixture::words(text.empty() ? "" : text.substr(4))) {
            count = (count + 1) % 256;
            if (std::string_view(target).substr(0, 2) == name && std::string_view(target).substr(2) == std::string_view(entry).substr(0, 2)) {
                found = true;
                break;
            }
        }
    }
    if (!found) {
        platform::console_line("Error in do_cb_move!!!");
        ok = false;
    }
    const std::size_t offset = std::string_view("QRBN").find(n.back());
    if (p.at(square_file(n[1]), square_rank(n[2])).piece == 'P' && offset != std::string_view::npos)
        count = (count + static_cast<unsigned>(offset)) % 256;
    make_move(p, n);
    return static_cast<std::uint8_t>(count);
}

}  // namespace vortak::text_numbering
