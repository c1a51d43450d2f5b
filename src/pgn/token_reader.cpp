#include "pgn/token_reader.h"

#include <bit>
#include <cerrno>
#include <cstring>

#include "pgn/game_record.h"
#include "pgn/line_scan.h"
#include "pgn/long_line.h"
#include "platform/console.h"
#include "platform/stop_signal.h"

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

// No real game comes near this many bytes; past them a game is read
// looking for a stop every stop_look_step bytes.
constexpr std::int64_t game_worth = std::int64_t{8} << 20;
constexpr std::int64_t stop_look_step = std::int64_t{1} << 20;

// Called before the buffer is refilled within a game: true when a key or a
// stop signal ends the reading here (the game in progress is then cut).
[[gnu::noinline]] bool stop_ends_reading(ReaderState& state, BufferedReader& reader) {
    const std::int64_t at = reader.read_pos;
    if (at - state.game_start < game_worth || at < state.next_stop_look || !state.obeys_stops) return false;
    state.next_stop_look = at + stop_look_step;
    if (!platform::key_waiting()) return false;
    // A key is told apart from a signal by the error kept.
    end_reading(reader, platform::stop_signal() != 0 ? EINTR : ECANCELED);
    return true;
}

// A line read in pieces: the bytes go through every reading of the line
// that its use may still need, each kept to a few bytes of its own.
class LongLine {
public:
    LongLine(const ReaderState& state, const LineUse& use)
        : use_(use), unclean_(state.in_comment || state.variation_depth != 0) {
        current_.in_comment = state.in_comment;
        current_.variation_depth = state.variation_depth;
    }

    void feed(const char* data, std::size_t size) {
        std::size_t i = 0;
        if (!opened_) {
            // Blanks before the first other byte change nothing.
            while (i < size && (data[i] == ' ' || data[i] == '\t')) ++i;
            if (i == size) return;
            open(data[i]);
        }
        if (moves_wanted_ && !pair_wanted_ && !tag_wanted_ && !clean_moves_wanted_) {
            feed_movetext(data + i, data + size);
            return;
        }
        for (; i < size; ++i) {
            const char c = data[i] == '\t' ? ' ' : data[i];
            if (pair_wanted_) pair_.feed(c);
            if (tag_wanted_ && (line_scan::class_of(c) & line_scan::special) == 0) tag_.feed(c);
            if (moves_wanted_ && long_line::movetext_keeps(current_, c)) {
                moves_.feed(c);
                bracket_tag_.feed(c);
            }
            if (clean_moves_wanted_ && long_line::movetext_keeps(clean_, c)) {
                clean_moves_.feed(c);
                clean_bracket_tag_.feed(c);
            }
        }
    }

    // The line has ended: the state as the whole line would leave it, and
    // what its use takes from it.
    void finish(ReaderState& state, PhysicalLine& line) {
        const bool whole = opens_ && pair_.whole();
        if (unclean_ && whole) {
            state.in_comment = false;
            state.variation_depth = 0;
        }
        const bool clean = !unclean_ || whole;
        line = {};
        line.reduced = true;
        line.opens_with_bracket = opens_;
        std::string& kept = state.kept;
        if (use_.stop_at_bracket_line && opens_ && clean) {
            tag_.write(kept);
            hold_physical_line(state, kept);
            line.held = true;
            return;
        }
        const bool tag_mode = use_.mode_by_bracket ? opens_ : use_.mode == ReaderMode::tag_mode;
        if (tag_mode) {
            state.rest_of_line = false;
            if (clean) tag_.write(kept);
            else kept.clear();
        } else {
            const bool from_clean = unclean_ && whole;
            long_line::MovetextDigest& digest = from_clean ? clean_moves_ : moves_;
            const long_line::FilterState& after = from_clean ? clean_ : current_;
            digest.finish();
            kept = digest.text();
            // A line that holds a "[" goes to the next game's tag section as
            // the movetext kept it: when it reads as a tag line there, the
            // tag line that stores what it would store.
            if (digest.bracket()) {
                std::string tag;
                (from_clean ? clean_bracket_tag_ : bracket_tag_).write(tag);
                if (!tag.empty() && tag[0] == '[') kept = tag;
            }
            state.in_comment = after.in_comment;
            state.variation_depth = after.variation_depth;
            state.rest_of_line = after.rest_of_line;
            state.dropped |= after.dropped;
            if (digest.nag()) state.dropped |= dropped_nag;
        }
        line_scan::reserve_padded(kept, kept.size());
        line.text = kept;
        line.bracket = kept.find('[') != std::string::npos;
    }

private:
    // The movetext reading alone: what a comment, a variation or a
    // semicolon drops is passed over in runs.
    void feed_movetext(const char* p, const char* const end) {
        while (p < end) {
            if (current_.rest_of_line) return;
            if (current_.in_comment) {
                const void* close = std::memchr(p, '}', static_cast<std::size_t>(end - p));
                if (close == nullptr) return;
                current_.in_comment = false;
                p = static_cast<const char*>(close) + 1;
                continue;
            }
            if (current_.variation_depth > 0) {
                if (current_.variation_depth == 32767) {
                    while (p < end && *p == '(') ++p;  // the depth goes no deeper
                }
                p = line_scan::find_special(p, end);
                if (p == end) return;
                long_line::movetext_keeps(current_, *p++);
                continue;
            }
            const char c = *p == '\t' ? ' ' : *p;
            ++p;
            if (long_line::movetext_keeps(current_, c)) {
                moves_.feed(c);
                bracket_tag_.feed(c);
            }
        }
    }

    // At the line's first byte that is not a blank: which readings the use
    // needs.
    void open(char first) {
        opened_ = true;
        opens_ = first == '[';
        const bool may_close = opens_ && unclean_;  // a whole tag pair would close what is open
        const bool tag_mode = use_.mode_by_bracket ? opens_ : use_.mode == ReaderMode::tag_mode;
        pair_wanted_ = may_close;
        tag_wanted_ = tag_mode || (use_.stop_at_bracket_line && opens_);
        moves_wanted_ = !tag_mode && !(use_.stop_at_bracket_line && opens_ && !unclean_);
        clean_moves_wanted_ = moves_wanted_ && may_close && !use_.stop_at_bracket_line;
    }

    LineUse use_;
    bool unclean_;
    bool opened_ = false;
    bool opens_ = false;
    bool pair_wanted_ = false, tag_wanted_ = false, moves_wanted_ = false, clean_moves_wanted_ = false;
    long_line::TagPairScan pair_;
    long_line::TagLineDigest tag_;
    long_line::FilterState current_, clean_;
    long_line::MovetextDigest moves_, clean_moves_;
    // What the movetext keeps, read as a tag line.
    long_line::TagLineDigest bracket_tag_, clean_bracket_tag_;
};

// Reads the rest of a long line in pieces: the bytes after read_pos up to
// the next line end, which is consumed. first holds the bytes of the line
// read before.
// Kept apart from the reading of ordinary lines, which it would slow.
[[gnu::noinline, gnu::cold]] void read_long_line(ReaderState& state, BufferedReader& reader, const LineUse& use,
                                                 std::string_view first, PhysicalLine& line) {
    LongLine long_line(state, use);
    long_line.feed(first.data(), first.size());
    for (;;) {
        const unsigned char* data = reader.buffer.get();
        const auto from = static_cast<std::size_t>(reader.read_pos + 1 - reader.buffer_base);
        const auto held = static_cast<std::size_t>(reader.last_pos + 1 - reader.buffer_base);
        line_scan::Found found;
        const std::size_t stop = line_scan::find_line_end(data, from, held, found);
        long_line.feed(reinterpret_cast<const char*>(data + from), stop - from);
        reader.read_pos += static_cast<FilePosition>(stop - from);
        if (stop < held) {
            ++reader.read_pos;  // the line end is consumed
            count_line_end(state, data[stop]);
            break;
        }
        if (stop_ends_reading(state, reader)) break;
        const unsigned char c = read_byte(reader);  // refills the buffer
        if (reader.at_end) {
            reader.at_end = false;  // as if a line break ended the file
            break;
        }
        if (c == 13 || c == 10) {
            count_line_end(state, c);
            break;
        }
        const char piece = static_cast<char>(c);
        long_line.feed(&piece, 1);
    }
    long_line.finish(state, line);
}

// The bytes of data[from, to) appended to the line, tabs read as blanks.
void append_raw(std::string& raw, const unsigned char* data, std::size_t from, std::size_t to) {
    const std::size_t old_size = raw.size();
    raw.resize(old_size + (to - from));
    char* out = raw.data() + old_size;
    for (std::size_t i = from; i < to; ++i) *out++ = data[i] == '\t' ? ' ' : static_cast<char>(data[i]);
}

// The rest of a line that does not lie whole in the buffer: its first
// part, data[first, held), is in raw; the buffer is refilled until a line
// end or the end of the input comes. False, with the reader in the middle
// of the line, once raw holds more than the line limit.
bool read_straddling_line(ReaderState& state, BufferedReader& reader, std::string& raw) {
    for (;;) {
        if (raw.size() > state.line_limit) return false;
        if (stop_ends_reading(state, reader)) return true;
        const unsigned char c = read_byte(reader);  // refills the buffer
        if (reader.at_end) {
            reader.at_end = false;  // as if a line break ended the file
            return true;
        }
        if (c == 13 || c == 10) {
            count_line_end(state, c);
            return true;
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
            return true;
        }
    }
}

}  // namespace

bool read_physical_line(ReaderState& state, BufferedReader& reader, PhysicalLine& line, LineUse use) {
    line.reduced = false;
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
        if (stop_ends_reading(state, reader)) return false;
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
    // A line that lies in the buffer is never longer than it: the limit is
    // looked at only for a line that goes on past the buffer's end.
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
            if (!read_straddling_line(state, reader, raw)) {
                read_long_line(state, reader, use, raw, line);
                return true;
            }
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

namespace {

// A line read in pieces as read_kept_line takes it: -1 when it keeps
// nothing (the next line is read), else read_kept_line's result.
[[gnu::noinline]] int take_reduced_line(const PhysicalLine& raw, KeptLine& line) {
    line = {};
    if (raw.held) return 1;
    line.text = raw.text;
    line.bracket = raw.bracket;
    return line.text.empty() ? -1 : 0;
}

}  // namespace

bool read_kept_line(ReaderState& state, BufferedReader& reader, KeptLine& line, bool stop_at_bracket_line) {
    PhysicalLine raw;
    const LineUse use{state.reader_mode, false, stop_at_bracket_line};
    for (;;) {
        if (!read_physical_line(state, reader, raw, use)) {
            reader.at_end = true;
            line = {};
            return false;
        }
        if (raw.reduced) [[unlikely]] {
            const int taken = take_reduced_line(raw, line);
            if (taken >= 0) return taken != 0;
            continue;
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
