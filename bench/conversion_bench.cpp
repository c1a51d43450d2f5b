// Throughput of the hot paths on the corpus: reading and replaying the games
// (PGN reader and rules), numbering their moves (encoder), and, one by one,
// SAN resolution, the two look-ahead tests, playing moves, move numbering
// and the scrambling passes, and the sliders' entry count both ways.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "chessbase/game_encoding.h"
#include "chessbase/move_numbering.h"
#include "files/buffered_file.h"
#include "pgn/movetext.h"
#include "pgn/san.h"
#include "pgn/tag_section.h"
#include "pgn/token_reader.h"
#include "platform/console.h"
#include "rules/check.h"
#include "rules/move_codes.h"
#include "rules/position.h"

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

template <bool Encode>
void run(benchmark::State& state) {
    std::int64_t games = 0;
    auto record = std::make_unique<vortak::GameRecord>();
    vortak::GameRecord& game = *record;
    for (auto _ : state) {
        vortak::IoState io;
        vortak::ReaderState reader_state;
        vortak::BufferedReader reader(io);
        vortak::open_reader(reader, corpus_file());
        while (!reader.at_end) {
            vortak::read_game(reader_state, reader, game);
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

// The converted games of the corpus as their long-form moves.
struct Games {
    std::vector<std::vector<vortak::MoveString>> moves;
    std::int64_t plies = 0;
};

const Games& corpus_games() {
    static const Games games = [] {
        Games g;
        auto record = std::make_unique<vortak::GameRecord>();
        vortak::IoState io;
        vortak::ReaderState reader_state;
        vortak::BufferedReader reader(io);
        vortak::open_reader(reader, corpus_file());
        while (!reader.at_end) {
            vortak::read_game(reader_state, reader, *record);
            if (record->failed || record->plies == 0) continue;
            g.moves.emplace_back(record->moves.begin() + 1, record->moves.begin() + 1 + record->plies);
            g.plies += record->plies;
        }
        vortak::close_reader(reader);
        return g;
    }();
    return games;
}

// A SAN token for each long-form move of the corpus games, and its squares:
// piece letter, the file of a capturing pawn, the destination, the
// promotion, "+" for a check.
struct Ply {
    std::string token;
    int from = 0;
    int to = 0;
    char promotion = '\0';
};

const std::vector<std::vector<Ply>>& corpus_plies() {
    static const std::vector<std::vector<Ply>> games = [] {
        std::vector<std::vector<Ply>> out;
        for (const auto& moves : corpus_games().moves) {
            out.emplace_back();
            vortak::Position p;
            vortak::setup_position(p);
            for (const vortak::MoveString& m : moves) {
                vortak::MoveString normal = m;
                vortak::normalize_move(p, normal);
                Ply ply;
                ply.from = vortak::square_index(vortak::square_file(normal[1]), vortak::square_rank(normal[2]));
                ply.to = vortak::square_index(vortak::square_file(normal[3]), vortak::square_rank(normal[4]));
                ply.promotion = normal.size() > 5 ? normal[5] : '\0';
                if (normal[0] != 'P') ply.token += normal[0];
                if (normal[0] == 'P' && normal[1] != normal[3]) ply.token += normal[1];
                ply.token += normal.view().substr(3, 2);
                if (ply.promotion != '\0') ply.token += ply.promotion;
                if (vortak::move_gives_check(p, ply.from, ply.to, ply.promotion)) ply.token += '+';
                out.back().push_back(ply);
                vortak::apply_move(p, normal.view());
            }
        }
        return out;
    }();
    return games;
}

void per_ply(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * corpus_games().plies);
}

// Replays every game with make_move and calls step(position, ply, move)
// before each move: the cost of a step is that of the run less that of
// BM_MakeMove, on a board as hot as the reader's.
template <class Step>
void replay_with(benchmark::State& state, Step&& step) {
    const Games& games = corpus_games();
    const auto& plies = corpus_plies();
    for (auto _ : state) {
        for (std::size_t g = 0; g < games.moves.size(); ++g) {
            vortak::Position p;
            vortak::setup_position(p);
            for (std::size_t i = 0; i < games.moves[g].size(); ++i) {
                step(p, plies[g][i], games.moves[g][i]);
                vortak::make_move(p, games.moves[g][i].view());
            }
            benchmark::DoNotOptimize(p);
        }
    }
    per_ply(state);
}

// Every game replayed with make_move, as the reader plays its moves.
void BM_MakeMove(benchmark::State& state) {
    replay_with(state, [](const vortak::Position&, const Ply&, const vortak::MoveString&) {});
}
BENCHMARK(BM_MakeMove)->Unit(benchmark::kMillisecond);

void BM_SanResolution(benchmark::State& state) {
    auto record = std::make_unique<vortak::GameRecord>();
    replay_with(state, [&](const vortak::Position& p, const Ply& ply, const vortak::MoveString&) {
        benchmark::DoNotOptimize(vortak::parse_pgn_move(ply.token, p, *record));
    });
}
BENCHMARK(BM_SanResolution)->Unit(benchmark::kMillisecond);

void BM_LeavesKingAttacked(benchmark::State& state) {
    replay_with(state, [](const vortak::Position& p, const Ply& ply, const vortak::MoveString&) {
        benchmark::DoNotOptimize(vortak::move_leaves_king_attacked(p, ply.from, ply.to, ply.promotion));
    });
}
BENCHMARK(BM_LeavesKingAttacked)->Unit(benchmark::kMillisecond);

void BM_GivesCheck(benchmark::State& state) {
    replay_with(state, [](const vortak::Position& p, const Ply& ply, const vortak::MoveString&) {
        benchmark::DoNotOptimize(vortak::move_gives_check(p, ply.from, ply.to, ply.promotion));
    });
}
BENCHMARK(BM_GivesCheck)->Unit(benchmark::kMillisecond);

// Both tests on the move's text, as the rules state them.
void BM_CheckTestsOnText(benchmark::State& state) {
    replay_with(state, [](const vortak::Position& p, const Ply&, const vortak::MoveString& move) {
        vortak::MoveString normal = move;
        vortak::Position copy = p;
        vortak::normalize_move(copy, normal);
        benchmark::DoNotOptimize(vortak::leaves_king_attacked(p, normal.view()));
        benchmark::DoNotOptimize(vortak::gives_check(p, normal.view()));
    });
}
BENCHMARK(BM_CheckTestsOnText)->Unit(benchmark::kMillisecond);

// The move codes of every game by the encoder's own replay (what it does
// when the reader could not number every move).
void BM_MoveNumbering(benchmark::State& state) {
    const Games& games = corpus_games();
    auto record = std::make_unique<vortak::GameRecord>();
    for (auto _ : state) {
        for (const auto& moves : games.moves) {
            std::copy(moves.begin(), moves.end(), record->moves.begin() + 1);
            record->plies = static_cast<std::int16_t>(moves.size());
            benchmark::DoNotOptimize(vortak::replay_cb_moves(*record, 14));
        }
    }
    per_ply(state);
}
BENCHMARK(BM_MoveNumbering)->Unit(benchmark::kMillisecond);

// The three passes over a record of long texts and 120 half-moves.
void BM_Scrambling(benchmark::State& state) {
    auto record = std::make_unique<vortak::GameRecord>();
    record->players_length = 38;
    record->source_length = 22;
    record->plies_plus_one = 121;
    for (std::size_t i = 0; i < 14 + 38 + 22 + 120; ++i) record->encoded_bytes[i] = static_cast<std::int16_t>(i % 256);
    for (auto _ : state) {
        vortak::scramble_record(*record);
        benchmark::DoNotOptimize(record->encoded_bytes.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Scrambling);

// The sliders' entries by two lanes and by four (where the processor has
// AVX2), on square sets taken from positions of the corpus' games.
struct SliderSets {
    std::vector<std::uint64_t> diagonal, straight, empty, open;
};

const SliderSets& corpus_slider_sets() {
    static const SliderSets sets = [] {
        SliderSets s;
        const Games& games = corpus_games();
        for (const auto& moves : games.moves) {
            vortak::Position position;
            vortak::setup_position(position);
            for (const auto& move : moves) {
                const int side = position.white_to_move ? 0 : 1;
                const std::uint64_t own = position.colour_set(side);
                const std::uint64_t queens = position.piece_set(vortak::queen_slot);
                s.diagonal.push_back(own & (queens | position.piece_set(vortak::bishop_slot)));
                s.straight.push_back(own & (queens | position.piece_set(vortak::rook_slot)));
                s.empty.push_back(~position.occupied());
                s.open.push_back(~own);
                vortak::make_move(position, move.view());
            }
        }
        return s;
    }();
    return sets;
}

template <class Count>
void slider_entries_run(benchmark::State& state, const Count& count) {
    const SliderSets& s = corpus_slider_sets();
    for (auto _ : state) {
        unsigned total = 0;
        for (std::size_t i = 0; i < s.diagonal.size(); ++i) total += count(s.diagonal[i], s.straight[i], s.empty[i], s.open[i]);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(s.diagonal.size()));
}

void BM_SliderEntriesTwoLanes(benchmark::State& state) {
    slider_entries_run(state, [](std::uint64_t d, std::uint64_t r, std::uint64_t e, std::uint64_t o) {
        return vortak::slider_entries_two_lanes(d, r, e, o);
    });
}
BENCHMARK(BM_SliderEntriesTwoLanes);

void BM_SliderEntriesFourLanes(benchmark::State& state) {
    unsigned probe = 0;
    if (!vortak::slider_entries_four_lanes(0, 0, 0, 0, probe)) {
        state.SkipWithError("this processor has no AVX2");
        return;
    }
    slider_entries_run(state, [](std::uint64_t d, std::uint64_t r, std::uint64_t e, std::uint64_t o) {
        unsigned n = 0;
        vortak::slider_entries_four_lanes(d, r, e, o, n);
        return n;
    });
}
BENCHMARK(BM_SliderEntriesFourLanes);

}  // namespace

BENCHMARK_MAIN();
