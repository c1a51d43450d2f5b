// The lowest layer of the PGN reader: the source's bytes become lines of
// kept characters. In movetext mode brace comments, parenthesised variations
// and semicolon comments are removed; in tag mode only the five characters
// "(){};" are dropped. The reader's state (ReaderState) lives for the whole
// run and is never reset between games, so a comment left open carries on.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "files/buffered_file.h"
#include "pgn/reader_state.h"

namespace vortak {

// A physical line as read: its bytes, with tabs read as blanks, and what
// they hold. The bytes lie in the reader's buffer where the line stands
// whole in it without a tab, else in state.raw; either way they stay as
// they are until the next read.
struct PhysicalLine {
    std::string_view text;
    bool special = false;  // holds one of "(){};"
    bool bracket = false;  // holds "["
    // A line longer than the reader holds: text is then what the use given
    // keeps of it, worked out as it was read (the filter's state updated),
    // or the line was held for the next game.
    bool reduced = false;
    bool held = false;
    bool opens_with_bracket = false;
};

// What the reader of lines does with the next physical line: filters it in
// a mode (for mode_by_bracket, tag mode when the line opens with "[" and
// movetext mode otherwise), or holds it for the next game as read_kept_line
// does with stop_at_bracket_line.
struct LineUse {
    ReaderMode mode = ReaderMode::tag_mode;
    bool mode_by_bracket = false;
    bool stop_at_bracket_line = false;
};

// Reads the next physical line that is not empty, without its line end;
// false when the input holds no further line. A byte-order mark at the very
// start of the source is passed over, and a last line with no line break
// after it is read as if one followed. A line that is a whole tag pair
// closes a comment or variation left open. A line longer than
// state.line_limit (and than the buffer) is read in pieces for the use
// given (see PhysicalLine).
bool read_physical_line(ReaderState& state, BufferedReader& reader, PhysicalLine& line, LineUse use);

// Notes where the game about to be read begins (see ReaderState::game_start).
inline void begin_game(ReaderState& state, const BufferedReader& reader) { state.game_start = reader.read_pos; }

// Gives a physical line back: the next read_physical_line returns it again.
void hold_physical_line(ReaderState& state, std::string_view raw);

// The next line when it is a tag line of the plainest kind, read in one
// look: it opens with "[" after at most two line-end bytes, ends within
// 64 bytes and within the buffer, holds no tab and none of "(){};", and no
// comment or variation is open. True with the line as read_physical_line,
// keep_characters in tag mode and trimming give it, and the state as they
// leave it; false, with nothing changed, for any other line.
bool read_plain_tag_line(ReaderState& state, BufferedReader& reader, std::string_view& line);

// Appends the characters of one physical line that the mode keeps, updating
// the reader state.
void filter_line(ReaderState& state, std::string_view raw, ReaderMode mode, std::string& line);

// Whether the line is exactly one tag pair: blanks, "[", a name, blanks, a
// quoted value (a backslash takes the next character with it), "]", blanks.
bool is_whole_tag_pair(std::string_view raw);

// Whether the first character that is not a blank is "[".
inline bool opens_with_bracket(std::string_view raw) {
    for (const char c : raw) {
        if (c != ' ') return c == '[';
    }
    return false;
}

// The characters a line keeps: the physical line itself where nothing of it
// is dropped, else state.kept; whether they hold "[".
struct KeptLine {
    std::string_view text;
    bool bracket = false;
};

// Filters a physical line in the mode given, updating the reader state.
// A line with none of the five characters, read while no comment or
// variation is open, is kept whole as it lies.
void keep_filtered_characters(ReaderState& state, const PhysicalLine& raw, ReaderMode mode, KeptLine& line);
inline void keep_characters(ReaderState& state, const PhysicalLine& raw, ReaderMode mode, KeptLine& line) {
    if (!raw.special && !state.in_comment && state.variation_depth == 0) {
        state.rest_of_line = false;
        line.text = raw.text;
        line.bracket = raw.bracket;
        return;
    }
    keep_filtered_characters(state, raw, mode, line);
}

// Reads physical lines in reader_mode until one keeps a character; the line
// is empty only at the end of the input (at_end raised). With
// stop_at_bracket_line, a physical line that opens with "[" while no comment
// or variation is open is held for the next game instead, and the result is
// true (the line is then empty and the input not at its end). The kept
// characters stay valid until the next read.
bool read_kept_line(ReaderState& state, BufferedReader& reader, KeptLine& line, bool stop_at_bracket_line);

// The same, the kept characters copied into line.
bool read_line(ReaderState& state, BufferedReader& reader, std::string& line, bool stop_at_bracket_line = false);

}  // namespace vortak
