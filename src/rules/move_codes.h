// The encoder's move numbers worked out on the square sets: the ordinal of a
// move in a fixed enumeration of the entries of the side to move (the
// squares a1, a2, ..., h8 in turn, each piece's destinations in the
// encoder's own list order), counted from 1 and modulo 256. The list text
// that states the enumeration is the encoder's (chessbase/move_numbering.h);
// these functions count it without writing it, so that the reader can
// number each move on its own board as it plays it.
#pragma once
#include <cstdint>
#include <string_view>

#include "rules/position.h"

namespace vortak {

// The number of entries that the encoder's list gives for the piece on
// (f, r): none for an empty square, a piece of the other side, a square off
// the board or a frozen board.
int count_cb_entries(const Position& position, int f, int r);

// The entries of sliders, modulo 2^32: bishops and queens on `diagonal`
// (four diagonal directions), rooks and queens on `straight` (four straight
// ones), each direction up to and including the first square not in
// `empty`, counting the squares in `open`. slider_entries_by_rays follows
// the eight directions one by one; slider_entries_two_lanes gives the same
// count taking two directions at a time (SSSE3, which the build assumes on
// x86-64), and slider_entries_four_lanes four at a time on a processor with
// AVX2 (false, and nothing counted, on any other). slider_entries is the
// fastest of them that this processor runs.
unsigned slider_entries_by_rays(std::uint64_t diagonal, std::uint64_t straight, std::uint64_t empty, std::uint64_t open);
unsigned slider_entries_two_lanes(std::uint64_t diagonal, std::uint64_t straight, std::uint64_t empty, std::uint64_t open);
bool slider_entries_four_lanes(std::uint64_t diagonal, std::uint64_t straight, std::uint64_t empty, std::uint64_t open,
                               unsigned& entries);
unsigned slider_entries(std::uint64_t diagonal, std::uint64_t straight, std::uint64_t empty, std::uint64_t open);

// Counts the entries of the side to move up to and including the first one
// that goes from `from` to `to` (board indices), modulo 256; false when no
// entry does, and the count is then that of all the entries.
bool count_to_entry(const Position& position, int from, int to, std::uint8_t& count);

// The same enumeration walked the other way, for the reader of a
// database: the number of entries of the side to move (not modulo 256; 0 on
// a frozen board), and the entry whose ordinal, counted from 1 and not
// modulo 256, is `ordinal`: the piece's square and its destination (board
// indices) and, for a pawn's entry in a promotion group, the piece it
// becomes (Q, R, B, N; 0 for any other entry). False, with nothing set, when
// the side has fewer entries. An entry that count_to_entry finds for from ->
// to has the ordinal it counts (modulo 256); a later entry for the same
// squares (en passant beside a capture) gives the same squares back.
unsigned count_all_entries(const Position& position);
bool entry_of_ordinal(const Position& position, unsigned ordinal, int& from, int& to, char& promotion);
// entry_of_ordinal that also tells whether the entry is a pawn's en passant
// or phantom entry (`passing`), the last of its list: the only entry of the
// enumeration whose squares an earlier entry of the same list may have
// given too (a capture onto the square behind the pawn that advanced two
// squares), and the only one onto another file that may go to an empty
// square or past the next file. Any other entry is the first of its list
// from its square to its destination.
bool entry_of_ordinal(const Position& position, unsigned ordinal, int& from, int& to, char& promotion, bool& passing);

// The code of a move that the board can play, from `from` to `to`, given in
// its canonical text (what normalize_move makes of it), found on the
// position before the move: the count up to its entry plus the promotion
// offset of a pawn (Q 0, R 1, B 2, N 3). The move is then played. found is
// cleared when no entry holds the move.
std::uint8_t code_and_play(Position& position, int from, int to, std::string_view normal, bool& found);

// How a move went in play_coded_move.
enum class CodedMove : std::uint8_t {
    numbered,    // played, and the code is its entry's
    not_listed,  // played, but no entry holds it: the code counts every entry
    refused,     // the board could not play it and is frozen; the code is 0
};

// make_move that also numbers the move as the encoder does, on the board
// before the move: the board ends as make_move leaves it, with the same
// console line when normalisation refuses the text, and nothing more is
// written.
CodedMove play_coded_move(Position& position, std::string_view move, std::uint8_t& code);

// play_coded_move of the long-form text of a piece of the side to move on
// `from` going to `to` (board indices) that the board can play, with the
// promotion letter that the text ends with (0 for none), from its squares.
CodedMove play_coded_squares(Position& position, int from, int to, char promotion, std::uint8_t& code);

// A move token of the common shapes taken apart (see parse_pgn_move): the
// piece letter (P for a pawn), the file or rank that names the from-square
// (0 for none), the destination (board index), the promotion letter (0 for
// none) and whether a "+" follows.
struct SanParts {
    char piece = 'P';
    char disambiguation = '\0';
    int to = 0;
    char promotion = '\0';
    bool check_mark = false;
};

// The reader's step for such a token in one pass: the from-square found as
// parse_pgn_move finds it, the move text it gives written into `text`, and
// the move numbered and played as play_coded_squares does (code, and
// numbered for CodedMove::numbered). False, with nothing changed, when the
// board does not let this pass answer: no piece is found, en passant, a
// castling move, a frozen board; the caller then takes the general path.
bool play_common_move(Position& position, const SanParts& parts, MoveString& text, std::uint8_t& code, bool& numbered);
// The same for the castling tokens O-O (king_side) and O-O-O, whose text is
// the token itself: play_coded_move of the token, when the king of the side
// to move stands on e1 (e8) and the g- or c-square holds no piece of its
// own; false, with nothing changed, otherwise.
bool play_castling(Position& position, bool king_side, std::uint8_t& code, bool& numbered);

}  // namespace vortak
