// Independent reader of a classic ChessBase database (.CBI index + .CBF game
// file), used only by the tests to check what the converter wrote.
//
// It is deliberately self-contained (standard library only) and shares no
// code with the converter: it keeps its own board and its own enumeration of
// the moves, so a fault in the converter's encoder shows up as a decoding
// error or as moves that differ from the ones the PGN reader produced.
#ifndef CBTEST_CB_DECODER_H
#define CBTEST_CB_DECODER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cbtest {

struct DecodedGame {
    std::size_t record_offset = 0;  // first byte of the record in the game file
    std::size_t record_length = 0;  // bytes of the record
    std::array<int, 14> header{};   // the 14 header bytes after unscrambling
    int year_code = 0;          // header byte 0 after unscrambling
    int result_code = 0;        // header byte 1
    int plies = 0;              // (byte 2 * 256 + byte 3) - 1
    int white_rating_code = 0;  // header byte 8
    int black_rating_code = 0;  // header byte 9
    int move_count = 0;         // header byte 12
    std::string players;        // the players text
    std::string source;         // the source text
    // Each move in canonical long form as the board plays it: the letter of
    // the piece standing on the from-square, from-square, to-square and, for a
    // pawn promotion, the letter Q, R, B or N ("Pe2e4", "Ke1g1", "Pe7e8N").
    std::vector<std::string> moves;
    std::vector<int> codes;  // the move codes after unscrambling, one per ply
    // Number of moves whose code more than one entry of the enumeration
    // could have given (only possible when the side to move has more than
    // 256 entries, as the count wraps at 256); the first of them was taken.
    int ambiguous_codes = 0;
};

struct DecodeResult {
    bool ok = false;
    std::string error;              // what was wrong, when !ok
    std::vector<std::uint32_t> index_entries;  // the offset entries after the count
    std::vector<DecodedGame> games; // the games decoded before any error
};

// Moves replayed from the standard starting position by their codes alone.
struct DecodedMoves {
    bool ok = false;
    std::string error;               // the first code that names no move
    std::vector<std::string> moves;  // long form, as in DecodedGame::moves
    int ambiguous_codes = 0;
};

// Reads both files in binary and decodes them; a file that cannot be read is
// an error.
DecodeResult decode_database(const std::string& cbi_path, const std::string& cbf_path);

// Decodes an index file and a game file given as bytes.
DecodeResult decode_bytes(const std::vector<unsigned char>& cbi,
                          const std::vector<unsigned char>& cbf);

// Turns a sequence of move codes into moves, playing them from the start.
DecodedMoves decode_move_codes(const std::vector<int>& codes);

}  // namespace cbtest

#endif  // CBTEST_CB_DECODER_H
