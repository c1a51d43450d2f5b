/*
 * Checks a database by reading its games back and decoding them, prints the faults, and turns the
 * result into an exit code. verify_command names and opens the files, lets read_back drive the
 * reader and a VerifyTask, and ends with report_summary, which judges by the reader's fault counts
 * alone. The progress line shares the terminal with faults and notes, so it is cleared before
 * either is written.
 */
#include "driver/verify_command.h"

#include "driver/parallel_conversion.h"
#include "driver/put_in_place.h"
#include "driver/read_back.h"
#include "files/names.h"
#include "platform/console.h"

namespace vortak {

// Returns the object it was given, so that the call can stand inside open_database's. For the base
// "db/x" the names are "db/x.CBI" and "db/x.CBF".
DatabaseFiles& name_database(DatabaseFiles& files, const std::string& name) {
    std::string base = name;
    strip_last_extension(base);
    const bool has_directory = base.find('/') != std::string::npos;
    std::string directory;
    split_path(base, directory);
    // The folder is used only when the name had a slash, so a bare name stays bare in file names
    // and messages.
    files.base = (has_directory ? directory : std::string()) + base;
    files.index_name = files.base + ".CBI";
    files.games_name = files.base + ".CBF";
    return files;
}

bool open_database(DatabaseFiles& files) {
    // Comes before either file is opened, because a replacement that broke off has to be settled
    // first. It is reported, but the reading goes on.
    if (const Leftovers left = settle_before_reading({files.base}))
        platform::report_failure(files.base, "a run that did not end had left it half replaced: " + left.what);
    if (!files.index.open(files.index_name)) {
        platform::report_error("vortak: " + files.index_name + ": " + files.index.failure());
        return false;
    }
    if (!files.games.open(files.games_name)) {
        platform::report_error("vortak: " + files.games_name + ": " + files.games.failure());
        return false;
    }
    // A negative end means that no append is pending; 0 is a real end. The games file must be open
    // by now, since its readable end is set here.
    if (const std::int64_t old_end = unfinished_append({files.base}); old_end >= 0) {
        files.games.end_at(static_cast<std::uint64_t>(old_end));
        platform::report_failure(files.base, "an append that has not ended left games after byte " + std::to_string(old_end) +
                                                 " of " + files.games_name + ": they are not read, and the next run "
                                                 "that writes the database cuts them off");
    }
    return true;
}

void report_fault(const DatabaseFiles& files, const Fault& fault) {
    platform::report_error("vortak: " + fault_line(fault, files.index_name, files.games_name));
}

bool has_control_characters(std::string_view text) {
    for (const char ch : text) {
        // Without the cast, a byte such as E9 would be negative where char is signed, and accented
        // text would count as control characters.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 32 || c == 127) return true;
    }
    return false;
}

void report_text_notes(const DatabaseFiles& files, const StoredGame& game) {
    // The pairs hold references, so neither text is copied. The notes leave the reader's fault
    // counts alone and so do not change the exit code.
    for (const auto& [text, what] : {std::pair<const std::string&, const char*>{game.players, "players"},
                                     std::pair<const std::string&, const char*>{game.source, "source"}}) {
        if (!has_control_characters(text)) continue;
        platform::report_error("vortak: note: " + files.games_name + ": game " + std::to_string(game.number) + ": the " +
                               what + " text holds control characters, written as blanks by --dump");
    }
}

int read_back_jobs(const ReadBackOptions& options) {
    // Zero or a negative number of jobs means one for each available processor.
    return options.jobs > 0 ? options.jobs : available_processors();
}

bool report_summary(const DatabaseFiles& files, const DatabaseReader& reader) {
    const std::int64_t games = reader.games_listed();
    const std::string of_games = std::to_string(games) + (games == 1 ? " game" : " games");
    if (reader.fault_count() == 0) {
        platform::console_line(files.base + ": " + of_games + ", sound");
        platform::console_flush();
        return true;
    }
    std::string line = "vortak: " + files.base + ": " + std::to_string(reader.fault_count()) +
                       (reader.fault_count() == 1 ? " fault" : " faults");
    // These are faults, not games, as one game can have several. With 5 faults, 1 of them in the
    // files, and 3 faulty games of 120, the line ends "5 faults: 1 in the files, 4 in 3 of 120
    // games".
    const std::int64_t in_games = reader.fault_count() - reader.file_fault_count();
    if (reader.file_fault_count() > 0 && in_games > 0) {
        line += ": " + std::to_string(reader.file_fault_count()) + " in the files, " + std::to_string(in_games) +
                " in " + std::to_string(reader.faulty_games()) + " of " + of_games;
    } else if (in_games > 0) {
        line += " in " + std::to_string(reader.faulty_games()) + " of " + of_games;
    } else {
        line += " in the files, " + of_games;
    }
    platform::report_error(line);
    return false;
}

namespace {

// The games are decoded and checked; nothing is kept of their moves.
class VerifyTask final : public ReadBackTask {
public:
    VerifyTask(const DatabaseFiles& files, ProgressLine& progress) : files_(files), progress_(progress) {}
    // Runs on worker threads, so it touches only its own game and neither member. Dropping the
    // moves here keeps batches that wait to be taken small.
    void make(StoredGame& game, std::string&, int) override { drop_moves(game); }
    // Runs on the calling thread in game order, which is why the progress line needs no lock. The
    // show after a note paints the cleared line again.
    bool take(const StoredGame& game, const std::string&) override {
        if (has_control_characters(game.players) || has_control_characters(game.source)) {
            progress_.clear();
            report_text_notes(files_, game);
        }
        progress_.show(game.number);
        return true;
    }

private:
    const DatabaseFiles& files_;
    ProgressLine& progress_;
};

}  // namespace

int verify_command(const std::vector<std::string>& args, const ReadBackOptions& options) {
    if (args.size() != 1 || args[0].empty()) {
        platform::report_error("vortak: --verify needs the name of one database");
        platform::report_error("Try 'vortak --help'.");
        return exit_wrong_call;
    }
    DatabaseFiles files;
    if (!open_database(name_database(files, args[0]))) return platform::exit_nothing_done;
    ProgressLine progress(platform::console_is_terminal());
    // The sink holds progress and files by reference, so both are declared before the reader and
    // outlive it.
    DatabaseReader reader(files.index, files.games, [&](const Fault& fault) {
        progress.clear();
        report_fault(files, fault);
    });
    progress.start(reader.games_listed());
    VerifyTask task(files, progress);
    // The result can be ignored: take never returns false, so the reading is not stopped early.
    read_back(reader, read_back_jobs(options), task);
    progress.clear();
    return report_summary(files, reader) ? platform::exit_ok : exit_unsound_database;
}

}  // namespace vortak
