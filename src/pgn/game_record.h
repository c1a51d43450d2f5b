// The one game being converted: tag values, the texts derived from them, the
// moves in long form, the counts, the failure flag and the encoded record.
#pragma once

#include <array>
#include <cstdint>

#include "files/fixed_text.h"
#include "rules/move_string.h"

namespace vortak {

inline constexpr int MAX_PLIES = 400;
inline constexpr int ENCODED_CELLS = 10001;

// Why a game cannot be stored, and where in the source that arose (for the
// listing of moves; nothing of it is written to a database).
enum class FailureKind : std::uint8_t { none, unresolved, unplayable, too_long, foreign_start, unnumbered };
struct GameFailure {
    FailureKind kind = FailureKind::none;
    int ply = 0;           // the half-move, from 1
    MoveString token;      // the move as written
    std::uint64_t line = 0;  // the source line, from 1
};

struct GameRecord {
    std::int32_t encoded_length = 0;
    std::int16_t plies = 0;
    FixedText<25> white;
    FixedText<25> black;
    FixedText<20> tournament;
    FixedText<20> event;
    FixedText<20> site;
    FixedText<46> players;
    std::uint8_t players_length = 0;
    FixedText<46> source_text;
    std::uint8_t source_length = 0;
    std::int16_t plies_plus_one = 0;
    std::int16_t white_elo = 0;
    std::int16_t black_elo = 0;
    FixedText<3> result;
    std::int16_t year = 0;
    std::int16_t round = 0;
    std::int16_t move_count = 0;
    std::array<MoveString, MAX_PLIES + 1> moves{};
    bool failed = false;
    std::array<std::int16_t, ENCODED_CELLS> encoded_bytes{};
    // Set by the tag section when a FEN tag names a start other than the
    // standard one: such a game cannot be stored, so no move is replayed.
    bool foreign_start = false;
    GameFailure failure;
    // The source line of each move token, slot by slot as moves.
    std::array<std::uint32_t, MAX_PLIES + 1> move_lines{};
    // The encoder's code of each move, slot by slot as moves, as the reader
    // found it on its board just before playing the move; codes_clean while
    // every move so far has been numbered and played, coded_plies the number
    // of slots filled.
    std::array<std::uint8_t, MAX_PLIES + 1> codes{};
    bool codes_clean = false;
    std::int16_t coded_plies = 0;
};

void reset_game(GameRecord& game);

}  // namespace vortak
