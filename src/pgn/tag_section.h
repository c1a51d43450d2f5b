// The tag pairs that open a game: eleven tag names are recognised by a
// substring lookup in TagNameTable, nine of them stored; the derived texts
// tournament, players and source_text are built, and the first line of the
// movetext is handed on as pending_line.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "files/buffered_file.h"
#include "pgn/game_record.h"
#include "pgn/reader_state.h"

namespace vortak {

inline constexpr std::string_view TagNameTable =
    "EVENT     SITE      DATE      ROUND     WHITE     BLACK     RESULT    WHITETITLEBLACKTITLEWHITEELO  BLACKELO  ";

// The start of a FEN value that names the standard starting position.
inline constexpr std::string_view standard_fen_start = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w";

// The tag index (1 to 11) of a tag name, 0 when the table does not hold it.
int tag_index(std::string_view upper_name);
// The same for the names tag lines commonly carry, read in any case from
// the size bytes at name (16 readable), in one look: true with the index
// (-1 for FEN), false for any other name.
bool known_tag_name(const char* name, std::size_t size, int& index);

// A number as tag values give it: blanks, an optional sign, decimal digits
// or "$" and hexadecimal digits, nothing else; the low 16 bits of a value
// that fits 32 bits. Nothing for an invalid number.
std::optional<std::int16_t> read_tag_number(std::string_view text);

// Whether the line opens a tag section: a "[" before the first double quote
// and the first "]" after it.
bool is_first_tag_line(std::string_view line);

// Stores what one tag line says into the game.
void handle_tag_line(std::string_view line, GameRecord& game);
// The same, for a line after which 64 bytes can be read (the reader's
// lines are): a line of up to 64 bytes is looked at 16 bytes a step.
void handle_padded_tag_line(std::string_view line, GameRecord& game);

// Builds tournament, players and source_text from the stored tags.
void build_derived_texts(GameRecord& game);

// Leaves the first line of the movetext in state.pending_line.
void read_tag_section(ReaderState& state, BufferedReader& reader, GameRecord& game);

}  // namespace vortak
