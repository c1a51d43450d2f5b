#include "pgn/token_reader.h"

namespace vortak {

ReaderMode reader_mode = ReaderMode::tag_mode;
bool in_comment = false;
bool rest_of_line = false;
std::int16_t variation_depth = 0;

namespace {

std::string held_line;
bool have_held_line = false;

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
    if (reader.last_pos >= 2 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        reader.read_pos = 2;
    } else {
        reader.read_pos = -1;
    }
}

}  // namespace

void reset_token_reader() {
    reader_mode = ReaderMode::tag_mode;
    in_comment = false;
    rest_of_line = false;
    variation_depth = 0;
    held_line.clear();
    have_held_line = false;
}

void hold_physical_line(std::string_view raw) {
    held_line.assign(raw);
    have_held_line = true;
}

bool read_physical_line(BufferedReader& reader, std::string& raw) {
    raw.clear();
    if (have_held_line) {
        have_held_line = false;
        raw.swap(held_line);
        return true;
    }
    if (reader.at_end) return false;
    if (reader.read_pos == -1 && reader.buffer_base == 0 && reader.last_pos == -1) skip_byte_order_mark(reader);
    if (reader.at_end) return false;
    unsigned char c = 0;
    do {
        c = read_byte(reader);
        if (reader.at_end) return false;
    } while (c == 13 || c == 10);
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
            break;
        }
        c = read_byte(reader);  // refills the buffer
        if (reader.at_end) {
            reader.at_end = false;  // as if a line break ended the file
            break;
        }
        if (c == 13 || c == 10) break;
        raw.push_back(c == '\t' ? ' ' : static_cast<char>(c));
    }
    if ((in_comment || variation_depth != 0) && is_whole_tag_pair(raw)) {
        in_comment = false;
        variation_depth = 0;
    }
    return true;
}

void filter_line(std::string_view raw, ReaderMode mode, std::string& line) {
    rest_of_line = false;
    const bool movetext = mode == ReaderMode::movetext_mode;
    const std::size_t n = raw.size();
    std::size_t i = 0;
    while (i < n) {
        if (variation_depth == 0 && !in_comment && !rest_of_line) {
            // A run of plain characters is kept as a whole.
            std::size_t end = i;
            while (end < n && special_number(static_cast<unsigned char>(raw[end])) == 0) ++end;
            line.append(raw.data() + i, end - i);
            i = end;
            if (i == n) break;
        }
        const char ch = raw[i++];
        const std::uint8_t k = special_number(static_cast<unsigned char>(ch));
        if (k == 0 && variation_depth == 0 && !in_comment && !rest_of_line) {
            line.push_back(ch);
        } else if (!in_comment && movetext) {
            if (k == 3 && variation_depth == 0) {
                in_comment = true;
            } else if (k == 1) {
                if (variation_depth < max_depth) ++variation_depth;
            } else if (k == 2) {
                if (variation_depth > 0) --variation_depth;
            } else if (k == 5) {
                rest_of_line = true;
            }
        } else if (k == 4 && movetext) {
            in_comment = false;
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

bool read_line(BufferedReader& reader, std::string& line, bool stop_at_bracket_line) {
    static std::string raw;
    line.clear();
    while (line.empty()) {
        if (!read_physical_line(reader, raw)) {
            reader.at_end = true;
            return false;
        }
        if (stop_at_bracket_line && !in_comment && variation_depth == 0 && opens_with_bracket(raw)) {
            hold_physical_line(raw);
            return true;
        }
        filter_line(raw, reader_mode, line);
    }
    return false;
}

}  // namespace vortak
