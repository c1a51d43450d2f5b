/*
 * Takes a command line to its exit code. program_main turns argv into strings; run_program parses
 * them and either runs help, version, moves, verify or dump, or hands a conversion to
 * main_routine. A conversion settles its names, opens the first source, claims the database,
 * checks it when appending, creates the output files and converts the sources in order, with one
 * DriverState carried through these steps. Problems found before the files are created return
 * early with exit_nothing_done. From create_database_files on, success and failure both end in
 * finish, which puts the new database in place or removes it and picks the exit code.
 */
#include "driver/main_routine.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

#include "chessbase/database_layout.h"
#include "driver/command_line.h"
#include "driver/conversion_loop.h"
#include "driver/database_files.h"
#include "driver/dump_command.h"
#include "driver/moves_listing.h"
#include "driver/parallel_conversion.h"
#include "driver/verify_command.h"
#include "files/decoded_source.h"
#include "files/names.h"
#include "platform/console.h"
#include "platform/file_ops.h"
#include "platform/stop_signal.h"
#include "pgn/token_reader.h"

namespace vortak {

namespace {

void write_start_up_screen() {
    platform::console_line("");
    platform::console_line(credit_banner);
    platform::console_line("");
    platform::console_line(syntax_line);
    platform::console_line("");
}

// Reads at most two names: further entries are ignored here. One name serves as source and target
// alike, so "games.pgn" gives the target "games.pgn", whose extension main_routine strips later.
// With no parameters both are asked for, and an empty answer for the target means the source's
// name. A lone "-" would make the target "-" too, which is why the pair is tested at the end; "-
// out" keeps "out".
void gather_names(const std::vector<std::string>& parameters, DriverState& state) {
    state.source_name.clear();
    state.target_name.clear();
    if (parameters.empty()) {
        platform::console_write(source_prompt);
        state.source_name = platform::console_read_line();
        platform::console_write(target_prompt);
        state.target_name = platform::console_read_line();
        if (state.target_name.empty()) state.target_name = state.source_name;
    } else {
        state.source_name = parameters[0];
        state.target_name = parameters.size() >= 2 ? parameters[1] : parameters[0];
    }
    // Standard input gives no name to the database.
    if (state.source_name == standard_input_name && state.target_name == standard_input_name) state.target_name = "./STDIN";
}

void report(const std::string& file, const std::string& reason) { platform::report_failure(file, reason); }

// Closes the files and builds the index; then either puts the new database
// in place or, after a failure, removes what the run made. Returns the exit
// code.
int finish(DriverState& state, bool opened) {
    // The switch at the end still reads source_reader.failure for its offset and reason, so
    // closing the reader has to leave that field as it is.
    close_reader(state.source_reader);
    close_error_log(state);

    DatabaseFailure failure;
    // A failure met while splitting is carried over with the file it concerns, and the closing
    // step below is then skipped, so this failure is the one reported.
    if (state.split_failure) failure.keep(state.split_failed_file, state.split_failure);
    if (!state.split_failure && state.lock.held()) close_database_files(state, failure);

    // The output files could not be created. main_routine has already printed why, so the
    // leftovers go and the lock is released without a second message; whatever closing put into
    // failure is dropped.
    if (!opened) {
        remove_temporaries(state);
        release_database(state);
        return platform::exit_nothing_done;
    }
    // Starts true because a failure known by now keeps put_in_place from being called at all: the
    // old database has then not been touched. put_in_place can turn it false, and that changes
    // both the message and what happens to the lock.
    bool restored = true;
    if (failure || !put_in_place(state, failure, restored)) {
        remove_temporaries(state);
        // Picks the wording only: with earlier parts of a split run finished, the message speaks
        // of no database rather than of the database.
        const bool several = !state.finished_parts.empty();
        report(failure.file, failure.failure.describe() +
                                 (restored ? several ? ": no database was written" : ": the database was not written"
                                           : ": the database was not written, and the old one is not whole under "
                                             "its names: the next run of vortak on it puts it back"));
        // The lock stays with its file where the old database waits to be
        // put back, so that the next run settles it.
        if (restored) release_database(state);
        return platform::exit_database_failure;
    }
    // Kept until the end: the database is in place by now, so a temporary that cannot be deleted
    // is reported last and sets the exit code only if nothing else has.
    const int delete_error = release_database(state);
    if (!state.databases_written.empty()) {
        // The databases of a split run, in order.
        std::string list;
        // The vector holds the earlier databases of the split, and the one just put in place joins
        // them here. With 900 games in A and 100 in A_2 the line reads "wrote 2 databases: A (900
        // games), A_2 (100 games)".
        state.databases_written.emplace_back(state.target_dir + state.target_name, state.games_converted);
        for (const auto& [name, games] : state.databases_written) {
            list += (list.empty() ? "" : ", ") + name + " (" + std::to_string(games) + " games)";
        }
        platform::report_error("vortak: wrote " + std::to_string(state.databases_written.size()) + " databases: " + list);
    }
    // A signal can arrive while the loop is ending normally, or between two sources. The run then
    // counts as stopped by the signal, so that the caller sees the signal's exit code and not
    // success.
    if (state.loop_end == LoopEnd::source_end && platform::stop_signal() != 0) state.loop_end = LoopEnd::signal;

    int code = platform::exit_ok;
    // games_converted counts the current database alone, so the games of earlier split databases
    // are added: 900 before and 100 now give "the first 1000 games". The text is built before the
    // switch because four of its cases use it.
    const std::string holds =
        std::string(state.databases_written.empty() ? "the database holds" : "the databases hold") + " the first " +
        std::to_string(state.games_in_earlier_databases + state.games_converted) + " games";
    switch (state.loop_end) {
        case LoopEnd::source_end:
        case LoopEnd::write_failure:
            break;
        case LoopEnd::key:
            platform::report_error("vortak: stopped: " + holds);
            break;
        case LoopEnd::signal:
            platform::report_error("vortak: stopped: " + holds);
            // The signal's number is added to the base: by the help text's 128+N, an interrupt
            // (signal 2) ends with 130. A stop by key, above, keeps exit_ok.
            code = platform::exit_signal_base + platform::stop_signal();
            break;
        case LoopEnd::format_limit:
            report(database_file(state, ".CBF"),
                   "game " + std::to_string(state.first_game_left_out) +
                       " would pass the format's limit of 2147483647 bytes and was left out; " + holds);
            code = platform::exit_format_limit;
            break;
        case LoopEnd::read_failure: {
            const FileFailure& f = state.source_reader.failure;
            report(source_label(state),
                   "cannot be read past byte " + std::to_string(f.offset) + ": " + f.describe() + "; " + holds);
            code = platform::exit_read_failure;
            break;
        }
    }
    if (delete_error != 0) {
        report(state.delete_failed_file, std::string("cannot be deleted: ") + std::strerror(delete_error));
        // An earlier code wins: after a read failure the undeleted file is still reported, but the
        // exit code stays exit_read_failure.
        if (code == platform::exit_ok) code = platform::exit_delete_failure;
    }
    return code;
}

}  // namespace

namespace {

// A source as the opening judges it, before anything is made: the line for
// standard output and the failure line, or nothing when it can be read.
struct SourceProblem {
    std::string screen;  // "NAME Does not exist", or empty
    std::string name;
    // Must not be empty for a real problem, since the conversion to bool looks at this field
    // alone.
    std::string reason;
    explicit operator bool() const { return !reason.empty(); }
};

// The folder test uses the name as typed and the file test the completed one, so with a folder
// "games" beside a file "games.pgn", the name "games" still opens the file if it completes to
// "games.pgn". Standard input has no name to test and passes; its failures show when it is opened.
SourceProblem source_problem(const std::string& as_given, const std::string& completed) {
    if (as_given == standard_input_name) return {};
    if (!file_exists(completed) && platform::is_folder(as_given)) return {"", as_given, "is a folder"};
    if (!file_exists(completed)) {
        const std::string reason = platform::open_failure_reason(completed);
        // The reason falls back to the system's text for a missing file, because an empty one
        // would make the problem count as none.
        return {completed + " Does not exist", completed, reason.empty() ? std::strerror(ENOENT) : reason};
    }
    return {};
}

// Ends a run that has created no output. The console line names state.source_name, while the
// failure line names the file at fault, which may be another source or an output; callers set
// source_name accordingly. Quiet drops only the blank line. A caller that already holds the reader
// or the database has to close or release it first.
int refuse(const DriverState& state, const std::string& name, const std::string& reason) {
    if (!state.settings.quiet) platform::console_line("");
    platform::console_line("IO-error while opening " + state.source_name);
    report(name, reason);
    platform::console_flush();
    return platform::exit_nothing_done;
}

// Opens the source the state names (a fresh reader state, as for a new
// file); why it cannot be read from the start, or empty.
std::string open_current_source(DriverState& state) {
    // The old decoder is destroyed before open_source works on the same source_reader; a plain
    // assignment would destroy it only after the new one had been made.
    state.source_decoder.reset();
    state.source_decoder = open_source(state.source_reader, state.source_name);
    state.reader = ReaderState{};
    state.source_size = platform::regular_file_size(state.source_reader.handle);
    std::string failure;
    // An open that failed shows in state.io. The system is asked again by name for a better
    // reason, except for standard input, which has no name to ask about. Without an answer the
    // stored error number is used, or EBADF when that is 0, so a failed open does not return an
    // empty string.
    if (state.io.io_failed) {
        if (!source_is_standard_input(state)) failure = platform::open_failure_reason(state.source_name);
        if (failure.empty()) failure = std::strerror(state.io.io_error != 0 ? state.io.io_error : EBADF);
    } else {
        // The open itself worked, but the source may still fail on its first read, for instance in
        // its decoder; this catches that before any output is made.
        failure = failure_before_first_byte(state.source_reader);
    }
    return failure;
}

}  // namespace

// The order of the steps matters: checks that need no lock come first, then the lock, then the
// append check, which must see a database no other run is changing, and only then the output
// files. With -o the parameters must hold at least one source, since completed.front() is read
// without a test.
int main_routine(const std::vector<std::string>& parameters, const RunSettings& settings) {
    const auto owned = std::make_unique<DriverState>(settings);  // the game record is large
    DriverState& state = *owned;
    // Comes before the first open, because open_current_source judges an open by what state.io
    // holds.
    latch_io_result(state.io);
    if (!settings.quiet) {
        // A screen that cannot be written ends the run before anything is
        // made.
        write_start_up_screen();
        platform::console_flush();
    }
    // With -o every name is a source; otherwise one source and its target.
    std::vector<std::string> sources;
    if (!settings.output_name.empty()) {
        sources = parameters;
        state.target_name = settings.output_name;
    } else {
        gather_names(parameters, state);
        sources.push_back(state.source_name);
    }
    // Kept as typed for the messages; the steps below add a folder's file name to
    // state.target_name, strip its extension and split off its directory.
    const std::string target_as_given = state.target_name;
    std::vector<std::string> completed;
    bool any_standard_input = false;
    for (const std::string& source : sources) {
        completed.push_back(source == standard_input_name ? source : completed_source_name(source));
        any_standard_input = any_standard_input || source == standard_input_name;
        // The first source with a problem ends the run, even when others could be read: a database
        // made from some of the sources would look complete.
        if (const SourceProblem problem = source_problem(source, completed.back())) {
            if (!problem.screen.empty()) platform::console_line(problem.screen);
            report(problem.name, problem.reason);
            platform::console_flush();
            return platform::exit_nothing_done;
        }
    }
    state.source_name = completed.front();
    const bool from_standard_input = source_is_standard_input(state);

    // A target that names a folder takes the database inside it, named
    // after the (first) source.
    if (platform::is_folder(state.target_name)) {
        // With target "db", a folder, and source "in/games.pgn", the name becomes "db/games.pgn";
        // the stripping and splitting below leave "games" in "db/". Extension and directory
        // therefore have to be handled after this block.
        if (state.target_name.back() != '/') state.target_name += '/';
        const std::size_t slash = state.source_name.rfind('/');
        state.target_name += from_standard_input ? std::string("STDIN")
                                                 : state.source_name.substr(slash == std::string::npos ? 0 : slash + 1);
    }
    strip_last_extension(state.target_name);
    split_path(state.target_name, state.target_dir);

    for (const std::string& source : completed) {
        // output_that_is_the_source looks at state.source_name, so each source is put there in
        // turn. It goes back to the first one afterwards, on a clash as well, because refuse
        // prints it and the opening below uses it.
        state.source_name = source;
        if (const std::string clash = output_that_is_the_source(state); !clash.empty()) {
            state.source_name = completed.front();
            return refuse(state, clash, "would replace the source file; nothing was written");
        }
    }
    state.source_name = completed.front();
    if (const OpeningProblem problem = output_problem(state, target_as_given)) return refuse(state, problem.name, problem.reason);

    // Every source is opened, and its first bytes read, before anything is
    // made: a source that cannot be read at all ends the run here.
    for (std::size_t i = 1; i < completed.size(); ++i) {
        if (const std::string failure = probe_source(completed[i]); !failure.empty())
            return refuse(state, completed[i], failure);
    }
    if (const std::string failure = open_current_source(state); !failure.empty()) {
        const std::string label = source_label(state);
        close_reader(state.source_reader);
        return refuse(state, label, failure);
    }

    // One run at a time writes a database; what a run that did not end left
    // of it is settled first.
    if (const int error = claim_database(state); error != 0) {
        close_reader(state.source_reader);
        // When a single source also names the target, target_as_given is the source file, which is
        // not what is in use. For "vortak games.pgn" the message therefore names "games";
        // otherwise it repeats the target as typed.
        const std::string database = completed.size() > 1 || target_as_given != sources.front() ? target_as_given
                                                                                                 : state.target_name;
        return refuse(state, error == EWOULDBLOCK ? database : database_file(state, ".III"),
                      error == EWOULDBLOCK ? "in use by another run" : std::strerror(error));
    }

    // An append grows a sound database: its layout is checked first.
    if (settings.append && (platform::name_exists(database_file(state, ".CBF")) ||
                            platform::name_exists(database_file(state, ".CBI")))) {
        DatabaseLayout layout;
        std::string reason;
        if (!platform::name_exists(database_file(state, ".CBI"))) {
            reason = "it has no index " + database_file(state, ".CBI");
        } else if (platform::regular_file_size_of(database_file(state, ".CBF")) < 0) {
            // A negative size means there is no regular file of that name; it must be caught
            // before the size is handed to check_layout.
            reason = "it has no game file " + database_file(state, ".CBF");
        } else {
            reason = check_layout(database_file(state, ".CBI"), platform::regular_file_size_of(database_file(state, ".CBF")),
                                  layout);
        }
        if (!reason.empty()) {
            close_reader(state.source_reader);
            release_database(state);
            return refuse(state, target_as_given,
                          "not a sound database (" + reason + "); vortak --verify " + target_as_given + " tells more");
        }
        // Set before create_database_files: the number of games and the bytes of game file that
        // the layout check found in the old database, after which the new games follow.
        state.grown_games = layout.games;
        state.grown_from = layout.games_bytes;
    }

    // A failure here does not return at once. It skips the conversion and goes through finish,
    // which removes what was already created and releases the database.
    const std::string failure = create_database_files(state);
    state.games_examined = 0;
    state.games_omitted = 0;
    if (!settings.quiet) platform::console_line("");
    if (!failure.empty()) {
        platform::console_line("IO-error while opening " + state.source_name);
        platform::report_error("vortak: " + failure);
    } else {
        state.started = std::chrono::steady_clock::now();
        // The argument is false when any source is standard input, even a later one: reading keys
        // there would take bytes away from the games.
        platform::keyboard_start(!any_standard_input);
        // A count of 0 or less means one job per available processor.
        const int jobs = state.settings.jobs > 0 ? state.settings.jobs : available_processors();
        for (std::size_t i = 0; i < completed.size(); ++i) {
            if (i > 0) {
                // The next source: its own log (unless --log names one for
                // all), its games numbered from 1 in it; the counters run on.
                close_reader(state.source_reader);
                if (settings.log_name.empty()) close_error_log(state);
                state.source_name = completed[i];
                state.source_index = i;
                // games_examined runs on over all sources, so this is what has to be subtracted
                // for a number within the source: after a first source of 500 games, game 501 of
                // the run is game 1 of the second.
                state.examined_before_source = state.games_examined;
                // Games of earlier sources are already converted, so this is not refused like a
                // first source that fails. The loop ends as a read failure, and finish still puts
                // the database in place and reports how many games it holds. The reader's own
                // failure is kept if it has one, as it is more exact than the EIO made up here.
                if (const std::string opening = open_current_source(state); !opening.empty()) {
                    // Readable a moment ago: a failure of the reading.
                    if (!state.source_reader.failure) state.source_reader.failure = FileFailure{EIO, opening, 0, 0};
                    state.loop_end = LoopEnd::read_failure;
                    break;
                }
            }
            run_parallel_conversion(state, jobs);
            // A key, a signal, the format's limit or a failure also leaves out the remaining
            // sources. The signal is tested separately because the conversion may have reached the
            // source's end just as it came.
            if (state.loop_end != LoopEnd::source_end || platform::stop_signal() != 0) break;
        }
    }
    const int code = finish(state, failure.empty());
    // On a terminal the run ends with a line end, so that the prompt does
    // not stick to the index line.
    if (!settings.quiet) platform::console_end_line();
    platform::keyboard_stop();
    platform::console_flush();
    return code;
}

namespace {

// Printed line by line after syntax_line. The exit codes listed here are plain text, so a change
// to the platform::exit_ constants or to the cases in finish has to be repeated here.
constexpr const char* help_lines[] = {
    "",
    "Converts the games of a PGN file into a ChessBase database (.CBF game file,",
    ".CBI index). Games that cannot be replayed are listed in a .log file beside",
    "the source. Without names the program asks for them.",
    "",
    "  vortak source-file target-file   convert source-file (.pgn is added when",
    "                                   needed) into target-file.CBF/.CBI",
    "  vortak source-file               the database takes the source's name",
    "  vortak --moves FILE.pgn          list every game's replayed moves; no file",
    "                                   is written",
    "  vortak --verify DB               check DB.CBF/DB.CBI; every fault on standard",
    "                                   error; exit 0 sound, 8 not, 1 unreadable",
    "  vortak --dump DB [OUT.pgn]       write the games of DB as PGN to OUT.pgn or",
    "                                   standard output; faults as --verify; an",
    "                                   existing OUT.pgn is kept (exit 1)",
    "  vortak -j N, --jobs N ...        convert, verify or dump on N threads (the",
    "                                   default is one per processor); the bytes",
    "                                   written are the same for every N",
    "  vortak -q, --quiet ...           write only the lines that report a failure",
    "  vortak --split ...               at the format's limit (2147483647 bytes of",
    "                                   game file) put the full database in place",
    "                                   and go on into NAME_2, NAME_3, ...",
    "  vortak -a, --append ...          add the games after those of an existing",
    "                                   database (its layout checked first)",
    "  vortak -o, --output TARGET SOURCE...",
    "                                   convert every source, in order, into the",
    "                                   one database TARGET",
    "  vortak --log FILE ...            write the error log to FILE instead of",
    "                                   beside the source",
    "  vortak --dump -f, --force ...    --dump may replace an existing OUT.pgn (a",
    "                                   new file, renamed into place when whole)",
    "  vortak - [target-file]           read the games from standard input (the",
    "                                   database is ./STDIN without a target)",
    "  vortak --help, -h                this text",
    "  vortak --version                 the version",
    "",
    "Options may stand before, between or after the names, until '--'.",
    "",
    "A key (or Ctrl-C) stops a conversion after the game in progress. The new",
    "database is written under temporary names (NAME.CBF.part, NAME.CBI.part)",
    "and replaces an existing one only when the run has made it whole.",
    "",
    "Exit codes:",
    "  0    the source was read to its end, or a key stopped the run",
    "  1    nothing was converted: no source, an output that cannot be made, a",
    "       database in use by another run or not sound for an append;",
    "       --dump: OUT.pgn exists (without --force) or cannot be written",
    "  2    standard output could not be written or standard input read",
    "  3    the error log could not be created, written or closed",
    "  4    the temporary .III could not be deleted (the database is complete)",
    "  5    the database could not be written; an existing one is left as it was",
    "  6    the format's limit was reached: the database holds the games before",
    "  7    the source could not be read to its end: the database holds the games",
    "       before the failure",
    "  8    --verify or --dump found the database not sound",
    "  64   a wrong call: an unknown option, too many names",
    "  128+N  stopped by signal N; the database holds the games converted so far",
};

}  // namespace

namespace {

int wrong_call(const std::string& what) {
    platform::report_error("vortak: " + what);
    platform::report_error("Try 'vortak --help'.");
    return platform::exit_wrong_call;
}

// The processor code this copy of the program was built for.
constexpr const char* processor_code =
#if defined(VORTAK_COPY_NAMESPACE)
    "x86-64-v3";
#elif defined(__x86_64__)
    "x86-64-v2";
#else
    "the compiler's default";
#endif

// What this build reads, and the processor code it runs.
void write_version() {
    // Takes an int, so the VORTAK_HAVE_ macros must be defined as numbers in every build, 0 for a
    // library left out; one that is merely undefined would not compile.
    auto yes_no = [](int have) { return have != 0 ? "yes" : "no"; };
    platform::console_line(std::string("vortak ") + VORTAK_VERSION);
    platform::console_line(std::string("reads: gzip ") + yes_no(VORTAK_HAVE_ZLIB) + ", bzip2 " + yes_no(VORTAK_HAVE_BZIP2) +
                           ", xz " + yes_no(VORTAK_HAVE_LZMA) + ", zstd " + yes_no(VORTAK_HAVE_ZSTD));
    platform::console_line(std::string("processor code: ") + processor_code);
}

}  // namespace

// The settings passed in are what the parser starts from; main_routine gets line.run, the result
// of parsing, not the argument itself. A wrong call is answered before any command runs.
int run_program(const std::vector<std::string>& parameters, const RunSettings& settings) {
    std::signal(SIGPIPE, SIG_IGN);  // a closed pipe is a failed console write, not a silent death
    const ParsedCommandLine parsed = parse_command_line(parameters, settings);
    if (!parsed.wrong.empty()) return wrong_call(parsed.wrong);
    const CommandLine& line = parsed.line;
    switch (line.command) {
        case Command::help:
            platform::console_line(syntax_line);
            for (const char* text : help_lines) platform::console_line(text);
            platform::console_flush();
            return platform::exit_ok;
        case Command::version:
            write_version();
            platform::console_flush();
            return platform::exit_ok;
        case Command::moves:
            // Without a name list_moves gets an empty string, so that names[0] is not read from an
            // empty list.
            return list_moves(line.names.empty() ? std::string() : line.names[0]);
        case Command::verify:
            return verify_command(line.names, line.read_back);
        case Command::dump:
            return dump_command(line.names, line.read_back);
        case Command::convert:
            break;
    }
    return main_routine(line.names, line.run);
}

int program_main(int argc, char** argv) {
    // Comes before any file is opened: if the caller left descriptor 0, 1 or 2 closed, the next
    // file opened would get that number, and console output could end up in it.
    platform::open_standard_descriptors();
    const std::vector<std::string> parameters(argv + 1, argv + argc);
    return run_program(parameters);
}

}  // namespace vortak
