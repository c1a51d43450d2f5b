// The first reader, kept as it was written: see reference_reader.h.
#include "support/reference_reader.h"

#include <charconv>
#include <cstring>

#include "files/names.h"
#include "pgn/san.h"
#include "pgn/tag_section.h"

namespace vortak::reference {

using vortak::read_tag_number;

namespace {

// Openings beyond this depth are not counted, which keeps the counter within 16 bits.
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
    // Fills the buffer so that its first bytes can be looked at. read_pos is the position of the
    // last byte consumed, so one of the two settings below must follow to undo this read. On an
    // empty input at_end is set and nothing is undone.
    read_byte(reader);
    if (reader.at_end) return;
    const unsigned char* b = reader.buffer.get();
    // The first read may have given only a part of the mark.
    if (reader.last_pos < 2 && b[0] == 0xEF && (reader.last_pos < 1 || b[1] == 0xBB)) top_up(reader, 3);
    // With the mark present, the byte at position 3 is the next one read. Otherwise -1 gives the
    // first byte back, also when the input holds just a part of the mark.
    if (reader.last_pos >= 2 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        reader.read_pos = 2;
    } else {
        reader.read_pos = -1;
    }
}

}  // namespace

// Puts a line back for the next read_physical_line. There is one slot, so a second call before
// that read would replace the first line. Its number is kept with it, for messages that name the
// line.
void hold_physical_line(ReaderState& state, std::string_view raw) {
    state.held_line.assign(raw);
    state.have_held_line = true;
    state.held_line_number = state.line_number;
}

namespace {

// Counts the line breaks of the source: a CR, an LF, or a CR LF pair.
inline void count_line_end(ReaderState& state, unsigned char c) {
    // A CR counts at once and an LF only when no CR came just before it: CR LF is one break, LF LF
    // and CR CR are two.
    if (c == 13) {
        ++state.line_breaks;
        state.after_cr = true;
    } else {
        if (!state.after_cr) ++state.line_breaks;
        state.after_cr = false;
    }
}

}  // namespace

// Gives the next line that is not empty, without its line end and with tabs turned into blanks.
// False means the end of the input.
bool read_physical_line(ReaderState& state, BufferedReader& reader, std::string& raw) {
    raw.clear();
    if (state.have_held_line) {
        // A held line comes first, before at_end is looked at, so it is not lost when the input
        // has already ended.
        state.have_held_line = false;
        raw.swap(state.held_line);
        state.line_number = state.held_line_number;
        return true;
    }
    if (reader.at_end) return false;
    // True only before the first byte of the input has been read; a mark further on is ordinary
    // text.
    if (reader.read_pos == -1 && reader.buffer_base == 0 && reader.last_pos == -1) skip_byte_order_mark(reader);
    if (reader.at_end) return false;
    unsigned char c = 0;
    for (;;) {
        c = read_byte(reader);
        if (reader.at_end) return false;
        if (c != 13 && c != 10) break;
        count_line_end(state, c);
    }
    // An ordinary byte has come since the last CR. Without this, an LF that ends the present line
    // would pass for the second half of that CR and not be counted.
    state.after_cr = false;
    state.line_number = state.line_breaks + 1;
    raw.push_back(c == '\t' ? ' ' : static_cast<char>(c));
    for (;;) {
        // Take the rest of the buffer up to the next line end in one step.
        const unsigned char* data = reader.buffer.get();
        // Indexes into the buffer, whose first byte has the position buffer_base in the input:
        // first is the next unread byte, held the number of bytes in the buffer.
        const auto first = static_cast<std::size_t>(reader.read_pos + 1 - reader.buffer_base);
        const auto held = static_cast<std::size_t>(reader.last_pos + 1 - reader.buffer_base);
        std::size_t stop = first;
        while (stop < held && data[stop] != 13 && data[stop] != 10) ++stop;
        if (stop > first) {
            const std::size_t old_size = raw.size();
            raw.resize(old_size + (stop - first));
            char* out = raw.data() + old_size;
            for (std::size_t i = first; i < stop; ++i) *out++ = data[i] == '\t' ? ' ' : static_cast<char>(data[i]);
            // The bytes were copied without read_byte, so the position must be moved by hand
            // before the next call to it.
            reader.read_pos += static_cast<FilePosition>(stop - first);
        }
        if (stop < held) {
            ++reader.read_pos;  // the line end is consumed
            count_line_end(state, data[stop]);
            break;
        }
        // The buffer is used up without a line end. The byte that read_byte returns is already
        // consumed, so it must be judged here and cannot be left to the next round.
        c = read_byte(reader);  // refills the buffer
        if (reader.at_end) {
            // The callers take at_end as "no line", so it is cleared or a last line without a line
            // end would be thrown away.
            reader.at_end = false;  // as if a line break ended the file
            break;
        }
        if (c == 13 || c == 10) {
            count_line_end(state, c);
            break;
        }
        raw.push_back(c == '\t' ? ' ' : static_cast<char>(c));
    }
    // A comment or variation that is never closed would swallow the games after it; a line that is
    // a whole tag pair ends it. The strict test keeps comment text such as [%clk 0:01:00] from
    // doing so, as it has no quoted value.
    if ((state.in_comment || state.variation_depth != 0) && is_whole_tag_pair(raw)) {
        state.in_comment = false;
        state.variation_depth = 0;
    }
    return true;
}

// Appends to line what remains of raw. An open comment or variation is kept in state and goes on
// in the next line. In movetext mode "e4 (d4 (c4) d5) e5" leaves "e4", two blanks and "e5". In tag
// mode only the five special characters are lost and no state changes: "A (B)" becomes "A B".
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
            // No closing brace on this line: the rest is dropped and in_comment stays set for the
            // next one.
            if (close == nullptr) break;
            i = static_cast<std::size_t>(static_cast<const char*>(close) - raw.data()) + 1;
            state.in_comment = false;
            continue;
        }
        // The byte here is a special one, or lies inside a variation, where plain bytes are
        // dropped one at a time.
        const std::uint8_t k = special_number(static_cast<unsigned char>(raw[i++]));
        if (!movetext || state.in_comment) continue;  // dropped: tag mode, or a comment tag mode cannot close
        switch (k) {
            case 1:
                if (state.variation_depth < max_depth) ++state.variation_depth;
                state.dropped |= dropped_variation;
                break;
            case 2:
                // A ")" without its "(" is dropped and must not take the depth below zero.
                if (state.variation_depth > 0) --state.variation_depth;
                break;
            case 3:
                // This holds inside a variation too, so parentheses within its comments do not
                // change the depth.
                state.in_comment = true;
                state.dropped |= dropped_comment;
                break;
            case 5:
                // A semicolon hides everything after it on its line.
                state.rest_of_line = true;
                state.dropped |= dropped_comment;
                return;
            default:
                break;  // a plain byte inside a variation, or a stray "}"
        }
    }
}

// A strict test of the form: blanks, "[", a name, at least one blank, a quoted value, "]" directly
// after the quote, then nothing but blanks. Being strict matters, since read_physical_line closes
// open comments and variations on its word.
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
            // The escaped character is skipped with its backslash, so \" does not end the value.
            // This may step past the end, which the test at the top of the loop catches.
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

// Judges the first character that is not a blank; a line of blanks gives false.
bool opens_with_bracket(std::string_view raw) {
    for (const char c : raw) {
        if (c != ' ') return c == '[';
    }
    return false;
}

// True means that it stopped before a line that opens with "[", which is held for the next read,
// with line left empty. False stands both for a line read and for the end of the input, which
// callers tell apart by at_end.
bool read_line(ReaderState& state, BufferedReader& reader, std::string& line, bool stop_at_bracket_line) {
    std::string& raw = state.raw;
    line.clear();
    // A line of which the filter leaves nothing, such as one inside a comment, is passed over.
    while (line.empty()) {
        if (!read_physical_line(state, reader, raw)) {
            reader.at_end = true;
            return false;
        }
        // Tested on the raw line and outside comments and variations, where a "[" is only text.
        if (stop_at_bracket_line && !state.in_comment && state.variation_depth == 0 && opens_with_bracket(raw)) {
            hold_physical_line(state, raw);
            return true;
        }
        filter_line(state, raw, state.reader_mode, line);
    }
    return false;
}

namespace {

constexpr std::size_t max_token_length = 8;

void trim_front(MovetextLine& line) {
    while (line.start < line.text.size() && line.text[line.start] == ' ') ++line.start;
}

void read_next_line(ReaderState& state, BufferedReader& reader, MovetextLine& line) {
    // Does nothing while the line still has text, so it can be called before each look at a token.
    // Once stopped at a tag it reads no further, which leaves the held line to the next game.
    while (line.empty() && !reader.at_end && !line.stopped_at_tag) {
        state.site = ReadSite::movetext;
        line.stopped_at_tag = read_line(state, reader, line.text, true);
        line.line_number = state.line_number;
        trim_blanks(line.text);
        line.start = 0;
        // Looks for a bracket further along the line; one at its start has already stopped
        // read_line.
        line.holds_bracket = line.text.find('[') != std::string::npos;
    }
}

}  // namespace

// The line number is not set here; the caller has to set it.
void MovetextLine::assign(std::string_view line) {
    text.assign(line);
    start = 0;
    trim_front(*this);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    holds_bracket = text.find('[') != std::string::npos;
    stopped_at_tag = false;
}

// Finds a result anywhere in the text, so "1/2-1/2" is known by its first three characters.
// Castling written with zeros is not taken for one: in "0-0" the third character is not "1".
bool is_result(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '*') return true;
        if (i + 2 < text.size()) {
            const char b = text[i + 1], d = text[i + 2];
            if ((c == '1' && ((b == '-' && d == '0') || (b == '/' && d == '2'))) || (c == '0' && b == '-' && d == '1'))
                return true;
        }
    }
    return false;
}

// Judges by the first character alone, which sorts out move numbers, NAGs and lone annotation
// marks. Whether the rest is a move is for parse_pgn_move to find.
bool is_move_token(std::string_view token) {
    if (token.empty()) return false;
    const char c = token.front();
    return (c >= 'a' && c <= 'h') || c == 'P' || c == 'N' || c == 'B' || c == 'R' || c == 'Q' || c == 'K' || c == 'O';
}

// Looks at the next token without taking it, reading on when the line is used up. The result is a
// view into the line's text and is good until that text is replaced; it is empty at the end of the
// input or before a tag line.
std::string_view first_token(ReaderState& state, BufferedReader& reader, MovetextLine& line) {
    if (line.empty()) {
        read_next_line(state, reader, line);
        if (reader.at_end || line.empty()) return {};
    }
    const std::string_view rest = line.view();
    std::size_t separator = 0;
    while (separator < rest.size() && rest[separator] != ' ' && rest[separator] != '.' && rest[separator] != ',') ++separator;
    // "1.e4" gives "1", then "e4". A separator that ends the line has nothing after it, so "1."
    // there is one token.
    if (separator == rest.size()) separator = std::string_view::npos;
    // A separator that is the last character stays in the token.
    std::string_view token = separator != std::string_view::npos && separator + 1 < rest.size() ? rest.substr(0, separator) : rest;
    return trim_blanks_view(token);
}

namespace {

// Removes a token of that size that the line starts with, the separator
// after it, and the blanks that follow.
void drop_token(MovetextLine& line, std::size_t size) {
    // One more than the token, for its separator. With "1... e5" the first call drops "1.", the
    // next two drop an empty token with its point each, and "e5" is left.
    const std::size_t taken = size + 1;
    // Held to the end of the text, since a token that ends the line has no separator after it.
    line.start = line.start + taken < line.text.size() ? line.start + taken : line.text.size();
    trim_front(line);
}

}  // namespace

std::string_view take_token(ReaderState& state, BufferedReader& reader, MovetextLine& line) {
    const std::string_view token = first_token(state, reader, line);
    drop_token(line, token.size());
    return token;
}

// Plays the moves from the line that read_tag_section left pending up to a result, a bracket, a
// tag line or the end of the input. After a failure the tokens are still read, so that the reader
// gets past this game.
void read_movetext(ReaderState& state, BufferedReader& reader, GameRecord& game, Position& position) {
    MovetextLine& line = state.movetext;
    setup_position(position);
    line.assign(state.pending_line);
    line.line_number = state.pending_line_number;
    read_next_line(state, reader, line);

    // Counts the tokens that look like moves, not the moves played, and serves as the index into
    // moves and move_lines, so the first move is at 1.
    int tokens = 0;
    for (;;) {
        const std::string_view next = first_token(state, reader, line);
        if (is_result(next) || line.holds_bracket || reader.at_end || line.stopped_at_tag) break;
        // The token just looked at is the one to take: the line is not empty.
        const std::string_view taken = next;
        // Only the start of the line moves, so the view in taken stays good for the messages
        // below.
        drop_token(line, taken.size());
        char token[max_token_length];
        const std::size_t length = taken.size() < max_token_length ? taken.size() : max_token_length;
        // Zeros become the letter O, which turns "0-0" into "O-O", and text past eight characters
        // is left off. The failure records below use taken, the token as it was written.
        for (std::size_t i = 0; i < length; ++i) token[i] = taken[i] == '0' ? 'O' : taken[i];
        const std::string_view move_token(token, length);
        // NAGs ("$1") and annotation marks ("!", "?!", "e4!") are dropped.
        if (!taken.empty() && (taken.front() == '$' || taken.back() == '!' || taken.back() == '?')) game.dropped |= dropped_nag;
        if (!is_move_token(move_token)) continue;
        ++tokens;
        // Beyond the limit nothing is stored, which keeps the arrays within bounds. The failure is
        // recorded at the first token too many, and only if there is no earlier reason.
        if (tokens > MAX_PLIES) {
            if (tokens == MAX_PLIES + 1 && !game.failed && !game.foreign_start) {
                game.failure = {FailureKind::too_long, tokens, MoveString(taken.substr(0, 10)), line.line_number};
            }
            continue;
        }
        // The position no longer fits the text after a failure, or from the start with a foreign
        // one, so later tokens are counted but not played.
        if (game.failed || game.foreign_start) continue;
        const MoveString move = parse_pgn_move(move_token, position, game);
        game.moves[static_cast<std::size_t>(tokens)] = move;
        game.move_lines[static_cast<std::size_t>(tokens)] = static_cast<std::uint32_t>(line.line_number);
        // Two different failures: here the text could not be turned into a move; below, the move
        // was found but make_move marked the position as illegal.
        if (game.failed) {
            game.failure = {FailureKind::unresolved, tokens, MoveString(taken.substr(0, 10)), line.line_number};
            continue;
        }
        make_move(position, move.view());
        game.failed = position.illegal;
        if (game.failed) game.failure = {FailureKind::unplayable, tokens, MoveString(taken.substr(0, 10)), line.line_number};
    }
    // Set after the loop, because a game that is too long or has a foreign start did not set
    // failed while its tokens were read.
    if (tokens > MAX_PLIES || game.foreign_start) game.failed = true;
}

// Reads one game. The tags must come first: they leave the first movetext line in pending_line and
// tell whether the start is a foreign one.
void read_game(ReaderState& state, BufferedReader& reader, GameRecord& game) {
    Position position;
    reset_game(game);
    state.reader_mode = ReaderMode::tag_mode;
    read_tag_section(state, reader, game);
    state.reader_mode = ReaderMode::movetext_mode;
    read_movetext(state, reader, game, position);
    // The filter notes dropped comments and variations in state, as it does not know the game.
    // They are moved over here and cleared, or the next game would inherit them.
    game.dropped |= state.dropped;
    state.dropped = 0;
    game.plies = static_cast<std::int16_t>(position.ply_count);
    // Half the plies, rounded up: 5 and 6 plies both give 3. Zero plies give 1, as -1 / 2 is 0.
    game.move_count = static_cast<std::int16_t>((game.plies - 1) / 2 + 1);
}

// The table is one text with ten characters to an entry, so a hit at offset 20 to 29 gives 3. An
// empty name would be found at offset 0 and pass for the first entry, hence the test before it.
int tag_index(std::string_view upper_name) {
    if (upper_name.empty()) return 0;
    const std::size_t at = TagNameTable.find(upper_name);
    if (at == std::string_view::npos) return 0;
    return static_cast<int>(at / 10) + 1;
}

// Looser than is_whole_tag_pair: the first "[" must come before the first quote and the first "]"
// after it, whatever else the line holds.
bool is_first_tag_line(std::string_view line) {
    const std::size_t bracket = line.find('[');
    const std::size_t quote = line.find('"');
    const std::size_t close = line.find(']');
    return bracket != std::string_view::npos && quote != std::string_view::npos && close != std::string_view::npos &&
           bracket < quote && close > quote;
}

namespace {

// Only the beginning is compared, so what follows that text in the value does not matter.
bool is_standard_fen(std::string_view value) { return value.substr(0, standard_fen_start.size()) == standard_fen_start; }

}  // namespace

void handle_tag_line(std::string_view line, GameRecord& game) {
    std::string_view content;
    const std::size_t close = line.find(']');
    // The test for close >= 1 keeps close - 1 from wrapping round. Without a "]" the content stays
    // empty and the line is ignored below.
    if (close != std::string_view::npos && close >= 1) content = line.substr(1, close - 1);
    content = trim_blanks_view(content);
    const std::size_t blank = content.find(' ');
    if (blank == std::string_view::npos) return;
    // In upper case, so that the case of a tag's name does not matter.
    const std::string name = upper_case(content.substr(0, blank));

    std::string_view value;
    const std::size_t first_quote = content.find('"');
    if (first_quote != std::string_view::npos) {
        const std::size_t second_quote = content.find('"', first_quote + 1);
        // Without a second quote the value stays empty.
        if (second_quote != std::string_view::npos) value = content.substr(first_quote + 1, second_quote - first_quote - 1);
    }

    // The tag counts as dropped even when it gives the standard start; only another start marks
    // the game as foreign.
    if (name == "FEN") {
        if (!is_standard_fen(value)) game.foreign_start = true;
        game.dropped |= dropped_tag;
        return;
    }
    const int index = tag_index(name);
    switch (index) {
        case 0:
            game.dropped |= dropped_tag;
            return;
        case 3: {
            const std::size_t stop = value.find('.');
            if (stop == std::string_view::npos) return;
            // "1998.05.12" gives 1998. A date without a point, or whose first part is no number,
            // leaves the year as it was; round and ratings are likewise kept when their text is no
            // number.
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
    // A question mark makes the whole text unknown. The number tags have returned before this
    // point, so it touches the text tags alone.
    if (value.find('?') != std::string_view::npos) value = {};
    // A text that its field does not hold whole is marked; the mark of the
    // tag's last value counts.
    auto store = [&](auto& field, std::uint16_t mark) {
        field.assign(value);
        game.dropped = static_cast<std::uint16_t>(game.dropped & ~mark);
        // The field cuts what it cannot hold, so a difference from the value shows the cut.
        if (field.view() != value) game.dropped |= mark;
    };
    switch (index) {
        case 1: store(game.event, event_cut); break;
        case 2: store(game.site, site_cut); break;
        case 5: store(game.white, white_cut); break;
        case 6: store(game.black, black_cut); break;
        case 7:
            // A part of the value is enough: "1/2-1/2" is kept as "1/2". "*" and an empty value
            // end up as " L ".
            if (value.find("1-0") != std::string_view::npos) game.result.assign("1-0");
            else if (value.find("0-1") != std::string_view::npos) game.result.assign("0-1");
            else if (value.find("1/2") != std::string_view::npos) game.result.assign("1/2");
            else game.result.assign(" L ");
            break;
        default: game.dropped |= dropped_tag; break;  // the title tags are recognised and not kept
    }
}

// Must run once, after the last tag: it turns the cut marks of the single tags into marks for the
// joined texts and clears the former. Event "Cup" with round 3 gives the source text "Cup (3)".
void build_derived_texts(GameRecord& game) {
    if (!game.event.empty()) game.tournament.assign(game.event.view());
    else if (!game.site.empty()) game.tournament.assign(game.site.view());
    else game.tournament.clear();

    game.players.assign(game.white.view());
    if (!game.black.empty()) {
        game.players.append(" - ");
        game.players.append(game.black.view());
    }

    game.source_text.assign(game.tournament.view());
    // Round 0 stands for no round.
    if (game.round != 0) {
        char digits[8];
        // std::to_chars writes no terminating NUL, so the length comes from the pointer it
        // returns.
        const auto end = std::to_chars(digits, digits + sizeof digits, game.round).ptr;
        game.source_text.append(" (");
        game.source_text.append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
        game.source_text.append(")");
    }

    // The texts as they would be from the whole tag values: the fields
    // that were not cut hold them whole.
    std::string players(game.white.view());
    if (!game.black.empty()) players += " - " + std::string(game.black.view());
    // A name may have been cut when its tag was stored, or the joined text may be too long for its
    // field although both names fit; the comparison finds the second case.
    const bool players_cut = (game.dropped & (white_cut | black_cut)) != 0 || players != game.players.view();
    std::string source(game.tournament.view());
    if (game.round != 0) source += " (" + std::to_string(game.round) + ")";
    // Only the tag that the tournament was taken from counts: a cut site does not matter when
    // there is an event.
    const bool tournament_cut = (game.dropped & (!game.event.empty() ? event_cut : !game.site.empty() ? site_cut : 0)) != 0;
    const bool source_cut = tournament_cut || source != game.source_text.view();
    game.dropped = static_cast<std::uint16_t>(game.dropped & ~(white_cut | black_cut | event_cut | site_cut));
    if (players_cut) game.dropped |= dropped_players;
    if (source_cut) game.dropped |= dropped_source_text;
}

namespace {

// The line after a tag line, judged on its raw bytes: a line that opens with
// "[" is a tag line and is read in tag mode; any other line is read in
// movetext mode, and a line of which nothing but blanks remains is passed
// over. Empty at the end of the input; true for a tag line.
bool read_line_after_tag_line(ReaderState& state, BufferedReader& reader, std::string& line) {
    std::string& raw = state.raw;
    state.site = ReadSite::tag_continue;
    for (;;) {
        line.clear();
        if (!read_physical_line(state, reader, raw)) {
            reader.at_end = true;
            return false;
        }
        // Judged before filtering, because the mode that filters the line depends on it.
        const bool tag_line = opens_with_bracket(raw);
        filter_line(state, raw, tag_line ? ReaderMode::tag_mode : ReaderMode::movetext_mode, line);
        trim_blanks(line);
        // A comment on a line of its own between two tags leaves nothing here and so does not end
        // the tag section.
        if (!line.empty()) return tag_line;
    }
}

}  // namespace

// Passes over lines until the first tag line, handles tag lines until another kind of line comes,
// and leaves that line for read_movetext.
void read_tag_section(ReaderState& state, BufferedReader& reader, GameRecord& game) {
    std::string& line = state.tag_line;
    state.site = ReadSite::tag_start;
    // Whatever still stands before the first tag, such as the result of the game before, is
    // skipped here. The first read also fetches the tag line that read_line held back.
    do {
        read_line(state, reader, line);
        trim_blanks(line);
    } while (!reader.at_end && !is_first_tag_line(line));

    bool handled = false;
    bool tag_line = !reader.at_end && is_first_tag_line(line);
    if (tag_line) game.first_line = state.line_number;
    while (!reader.at_end && tag_line) {
        // Qualified, so that argument-dependent lookup cannot bring in a function of the same name
        // from another namespace.
        reference::handle_tag_line(line, game);
        // Recorded once, with the line of the tag that set it; later tag lines find foreign_start
        // still set.
        if (game.foreign_start && game.failure.kind == FailureKind::none) {
            game.failure.kind = FailureKind::foreign_start;
            game.failure.line = state.line_number;
        }
        handled = true;
        tag_line = read_line_after_tag_line(state, reader, line);
    }
    // Only now, since event, site and round may come in any order.
    reference::build_derived_texts(game);
    // The first line after the tags is already consumed, so it is handed on with its number. At
    // the end of the input the pending line is cleared, or the line of an earlier game would be
    // read again.
    if (handled && !reader.at_end) {
        state.pending_line = line;
        state.pending_line_number = state.line_number;
    }
    else state.pending_line.clear();
}

}  // namespace vortak::reference
