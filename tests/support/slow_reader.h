// The database reader's board steps the obvious way, the twins of the fast
// ones in chessbase/database_reader.h: every entry of the side to move in a
// list built square by square from the encoder's generator, each judged by
// playing it on a copy of the board, and the code of a move found by its
// place in that list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chessbase/database_reader.h"
#include "rules/position.h"

namespace vortak::slow_reader {

// Every entry of the side to move, in the order that numbers them from 1.
std::vector<BoardEntry> cb_entries(const Position& position);
// Why the entry is no move (empty when it is one), on a copy of the board.
std::string illegal_reason(const Replay& replay, const BoardEntry& entry, bool rules_of_chess = true);
// The entries that are moves the rules allow, each once, in entry order.
std::vector<BoardEntry> legal_moves(const Replay& replay);
// Standard algebraic notation, disambiguated among legal_moves, with "+" or
// "#" from the board after the move.
std::string san_text(const Replay& replay, const BoardEntry& entry);
// decode_code from the list: the first entry of ordinal code, code + 256,
// ... that a writer numbers, whose first place in the list must give the
// code; false with the fault's text.
bool decode_code(Position& position, std::uint8_t code, DecodedMove& move, std::string& fault);

// The entry for a test's messages: its two squares and its promotion
// letter, as "e7e8Q".
std::string entry_text(const BoardEntry& entry);

}  // namespace vortak::slow_reader
