#include "chessbase/move_numbering.h"

#include "platform/console.h"
#include "rules/move_list_text.h"

namespace vortak {

std::string cb_piece_moves(const Position& position, std::string_view square) {
    return move_list_text(position, square, [](const Position& pos, int f, int r, auto&& sink) {
        return generate_cb_piece_moves(pos, f, r, sink);
    });
}

// The position advances with each call, so moves must be passed in game order. ok is cleared on
// failure but not set on success, so the caller starts it at true and one bad move marks the whole
// game.
std::uint8_t move2cb(Position& position, std::string_view move, bool& ok) {
    std::uint8_t code = 0;
    switch (play_coded_move(position, move, code)) {
        case CodedMove::numbered:
            break;
        case CodedMove::not_listed:
            platform::console_line("Error in do_cb_move!!!");
            ok = false;
            break;
        case CodedMove::refused:
            platform::console_line(" Error in move2cb!!");
            ok = false;
            break;
    }
    return code;
}

bool encode_cb_moves(GameRecord& game, int first_cell) {
    auto* cells = game.encoded_bytes.data() + first_cell;
    if (game.codes_clean && game.coded_plies == game.plies) {
        // The reader numbered every move on its own board, which went
        // through the very steps that this replay would take.
        // The count is read once: a write of a cell could otherwise be taken
        // to change it, and the copy would go a cell at a time.
        const int plies = game.plies;
        const std::uint8_t* const codes = game.codes.data();
        for (int i = 1; i <= plies; ++i) cells[i - 1] = codes[i];
        game.encoded_length = first_cell + plies;
        return true;
    }
    return replay_cb_moves(game, first_cell);
}

bool replay_cb_moves(GameRecord& game, int first_cell) {
    Position position;
    setup_position(position);
    bool ok = true;
    int cell = first_cell;
    for (int i = 1; i <= game.plies; ++i) {
        // A failed move still fills its cell and the replay goes on, so later codes keep their
        // places.
        game.encoded_bytes[static_cast<std::size_t>(cell)] = move2cb(position, game.moves[static_cast<std::size_t>(i)].view(), ok);
        ++cell;
    }
    game.encoded_length = cell;
    return ok;
}

}  // namespace vortak
