/*
 * Keeps the counts of a conversion for each source and writes, as JSON Lines, why games were not
 * stored, with a summary at the end. open_report sets the handle that makes the report active;
 * before that, and again after close_report, the calls that record or close return at once. Lines
 * gather in the buffer of state.report, which is written out when it has grown large and at the
 * end, so a write error can surface many games after the line it concerns. Failures to create,
 * write or close end the program through fail_report. report_problem belongs before open_report,
 * since it only judges names and creates nothing.
 */
#include "driver/report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/conversion_loop.h"
#include "driver/database_files.h"
#include "driver/moves_listing.h"
#include "platform/console.h"
#include "platform/file_ops.h"
#include "platform/stop_signal.h"

namespace vortak {

// A cut outranks the class: a game broken off by a read failure gets read_failure whatever kind
// says. The ignored class leaves the switch and shares the last return, which also gives a value
// outside the enumeration a defined result.
GameFate fate_of(GameClass kind, bool cut) {
    if (cut) return GameFate::read_failure;
    switch (kind) {
        case GameClass::converted: return GameFate::converted;
        case GameClass::omitted: return GameFate::omitted;
        case GameClass::duplicate: return GameFate::duplicate;
        case GameClass::ignored: break;
    }
    return GameFate::ignored;
}

// summary_object builds its total with this, so a new count in ReportCounts needs a line here as
// well as in append_counts; without the line here its total would stay 0 while the sources show
// their numbers.
void ReportCounts::add(const ReportCounts& other) {
    examined += other.examined;
    converted += other.converted;
    omitted += other.omitted;
    duplicates += other.duplicates;
    ignored += other.ignored;
    left_out += other.left_out;
    players_cut += other.players_cut;
    source_text_cut += other.source_text_cut;
    comments_dropped += other.comments_dropped;
    variations_dropped += other.variations_dropped;
    nags_dropped += other.nags_dropped;
    tags_dropped += other.tags_dropped;
}

namespace {

// The length of the well-formed UTF-8 character at the start of the bytes,
// 0 when they do not begin with one (a stray continuation byte, an overlong
// form, a surrogate, a value past U+10FFFF, a character cut short).
std::size_t utf8_length(const unsigned char* p, std::size_t left) {
    // The first byte is read without a check, so left must be at least 1.
    const unsigned char c = p[0];
    std::size_t n = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    // C0 and C1 could only begin overlong forms of ASCII, 80 to BF are continuation bytes, and F5
    // and above would pass U+10FFFF; all of them fall to the last branch.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        // Four lead bytes narrow the range of the second byte: E0 80 and F0 80 would be overlong,
        // ED A0 would begin the surrogate U+D800, and F4 90 would begin U+110000.
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The length is tested first, so that p[1] is read only when it is there. E2 82 AC passes: n
    // is 3, 82 lies in 80 to BF, and the loop then checks AC.
    if (left < n || p[1] < low || p[1] > high) return 0;
    for (std::size_t i = 2; i < n; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    }
    return n;
}

// The six characters and the closing zero fit the 8 bytes, because an unsigned char fills at most
// two of the four hex digits: byte E9 gives 00e9.
void append_escape(std::string& out, unsigned char c) {
    char code[8];
    std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(c));
    out += code;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    out.push_back('"');
    // The loop has no step of its own: each path moves i, by a whole character or by a single
    // byte.
    for (std::size_t i = 0; i < size;) {
        const unsigned char c = p[i];
        if (c >= 0x80) {
            const std::size_t n = utf8_length(p + i, size - i);
            // Only the one bad byte is consumed, so that the bytes after it are judged afresh: C3
            // 28 gives an escape for C3 and then a plain parenthesis.
            if (n == 0) {
                append_escape(out, c);  // read as Latin-1
                ++i;
            } else {
                out.append(text.data() + i, n);
                i += n;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // JSON itself demands escapes only below 0x20; 7F is escaped as well, so no ASCII
                // control character reaches the report raw.
                if (c < 0x20 || c == 0x7F) append_escape(out, c);
                else out.push_back(static_cast<char>(c));
        }
        ++i;
    }
    out.push_back('"');
}

namespace {

// The key goes out unescaped, so it must be free of quotes, backslashes and control characters, as
// the literals passed here are.
void append_key(std::string& out, const char* key) {
    out += '"';
    out += key;
    out += "\":";
}

void append_number(std::string& out, const char* key, std::int64_t value) {
    append_key(out, key);
    out += std::to_string(value);
}

// Writes the pairs without braces and without a comma at either end: the caller opens and closes
// the object and sets the comma itself when a key stands before them, as it does for each source.
void append_counts(std::string& out, const ReportCounts& c) {
    append_number(out, "examined", c.examined);
    out += ',';
    append_number(out, "converted", c.converted);
    out += ',';
    append_number(out, "omitted", c.omitted);
    out += ',';
    append_number(out, "duplicates", c.duplicates);
    out += ',';
    append_number(out, "ignored", c.ignored);
    out += ',';
    append_number(out, "left_out", c.left_out);
    out += ',';
    append_number(out, "players_cut", c.players_cut);
    out += ',';
    append_number(out, "source_text_cut", c.source_text_cut);
    out += ',';
    append_number(out, "comments_dropped", c.comments_dropped);
    out += ',';
    append_number(out, "variations_dropped", c.variations_dropped);
    out += ',';
    append_number(out, "nags_dropped", c.nags_dropped);
    out += ',';
    append_number(out, "tags_dropped", c.tags_dropped);
}

}  // namespace

// The total is summed here from the sources and not kept during the run, so the two cannot
// disagree. With no sources it is all zeros beside an empty list, which is still valid JSON.
std::string summary_object(const std::vector<std::pair<std::string, ReportCounts>>& sources, std::string_view end) {
    ReportCounts total;
    for (const auto& source : sources) total.add(source.second);
    std::string out = "{\"summary\":{";
    append_key(out, "end");
    append_json_string(out, end);
    out += ',';
    append_key(out, "total");
    out += '{';
    append_counts(out, total);
    out += "},";
    append_key(out, "sources");
    out += '[';
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (i != 0) out += ',';
        out += '{';
        append_key(out, "source");
        append_json_string(out, sources[i].first);
        out += ',';
        append_counts(out, sources[i].second);
        out += '}';
    }
    // Closes the list of sources, the summary object and the object around it.
    out += "]}}";
    return out;
}

namespace {

// The error is an errno value. Callers that received none pass a substitute such as ENOSPC or EIO,
// since strerror(0) would word the failure as a success.
[[noreturn]] void fail_report(const std::string& name, const char* what, int error) {
    platform::fail_io(platform::exit_log_failure,
                      "vortak: " + platform::shown_name(name) + ": the report cannot be " + what + ": " + std::strerror(error));
}

bool to_standard_output(const DriverState& state) { return state.settings.report_name == "-"; }

// The report's words for how the loop ended.
const char* end_name(LoopEnd end) {
    switch (end) {
        case LoopEnd::source_end: return "source_end";
        case LoopEnd::key: return "key";
        case LoopEnd::signal: return "signal";
        case LoopEnd::write_failure: return "write_failure";
        case LoopEnd::format_limit: return "format_limit";
        case LoopEnd::read_failure: return "read_failure";
    }
    return "source_end";
}

// The reason of a game that was not stored, as a word and as a text, the
// half-move and the move (when the reason has them) and the source line.
struct Reason {
    const char* word;
    std::string text;
    int ply = 0;
    std::string_view move;
    std::uint64_t line = 0;
};

// The move in the result is a view that owns no characters, so the Reason has to be used while the
// game is alive, as report_game does. A ply of 0 stands for no half-move and no move, and both
// then come out as null.
Reason reason_of(const DriverState& state, const GameOutcome& game, GameFate fate) {
    // A failure without a line of its own is placed at the line where the game begins.
    const std::uint64_t line = game.failure.line != 0 ? game.failure.line : game.first_line;
    const std::string at_line = ", line " + std::to_string(line);
    switch (fate) {
        // An omitted game leaves the switch because its reason depends on the kind of failure,
        // which is looked up further down; the fates that return here do not look at that kind.
        case GameFate::omitted: break;
        case GameFate::duplicate:
            return {"duplicate", "the same players, year, result and moves as a game already in the database" + at_line, 0, {},
                    line};
        case GameFate::ignored:
            return {"no_moves", "the source ended before the game's first move" + at_line, 0, {}, line};
        case GameFate::read_failure:
            return {"read_failure",
                    "the source cannot be read past byte " + std::to_string(state.source_reader.failure.offset) + ": " +
                        state.source_reader.failure.describe() + at_line,
                    0, {}, line};
        case GameFate::left_out:
            return {"format_limit", "the game would pass the format's limit of 2147483647 bytes" + at_line, 0, {}, line};
        case GameFate::converted: break;
    }
    const GameFailure& f = game.failure;
    switch (f.kind) {
        case FailureKind::unresolved: return {"unresolved_move", failure_reason(f), f.ply, f.token.view(), line};
        case FailureKind::unplayable: return {"unplayable_move", failure_reason(f), f.ply, f.token.view(), line};
        case FailureKind::unnumbered: return {"unnumbered_move", failure_reason(f), f.ply, f.token.view(), line};
        case FailureKind::too_long: return {"too_many_half_moves", failure_reason(f), f.ply, f.token.view(), line};
        case FailureKind::foreign_start: return {"foreign_start", failure_reason(f), 0, {}, line};
        case FailureKind::none: break;
    }
    // Reached when the failure names no kind, so that the line still has a word and a message.
    return {"failed", "the game cannot be replayed" + at_line, 0, {}, line};
}

// A read failure goes out as ignored, in step with the count that report_game raises for it; the
// reason's word tells the two apart.
const char* outcome_word(GameFate fate) {
    switch (fate) {
        case GameFate::omitted: return "omitted";
        case GameFate::duplicate: return "duplicate";
        case GameFate::ignored:
        case GameFate::read_failure: return "ignored";
        case GameFate::left_out: return "left_out";
        case GameFate::converted: break;
    }
    return "converted";
}

// A threshold, not a limit: report_game compares after appending a whole line, so the buffer can
// pass 65536 bytes by part of a line before it is written.
constexpr std::size_t report_buffer_size = 64 * 1024;

// The folder of a name (with its slash) and the name in it.
std::pair<std::string, std::string> folder_and_base(const std::string& name) {
    // The slash stays with the folder so that a name at the root keeps one: "/r.jsonl" gives "/"
    // and "r.jsonl". Without a slash the folder is ".", the current one.
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos) return {".", name};
    return {name.substr(0, slash + 1), name.substr(slash + 1)};
}

// Whether two names lead to the same entry of a folder: the same name in
// the same folder, or the same file (a link itself, not where it leads).
bool same_entry(const std::string& a, const std::string& b) {
    // Device and inode catch an existing file under two spellings or two hard links.
    struct stat sa {}, sb {};
    if (::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino)
        return true;
    // A name that does not exist yet has no inode, so the folders are compared instead:
    // "out/a.CBF" and "./out/a.CBF" have the same base and lead to the same folder.
    const auto [folder_a, base_a] = folder_and_base(a);
    const auto [folder_b, base_b] = folder_and_base(b);
    return base_a == base_b && platform::same_file(folder_a, folder_b);
}

}  // namespace

void RunReport::write_out(platform::FileOps& ops) {
    if (buffer_.empty()) return;
    const auto* data = reinterpret_cast<const unsigned char*>(buffer_.data());
    const std::size_t written = ops.write_block(handle_, data, buffer_.size());
    const int error = ops.take_pending_io_result();
    // The count of bytes decides whether the write succeeded; the pending error only words the
    // message, with ENOSPC when a short write left none.
    if (written != buffer_.size()) fail_report(name_, "written", error != 0 ? error : ENOSPC);
    buffer_.clear();
}

// An empty OpeningProblem means that nothing stands in the way; it is also the answer when no
// report is wanted or it goes to standard output, where there is no name to check.
OpeningProblem report_problem(const DriverState& state) {
    const std::string& name = state.settings.report_name;
    if (name.empty() || name == "-") return {};
    if (platform::is_folder(name)) return {name, "is a folder"};
    const std::string folder = folder_and_base(name).first;
    if (!platform::is_folder(folder)) return {name, "no such folder"};
    // Creating an entry in a folder takes both write and search permission on it.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return {name, std::string("its folder cannot be written (") + std::strerror(errno) + ")"};
    // A source on standard input has no name to compare, so the report's name is held against
    // descriptor 0, which catches input redirected from that same file.
    if (source_is_standard_input(state) ? platform::same_file_as(name, 0) : same_entry(name, state.source_name))
        return {name, "would replace the source file; nothing was written"};
    // Some of these files may not exist yet, which is why same_entry can also decide by folder and
    // base name.
    for (const std::string& other :
         {error_log_name(state), database_file(state, ".CBF"), database_file(state, ".CBI"), database_file(state, ".III"),
          temporary_file(state, ".CBF"), temporary_file(state, ".CBI")}) {
        if (same_entry(name, other)) return {name, "is also a file the run writes"};
    }
    return {};
}

void open_report(DriverState& state) {
    RunReport& report = state.report;
    // A second call while the report is open changes nothing, so the counts and buffered lines
    // survive it.
    if (state.settings.report_name.empty() || report.active()) return;
    report.sources_.clear();
    report.buffer_.clear();
    report.standard_output_ = to_standard_output(state);
    if (report.standard_output_) {
        report.name_ = "standard output";
        // Tested at the start, so that a closed standard output ends the run here and not at the
        // first write of the buffer.
        if (platform::standard_output_closed()) fail_report(report.name_, "written", EBADF);
        report.handle_ = STDOUT_FILENO;
    } else {
        report.name_ = state.settings.report_name;
        report.handle_ = state.io.ops.create_for_writing(report.name_);
        const int error = state.io.ops.take_pending_io_result();
        if (report.handle_ < 0) fail_report(report.name_, "created", error != 0 ? error : EIO);
    }
    report_source(state);
}

void report_source(DriverState& state) {
    RunReport& report = state.report;
    // Past this check the list is filled up to source_index, which lets report_game index it
    // directly; a repeated call for the same source adds nothing.
    if (!report.active()) return;
    while (report.sources_.size() <= state.source_index) report.sources_.emplace_back(source_label(state), ReportCounts{});
}

void report_game(DriverState& state, const GameOutcome& game, GameFate fate) {
    RunReport& report = state.report;
    if (!report.active()) return;
    report_source(state);
    ReportCounts& counts = report.sources_[state.source_index].second;
    const bool examined = fate == GameFate::converted || fate == GameFate::omitted || fate == GameFate::duplicate;
    if (examined) ++counts.examined;
    switch (fate) {
        case GameFate::converted: {
            ++counts.converted;
            // Each test adds 0 or 1, so these count games and not pieces of text: a game that lost
            // both comments and NAGs adds one to each of those two counts.
            const std::uint16_t d = game.dropped;
            counts.players_cut += (d & dropped_players) != 0;
            counts.source_text_cut += (d & dropped_source_text) != 0;
            counts.comments_dropped += (d & dropped_comment) != 0;
            counts.variations_dropped += (d & dropped_variation) != 0;
            counts.nags_dropped += (d & dropped_nag) != 0;
            counts.tags_dropped += (d & dropped_tag) != 0;
            return;
        }
        case GameFate::omitted: ++counts.omitted; break;
        case GameFate::duplicate: ++counts.duplicates; break;
        case GameFate::ignored:
        case GameFate::read_failure:
            // The text after the last game, or a failure before a game
            // began, is no game.
            if (game.first_line == 0) return;
            ++counts.ignored;
            break;
        case GameFate::left_out: ++counts.left_out; break;
    }
    // Numbers start at 1 in each source. With 12 games examined, 10 of them before this source, an
    // omitted game just counted is number 2, while an ignored one, not counted there, gets 3.
    const std::int64_t number = std::int64_t{state.games_examined} - state.examined_before_source + (examined ? 0 : 1);
    const Reason reason = reason_of(state, game, fate);
    std::string& out = report.buffer_;
    out += "{\"source\":";
    append_json_string(out, report.sources_[state.source_index].first);
    out += ",\"game\":";
    out += std::to_string(number);
    out += ",\"players\":";
    append_json_string(out, game.players);
    out += ",\"outcome\":\"";
    out += outcome_word(fate);
    out += "\",\"reason\":\"";
    out += reason.word;
    out += "\",\"message\":";
    append_json_string(out, reason.text);
    out += ",\"half_move\":";
    out += reason.ply > 0 ? std::to_string(reason.ply) : "null";
    out += ",\"move\":";
    if (reason.ply > 0) append_json_string(out, reason.move);
    else out += "null";
    out += ",\"line\":";
    out += std::to_string(reason.line);
    out += "}\n";
    // Tested only after a complete line, so each write issued here ends at a line end.
    if (out.size() >= report_buffer_size) report.write_out(state.io.ops);
}

void close_report(DriverState& state) {
    RunReport& report = state.report;
    if (!report.active()) return;
    report_source(state);
    // A stop signal can be pending although the loop ended at the source's end; the summary then
    // says signal, so that the run is not taken for one left undisturbed.
    LoopEnd end = state.loop_end;
    if (end == LoopEnd::source_end && platform::stop_signal() != 0) end = LoopEnd::signal;
    report.buffer_ += summary_object(report.sources_, end_name(end));
    report.buffer_ += '\n';
    report.write_out(state.io.ops);
    // The handle is given up before the close, so the report is already inactive whatever the
    // close yields. Standard output is left open, as the report did not open it.
    const int handle = report.handle_;
    report.handle_ = -1;
    if (!report.standard_output_) {
        state.io.ops.close_file(handle);
        const int error = state.io.ops.take_pending_io_result();
        if (error != 0) fail_report(report.name_, "closed", error);
    }
}

}  // namespace vortak
