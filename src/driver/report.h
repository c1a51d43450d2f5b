// --report FILE: what a conversion did not store, as JSON Lines. One object
// for each game taken from a source and not stored (omitted, ignored, a
// duplicate, left out at the format's limit), in the order of the games, then
// one summary object: the counts per source and in all, and of the games
// stored, how many had a text cut to its field or comments, variations, NAGs
// or tags dropped. The report is written beside everything else and changes
// no byte of it; a report that cannot be written ends the run as the error
// log does (exit code 3). "-" writes it to standard output, which then
// carries nothing else.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_ops.h"

namespace vortak {

struct DriverState;
struct GameOutcome;
struct OpeningProblem;
enum class GameClass;

// What became of a game taken from a source.
enum class GameFate : std::uint8_t { converted, omitted, duplicate, ignored, read_failure, left_out };

// The fate of a game as take_game has judged it: its class, or a game cut
// by a read failure.
GameFate fate_of(GameClass kind, bool cut);

// The counts of one source, or of all.
struct ReportCounts {
    std::int64_t examined = 0;    // converted, omitted and duplicates: the counters' games examined
    std::int64_t converted = 0;
    std::int64_t omitted = 0;
    std::int64_t duplicates = 0;
    std::int64_t ignored = 0;     // cut off by the source's end or a read failure
    std::int64_t left_out = 0;    // at the format's limit
    // Of the games converted: those whose players or source text was cut to
    // its field, and those that had comments, variations, NAGs or tags other
    // than the stored ones.
    std::int64_t players_cut = 0;
    std::int64_t source_text_cut = 0;
    std::int64_t comments_dropped = 0;
    std::int64_t variations_dropped = 0;
    std::int64_t nags_dropped = 0;
    std::int64_t tags_dropped = 0;

    void add(const ReportCounts& other);
};

// Appends the text as a JSON string, quotes included: quotes, backslashes
// and control characters escaped; a byte that is no part of a well-formed
// UTF-8 character is read as Latin-1 (\u00XX), so that the output is always
// UTF-8.
void append_json_string(std::string& out, std::string_view text);

// The objects of the report, as lines without their line end.
std::string summary_object(const std::vector<std::pair<std::string, ReportCounts>>& sources, std::string_view end);

// The report of a run; inactive unless --report named one.
class RunReport {
public:
    bool active() const { return handle_ >= 0; }

private:
    // Writes what the buffer holds; a failure ends the program.
    void write_out(platform::FileOps& ops);

    friend void open_report(DriverState& state);
    friend void report_source(DriverState& state);
    friend void report_game(DriverState& state, const GameOutcome& game, GameFate fate);
    friend void close_report(DriverState& state);

    std::string name_;  // as a failure names it
    int handle_ = -1;
    bool standard_output_ = false;
    std::string buffer_;
    std::vector<std::pair<std::string, ReportCounts>> sources_;  // by source index
};

// Whether the report named by --report can be made: its folder exists and
// can be written, no folder stands at its name, and it is neither the
// source nor another file of the run. Called with the other outputs'
// checks, before anything is written.
OpeningProblem report_problem(const DriverState& state);

// Creates the report (before the first game); one that cannot be created
// ends the program (exit code 3).
void open_report(DriverState& state);
// A source begins: it has its counts in the summary even without games.
// report_game calls it as well.
void report_source(DriverState& state);
// Counts a game that take_game has judged, after it has counted it, and
// writes its line when it was not stored. A game counted among those
// examined (converted, omitted, a duplicate) has its number already; the
// others get the number the next one will have. A duplicate is reported
// with GameFate::duplicate once games_examined counts it.
void report_game(DriverState& state, const GameOutcome& game, GameFate fate);
// Writes the summary and closes the report; a failure ends the program
// (exit code 3).
void close_report(DriverState& state);

}  // namespace vortak
