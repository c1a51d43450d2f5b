#include "driver/main_routine.h"

#include <csignal>
#include <cstring>
#include <memory>

#include "driver/conversion_loop.h"
#include "driver/database_files.h"
#include "driver/dump_command.h"
#include "driver/moves_listing.h"
#include "driver/verify_command.h"
#include "files/names.h"
#include "platform/console.h"
#include "platform/file_ops.h"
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
}

// The output files that would replace the source itself.
std::string file_that_is_the_source(const DriverState& state) {
    std::string log_name = state.source_name;
    strip_extension(log_name);
    log_name += ".log";
    for (const std::string& name :
         {database_file(state, ".III"), database_file(state, ".CBF"), database_file(state, ".CBI"), log_name}) {
        if (platform::same_file(name, state.source_name)) return name;
    }
    return {};
}

void finish(DriverState& state) {
    close_reader(state.source_reader);
    close_writer(state.offset_writer);
    close_writer(state.game_writer);
    if (state.games_omitted > 0) close_error_log(state);
    build_index(state);
}

std::string system_reason(int error) { return error != 0 ? std::strerror(error) : "cannot be opened"; }

}  // namespace

int main_routine(const std::vector<std::string>& parameters) {
    static DriverState state;  // the game record is large; it lives for the run
    latch_io_result();
    write_start_up_screen();
    gather_names(parameters, state);

    if (!file_exists(state.source_name)) {
        strip_extension(state.source_name);
        state.source_name += ".pgn";
    }
    if (!file_exists(state.source_name)) {
        platform::console_line(state.source_name + " Does not exist");
        const std::string reason = platform::open_failure_reason(state.source_name);
        if (!reason.empty() && reason != std::strerror(ENOENT))
            platform::report_error("vortak: " + state.source_name + ": " + reason);
        platform::console_flush();
        return platform::exit_ok;
    }

    strip_extension(state.target_name);
    split_path(state.target_name, state.target_dir);

    if (const std::string clash = file_that_is_the_source(state); !clash.empty()) {
        platform::console_line("");
        platform::console_line("IO-error while opening " + state.source_name);
        platform::report_error("vortak: " + clash + " would replace the source file; nothing was written");
        platform::console_flush();
        return platform::exit_ok;
    }

    std::string failure;
    open_reader(state.source_reader, state.source_name);
    if (io_failed) failure = state.source_name + ": " + platform::open_failure_reason(state.source_name);
    create_writer(state.offset_writer, database_file(state, ".III"));
    if (io_failed && failure.empty()) failure = state.offset_writer.name + ": " + system_reason(io_error);
    create_writer(state.game_writer, database_file(state, ".CBF"));
    if (io_failed && failure.empty()) failure = state.game_writer.name + ": " + system_reason(io_error);

    state.games_examined = 0;
    state.games_converted = 0;
    state.cbf_bytes = 0;
    state.games_omitted = 0;
    write_first_entry(state);
    platform::console_line("");
    if (!failure.empty()) {
        platform::console_line("IO-error while opening " + state.source_name);
        platform::report_error("vortak: cannot open " + failure);
    } else {
        platform::keyboard_start();
        run_conversion(state);
    }
    finish(state);
    platform::keyboard_stop();
    platform::console_flush();
    return platform::exit_ok;
}

int run_program(const std::vector<std::string>& parameters) {
    std::signal(SIGPIPE, SIG_IGN);  // a closed pipe is a failed console write, not a silent death
    if (!parameters.empty()) {
        const std::string& first = parameters[0];
        if (first == "--help" || first == "-h") {
            platform::console_line(syntax_line);
            platform::console_line("");
            platform::console_line("Converts the games of a PGN file into a ChessBase database (.CBF game file,");
            platform::console_line(".CBI index). Games that cannot be replayed are listed in a .log file beside");
            platform::console_line("the source. Without names the program asks for them.");
            platform::console_line("");
            platform::console_line("  vortak source-file target-file   convert source-file (.pgn is added when");
            platform::console_line("                                   needed) into target-file.CBF/.CBI");
            platform::console_line("  vortak source-file               the database takes the source's name");
            platform::console_line("  vortak --moves FILE.pgn          list every game's replayed moves; no file");
            platform::console_line("                                   is written");
            platform::console_line("  vortak --verify DB               check DB.CBF/DB.CBI; every fault on standard");
            platform::console_line("                                   error; exit 0 sound, 8 not, 1 unreadable");
            platform::console_line("  vortak --dump DB [OUT.pgn]       write the games of DB as PGN to OUT.pgn or");
            platform::console_line("                                   standard output; faults as --verify");
            platform::console_line("  vortak --help, -h                this text");
            platform::console_line("  vortak --version                 the version");
            platform::console_line("");
            platform::console_line("A key (or Ctrl-C) stops a conversion after the game in progress.");
            platform::console_flush();
            return platform::exit_ok;
        }
        if (first == "--version") {
            platform::console_line(std::string("vortak ") + VORTAK_VERSION);
            platform::console_flush();
            return platform::exit_ok;
        }
        if (first == "--moves") return list_moves(parameters.size() >= 2 ? parameters[1] : std::string());
        if (first == "--verify") return verify_command({parameters.begin() + 1, parameters.end()});
        if (first == "--dump") return dump_command({parameters.begin() + 1, parameters.end()});
    }
    return main_routine(parameters);
}

}  // namespace vortak
