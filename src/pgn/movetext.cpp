#include "pgn/movetext.h"

#include <cerrno>
#include <new>

#include "files/names.h"
#include "pgn/line_scan.h"
#include "pgn/san.h"
#include "pgn/tag_section.h"
#include "pgn/token_reader.h"
#include "rules/move_codes.h"

namespace vortak {

namespace {

constexpr std::size_t max_token_length = 8;

// The text without the blanks at its ends.
inline std::string_view trimmed(std::string_view text) {
    std::size_t first = 0, last = text.size();
    while (first < last && text[first] == ' ') ++first;
    while (last > first && text[last - 1] == ' ') --last;
    return text.substr(first, last - first);
}

void read_next_line(ReaderState& state, BufferedReader& reader, MovetextLine& line) {
    while (line.empty() && !reader.at_end && !line.stopped_at_tag) {
        state.site = ReadSite::movetext;
        KeptLine kept;
        line.stopped_at_tag = read_kept_line(state, reader, kept, true);
        line.line_number = state.line_number;
        line.show(kept.text, kept.bracket);
    }
}

// The first token of a line that is not empty. The line is trimmed and a
// token never holds a blank, so the token has no blank to trim.
inline std::string_view token_of(MovetextLine& line) {
    return std::string_view(line.start, line_scan::cut_token(line.window, line.start, line.end).size);
}

}  // namespace

void MovetextLine::show(std::string_view line, bool bracket) {
    const std::string_view t = trimmed(line);
    start = t.data();
    end = t.data() + t.size();
    holds_bracket = bracket;
    window = {};
}

void MovetextLine::assign(std::string_view line) {
    line_scan::assign_padded(text, line);
    show(text, text.find('[') != std::string::npos);
    stopped_at_tag = false;
}

bool is_result(std::string_view text) { return line_scan::holds_result(text.data(), text.size()); }

bool is_move_token(std::string_view token) {
    return !token.empty() && token.front() != '0' && (line_scan::class_of(token.front()) & line_scan::move_start) != 0;
}

std::string_view first_token(ReaderState& state, BufferedReader& reader, MovetextLine& line) {
    if (line.empty()) {
        read_next_line(state, reader, line);
        if (reader.at_end || line.empty()) return {};
    }
    return token_of(line);
}

std::string_view take_token(ReaderState& state, BufferedReader& reader, MovetextLine& line) {
    if (line.empty()) {
        read_next_line(state, reader, line);
        if (reader.at_end || line.empty()) return {};
    }
    const line_scan::Cut cut = line_scan::cut_token(line.window, line.start, line.end);
    const std::string_view token(line.start, cut.size);
    line.start += cut.next;
    return token;
}

void read_movetext(ReaderState& state, BufferedReader& reader, GameRecord& game, Position& position) {
    MovetextLine& line = state.movetext;
    setup_position(position);
    game.codes_clean = true;
    game.coded_plies = 0;
    // The pending line stays in the state until the next tag section.
    line_scan::reserve_padded(state.pending_line, state.pending_line.size());
    line.show(state.pending_line, state.pending_line.find('[') != std::string::npos);
    line.stopped_at_tag = false;
    line.line_number = state.pending_line_number;
    read_next_line(state, reader, line);

    int tokens = 0;
    bool result = false;
    while (!result) {
        if (line.empty()) read_next_line(state, reader, line);
        if (line.holds_bracket || reader.at_end || line.stopped_at_tag) break;
        // The tokens of the line, with where they stand kept apart from the
        // state until the line is done: the calls below cannot then make
        // the compiler read them back from memory.
        const char* start = line.start;
        const char* const end = line.end;
        line_scan::Window window = line.window;
        // The empty tokens between two separators are passed over: they
        // hold no move and no result.
        line_scan::Token cut;
        while (line_scan::next_token(window, start, end, cut)) {
            if (cut.result) {
                start = cut.start;
                result = true;
                break;
            }
            const std::string_view taken(cut.start, cut.size);
            start = cut.start + cut.size;
            // NAGs ("$1") and annotation marks ("!", "?!", "e4!") are not kept.
            if (cut.annotated) game.dropped |= dropped_nag;
            // A move token begins with "PNBRQKabcdefghO", or "0" read as "O".
            if ((line_scan::class_of(taken.front()) & line_scan::move_start) == 0) continue;
            char token[16];
            line_scan::copy_move_token(taken.data(), taken.size(), token);
            const std::string_view move_token(token, taken.size() < max_token_length ? taken.size() : max_token_length);
            ++tokens;
            if (tokens > MAX_PLIES) {
                if (tokens == MAX_PLIES + 1 && !game.failed && !game.foreign_start) {
                    game.failure = {FailureKind::too_long, tokens, MoveString(taken.substr(0, 10)), line.line_number};
                }
                continue;
            }
            if (game.failed || game.foreign_start) continue;
            MoveString& move = game.moves[static_cast<std::size_t>(tokens)];
            game.move_lines[static_cast<std::size_t>(tokens)] = static_cast<std::uint32_t>(line.line_number);
            // Nearly every token is resolved, numbered and played in one
            // pass; the others are resolved first, then played.
            std::uint8_t code = 0;
            bool numbered = true;
            if (play_common_token(move_token, position, move, code, numbered)) {
                game.codes[static_cast<std::size_t>(tokens)] = code;
                game.coded_plies = static_cast<std::int16_t>(tokens);
                if (!numbered) game.codes_clean = false;
                continue;
            }
            FoundSquares found;
            parse_pgn_move(move_token, position, game, found, move);
            if (game.failed) {
                game.failure = {FailureKind::unresolved, tokens, MoveString(taken.substr(0, 10)), line.line_number};
                continue;
            }
            // Played as make_move would, and numbered as the encoder would on
            // its own board, which goes through the same moves.
            const CodedMove played = found.from >= 0 ? play_coded_squares(position, found.from, found.to, found.promotion, code)
                                                     : play_coded_move(position, move.view(), code);
            game.codes[static_cast<std::size_t>(tokens)] = code;
            game.coded_plies = static_cast<std::int16_t>(tokens);
            if (played != CodedMove::numbered) game.codes_clean = false;
            game.failed = position.illegal;
            if (game.failed) game.failure = {FailureKind::unplayable, tokens, MoveString(taken.substr(0, 10)), line.line_number};
        }
        line.start = result ? start : end;
        line.window = window;
    }
    if (tokens > MAX_PLIES || game.foreign_start) game.failed = true;
    if (game.failed) game.codes_clean = false;
}

void read_game_or_fail(ReaderState& state, BufferedReader& reader, GameRecord& game) {
    try {
        read_game(state, reader, game);
    } catch (const std::bad_alloc&) {
        // The reader's texts could not grow: the source is not read further,
        // as after a failure to read it, and the game in progress is cut.
        end_reading(reader, ENOMEM);
    }
}

void read_game(ReaderState& state, BufferedReader& reader, GameRecord& game) {
    Position position;
    reset_game(game);
    begin_game(state, reader);
    state.reader_mode = ReaderMode::tag_mode;
    read_tag_section(state, reader, game);
    state.reader_mode = ReaderMode::movetext_mode;
    read_movetext(state, reader, game, position);
    game.dropped |= state.dropped;
    state.dropped = 0;
    game.plies = static_cast<std::int16_t>(position.ply_count);
    game.move_count = static_cast<std::int16_t>((game.plies - 1) / 2 + 1);
}

}  // namespace vortak
