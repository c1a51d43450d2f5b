// "vortak --dump DB [OUT.pgn]": writes the games of a database as PGN, the
// seven-tag roster from the stored header and texts, the moves in standard
// algebraic notation. Faults are reported as --verify reports them; what
// decodes is still written.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "chessbase/database_reader.h"
#include "driver/verify_command.h"
#include "pgn/game_record.h"

namespace vortak {

// The players text split at " - " into White and Black (at the first place
// that leaves both names within what a tag can give, else at the first).
void split_players(std::string_view players, std::string& white, std::string& black);
// The source text split into Event and Round when it ends in " (N)", N a
// round number as a conversion writes it; else all of it is the Event.
void split_source(std::string_view source, std::string& event, std::string& round);
// Whether converting the tags that the splits give stores the same players
// and source texts again.
bool texts_split_back(std::string_view players, std::string_view source);

// What the SAN of the moves so far proves of the two kings: that the king
// of the side to move (mover), and that of the side that moved last
// (other), stands on no square that a piece of the other side (a pawn or
// a king included) reaches. True only for a side with one king, and only
// when proved; false is "not known". Both hold at the start of a game.
struct KingsUnattacked {
    bool mover = true;
    bool other = true;
};

// The SAN of the move, given more of its from-square when the program's
// own reader would otherwise take another piece for it: each text tried is
// read back by the reader on the board (scratch is its work record).
std::string readable_san(const Replay& replay, const BoardEntry& entry, GameRecord& scratch);
// The same text, read back only when the reader's choice of the piece is
// not plain from the board: the dump's way. Given mate_unknown, a check may
// be marked '+' with *mate_unknown set: the move mates, and the '+' is to be
// a '#', when the side to move after it has no legal move (has_legal_move
// on the board after the move); otherwise *mate_unknown is cleared.
//
// Given kings, what is known of the kings before the move (see
// KingsUnattacked) lets the check and the reader's king test be answered
// from the move's squares where that is sound, and is then made what is
// known after the move, for the next. It must hold for the board: the
// start of a game, then what the calls for the moves played left in it.
void write_readable_san(const Replay& replay, const BoardEntry& entry, GameRecord& scratch, SanText& san,
                        bool* mate_unknown = nullptr, KingsUnattacked* kings = nullptr);

// One game as PGN: the tags, an empty line, the movetext in lines of at most
// 80 characters, an empty line. The game is played again for the SAN, each
// text read back (scratch is the reader's work record). The dump writes the
// same text from the SAN made as the moves are decoded.
std::string game_pgn(const StoredGame& game, GameRecord& scratch);

int dump_command(const std::vector<std::string>& args, const ReadBackOptions& options = {});

}  // namespace vortak
