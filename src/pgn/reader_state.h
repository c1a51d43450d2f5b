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

namespace vortak {

enum class ReaderMode { tag_mode, movetext_mode };

// The current line of a movetext, consumed from the front. Tokens are taken
// by moving the start, so a movetext written on one long line is cut in one
// pass.
struct MovetextLine {
    std::string text;
    std::size_t start = 0;
    bool holds_bracket = false;    // the line contains "[" (it then ends the movetext)
    bool stopped_at_tag = false;   // a "[" line was held back for the next game
    std::uint64_t line_number = 0; // of the physical line the text came from

    std::string_view view() const { return std::string_view(text).substr(start); }
    bool empty() const { return start >= text.size(); }
    void assign(std::string_view line);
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

    // The first line of the movetext, as the tag section left it.
    std::string pending_line;
    std::uint64_t pending_line_number = 0;

    // Working texts, kept so that reading allocates nothing per line.
    std::string raw;
    std::string tag_line;
    MovetextLine movetext;
};

}  // namespace vortak
