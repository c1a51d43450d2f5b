// Throughput of the two hot paths on the corpus: reading and replaying the
// games (PGN reader and rules), and numbering their moves (encoder).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "chessbase/game_encoding.h"
#include "files/buffered_file.h"
#include "pgn/movetext.h"
#include "pgn/tag_section.h"
#include "pgn/token_reader.h"
#include "platform/console.h"

namespace {

namespace fs = std::filesystem;

// The corpus files joined into one file, read a few times per iteration.
const std::string& corpus_file() {
    static const std::string path = [] {
        const fs::path joined = fs::temp_directory_path() / "vortak_bench_corpus.pgn";
        std::ofstream out(joined, std::ios::binary);
        for (const auto& entry : fs::directory_iterator(VORTAK_CORPUS_DIR)) {
            if (entry.path().extension() != ".pgn") continue;
            std::ifstream in(entry.path(), std::ios::binary);
            out << in.rdbuf() << "\n";
        }
        return joined.string();
    }();
    return path;
}

vortak::GameRecord game;

template <bool Encode>
void run(benchmark::State& state) {
    std::int64_t games = 0;
    for (auto _ : state) {
        vortak::reset_token_reader();
        vortak::pending_line.clear();
        vortak::BufferedReader reader;
        vortak::open_reader(reader, corpus_file());
        while (!reader.at_end) {
            vortak::read_game(reader, game);
            if (Encode && !game.failed) benchmark::DoNotOptimize(vortak::encode_cb_game(game));
            ++games;
        }
        vortak::close_reader(reader);
        vortak::platform::console_flush();
    }
    state.counters["games/s"] = benchmark::Counter(static_cast<double>(games), benchmark::Counter::kIsRate);
}

void BM_ReadAndReplay(benchmark::State& state) { run<false>(state); }
void BM_ReadReplayAndEncode(benchmark::State& state) { run<true>(state); }

BENCHMARK(BM_ReadAndReplay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadReplayAndEncode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
