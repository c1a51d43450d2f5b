// The byte classes the PGN reader treats apart, as a table, and the scans
// that find them: the end of a physical line in the reader's buffer, the
// next of the five characters "(){};" that the filter acts on, the
// separators of movetext tokens. Where the processor has SSSE3 the scans
// look at 16 bytes a step; the table serves the rest.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include <string>
#include <string_view>
#include <utility>

#if defined(__SSSE3__)
#include <tmmintrin.h>
#define VORTAK_LINE_SCAN_SSSE3 1
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#define VORTAK_LINE_SCAN_SSE2 1
#endif

namespace vortak::line_scan {

enum : std::uint8_t {
    line_end = 1,    // CR, LF
    tab = 2,         // read as a blank
    special = 4,     // one of "(){};"
    bracket = 8,     // "["
    separator = 16,  // blank, full stop, comma: the end of a movetext token
    result = 32,     // "*", "0", "1": what a result mark can begin with
    move_start = 64, // "PNBRQKabcdefghO" and "0" (read as "O"): what a move token begins with
};

constexpr std::array<std::uint8_t, 256> make_classes() {
    std::array<std::uint8_t, 256> t{};
    t['\r'] = t['\n'] = line_end;
    t['\t'] = tab;
    for (const char c : {'(', ')', '{', '}', ';'}) t[static_cast<unsigned char>(c)] = special;
    t['['] = bracket;
    t[' '] = t['.'] = t[','] = separator;
    t['*'] = result;
    for (const char c : {'P', 'N', 'B', 'R', 'Q', 'K', 'O', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'})
        t[static_cast<unsigned char>(c)] = move_start;
    t['0'] = result | move_start;
    t['1'] = result;
    return t;
}

inline constexpr std::array<std::uint8_t, 256> classes = make_classes();

inline std::uint8_t class_of(char c) { return classes[static_cast<unsigned char>(c)]; }

#if defined(VORTAK_LINE_SCAN_SSSE3)

// A bit for each of the 16 bytes that is a tab or one of "(){};": the
// bytes are told apart by their high and low halves, each half looked up
// in a table of 16 (tab 0x09; "(" 0x28, ")" 0x29; ";" 0x3B; "{" 0x7B,
// "}" 0x7D).
inline unsigned odd_bytes(__m128i v) {
    const __m128i high_table = _mm_setr_epi8(1, 0, 2, 4, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i low_table = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 0, 12, 0, 8, 0, 0);
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i high = _mm_shuffle_epi8(high_table, _mm_and_si128(_mm_srli_epi16(v, 4), nibble));
    const __m128i low = _mm_shuffle_epi8(low_table, _mm_and_si128(v, nibble));
    const __m128i hit = _mm_and_si128(high, low);
    return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(hit, _mm_setzero_si128()))) & 0xFFFFu;
}

#endif

// What a scan of a line's bytes found.
struct Found {
    bool odd = false;      // a tab or one of "(){};" (which of them: see classes)
    bool bracket = false;  // a "["
};

// The index of the first CR or LF in data[from, to), or to. The bytes
// before it are looked at for tabs, the five characters and "[". The 15
// bytes after data[to] must be readable (their values do not matter).
inline std::size_t find_line_end(const unsigned char* data, std::size_t from, std::size_t to, Found& found) {
    std::size_t i = from;
#if defined(VORTAK_LINE_SCAN_SSSE3)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i open = _mm_set1_epi8('[');
    unsigned odd = 0, bracket = 0;
    for (; i < to; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        unsigned ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
        unsigned keep = to - i >= 16 ? 0xFFFFu : (1u << (to - i)) - 1u;
        ends &= keep;
        if (ends != 0) keep = (ends & (0u - ends)) - 1u;
        odd |= odd_bytes(v) & keep;
        bracket |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, open))) & keep;
        if (ends != 0) {
            i += static_cast<std::size_t>(__builtin_ctz(ends));
            break;
        }
    }
    if (i > to) i = to;
    found.odd = odd != 0;
    found.bracket = bracket != 0;
    return i;
#else
    std::uint8_t seen = 0;
    while (i < to) {
        const std::uint8_t k = classes[data[i]];
        if (k & line_end) break;
        seen |= k;
        ++i;
    }
    found.odd = (seen & (tab | special)) != 0;
    found.bracket = (seen & bracket) != 0;
    return i;
#endif
}

// The same look at a whole text (no line end in it), with no byte read past it.
inline Found look_at(const char* text, std::size_t size) {
    std::uint8_t seen = 0;
    for (std::size_t i = 0; i < size; ++i) seen |= class_of(text[i]);
    Found found;
    found.odd = (seen & (tab | special)) != 0;
    found.bracket = (seen & bracket) != 0;
    return found;
}

// The first of "(){};" in [p, end), or end.
inline const char* find_special(const char* p, const char* end) {
#if defined(VORTAK_LINE_SCAN_SSSE3)
    const __m128i tab_byte = _mm_set1_epi8('\t');
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // The table's bytes less the tab.
        const unsigned hits = odd_bytes(v) & ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, tab_byte)));
        if (hits != 0) return p + __builtin_ctz(hits);
        p += 16;
    }
#endif
    while (p < end && (class_of(*p) & special) == 0) ++p;
    return p;
}

// Every text a movetext line is cut from has this many readable bytes
// after its end, so that its tokens are found 64 bytes at a look: the
// reader's buffer has them (BUFFER_PADDING), the working texts keep the
// capacity for them.
inline constexpr std::size_t padding = 64;

inline void reserve_padded(std::string& text, std::size_t size) {
    if (text.capacity() < size + padding) text.reserve(size + padding);
}

inline void assign_padded(std::string& text, std::string_view value) {
    reserve_padded(text, value.size());
    text.assign(value);
}

// The first token of [start, end), which is not empty and opens with no
// blank: the bytes before the first blank, full stop or comma, unless that
// separator is the last byte (it then stays in the token). next is where
// the token after it begins: past the separator and the blanks after it.
// result tells whether the token holds a result mark ("1-0", "0-1", "1/2"
// or "*").
struct Cut {
    std::size_t size;
    std::size_t next;
    bool result;
};

// Whether the text holds a result mark.
inline bool holds_result(const char* text, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if ((class_of(c) & line_scan::result) == 0) continue;
        if (c == '*') return true;
        if (i + 2 < n) {
            const char b = text[i + 1], d = text[i + 2];
            if (c == '1' ? (b == '-' && d == '0') || (b == '/' && d == '2') : b == '-' && d == '1') return true;
        }
    }
    return false;
}

inline Cut cut_token_bytewise(const char* start, const char* end) {
    const auto left = static_cast<std::size_t>(end - start);
    std::size_t at = 0;
    while (at < left && (class_of(start[at]) & separator) == 0) ++at;
    if (at + 1 >= left) at = left;
    std::size_t next = at + 1 < left ? at + 1 : left;
    while (next < left && start[next] == ' ') ++next;
    return {at, next, holds_result(start, at)};
}

// Where the separators and the blanks stand among the 64 bytes from base
// (none past the end of the line), where a result mark may stand (a "*",
// "-" or "/": every mark holds one), and where those or the bytes of a NAG
// or an annotation mark ("$", "!", "?") stand. Tokens are cut from these
// bits, so that cutting one does not wait on loading its bytes; only a
// token with one of the rarer bytes is read for a mark.
struct Window {
    const char* base = nullptr;
    std::uint64_t separators = 0;
    std::uint64_t filled = 0;    // the bytes of the line that are no separator
    std::uint64_t nonblank = 0;  // also every bit past the end of the line
    std::uint64_t hints = 0;     // "*", "-", "/"
    std::uint64_t rare = 0;      // those and "$", "!", "?"
};

// For each of the characters, the places among the 64 bytes from base
// that hold it, as bits (bit i for base[i]); the 64 bytes must be readable.
template <char... Chars, std::size_t... I>
inline std::array<std::uint64_t, sizeof...(Chars)> places_of(const char* base, std::index_sequence<I...>) {
    std::array<std::uint64_t, sizeof...(Chars)> places{};
#if defined(VORTAK_LINE_SCAN_SSE2)
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + 16 * k));
        ((std::get<I>(places) |=
          static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(Chars)))))
          << (16 * k)),
         ...);
    }
#else
    for (std::size_t i = 0; i < 64; ++i) ((std::get<I>(places) |= static_cast<std::uint64_t>(base[i] == Chars) << i), ...);
#endif
    return places;
}
template <char... Chars>
inline std::array<std::uint64_t, sizeof...(Chars)> places_of(const char* base) {
    return places_of<Chars...>(base, std::make_index_sequence<sizeof...(Chars)>{});
}

// The classes of the window's bytes, a bit each. Separators take the top
// bit and the others the bits below it in turn, so that each class comes out
// of a vector of classes by one shift and one mask of the top bits.
enum : std::uint8_t {
    window_separator = 0x80,  // blank, full stop, comma
    window_hint = 0x40,       // "*", "-", "/"
    window_dollar = 0x20,     // "$"
    window_bang = 0x10,       // "!"
    window_query = 0x08,      // "?"
    window_blank = 0x04,      // blank
};

constexpr std::array<std::uint8_t, 256> make_window_classes() {
    std::array<std::uint8_t, 256> t{};
    t[' '] = window_separator | window_blank;
    t['.'] = t[','] = window_separator;
    t['*'] = t['-'] = t['/'] = window_hint;
    t['$'] = window_dollar;
    t['!'] = window_bang;
    t['?'] = window_query;
    return t;
}
inline constexpr std::array<std::uint8_t, 256> window_classes = make_window_classes();

// The bits of the classes of 64 bytes from base, before the line's end is
// taken into account: bit i for base[i].
struct WindowBits {
    std::uint64_t separators = 0, blanks = 0, hints = 0, dollars = 0, enders = 0;
};

// Byte by byte, from the table: the twin of the vector look below.
inline WindowBits window_bits_bytewise(const char* base) {
    WindowBits b;
    for (std::size_t i = 0; i < 64; ++i) {
        const std::uint8_t k = window_classes[static_cast<unsigned char>(base[i])];
        const std::uint64_t bit = std::uint64_t{1} << i;
        if (k & window_separator) b.separators |= bit;
        if (k & window_blank) b.blanks |= bit;
        if (k & window_hint) b.hints |= bit;
        if (k & window_dollar) b.dollars |= bit;
        if (k & (window_bang | window_query)) b.enders |= bit;
    }
    return b;
}

#if defined(VORTAK_LINE_SCAN_SSSE3)
// 16 bytes at a step: every byte of a class but "?" has the high half 2
// (0x20 to 0x2F), "?" is 0x3F; the class is the table of the low half
// masked by that of the high half.
inline WindowBits window_bits(const char* base) {
    const __m128i low_table = _mm_setr_epi8(
        static_cast<char>(window_separator | window_blank), window_bang, 0, 0, window_dollar, 0, 0, 0, 0, 0, window_hint, 0,
        static_cast<char>(window_separator), window_hint, static_cast<char>(window_separator), window_hint | window_query);
    const __m128i high_table = _mm_setr_epi8(
        0, 0, static_cast<char>(window_separator | window_blank | window_hint | window_dollar | window_bang), window_query, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i nibble = _mm_set1_epi8(0x0F);
    WindowBits b;
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + 16 * k));
        const __m128i c = _mm_and_si128(_mm_shuffle_epi8(low_table, _mm_and_si128(v, nibble)),
                                        _mm_shuffle_epi8(high_table, _mm_and_si128(_mm_srli_epi16(v, 4), nibble)));
        // The class bit 7 - n of each byte, moved to its top bit.
        auto top = [&](int n) {
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi16(c, n)))) << (16 * k);
        };
        b.separators |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(c))) << (16 * k);
        b.hints |= top(1);
        b.dollars |= top(2);
        b.enders |= top(3) | top(4);
        b.blanks |= top(5);
    }
    return b;
}
#else
inline WindowBits window_bits(const char* base) { return window_bits_bytewise(base); }
#endif

inline void look_at_window(Window& w, const char* base, const char* end) {
    const auto left = static_cast<std::size_t>(end - base);
    const WindowBits b = window_bits(base);
    const std::uint64_t valid = left >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << left) - 1;
    w.base = base;
    w.separators = b.separators & valid;
    w.filled = ~b.separators & valid;
    w.nonblank = ~b.blanks | ~valid;
    w.hints = b.hints & valid;
    w.rare = (b.hints | b.dollars | b.enders) & valid;
}

// Whether the token of `size` bytes that begins at bit `at` of the window
// (at `begin` in the text) holds a result mark whole: only a token with a
// "*", "-" or "/" is read byte by byte. A token that goes past the window
// is read byte by byte whole.
inline bool token_holds_result(const Window& w, std::size_t at, std::size_t size, const char* begin) {
    if (at + size > 63) return holds_result(begin, size);
    const std::uint64_t in_token = (std::uint64_t{1} << size) - 1;
    if (((w.hints >> at) & in_token) == 0) return false;
    return holds_result(begin, size);
}

// The cut of cut_token_bytewise, from the window's bits; the window is
// looked at anew when the token does not lie in it. The 63 bytes after end
// must be readable.
inline Cut cut_token(Window& w, const char* start, const char* end) {
    const auto left = static_cast<std::size_t>(end - start);
    std::size_t p = static_cast<std::size_t>(start - w.base);
    if (w.base == nullptr || start < w.base || p >= 64) {
        look_at_window(w, start, end);
        p = 0;
    }
    std::uint64_t seps = w.separators >> p;
    if (seps == 0 && left > 64 - p) {
        if (p != 0) {
            look_at_window(w, start, end);
            p = 0;
            seps = w.separators;
        }
        if (seps == 0) return cut_token_bytewise(start, end);  // a token of more than 63 bytes
    }
    std::size_t at = seps != 0 ? static_cast<std::size_t>(__builtin_ctzll(seps)) : left;
    std::size_t next = left;
    if (at + 1 >= left) {
        at = left;
    } else {
        const std::size_t q = p + at + 1;
        const std::uint64_t after = q < 64 ? w.nonblank >> q : 0;
        if (after != 0) {
            next = at + 1 + static_cast<std::size_t>(__builtin_ctzll(after));
        } else {
            next = at + 1;
            while (next < left && start[next] == ' ') ++next;
        }
    }
    return {at, next, token_holds_result(w, p, at, start)};
}

// A token that is not empty: where it begins, its size, whether it holds a
// result mark, and whether it is a NAG or an annotation mark: it begins with
// "$" or ends with "!" or "?".
struct Token {
    const char* start;
    std::size_t size;
    bool result;
    bool annotated;
};

inline bool is_annotation(const char* start, std::size_t size) {
    return start[0] == '$' || start[size - 1] == '!' || start[size - 1] == '?';
}

// The next token of [start, end) that cut_token would give and that is not
// empty: cut_token gives an empty one at each separator that follows a
// separator, and one of a single separator when that is the last byte,
// which holds no mark and opens with no letter; those are passed over.
// False when no other token is left. The token is the run of bytes up to
// the next separator, and that separator too when it is the line's last
// byte. The 63 bytes after end must be readable.
inline bool next_token(Window& w, const char* start, const char* end, Token& token) {
    for (;;) {
        // Where start stands in the window: no window yet, or a start before
        // it, comes out as a large offset too.
        std::size_t p = reinterpret_cast<std::uintptr_t>(start) - reinterpret_cast<std::uintptr_t>(w.base);
        if (p >= 64) {
            if (start >= end) return false;
            look_at_window(w, start, end);
            p = 0;
        }
        // The window's bits stop at the end of the line it was looked at for,
        // the line of start and end: a start at the end finds none ahead.
        const std::uint64_t ahead = w.filled >> p;
        if (ahead == 0) {
            // Only separators to the window's end: to the line's end, or on
            // into the next window.
            if (start >= end || static_cast<std::size_t>(end - start) <= 64 - p) return false;
            start += 64 - p;
            continue;
        }
        const std::size_t first = static_cast<std::size_t>(__builtin_ctzll(ahead));
        const std::size_t at = p + first;
        // 64 - at when the run fills the window to its end.
        const auto run = static_cast<std::size_t>(std::countr_zero(~(w.filled >> at)));
        const char* const begin = start + first;
        const auto left = static_cast<std::size_t>(end - begin);
        if (at + run >= 64 && run < left) {
            // The run may go on past the window.
            if (at != 0) {
                look_at_window(w, begin, end);
                start = begin;
                continue;
            }
            const Cut cut = cut_token_bytewise(begin, end);  // a token of more than 63 bytes
            token = {begin, cut.size, cut.result, is_annotation(begin, cut.size)};
            return true;
        }
        const std::size_t size = run + 1 == left ? left : run;
        token = {begin, size, false, false};
        // Nearly every token holds none of the rarer bytes; a token that
        // ends at the window's end is read too.
        if (at + size > 63 || ((w.rare >> at) & ((std::uint64_t{1} << size) - 1)) != 0) {
            token.result = holds_result(begin, size);
            token.annotated = is_annotation(begin, size);
        }
        return true;
    }
}

// The first 8 bytes of a token with "0" read as "O", into out (16 bytes).
inline void copy_move_token(const char* start, std::size_t size, char* out) {
#if defined(VORTAK_LINE_SCAN_SSE2)
    (void)size;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start));
    const __m128i zeros = _mm_cmpeq_epi8(v, _mm_set1_epi8('0'));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_add_epi8(v, _mm_and_si128(zeros, _mm_set1_epi8('O' - '0'))));
#else
    for (std::size_t i = 0; i < size && i < 8; ++i) out[i] = start[i] == '0' ? 'O' : start[i];
#endif
}

}  // namespace vortak::line_scan
