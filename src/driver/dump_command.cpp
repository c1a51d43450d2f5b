#include "driver/dump_command.h"

#include <cstring>
#include <memory>

#include "driver/verify_command.h"
#include "pgn/san.h"
#include "platform/console.h"
#include "platform/file_ops.h"

namespace vortak {

namespace {

constexpr std::size_t NAME_FIELD = 25;   // White, Black
constexpr std::size_t EVENT_FIELD = 20;  // Event
constexpr std::size_t TEXT_FIELD = 46;   // players, source
constexpr std::size_t LINE_WIDTH = 80;

// A round number as a conversion writes it: no sign but a minus, no
// leading zero, not 0, within 16 bits.
bool is_round_number(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
    if (digits.empty() || digits.size() > 5 || digits.front() == '0') return false;
    long value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return text.front() == '-' ? value <= 32768 : value <= 32767;
}

// Whether a tag value is stored as written: the tag section drops "(", ")",
// "{", "}" and ";" from its lines, ends the tag at "]" and the value at a
// double quote, empties a value holding "?", and a line end ends the line.
bool value_kept(std::string_view value, std::size_t field) {
    if (value.size() > field) return false;
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 32 && c != 9) || c == 127 || std::strchr("(){};]\"?", ch) != nullptr) return false;
    }
    return true;
}

std::string tag(const char* name, std::string_view value) {
    std::string line = "[";
    line += name;
    line += " \"";
    if (value.empty()) value = "?";
    for (const char c : value) {
        if (c == '"') line += '\\';
        line += c;
    }
    line += "\"]\n";
    return line;
}

// The SAN of the move, given more of its from-square when the program's
// own reader would otherwise take another piece for it.
std::string readable_san(const Replay& replay, const BoardEntry& entry, GameRecord& scratch) {
    std::string san = san_text(replay, entry);
    if (san.rfind("O-O", 0) == 0) return san;
    const int from_square = square_index(entry.from_file, entry.from_rank);
    MoveString wanted;
    write_move_words(wanted,
                     long_form_word(replay.position.at(from_square).piece, from_square,
                                    square_index(entry.to_file, entry.to_rank), entry.promotion),
                     0);
    MoveString got;
    FoundSquares found;
    auto reads_back = [&](const std::string& token) {
        scratch.failed = false;
        parse_pgn_move(token, replay.position, scratch, found, got);
        return !scratch.failed && got.view() == wanted.view();
    };
    if (reads_back(san)) return san;
    const char piece = replay.position.at(entry.from_file, entry.from_rank).piece;
    const std::string from{file_letter(entry.from_file), rank_digit(entry.from_rank)};
    // The rest of the text after the piece letter and any disambiguation.
    std::string rest = san.substr(piece == 'P' ? 0 : 1);
    if (piece != 'P') {
        while (rest.size() > 2 && rest[0] != 'x' &&
               !(rest.size() >= 2 && rest[0] == file_letter(entry.to_file) && rest[1] == rank_digit(entry.to_rank)))
            rest.erase(0, 1);
    } else if (rest.size() > 1 && rest[1] == 'x') {
        rest.erase(0, 1);
    }
    const std::string letter = piece == 'P' ? "" : std::string(1, piece);
    for (const std::string& more : {from.substr(0, 1), from.substr(1, 1), from}) {
        const std::string token = letter + more + rest;
        if (reads_back(token)) return token;
    }
    return san;
}

class Output {
public:
    Output(platform::FileOps& ops, int handle, std::string name) : ops_(&ops), handle_(handle), name_(std::move(name)) {}
    void write(std::string_view text) {
        if (handle_ < 0) {
            platform::console_write(text);
            return;
        }
        buffer_.append(text);
        if (buffer_.size() >= 1 << 16) flush();
    }
    // False with the reason once a write has failed.
    bool flush() {
        if (handle_ < 0) {
            platform::console_flush();
            return true;
        }
        if (!failure_.empty() || buffer_.empty()) return failure_.empty();
        const auto* data = reinterpret_cast<const unsigned char*>(buffer_.data());
        if (ops_->write_block(handle_, data, buffer_.size()) != buffer_.size()) {
            const int error = ops_->take_pending_io_result();
            failure_ = error != 0 ? std::strerror(error) : "cannot be written";
        }
        buffer_.clear();
        return failure_.empty();
    }
    const std::string& failure() const { return failure_; }

private:
    platform::FileOps* ops_;
    int handle_;
    std::string name_;
    std::string buffer_;
    std::string failure_;
};

}  // namespace

void split_players(std::string_view players, std::string& white, std::string& black) {
    std::size_t chosen = std::string_view::npos;
    for (std::size_t at = players.find(" - "); at != std::string_view::npos; at = players.find(" - ", at + 1)) {
        const std::size_t rest = players.size() - at - 3;
        if (chosen == std::string_view::npos) chosen = at;
        if (at <= NAME_FIELD && rest >= 1 && rest <= NAME_FIELD) {
            chosen = at;
            break;
        }
    }
    if (chosen == std::string_view::npos) {
        white = std::string(players);
        black.clear();
        return;
    }
    white = std::string(players.substr(0, chosen));
    black = std::string(players.substr(chosen + 3));
}

void split_source(std::string_view source, std::string& event, std::string& round) {
    event = std::string(source);
    round.clear();
    if (source.empty() || source.back() != ')') return;
    const std::size_t open = source.rfind(" (");
    if (open == std::string_view::npos) return;
    const std::string_view number = source.substr(open + 2, source.size() - open - 3);
    if (!is_round_number(number)) return;
    event = std::string(source.substr(0, open));
    round = std::string(number);
}

bool texts_split_back(std::string_view players, std::string_view source) {
    std::string white, black, event, round;
    split_players(players, white, black);
    split_source(source, event, round);
    if (!value_kept(white, NAME_FIELD) || !value_kept(black, NAME_FIELD) || !value_kept(event, EVENT_FIELD))
        return false;
    std::string again = white;
    if (!black.empty()) again += " - " + black;
    if (again.size() > TEXT_FIELD) again.resize(TEXT_FIELD);
    if (again != players) return false;
    std::string source_again = event;
    if (!round.empty()) source_again += " (" + round + ")";
    return source_again == source;
}

std::string game_pgn(const StoredGame& game, GameRecord& scratch) {
    std::string white, black, event, round;
    split_players(game.players, white, black);
    split_source(game.source, event, round);
    const int year = year_of_code(game.year_code);
    std::string date = "????.??.??";
    if (year > 0) {
        const std::string digits = std::to_string(year);
        date = std::string(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits + ".??.??";
    }
    static constexpr const char* results[4] = {"0-1", "1/2-1/2", "1-0", "*"};
    const char* result = game.moves_complete && game.result_code <= 3 ? results[game.result_code] : "*";

    std::string text = tag("Event", event);
    text += tag("Site", "");
    text += tag("Date", date);
    text += tag("Round", round);
    text += tag("White", white);
    text += tag("Black", black);
    text += tag("Result", result);
    if (game.white_rating_code > 0) text += tag("WhiteElo", std::to_string(1600 + 5 * game.white_rating_code));
    if (game.black_rating_code > 0) text += tag("BlackElo", std::to_string(1600 + 5 * game.black_rating_code));
    text += '\n';

    // The movetext is written into the text as it goes, a line at a time:
    // `line` is the length of the line begun.
    std::size_t line = 0;
    auto word = [&](std::string_view w) {
        if (line != 0 && line + 1 + w.size() > LINE_WIDTH) {
            text += '\n';
            line = 0;
        }
        if (line != 0) {
            text += ' ';
            ++line;
        }
        text += w;
        line += w.size();
    };
    if (game.faults > 0) {
        word("{vortak:");
        word("the");
        word("record");
        word("of");
        word("this");
        word("game");
        word("is");
        word("damaged}");
    }
    Replay replay;
    start_replay(replay);
    for (std::size_t i = 0; i < game.moves.size(); ++i) {
        if (i % 2 == 0) {
            // The move number and its dot, written backwards from the end.
            char number[24];
            char* at = number + sizeof number;
            *--at = '.';
            for (std::size_t n = i / 2 + 1; n != 0; n /= 10) *--at = static_cast<char>('0' + n % 10);
            word(std::string_view(at, static_cast<std::size_t>(number + sizeof number - at)));
        }
        word(readable_san(replay, game.moves[i].entry, scratch));
        play(replay, game.moves[i].entry);
    }
    word(result);
    text += "\n\n";
    return text;
}

int dump_command(const std::vector<std::string>& args, const ReadBackOptions& options) {
    (void)options;
    if (args.empty() || args.size() > 2 || args[0].empty()) {
        platform::report_error("vortak: --dump needs the name of a database and at most one output file");
        platform::report_error("Try 'vortak --help'.");
        return exit_wrong_call;
    }
    DatabaseFiles files;
    if (!open_database(name_database(files, args[0]))) return platform::exit_nothing_done;
    platform::FileOps ops;
    int handle = -1;
    std::string out_name;
    if (args.size() == 2) {
        out_name = args[1];
        for (const std::string& name : {files.index_name, files.games_name}) {
            if (platform::same_file(out_name, name)) {
                platform::report_error("vortak: " + out_name + " would replace " + name + "; nothing was written");
                return platform::exit_nothing_done;
            }
        }
        handle = ops.create_for_writing(out_name);
        const int error = ops.take_pending_io_result();
        if (handle < 0) {
            platform::report_error("vortak: " + out_name + ": " + (error != 0 ? std::strerror(error) : "cannot be created"));
            return platform::exit_nothing_done;
        }
    }
    Output out(ops, handle, out_name);
    DatabaseReader reader(files.index, files.games, [&](const Fault& fault) {
        out.flush();
        report_fault(files, fault);
    });
    auto scratch = std::make_unique<GameRecord>();
    StoredGame game;
    while (reader.next(game) && out.failure().empty()) {
        if (game.record_read) out.write(game_pgn(game, *scratch));
    }
    const bool written = out.flush();
    if (handle >= 0) ops.close_file(handle);
    if (!written || ops.take_pending_io_result() != 0) {
        platform::report_error("vortak: " + out_name + ": " + (written ? "cannot be closed" : out.failure()));
        return platform::exit_nothing_done;
    }
    if (reader.fault_count() > 0) {
        report_summary(files, reader);
        return exit_unsound_database;
    }
    return platform::exit_ok;
}

}  // namespace vortak
