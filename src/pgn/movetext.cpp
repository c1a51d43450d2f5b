#include "pgn/movetext.h"

#include "files/names.h"
#include "pgn/san.h"
#include "pgn/tag_section.h"
#include "pgn/token_reader.h"
#include "rules/move_codes.h"

namespace vortak {

namespace {

constexpr std::size_t max_token_length = 8;

void trim_front(MovetextLine& line) {
    while (line.start < line.text.size() && line.text[line.start] == ' ') ++line.start;
}

void read_next_line(ReaderState& state, BufferedReader& reader, MovetextLine& line) {
    while (line.empty() && !reader.at_end && !line.stopped_at_tag) {
        state.site = ReadSite::movetext;
        line.stopped_at_tag = read_line(state, reader, line.text, true);
        line.line_number = state.line_number;
        trim_blanks(line.text);
        line.start = 0;
        line.holds_bracket = line.text.find('[') != std::string::npos;
    }
}

}  // namespace

void MovetextLine::assign(std::string_view line) {
    text.assign(line);
    start = 0;
    trim_front(*this);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    holds_bracket = text.find('[') != std::string::npos;
    stopped_at_tag = false;
}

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

bool is_move_token(std::string_view token) {
    if (token.empty()) return false;
    const char c = token.front();
    return (c >= 'a' && c <= 'h') || c == 'P' || c == 'N' || c == 'B' || c == 'R' || c == 'Q' || c == 'K' || c == 'O';
}

std::string_view first_token(ReaderState& state, BufferedReader& reader, MovetextLine& line) {
    if (line.empty()) {
        read_next_line(state, reader, line);
        if (reader.at_end || line.empty()) return {};
    }
    const std::string_view rest = line.view();
    std::size_t separator = 0;
    while (separator < rest.size() && rest[separator] != ' ' && rest[separator] != '.' && rest[separator] != ',') ++separator;
    if (separator == rest.size()) separator = std::string_view::npos;
    // A separator that is the last character stays in the token.
    std::string_view token = separator != std::string_view::npos && separator + 1 < rest.size() ? rest.substr(0, separator) : rest;
    return trim_blanks_view(token);
}

namespace {

// Removes a token of that size that the line starts with, the separator
// after it, and the blanks that follow.
void drop_token(MovetextLine& line, std::size_t size) {
    const std::size_t taken = size + 1;
    line.start = line.start + taken < line.text.size() ? line.start + taken : line.text.size();
    trim_front(line);
}

}  // namespace

std::string_view take_token(ReaderState& state, BufferedReader& reader, MovetextLine& line) {
    const std::string_view token = first_token(state, reader, line);
    drop_token(line, token.size());
    return token;
}

void read_movetext(ReaderState& state, BufferedReader& reader, GameRecord& game, Position& position) {
    MovetextLine& line = state.movetext;
    setup_position(position);
    game.codes_clean = true;
    game.coded_plies = 0;
    line.assign(state.pending_line);
    line.line_number = state.pending_line_number;
    read_next_line(state, reader, line);

    int tokens = 0;
    for (;;) {
        const std::string_view next = first_token(state, reader, line);
        if (is_result(next) || line.holds_bracket || reader.at_end || line.stopped_at_tag) break;
        // The token just looked at is the one to take: the line is not empty.
        const std::string_view taken = next;
        drop_token(line, taken.size());
        char token[max_token_length];
        const std::size_t length = taken.size() < max_token_length ? taken.size() : max_token_length;
        for (std::size_t i = 0; i < length; ++i) token[i] = taken[i] == '0' ? 'O' : taken[i];
        const std::string_view move_token(token, length);
        if (!is_move_token(move_token)) continue;
        ++tokens;
        if (tokens > MAX_PLIES) {
            if (tokens == MAX_PLIES + 1 && !game.failed && !game.foreign_start) {
                game.failure = {FailureKind::too_long, tokens, MoveString(taken.substr(0, 10)), line.line_number};
            }
            continue;
        }
        if (game.failed || game.foreign_start) continue;
        FoundSquares found;
        MoveString& move = game.moves[static_cast<std::size_t>(tokens)];
        parse_pgn_move(move_token, position, game, found, move);
        game.move_lines[static_cast<std::size_t>(tokens)] = static_cast<std::uint32_t>(line.line_number);
        if (game.failed) {
            game.failure = {FailureKind::unresolved, tokens, MoveString(taken.substr(0, 10)), line.line_number};
            continue;
        }
        // Played as make_move would, and numbered as the encoder would on
        // its own board, which goes through the same moves.
        std::uint8_t code = 0;
        const CodedMove played = found.from >= 0 ? play_coded_squares(position, found.from, found.to, found.promotion, code)
                                                 : play_coded_move(position, move.view(), code);
        game.codes[static_cast<std::size_t>(tokens)] = code;
        game.coded_plies = static_cast<std::int16_t>(tokens);
        if (played != CodedMove::numbered) game.codes_clean = false;
        game.failed = position.illegal;
        if (game.failed) game.failure = {FailureKind::unplayable, tokens, MoveString(taken.substr(0, 10)), line.line_number};
    }
    if (tokens > MAX_PLIES || game.foreign_start) game.failed = true;
    if (game.failed) game.codes_clean = false;
}

void read_game(ReaderState& state, BufferedReader& reader, GameRecord& game) {
    Position position;
    reset_game(game);
    state.reader_mode = ReaderMode::tag_mode;
    read_tag_section(state, reader, game);
    state.reader_mode = ReaderMode::movetext_mode;
    read_movetext(state, reader, game, position);
    game.plies = static_cast<std::int16_t>(position.ply_count);
    game.move_count = static_cast<std::int16_t>((game.plies - 1) / 2 + 1);
}

}  // namespace vortak
