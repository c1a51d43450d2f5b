#include "pgn/token_reader.h"

#include <bit>
#include <cstring>

#include "pgn/game_record.h"
#include "pgn/line_scan.h"

namespace vortak {

namespace {

constexpr std::int16_t max_depth = 32767;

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
    line_scan::assign_padded(state.held_line, raw);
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

namespace {

// The bytes of data[from, to) appended to the line, tabs read as blanks.
void append_raw(std::string& raw, const unsigned char* data, std::size_t from, std::size_t to) {
    const std::size_t old_size = raw.size();
    raw.resize(old_size + (to - from));
    char* out = raw.data() + old_size;
    for (std::size_t i = from; i < to; ++i) *out++ = data[i] == '\t' ? ' ' : static_cast<char>(data[i]);
}

// The rest of a line that does not lie whole in the buffer: its first
// part, data[first, held), is in raw; the buffer is refilled until a line
// end or the end of the input comes.
void read_straddling_line(ReaderState& state, BufferedReader& reader, std::string& raw) {
    for (;;) {
        const unsigned char c = read_byte(reader);  // refills the buffer
        if (reader.at_end) {
            reader.at_end = false;  // as if a line break ended the file
            return;
        }
        if (c == 13 || c == 10) {
            count_line_end(state, c);
            return;
        }
        raw.push_back(c == '\t' ? ' ' : static_cast<char>(c));
        const unsigned char* data = reader.buffer.get();
        const auto first = static_cast<std::size_t>(reader.read_pos + 1 - reader.buffer_base);
        const auto held = static_cast<std::size_t>(reader.last_pos + 1 - reader.buffer_base);
        line_scan::Found found;
        const std::size_t stop = line_scan::find_line_end(data, first, held, found);
        append_raw(raw, data, first, stop);
        reader.read_pos += static_cast<FilePosition>(stop - first);
        if (stop < held) {
            ++reader.read_pos;  // the line end is consumed
            count_line_end(state, data[stop]);
            return;
        }
    }
}

}  // namespace

bool read_physical_line(ReaderState& state, BufferedReader& reader, PhysicalLine& line) {
    if (state.have_held_line) {
        state.have_held_line = false;
        state.raw.swap(state.held_line);
        line_scan::reserve_padded(state.raw, state.raw.size());
        state.line_number = state.held_line_number;
        const line_scan::Found found = line_scan::look_at(state.raw.data(), state.raw.size());
        line.text = state.raw;
        line.special = found.odd;  // a held line holds no tab
        line.bracket = found.bracket;
        return true;
    }
    if (reader.at_end) return false;
    if (reader.read_pos == -1 && reader.buffer_base == 0 && reader.last_pos == -1) skip_byte_order_mark(reader);
    if (reader.at_end) return false;

    // Pass over line ends, in the buffer and across refills.
    const unsigned char* data = reader.buffer.get();
    std::size_t at = static_cast<std::size_t>(reader.read_pos + 1 - reader.buffer_base);
    for (;;) {
        const auto held = static_cast<std::size_t>(reader.last_pos + 1 - reader.buffer_base);
        while (at < held && (data[at] == 13 || data[at] == 10)) count_line_end(state, data[at++]);
        if (at < held) {
            reader.read_pos = reader.buffer_base + static_cast<FilePosition>(at);
            break;
        }
        reader.read_pos = reader.buffer_base + static_cast<FilePosition>(at) - 1;  // past the last one passed over
        const unsigned char c = read_byte(reader);
        if (reader.at_end) return false;
        data = reader.buffer.get();
        at = static_cast<std::size_t>(reader.read_pos - reader.buffer_base);
        if (c != 13 && c != 10) break;
        count_line_end(state, c);
        ++at;
    }
    state.after_cr = false;
    state.line_number = state.line_breaks + 1;

    // The line from its first byte, data[at], to the next line end.
    const auto held = static_cast<std::size_t>(reader.last_pos + 1 - reader.buffer_base);
    line_scan::Found found;
    const std::size_t stop = line_scan::find_line_end(data, at, held, found);
    bool has_tab = false;
    if (found.odd) {
        // A tab, one of the five characters, or both.
        const char* const first = reinterpret_cast<const char*>(data + at);
        const char* const last = reinterpret_cast<const char*>(data + stop);
        has_tab = std::memchr(first, '\t', stop - at) != nullptr;
        found.odd = line_scan::find_special(first, last) != last;
    }
    if (stop < held && !has_tab) {
        line.text = std::string_view(reinterpret_cast<const char*>(data + at), stop - at);
        reader.read_pos = reader.buffer_base + static_cast<FilePosition>(stop);  // the line end is consumed
        count_line_end(state, data[stop]);
    } else {
        std::string& raw = state.raw;
        raw.clear();
        append_raw(raw, data, at, stop);
        if (stop < held) {
            reader.read_pos = reader.buffer_base + static_cast<FilePosition>(stop);
            count_line_end(state, data[stop]);
        } else {
            reader.read_pos = reader.last_pos;
            read_straddling_line(state, reader, raw);
            const line_scan::Found all = line_scan::look_at(raw.data(), raw.size());
            found.bracket = all.bracket;
            found.odd = all.odd;  // the tabs are blanks now
        }
        line_scan::reserve_padded(raw, raw.size());
        line.text = raw;
    }
    line.special = found.odd;
    line.bracket = found.bracket;
    if ((state.in_comment || state.variation_depth != 0) && is_whole_tag_pair(line.text)) {
        state.in_comment = false;
        state.variation_depth = 0;
    }
    return true;
}

bool read_plain_tag_line(ReaderState& state, BufferedReader& reader, std::string_view& line) {
#if defined(VORTAK_LINE_SCAN_SSSE3)
    if (state.have_held_line || reader.at_end || state.in_comment || state.variation_depth != 0 || reader.buffer == nullptr)
        return false;
    const unsigned char* const data = reader.buffer.get();
    const FilePosition next = reader.read_pos + 1 - reader.buffer_base;
    const FilePosition held_bytes = reader.last_pos + 1 - reader.buffer_base;
    if (next < 0 || next >= held_bytes) return false;
    const auto at = static_cast<std::size_t>(next);
    const auto held = static_cast<std::size_t>(held_bytes);
    std::size_t start = at;
    while (start < held && start < at + 2 && (data[start] == 13 || data[start] == 10)) ++start;
    if (start >= held || data[start] != '[') return false;
    // The 32 bytes from the "[" may be read (the buffer has 64 more), and
    // nearly every tag line ends within them.
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + start));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + start + 16));
    auto ends_of = [&](__m128i v) {
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
    };
    std::uint32_t ends = ends_of(low) | ends_of(high) << 16;
    const std::size_t left = held - start;
    if (left < 32) ends &= (std::uint32_t{1} << left) - 1;
    if (ends == 0) return false;
    const auto size = static_cast<std::size_t>(std::countr_zero(ends));
    const std::uint32_t odd = line_scan::odd_bytes(low) | line_scan::odd_bytes(high) << 16;
    if ((odd & ((std::uint32_t{1} << size) - 1)) != 0) return false;
    // As read_physical_line leaves the state: the line ends passed over
    // and the one that ends the line counted, the line end consumed.
    for (std::size_t i = at; i < start; ++i) count_line_end(state, data[i]);
    state.after_cr = false;
    state.line_number = state.line_breaks + 1;
    reader.read_pos = reader.buffer_base + static_cast<FilePosition>(start + size);
    count_line_end(state, data[start + size]);
    state.rest_of_line = false;
    std::size_t kept = size;
    while (data[start + kept - 1] == ' ') --kept;  // the line opens with "["
    line = std::string_view(reinterpret_cast<const char*>(data + start), kept);
    return true;
#else
    (void)state, (void)reader, (void)line;
    return false;
#endif
}

void filter_line(ReaderState& state, std::string_view raw, ReaderMode mode, std::string& line) {
    state.rest_of_line = false;
    const char* p = raw.data();
    const char* const end = p + raw.size();
    if (mode == ReaderMode::tag_mode) {
        // Tag mode drops the five characters and changes no state; a comment
        // or variation left open drops the whole line.
        if (state.in_comment || state.variation_depth != 0) return;
        while (p < end) {
            const char* const q = line_scan::find_special(p, end);
            line.append(p, static_cast<std::size_t>(q - p));
            if (q == end) return;
            p = q + 1;
        }
        return;
    }
    while (p < end) {
        if (state.in_comment) {
            // Inside a comment only its closing brace counts.
            const void* close = std::memchr(p, '}', static_cast<std::size_t>(end - p));
            if (close == nullptr) return;
            p = static_cast<const char*>(close) + 1;
            state.in_comment = false;
            continue;
        }
        // A run of plain characters is kept outside a variation, dropped inside one.
        const char* const q = line_scan::find_special(p, end);
        if (state.variation_depth == 0) line.append(p, static_cast<std::size_t>(q - p));
        if (q == end) return;
        p = q + 1;
        switch (*q) {
            case '(':
                if (state.variation_depth < max_depth) ++state.variation_depth;
                state.dropped |= dropped_variation;
                break;
            case ')':
                if (state.variation_depth > 0) --state.variation_depth;
                break;
            case '{':
                state.in_comment = true;
                state.dropped |= dropped_comment;
                break;
            case ';':
                // A semicolon hides everything after it on its line.
                state.rest_of_line = true;
                state.dropped |= dropped_comment;
                return;
            default:
                break;  // a stray "}"
        }
    }
}

void keep_filtered_characters(ReaderState& state, const PhysicalLine& raw, ReaderMode mode, KeptLine& line) {
    std::string& kept = state.kept;
    kept.clear();
    line_scan::reserve_padded(kept, raw.text.size());
    filter_line(state, raw.text, mode, kept);
    line.text = kept;
    line.bracket = raw.bracket && kept.find('[') != std::string::npos;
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

bool read_kept_line(ReaderState& state, BufferedReader& reader, KeptLine& line, bool stop_at_bracket_line) {
    PhysicalLine raw;
    for (;;) {
        if (!read_physical_line(state, reader, raw)) {
            reader.at_end = true;
            line = {};
            return false;
        }
        if (stop_at_bracket_line && !state.in_comment && state.variation_depth == 0 && opens_with_bracket(raw.text)) {
            hold_physical_line(state, raw.text);
            line = {};
            return true;
        }
        keep_characters(state, raw, state.reader_mode, line);
        if (!line.text.empty()) return false;
    }
}

bool read_line(ReaderState& state, BufferedReader& reader, std::string& line, bool stop_at_bracket_line) {
    KeptLine kept;
    const bool held = read_kept_line(state, reader, kept, stop_at_bracket_line);
    line.assign(kept.text);
    return held;
}

}  // namespace vortak
