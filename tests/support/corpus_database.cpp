/*
 * Writes the corpus text into the folder as a PGN file, runs the built program on it there and
 * hands the resulting index and game files to decode_database; a non-zero exit code returns early
 * with the run's error text.
 */
#include "support/corpus_database.h"

#include "driver/process_runner.h"
#include "support/sample_sources.h"
#include "support/temp_folder.h"

namespace cbtest {

DecodeResult corpus_database(const std::filesystem::path& folder) {
    vortak::test_support::write_bytes(folder / "corpus.pgn", vortak::test_support::corpus_text());
    vortak_test::ProcessOptions options;
    options.args = {"corpus.pgn", "db"};
    options.working_dir = folder.string();
    const auto run = vortak_test::run_process(VORTAK_BINARY, options);
    if (run.exit_code != 0) {
        DecodeResult failed;
        failed.ok = false;
        failed.error = "the conversion of the corpus ended with " + std::to_string(run.exit_code) + ": " + run.err;
        return failed;
    }
    return decode_database((folder / "DB.CBI").string(), (folder / "DB.CBF").string());
}

}  // namespace cbtest
