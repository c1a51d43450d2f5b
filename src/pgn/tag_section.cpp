#include "pgn/tag_section.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <string>

#include "files/names.h"
#include "pgn/line_scan.h"
#include "pgn/token_reader.h"

namespace vortak {

namespace {

// The tag index of a name as the table spells it: each of the eleven names
// first occurs in the table at its own place. Any other name, 0.
int whole_name_index(std::string_view n) {
    switch (n.size()) {
        case 4: return n == "SITE" ? 2 : n == "DATE" ? 3 : 0;
        case 5: return n == "EVENT" ? 1 : n == "ROUND" ? 4 : n == "WHITE" ? 5 : n == "BLACK" ? 6 : 0;
        case 6: return n == "RESULT" ? 7 : 0;
        case 8: return n == "WHITEELO" ? 10 : n == "BLACKELO" ? 11 : 0;
        case 10: return n == "WHITETITLE" ? 8 : n == "BLACKTITLE" ? 9 : 0;
        default: return 0;
    }
}

}  // namespace

namespace {

// For each byte value, the places of the table that hold it, as a set of
// bits in two words (the table has 110 places).
struct Places {
    std::uint64_t low = 0, high = 0;
};

struct PlaceTable {
    Places of[256];
};

constexpr PlaceTable make_places() {
    PlaceTable t{};
    for (std::size_t i = 0; i < TagNameTable.size(); ++i) {
        Places& p = t.of[static_cast<unsigned char>(TagNameTable[i])];
        if (i < 64) p.low |= std::uint64_t{1} << i;
        else p.high |= std::uint64_t{1} << (i - 64);
    }
    return t;
}

constexpr PlaceTable places = make_places();
static_assert(TagNameTable.size() <= 128);

// The places that hold the byte c at distance k after them.
inline Places shifted(unsigned char c, std::size_t k) {
    const Places p = places.of[c];
    if (k == 0) return p;
    return {(p.low >> k) | (p.high << (64 - k)), p.high >> k};
}

}  // namespace

int tag_index(std::string_view upper_name) {
    if (upper_name.empty()) return 0;
    if (const int index = whole_name_index(upper_name)) return index;
    // The first place where the name stands in the table: the places that
    // hold its first four bytes at the right distances are tried in order.
    const std::size_t n = upper_name.size();
    if (n > TagNameTable.size()) return 0;
    Places candidates = shifted(static_cast<unsigned char>(upper_name[0]), 0);
    for (std::size_t k = 1; k < n && k < 4; ++k) {
        const Places p = shifted(static_cast<unsigned char>(upper_name[k]), k);
        candidates.low &= p.low;
        candidates.high &= p.high;
    }
    for (int word = 0; word < 2; ++word) {
        std::uint64_t bits = word == 0 ? candidates.low : candidates.high;
        while (bits != 0) {
            const std::size_t at = static_cast<std::size_t>(__builtin_ctzll(bits)) + (word == 0 ? 0 : 64);
            bits &= bits - 1;
            if (at + n <= TagNameTable.size() && TagNameTable.substr(at, n) == upper_name) return static_cast<int>(at / 10) + 1;
        }
    }
    return 0;
}

std::optional<std::int16_t> read_tag_number(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    }
    if (i == text.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return std::nullopt;
        value = value * base + digit;
        if (value > 2147483648LL) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > 2147483647LL) return std::nullopt;
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) & 0xFFFFu));
}

bool is_first_tag_line(std::string_view line) {
    const std::size_t bracket = line.find('[');
    const std::size_t quote = line.find('"');
    const std::size_t close = line.find(']');
    return bracket != std::string_view::npos && quote != std::string_view::npos && close != std::string_view::npos &&
           bracket < quote && close > quote;
}

namespace {

// The text without the blanks at its ends.
std::string_view trimmed(std::string_view text) {
    std::size_t first = 0, last = text.size();
    while (first < last && text[first] == ' ') ++first;
    while (last > first && text[last - 1] == ' ') --last;
    return text.substr(first, last - first);
}

bool is_standard_fen(std::string_view value) { return value.substr(0, standard_fen_start.size()) == standard_fen_start; }

}  // namespace

// The longest run of the table without a blank: a longer name is no piece of it.
constexpr std::size_t longest_table_name = 28;

namespace {

// What a tag line says, once the table search has given its name's index
// (fen_tag for the FEN tag) and its value is found; asked tells whether the
// value holds a "?".
constexpr int fen_tag = -1;

// Stores a text into its field; the mark tells whether it was cut.
template <std::size_t Capacity>
void store_text(FixedText<Capacity>& field, std::string_view value, std::uint16_t cut_mark, GameRecord& game) {
    field.assign(value);
    game.dropped = static_cast<std::uint16_t>(value.size() > Capacity ? game.dropped | cut_mark : game.dropped & ~cut_mark);
}

void store_known_tag(int index, std::string_view value, bool asked, GameRecord& game) {
    switch (index) {
        case fen_tag:
            if (!is_standard_fen(value)) game.foreign_start = true;
            game.dropped |= dropped_tag;
            return;
        case 0:
            game.dropped |= dropped_tag;
            return;
        case 3: {
            const std::size_t stop = value.find('.');
            if (stop == std::string_view::npos) return;
            if (const auto number = read_tag_number(value.substr(0, stop))) game.year = *number;
            return;
        }
        case 4:
            if (const auto number = read_tag_number(value)) game.round = *number;
            return;
        case 10:
            if (const auto number = read_tag_number(value)) game.white_elo = *number;
            return;
        case 11:
            if (const auto number = read_tag_number(value)) game.black_elo = *number;
            return;
        default:
            break;
    }
    if (asked) value = {};
    switch (index) {
        case 1: store_text(game.event, value, event_cut, game); break;
        case 2: store_text(game.site, value, site_cut, game); break;
        case 5: store_text(game.white, value, white_cut, game); break;
        case 6: store_text(game.black, value, black_cut, game); break;
        case 7:
            if (value.find("1-0") != std::string_view::npos) game.result.assign("1-0");
            else if (value.find("0-1") != std::string_view::npos) game.result.assign("0-1");
            else if (value.find("1/2") != std::string_view::npos) game.result.assign("1/2");
            else game.result.assign(" L ");
            break;
        default: game.dropped |= dropped_tag; break;  // the title tags are recognised and not kept
    }
}

// The same from the name in capitals.
void store_tag(std::string_view name, std::string_view value, bool asked, GameRecord& game) {
    store_known_tag(name == "FEN" ? fen_tag : tag_index(name), value, asked, game);
}

// The names that tag lines commonly carry, up to 16 bytes long, each with
// what the table search gives for it, in a table that one look at the name
// reads: the name in capitals as two words (the first byte lowest, zeros
// after its end) and its size, placed by a hash of the first word and the
// size, the next free place on a collision.
struct KnownName {
    std::uint64_t low = 0, high = 0;
    std::uint8_t size = 0;  // 0: a free place
    std::int8_t index = 0;
};

constexpr std::uint64_t packed_word(std::string_view text, std::size_t from) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < 8 && from + i < text.size(); ++i)
        word |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[from + i])) << (8 * i);
    return word;
}

constexpr std::size_t known_places = 64;

constexpr std::size_t known_place(std::uint64_t low, std::size_t size) {
    return (((low * 0x9E3779B97F4A7C15u) >> 58) ^ size) & (known_places - 1);
}

struct KnownNames {
    KnownName place[known_places] = {};
    constexpr KnownNames() {
        constexpr std::string_view names[] = {
            "EVENT", "SITE", "DATE", "ROUND", "WHITE", "BLACK", "RESULT", "WHITETITLE", "BLACKTITLE", "WHITEELO",
            "BLACKELO", "FEN", "SETUP", "ECO", "PLYCOUNT", "EVENTDATE", "EVENTTYPE", "EVENTROUNDS", "EVENTCOUNTRY",
            "OPENING", "VARIATION", "SUBVARIATION", "ANNOTATOR", "SOURCE", "SOURCEDATE", "TIMECONTROL", "TERMINATION",
            "MODE", "BOARD", "STAGE", "SECTION", "TIME", "UTCDATE", "UTCTIME", "VARIANT", "WHITERATINGDIFF",
            "BLACKRATINGDIFF", "WHITEFIDEID", "BLACKFIDEID", "WHITETEAM", "BLACKTEAM", "WHITETYPE", "BLACKTYPE"};
        for (const std::string_view name : names) {
            const std::size_t found = TagNameTable.find(name);
            const int index = name == "FEN" ? fen_tag : found == std::string_view::npos ? 0 : static_cast<int>(found / 10) + 1;
            const std::uint64_t low = packed_word(name, 0);
            std::size_t at = known_place(low, name.size());
            while (place[at].size != 0) at = (at + 1) % known_places;
            place[at] = {low, packed_word(name, 8), static_cast<std::uint8_t>(name.size()), static_cast<std::int8_t>(index)};
        }
    }
};

constexpr KnownNames known_names;

}  // namespace

bool known_tag_name(const char* name, std::size_t size, int& index) {
    if (size == 0 || size > 16) return false;
    std::uint64_t low, high;
#if defined(VORTAK_LINE_SCAN_SSE2)
    // The 16 bytes in capitals, those past the name cleared.
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(name));
    const __m128i lower = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('z' + 1)));
    v = _mm_sub_epi8(v, _mm_and_si128(lower, _mm_set1_epi8('a' - 'A')));
    const __m128i within =
        _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(size)), _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    v = _mm_and_si128(v, within);
    low = static_cast<std::uint64_t>(_mm_cvtsi128_si64(v));
    high = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
#else
    low = high = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = name[i];
        const auto upper = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        (i < 8 ? low : high) |= static_cast<std::uint64_t>(upper) << (8 * (i % 8));
    }
#endif
    for (std::size_t at = known_place(low, size);; at = (at + 1) % known_places) {
        const KnownName& known = known_names.place[at];
        if (known.size == 0) return false;
        if (known.low == low && known.high == high && known.size == size) {
            index = known.index;
            return true;
        }
    }
}

namespace {

// The name of n bytes from text in capitals, in `upper`; none when it is
// longer than every blank-free run of the table, so that it is neither
// found in it nor "FEN" (the name holds no blank).
bool upper_case_name(const char* text, std::size_t n, char (&upper)[longest_table_name]) {
    if (n > longest_table_name) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return true;
}

}  // namespace

void handle_tag_line(std::string_view line, GameRecord& game) {
    std::string_view content;
    const std::size_t close = line.find(']');
    if (close != std::string_view::npos && close >= 1) content = line.substr(1, close - 1);
    content = trimmed(content);
    const std::size_t blank = content.find(' ');
    if (blank == std::string_view::npos) return;
    char upper[longest_table_name];
    if (!upper_case_name(content.data(), blank, upper)) {
        game.dropped |= dropped_tag;
        return;
    }
    const std::string_view name(upper, blank);

    std::string_view value;
    const std::size_t first_quote = content.find('"');
    if (first_quote != std::string_view::npos) {
        const std::size_t second_quote = content.find('"', first_quote + 1);
        if (second_quote != std::string_view::npos) value = content.substr(first_quote + 1, second_quote - first_quote - 1);
    }

    store_tag(name, value, value.find('?') != std::string_view::npos, game);
}

void handle_padded_tag_line(std::string_view line, GameRecord& game) {
    const std::size_t n = line.size();
    if (n > 64) {
        handle_tag_line(line, game);
        return;
    }
    // The places of "]", blanks, double quotes and "?" in the line, as bits.
    const char* const text = line.data();
    auto [closes, blanks, quotes, asks] = line_scan::places_of<']', ' ', '"', '?'>(text);
    auto below = [](std::size_t k) { return k >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << k) - 1; };
    closes &= below(n);
    // The content lies between the first byte and the first "]", without
    // the blanks at its ends; a name ends at its first blank.
    if (closes == 0) return;
    const auto close = static_cast<std::size_t>(std::countr_zero(closes));
    const std::uint64_t filled = below(close) & ~std::uint64_t{1} & ~blanks;
    if (filled == 0) return;
    const auto first = static_cast<std::size_t>(std::countr_zero(filled));
    const std::uint64_t content = below(64 - static_cast<std::size_t>(std::countl_zero(filled))) & ~below(first);
    const std::uint64_t name_end = blanks & content;
    if (name_end == 0) return;
    const std::size_t blank = static_cast<std::size_t>(std::countr_zero(name_end)) - first;
    std::string_view value;
    bool asked = false;
    std::uint64_t marks = quotes & content;
    if (marks != 0) {
        const auto opening = static_cast<std::size_t>(std::countr_zero(marks));
        marks &= marks - 1;
        if (marks != 0) {
            const auto closing = static_cast<std::size_t>(std::countr_zero(marks));
            value = line.substr(opening + 1, closing - opening - 1);
            asked = (asks & below(closing) & ~below(opening + 1)) != 0;
        }
    }
    // The 16 bytes from the name lie among the 64 that may be read.
    int index = 0;
    if (first + 16 <= 64 && known_tag_name(text + first, blank, index)) {
        store_known_tag(index, value, asked, game);
        return;
    }
    char upper[longest_table_name];
    if (!upper_case_name(text + first, blank, upper)) {
        game.dropped |= dropped_tag;
        return;
    }
    store_tag(std::string_view(upper, blank), value, asked, game);
}

void build_derived_texts(GameRecord& game) {
    if (!game.event.empty()) game.tournament.assign(game.event.view());
    else if (!game.site.empty()) game.tournament.assign(game.site.view());
    else game.tournament.clear();

    // Built whole and stored once; the fields keep their first characters.
    char text[64];
    std::size_t n = 0;
    auto add = [&text, &n](std::string_view part) {
        const std::size_t k = part.size() < sizeof text - n ? part.size() : sizeof text - n;
        std::memcpy(text + n, part.data(), k);
        n += k;
    };
    add(game.white.view());
    if (!game.black.empty()) {
        add(" - ");
        add(game.black.view());
    }
    game.players.assign(std::string_view(text, n));
    const bool players_cut = n > game.players.capacity() || (game.dropped & (white_cut | black_cut)) != 0;

    n = 0;
    add(game.tournament.view());
    if (game.round != 0) {
        add(" (");
        n = static_cast<std::size_t>(std::to_chars(text + n, text + sizeof text, game.round).ptr - text);
        add(")");  // at most 20 + 2 + 6 + 1 characters in all
    }
    game.source_text.assign(std::string_view(text, n));
    const std::uint16_t tournament_cut = !game.event.empty() ? event_cut : !game.site.empty() ? site_cut : 0;
    const bool source_cut = n > game.source_text.capacity() || (game.dropped & tournament_cut) != 0;
    game.dropped = static_cast<std::uint16_t>((game.dropped & ~(white_cut | black_cut | event_cut | site_cut)) |
                                              (players_cut ? dropped_players : 0) | (source_cut ? dropped_source_text : 0));
}

namespace {

// The line after a tag line, judged on its raw bytes: a line that opens with
// "[" is a tag line and is read in tag mode; any other line is read in
// movetext mode, and a line of which nothing but blanks remains is passed
// over. Empty at the end of the input; true for a tag line. The text stays
// valid until the next read.
bool read_line_after_tag_line(ReaderState& state, BufferedReader& reader, std::string_view& line) {
    state.site = ReadSite::tag_continue;
    if (read_plain_tag_line(state, reader, line)) return true;
    PhysicalLine raw;
    KeptLine kept;
    const LineUse use{ReaderMode::movetext_mode, true, false};
    for (;;) {
        if (!read_physical_line(state, reader, raw, use)) {
            reader.at_end = true;
            line = {};
            return false;
        }
        if (raw.reduced) {
            line = trimmed(raw.text);
            if (!line.empty()) return raw.opens_with_bracket;
            continue;
        }
        const bool tag_line = opens_with_bracket(raw.text);
        keep_characters(state, raw, tag_line ? ReaderMode::tag_mode : ReaderMode::movetext_mode, kept);
        line = trimmed(kept.text);
        if (!line.empty()) return tag_line;
    }
}

}  // namespace

void read_tag_section(ReaderState& state, BufferedReader& reader, GameRecord& game) {
    std::string_view line;
    KeptLine kept;
    state.site = ReadSite::tag_start;
    do {
        read_kept_line(state, reader, kept, false);
        line = trimmed(kept.text);
    } while (!reader.at_end && !is_first_tag_line(line));

    bool handled = false;
    bool tag_line = !reader.at_end && is_first_tag_line(line);
    if (tag_line) game.first_line = state.line_number;
    while (!reader.at_end && tag_line) {
        handle_padded_tag_line(line, game);
        if (game.foreign_start && game.failure.kind == FailureKind::none) {
            game.failure.kind = FailureKind::foreign_start;
            game.failure.line = state.line_number;
        }
        handled = true;
        tag_line = read_line_after_tag_line(state, reader, line);
    }
    build_derived_texts(game);
    if (handled && !reader.at_end) {
        line_scan::assign_padded(state.pending_line, line);
        state.pending_line_number = state.line_number;
    }
    else state.pending_line.clear();
}

}  // namespace vortak
