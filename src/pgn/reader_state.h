// Everything the PGN reader carries from one line to the next and from one
// game to the next: the token reader's mode and its open comment, variation
// and semicolon, the physical line held back for the next game, and the
// first line of the movetext that the tag section hands on. A conversion
// owns one; two conversions never share it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pgn/line_scan.h"

namespace vortak {

enum class ReaderMode { tag_mode, movetext_mode };

// The longest physical line held whole: a few times the longest lines of
// real files (a game's movetext with its comments on one line).
inline constexpr std::size_t default_line_limit = 256 * 1024;

// The current line of a movetext, consumed from the front. Tokens are taken
// by moving the start, so a movetext written on one long line is cut in one
// pass. The characters are those the reader kept (in its buffer or in its
// working texts, valid until the next line is read), or a copy in text.
// start never stands at a blank, nor end just after one.
struct MovetextLine {
    std::string text;
    const char* start = nullptr;  // the rest of the line, from start to end
    const char* end = nullptr;
    bool holds_bracket = false;    // the line contains "[" (it then ends the movetext)
    bool stopped_at_tag = false;   // a "[" line was held back for the next game
    std::uint64_t line_number = 0; // of the physical line the text came from
    line_scan::Window window;      // where the tokens after start stand

    std::string_view view() const { return std::string_view(start, static_cast<std::size_t>(end - start)); }
    bool empty() const { return start == end; }
    // The line copied into text, its blanks trimmed.
    void assign(std::string_view line);
    // The line as it lies, its blanks trimmed: it must outlive the tokens
    // taken, and 64 bytes after its end must be readable (tokens are found
    // 64 bytes at a look).
    void show(std::string_view line, bool bracket);
};

// Where the reader stood when it last asked for a physical line: opening a
// game's tag section, going on with its tag lines, or in its movetext.
enum class ReadSite : std::uint8_t { tag_start, tag_continue, movetext };

struct ReaderState {
    ReaderMode reader_mode = ReaderMode::tag_mode;
    bool in_comment = false;
    bool rest_of_line = false;
    std::int16_t variation_depth = 0;

    // A physical line given back: the next read returns it again.
    std::string held_line;
    bool have_held_line = false;
    std::uint64_t held_line_number = 0;

    // The line breaks read so far (CR, LF or CR LF), and the number (from
    // 1) of the latest physical line read, as an editor counts lines.
    std::uint64_t line_breaks = 0;
    bool after_cr = false;
    std::uint64_t line_number = 0;

    ReadSite site = ReadSite::tag_start;

    // The comments and variations (DroppedPart bits) that the lines read
    // since the last game was read dropped; read_game hands them to the game.
    std::uint16_t dropped = 0;

    // The first line of the movetext, as the tag section left it.
    std::string pending_line;
    std::uint64_t pending_line_number = 0;

    // Working texts, kept so that reading allocates nothing per line: a
    // physical line that could not be read in place, the characters kept of
    // a line that the filter shortened, the current movetext line. They
    // matter only within one game; a copy of the state between games may
    // leave the movetext line pointing into the old one.
    std::string raw;
    std::string kept;
    MovetextLine movetext;

    // A physical line that goes on past the end of the reader's buffer is
    // read in pieces, never held whole, once more than line_limit bytes of
    // it have come (tests make the limit small).
    std::size_t line_limit = default_line_limit;
    // Where in the source the game being read began. Once a game has gone
    // on for a game's worth of bytes, a key or a stop signal ends the
    // reading of the source (a reader on another thread leaves that to the
    // thread that takes its games: obeys_stops false).
    bool obeys_stops = true;
    std::int64_t game_start = 0;
    std::int64_t next_stop_look = 0;
};

}  // namespace vortak
