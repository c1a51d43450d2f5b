#include "rules/move_generator.h"

#include "rules/move_list_text.h"

namespace vortak {

std::string piece_moves(const Position& position, std::string_view square) {
    return move_list_text(position, square, [](const Position& pos, int f, int r, auto&& sink) {
        return generate_piece_moves(pos, f, r, sink);
    });
}

}  // namespace vortak
