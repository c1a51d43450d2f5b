#include "pgn/token_reader.h"

#include <cstring>

namespace vortak {

namespace {

constexpr std::int16_t max_depth = 32767;

// 0 for a plain byte, else the number of the byte in "(){};".
constexpr std::uint8_t special_number(unsigned char c) {
    switch (c) {
        case '(': return 1;
        case ')': return 2;
        case '{': return 3;
        case '}': return 4;
        case ';': return 5;
        default: return 0;
    }
}

void skip_byte_order_mark(BufferedReader& reader) {
    read_byte(reader);
    if (reader.at_end) return;
    const unsigned char* b = reader.buffer.get();
    // The first read may have given only a part of the mark.
    if (reader.last_pos < 2 && b[0] == 0xEF && (reader.last_pos < 1 || b[1] == 0xBB)) top_up(reader, 3);
    if (reader.last_pos >= 2 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        reader.read_pos = 2;
    } else {
        reader.read_pos = -1;
    }
}

}  // namespace

void hold_physical_line(ReaderState& state, std::string_view raw) {
    state.held_line.assign(raw);
    state.have_held_line = true;
    state.held_line_number = state.line_number;
}

namespace {

// Counts the line breaks of the source: a CR, an LF, or a CR LF pair.
inline void count_line_end(ReaderState& state, unsigned char c) {
    if (c == 13) {
        ++state.line_breaks;
        state.after_cr = true;
    } else {
        if (!state.after_cr) ++state.line_breaks;
        state.after_cr = false;
    }
}

}  // namespace

bool read_physical_line(ReaderState& state, BufferedReader& reader, std::string& raw) {
    raw.clear();
    if (state.have_held_line) {
        state.have_held_line = false;
        raw.swap(state.held_line);
        state.line_number = state.held_line_number;
        return true;
    }
    if (reader.at_end) return false;
    if (reader.read_pos == -1 && reader.buffer_base == 0 && reader.last_pos == -1) skip_byte_order_mark(reader);
    if (reader.at_end) return false;
    unsigned char c = 0;
    for (;;) {
        c = read_byte(reader);
        if (reader.at_end) return false;
        if (c != 13 && c != 10) break;
        count_line_end(state, c);
    }
    state.after_cr = false;
    state.line_number = state.line_breaks + 1;
    raw.push_back(c == '\t' ? ' ' : static_cast<char>(c));
    for (;;) {
        // Take the rest of the buffer up to the next line end in one step.
        const unsigned char* data = reader.buffer.get();
        const auto first = static_cast<std::size_t>(reader.read_pos + 1 - reader.buffer_base);
        const auto held = static_cast<std::size_t>(reader.last_pos + 1 - reader.buffer_base);
        std::size_t stop = first;
        while (stop < held && data[stop] != 13 && data[stop] != 10) ++stop;
        if (stop > first) {
            const std::size_t old_size = raw.size();
            raw.resize(old_size + (stop - first));
            char* out = raw.data() + old_size;
            for (std::size_t i = first; i < stop; ++i) *out++ = data[i] == '\t' ? ' ' : static_cast<char>(data[i]);
            reader.read_pos += static_cast<FilePosition>(stop - first);
        }
        if (stop < held) {
            ++reader.read_pos;  // the line end is consumed
            count_line_end(state, data[stop]);
            break;
        }
        c = read_byte(reader);  // refills the buffer
        if (reader.at_end) {
            reader.at_end = false;  // as if a line break ended the file
            break;
        }
        if (c == 13 || c == 10) {
            count_line_end(state, c);
            break;
        }
        raw.push_back(c == '\t' ? ' ' : static_cast<char>(c));
    }
    if ((state.in_comment || state.variation_depth != 0) && is_whole_tag_pair(raw)) {
        state.in_comment = false;
        state.variation_depth = 0;
    }
    return true;
}

void filter_line(ReaderState& state, std::string_view raw, ReaderMode mode, std::string& line) {
    state.rest_of_line = false;
    const bool movetext = mode == ReaderMode::movetext_mode;
    const std::size_t n = raw.size();
    std::size_t i = 0;
    while (i < n) {
        if (state.variation_depth == 0 && !state.in_comment) {
            // A run of plain characters is kept as a whole.
            std::size_t end = i;
            while (end < n && special_number(static_cast<unsigned char>(raw[end])) == 0) ++end;
            line.append(raw.data() + i, end - i);
            i = end;
            if (i == n) break;
        } else if (state.in_comment && movetext) {
            // Inside a comment only its closing brace counts.
            const void* close = std::memchr(raw.data() + i, '}', n - i);
            if (close == nullptr) break;
            i = static_cast<std::size_t>(static_cast<const char*>(close) - raw.data()) + 1;
            state.in_comment = false;
            continue;
        }
        const std::uint8_t k = special_number(static_cast<unsigned char>(raw[i++]));
        if (!movetext || state.in_comment) continue;  // dropped: tag mode, or a comment tag mode cannot close
        switch (k) {
            case 1:
                if (state.variation_depth < max_depth) ++state.variation_depth;
                break;
            case 2:
                if (state.variation_depth > 0) --state.variation_depth;
                break;
            case 3:
                state.in_comment = true;
                break;
            case 5:
                // A semicolon hides everything after it on its line.
                state.rest_of_line = true;
                return;
            default:
                break;  // a plain byte inside a variation, or a stray "}"
        }
    }
}

bool is_whole_tag_pair(std::string_view raw) {
    std::size_t i = 0;
    const std::size_t n = raw.size();
    while (i < n && raw[i] == ' ') ++i;
    if (i == n || raw[i] != '[') return false;
    ++i;
    const std::size_t name_start = i;
    while (i < n && raw[i] != ' ' && raw[i] != '"' && raw[i] != '[' && raw[i] != ']') ++i;
    if (i == name_start) return false;
    const std::size_t blanks_start = i;
    while (i < n && raw[i] == ' ') ++i;
    if (i == blanks_start || i == n || raw[i] != '"') return false;
    ++i;
    for (;;) {
        if (i >= n) return false;
        if (raw[i] == '\\') {
            i += 2;
            continue;
        }
        if (raw[i] == '"') break;
        ++i;
    }
    ++i;
    if (i >= n || raw[i] != ']') return false;
    ++i;
    while (i < n && raw[i] == ' ') ++i;
    return i == n;
}

bool opens_with_bracket(std::string_view raw) {
    for (const char c : raw) {
        if (c != ' ') return c == '[';
    }
    return false;
}

bool read_line(ReaderState& state, BufferedReader& reader, std::string& line, bool stop_at_bracket_line) {
    std::string& raw = state.raw;
    line.clear();
    while (line.empty()) {
        if (!read_physical_line(state, reader, raw)) {
            reader.at_end = true;
            return false;
        }
        if (stop_at_bracket_line && !state.in_comment && state.variation_depth == 0 && opens_with_bracket(raw)) {
            hold_physical_line(state, raw);
            return true;
        }
        filter_line(state, raw, state.reader_mode, line);
    }
    return false;
}

}  // namespace vortak
