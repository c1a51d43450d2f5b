// SAN move resolution: one move token of the movetext becomes a long-form
// move, with the from-square found on the reader's board.
#pragma once

#include <cstdint>
#include <string_view>

#include "pgn/game_record.h"
#include "rules/position.h"

namespace vortak {

// Resolves the token on the position (which is not changed). When no piece
// can make the move it writes "  Illegal Move!!" and sets game.failed.
MoveString parse_pgn_move(std::string_view token, const Position& position, GameRecord& game);

// The squares that a search found: from and to as board indices and the
// promotion letter of the token (0 for none). from is -1 when the move was
// not found by a search with a square as destination; the returned text is
// then all there is.
struct FoundSquares {
    int from = -1;
    int to = -1;
    char promotion = '\0';
};
MoveString parse_pgn_move(std::string_view token, const Position& position, GameRecord& game, FoundSquares& found);
// The same, the text written into `result`.
void parse_pgn_move(std::string_view token, const Position& position, GameRecord& game, FoundSquares& found,
                    MoveString& result);

// The reader's step for a token of the common shapes (e4, Nf3, exd5, Nbd7,
// e8=Q, with marks) or a castling token (O-O, O-O-O) in one pass: what
// parse_pgn_move writes into `result`, then the move numbered and played as
// play_coded_squares (play_coded_move) numbers and plays it (see
// play_common_move and play_castling). False, with nothing changed, for any
// other token and whenever that pass leaves the move to parse_pgn_move.
bool play_common_token(std::string_view token, Position& position, MoveString& result, std::uint8_t& code, bool& numbered);

// parse_pgn_move read the long way, character rule by character rule, for
// any token: the twin of the one-pass reading that parse_pgn_move gives the
// common shapes, and its way for all the others.
MoveString parse_text_move(std::string_view token, const Position& position, GameRecord& game, FoundSquares& found);

}  // namespace vortak
