// The token reader over an arbitrary source. The first byte chooses the
// piece size in which the source reaches the reader, the mode, whether
// bracket lines are held back, and the comment and variation the reader
// starts in; the rest is the source. What must hold after every input:
//   - read_line reads nothing past the input, and its lines hold no line
//     end, no tab and none of "(){};"; a line is empty only at the end or
//     when a bracket line was held back (then no comment or variation is
//     open, and the held line opens with "[");
//   - variation_depth stays within 0 and 32767;
//   - a reader at its end stays there and asks for no further byte;
//   - the lines and the final state equal those of a plain reading, byte by
//     byte, of the rules the reader implements, whatever the piece size.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "pgn/token_reader.h"

namespace {

using namespace vortak;
using fuzz::require;

struct Start {
    ReaderMode mode = ReaderMode::movetext_mode;
    bool stop_at_bracket = false;
    bool in_comment = false;
    std::int16_t depth = 0;
};

struct Reading {
    std::vector<std::string> lines;  // a held bracket line reads as "<held>"
    bool in_comment = false;
    std::int16_t depth = 0;
    bool rest_of_line = false;
    friend bool operator==(const Reading&, const Reading&) = default;
};

bool is_special(char c) { return c == '(' || c == ')' || c == '{' || c == '}' || c == ';'; }

// The reader's rules, one character at a time.
void plain_filter(Reading& r, std::string_view raw, ReaderMode mode, std::string& line) {
    r.rest_of_line = false;
    for (const char c : raw) {
        if (mode == ReaderMode::tag_mode) {
            if (r.in_comment || r.depth != 0) continue;
            if (!is_special(c)) line.push_back(c);
            continue;
        }
        if (r.in_comment) {
            if (c == '}') r.in_comment = false;
            continue;
        }
        switch (c) {
            case '(':
                if (r.depth < 32767) ++r.depth;
                break;
            case ')':
                if (r.depth > 0) --r.depth;
                break;
            case '{': r.in_comment = true; break;
            case '}': break;
            case ';': r.rest_of_line = true; return;
            default:
                if (r.depth == 0) line.push_back(c);
        }
    }
}

Reading plain_reading(std::string_view input, const Start& start) {
    Reading r;
    r.in_comment = start.in_comment;
    r.depth = start.depth;
    if (input.substr(0, 3) == "\xEF\xBB\xBF") input.remove_prefix(3);
    // The physical lines: no line ends, tabs as blanks, none empty.
    std::vector<std::string> physical;
    std::string current;
    for (const char c : input) {
        if (c == '\r' || c == '\n') {
            if (!current.empty()) physical.push_back(current);
            current.clear();
        } else {
            current.push_back(c == '\t' ? ' ' : c);
        }
    }
    if (!current.empty()) physical.push_back(current);

    std::size_t next = 0;
    bool stop = start.stop_at_bracket;
    for (;;) {
        std::string line;
        bool held = false;
        while (line.empty()) {
            if (next == physical.size()) return r;
            const std::string& raw = physical[next];
            if ((r.in_comment || r.depth != 0) && is_whole_tag_pair(raw)) {
                r.in_comment = false;
                r.depth = 0;
            }
            if (stop && !r.in_comment && r.depth == 0 && opens_with_bracket(raw)) {
                held = true;  // read again by the next call
                break;
            }
            ++next;
            plain_filter(r, raw, start.mode, line);
        }
        if (held) {
            r.lines.emplace_back("<held>");
            stop = false;  // as a game's tag section reads the held line
        } else {
            r.lines.push_back(line);
            stop = start.stop_at_bracket;
        }
    }
}

Reading real_reading(const std::uint8_t* data, std::size_t size, std::size_t piece, const Start& start) {
    fuzz::MemoryReader source(data, size, piece);
    ReaderState state;
    state.reader_mode = start.mode;
    state.in_comment = start.in_comment;
    state.variation_depth = start.depth;
    Reading r;
    bool stop = start.stop_at_bracket;
    std::string line;
    for (std::size_t guard = 0;; ++guard) {
        require(guard <= size + 1);
        const bool held = read_line(state, source.reader, line, stop);
        source.check_bounds(size);
        require(state.variation_depth >= 0 && state.variation_depth <= 32767);
        require(line.find_first_of("\r\n\t(){};") == std::string::npos);
        if (source.reader.at_end) {
            require(!held && line.empty());
            break;
        }
        if (held) {
            require(line.empty() && state.have_held_line && !state.in_comment && state.variation_depth == 0);
            require(opens_with_bracket(state.held_line));
            r.lines.emplace_back("<held>");
            stop = false;
        } else {
            require(!line.empty());
            r.lines.push_back(line);
            stop = start.stop_at_bracket;
        }
    }
    // At the end the reader stays there.
    const std::size_t given = source.supply.given();
    for (int again = 0; again < 2; ++again) {
        line = "x";
        require(!read_line(state, source.reader, line, again == 0));
        require(line.empty() && source.reader.at_end && source.supply.given() == given);
    }
    source.check_bounds(size);
    r.in_comment = state.in_comment;
    r.depth = state.variation_depth;
    r.rest_of_line = state.rest_of_line;
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t control = data[0];
    ++data;
    --size;
    Start start;
    start.mode = (control & 8) != 0 ? ReaderMode::tag_mode : ReaderMode::movetext_mode;
    start.stop_at_bracket = (control & 16) != 0;
    start.in_comment = (control & 32) != 0;
    static constexpr std::int16_t depths[4] = {0, 1, 32766, 32767};
    start.depth = depths[(control >> 6) & 3];

    const Reading expected = plain_reading(std::string_view(reinterpret_cast<const char*>(data), size), start);
    require(real_reading(data, size, fuzz::piece_size(control), start) == expected);
    require(real_reading(data, size, BUFFER_SIZE, start) == expected);
    return 0;
}
