// -D: a game whose players text, year, result and move codes equal those of
// a game stored before (earlier in the run, in an earlier --split database,
// or in an existing database) is not stored again; every other game is.
//
// The slow twin: a run without -D, its games decoded by the tests' own
// decoder, and each kept unless a kept game before it has the same
// players, year, result and moves. A run with -D must write exactly the
// kept games' records. The collections are random, with games planted
// again (with other tags that are no part of the key) and planted nearly
// again (one move, the year, one letter of a name or the result changed).
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "chessbase/database_reader.h"
#include "driver/duplicates.h"
#include "files/buffered_file.h"
#include "support/slow_reader.h"
#include "support/cb_decoder.h"
#include "support/child_run.h"
#include "support/sample_sources.h"
#include "support/temp_folder.h"

namespace vortak {
namespace {

using slow_reader::legal_moves;

namespace fs = std::filesystem;
using test_support::ChildRun;
using test_support::read_bytes;
using test_support::run_in_child;
using test_support::write_bytes;

std::string big_endian(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// What a run with -D must write, found the obvious way from the database of
// a run without it.
struct Expected {
    std::string cbf, cbi;
    int duplicates = 0;
};

Expected kept_by_the_twin(const fs::path& cbi, const fs::path& cbf) {
    Expected e;
    const cbtest::DecodeResult all = cbtest::decode_database(cbi.string(), cbf.string());
    EXPECT_TRUE(all.ok) << all.error;
    const std::string bytes = read_bytes(cbf);
    std::vector<const cbtest::DecodedGame*> kept;
    std::uint32_t entry = 2;
    std::string entries = big_endian(entry);
    for (const cbtest::DecodedGame& g : all.games) {
        bool seen = false;
        for (const cbtest::DecodedGame* k : kept) {
            if (k->players == g.players && k->year_code == g.year_code && k->result_code == g.result_code &&
                k->moves == g.moves) {
                seen = true;
                break;
            }
        }
        if (seen) {
            ++e.duplicates;
            continue;
        }
        kept.push_back(&g);
        e.cbf += bytes.substr(g.record_offset, g.record_length);
        entry += static_cast<std::uint32_t>(g.record_length) + 1;
        entries += big_endian(entry);
    }
    e.cbi = big_endian(static_cast<std::uint32_t>(kept.size() + 1)) + entries;
    return e;
}

// The last line of a text, without its line end.
std::string last_line(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const std::size_t start = text.rfind('\n');
    return start == std::string::npos ? text : text.substr(start + 1);
}

std::string without_dots(std::string screen) {
    while (!screen.empty() && screen.back() == '.') screen.pop_back();
    return screen;
}

std::string duplicates_line(int n) { return n == 0 ? std::string() : "vortak: " + std::to_string(n) + " duplicates not stored"; }

// Random games, each as the tags and moves it is written from.
struct RandomGame {
    std::string white, black, date, result, event, white_elo;
    std::vector<std::string> moves;  // SAN
    bool failing = false;            // a move no piece can make: omitted
};

std::string pgn_of(const RandomGame& g) {
    std::string text = "[Event \"" + g.event + "\"]\n[Site \"?\"]\n";
    if (!g.date.empty()) text += "[Date \"" + g.date + "\"]\n";
    text += "[White \"" + g.white + "\"]\n[Black \"" + g.black + "\"]\n[Result \"" + g.result + "\"]\n";
    if (!g.white_elo.empty()) text += "[WhiteElo \"" + g.white_elo + "\"]\n";
    text += "\n";
    int ply = 0;
    for (const std::string& m : g.moves) {
        if (ply % 2 == 0) text += std::to_string(ply / 2 + 1) + ". ";
        text += m + " ";
        ++ply;
    }
    if (g.failing) text += (ply % 2 == 0 ? std::to_string(ply / 2 + 1) + ". " : std::string()) + "Ke5 ";
    return text + g.result + "\n\n";
}

class Generator {
public:
    explicit Generator(unsigned seed) : random_(seed) {}

    int below(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }

    // Moves played at random from the start; with `replace_last`, the last
    // move of `moves` is replaced by another move of that position.
    std::vector<std::string> moves(int plies) {
        Replay replay;
        start_replay(replay);
        std::vector<std::string> out;
        for (int i = 0; i < plies; ++i) {
            const std::vector<BoardEntry> legal = legal_moves(replay);
            if (legal.empty()) break;
            const BoardEntry& e = legal[static_cast<std::size_t>(below(static_cast<int>(legal.size())))];
            out.push_back(san_text(replay, e));
            play(replay, e);
        }
        return out;
    }

    // The same moves with the last replaced by another, or one added.
    std::vector<std::string> one_move_changed(const std::vector<std::string>& moves) {
        Replay replay;
        start_replay(replay);
        std::vector<std::string> out;
        for (std::size_t i = 0; i + 1 < moves.size(); ++i) {
            for (const BoardEntry& e : legal_moves(replay)) {
                if (san_text(replay, e) == moves[i]) {
                    play(replay, e);
                    break;
                }
            }
            out.push_back(moves[i]);
        }
        for (const BoardEntry& e : legal_moves(replay)) {
            const std::string san = san_text(replay, e);
            if (moves.empty() || san != moves.back()) {
                out.push_back(san);
                return out;
            }
        }
        return moves;  // a position with one move only: no change is possible
    }

    RandomGame game() {
        static const char* const names[] = {"Anderssen", "Staunton", "Morphy", "Steinitz", "Zukertort",
                                            // Longer than the players text holds: only the first
                                            // letters are stored.
                                            "Abcdefghijklmnopqrstuvwxyz Abcdefghijklmnopqrstuvwxyz one",
                                            "Abcdefghijklmnopqrstuvwxyz Abcdefghijklmnopqrstuvwxyz two"};
        // A year before 1774, none and one the byte cannot hold are all
        // stored as no year.
        static const char* const dates[] = {"1851.06.01", "1852.??.??", "1886.01.11", "1750.??.??", "", "????.??.??", "2200.01.01"};
        static const char* const results[] = {"1-0", "0-1", "1/2-1/2", "*"};
        RandomGame g;
        g.white = names[below(7)];
        g.black = names[below(7)];
        g.date = dates[below(7)];
        g.result = results[below(4)];
        g.event = "Event " + std::to_string(below(1000));
        g.moves = moves(below(5) == 0 ? below(3) : below(60));
        g.failing = below(25) == 0;
        return g;
    }

    // A copy of an earlier game: the same key with other tags, or one field
    // of the key changed.
    RandomGame variant(const RandomGame& of) {
        RandomGame g = of;
        g.event = "Copy " + std::to_string(below(1000));
        g.white_elo = below(2) == 0 ? "" : std::to_string(2000 + below(800));
        switch (below(6)) {
            case 0:
            case 1:
                break;  // the same game again
            case 2:
                g.moves = one_move_changed(g.moves);
                break;
            case 3:
                g.date = g.date == "1851.06.01" ? "1852.06.01" : "1851.06.01";
                break;
            case 4:
                g.white[0] = g.white[0] == 'A' ? 'B' : 'A';
                break;
            default:
                g.result = g.result == "1-0" ? "0-1" : "1-0";
                break;
        }
        return g;
    }

private:
    std::mt19937 random_;
};

std::string random_collection(unsigned seed, int count) {
    Generator gen(seed);
    std::vector<RandomGame> games;
    for (int i = 0; i < count; ++i) {
        if (!games.empty() && gen.below(3) == 0) {
            games.push_back(gen.variant(games[static_cast<std::size_t>(gen.below(static_cast<int>(games.size())))]));
        } else {
            games.push_back(gen.game());
        }
    }
    std::string text;
    for (const RandomGame& g : games) text += pgn_of(g);
    return text;
}

struct RunFiles {
    ChildRun run;
    std::string cbf, cbi, log;
};

class Duplicates : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.ok());
        dir_ = folder_.path();
    }

    RunFiles convert(std::vector<std::string> args, const RunSettings& settings) {
        for (const char* name : {"DB.CBF", "DB.CBI", "games.log"}) fs::remove(dir_ / name);
        RunFiles r;
        r.run = run_in_child(dir_, args, settings);
        r.cbf = fs::exists(dir_ / "DB.CBF") ? read_bytes(dir_ / "DB.CBF") : "(none)";
        r.cbi = fs::exists(dir_ / "DB.CBI") ? read_bytes(dir_ / "DB.CBI") : "(none)";
        r.log = fs::exists(dir_ / "games.log") ? read_bytes(dir_ / "games.log") : "(none)";
        return r;
    }

    // Converts the source without -D, finds what -D must keep, and compares
    // every run with -D (one job and four, the hashes real and all alike).
    void expect_the_twins_games(const std::string& label, const std::string& source, int expected_duplicates = -1) {
        SCOPED_TRACE(label);
        write_bytes(dir_ / "games.pgn", source);
        RunSettings one;
        one.jobs = 1;
        const RunFiles plain = convert({"games.pgn", "db"}, one);
        ASSERT_EQ(plain.run.exit_code, 0) << plain.run.err;
        const Expected expected = kept_by_the_twin(dir_ / "DB.CBI", dir_ / "DB.CBF");
        if (expected_duplicates >= 0) {
            EXPECT_EQ(expected.duplicates, expected_duplicates);
        }
        struct Variant {
            int jobs;
            bool alike;
        };
        for (const Variant v : {Variant{1, false}, Variant{4, false}, Variant{1, true}, Variant{4, true}}) {
            SCOPED_TRACE(std::to_string(v.jobs) + " jobs" + (v.alike ? ", every hash alike" : ""));
            RunSettings settings;
            settings.jobs = v.jobs;
            settings.chunk_bytes = 700;  // seams everywhere
            settings.duplicate_hashes_alike = v.alike;
            const RunFiles r = convert({"-D", "games.pgn", "db"}, settings);
            ASSERT_FALSE(r.run.crashed);
            EXPECT_EQ(r.run.exit_code, 0);
            EXPECT_EQ(r.cbf, expected.cbf);
            EXPECT_EQ(r.cbi, expected.cbi);
            // A duplicate is examined, neither omitted nor logged: the log
            // and the screen are those of the run without -D.
            EXPECT_EQ(r.log, plain.log);
            // The index dots: one for entry 0 and one for every 50th.
            const std::size_t kept = expected.cbi.size() / 4 - 2;
            EXPECT_EQ(without_dots(r.run.out), without_dots(plain.run.out));
            EXPECT_EQ(r.run.out.size() - without_dots(r.run.out).size(), 1 + kept / 50);
            EXPECT_EQ(r.run.err, plain.run.err + (expected.duplicates > 0 ? duplicates_line(expected.duplicates) + "\n" : ""));
            if (HasFailure()) return;
        }
    }

    test_support::TempFolder folder_{"vortak-duplicates"};
    fs::path dir_;
};

TEST_F(Duplicates, RandomCollectionsKeepTheTwinsGames) {
    for (unsigned seed = 1; seed <= 6; ++seed) expect_the_twins_games("seed " + std::to_string(seed), random_collection(seed, 120));
}

TEST_F(Duplicates, HandMadeCollections) {
    // Without a Result tag the result is stored as unknown, whatever the
    // movetext ends with.
    const std::string a = "[White \"A\"]\n[Black \"B\"]\n[Date \"1900.01.01\"]\n";
    const std::string won = a + "[Result \"1-0\"]\n", lost = a + "[Result \"0-1\"]\n";
    const std::string other_tags = "[Event \"Elsewhere\"]\n[White \"A\"]\n[Black \"B\"]\n[Date \"1900.05.05\"]\n[WhiteElo \"2700\"]\n";
    struct Case {
        const char* label;
        std::string source;
        int duplicates;
    };
    const Case cases[] = {
        {"empty source", "", 0},
        {"one game", a + "\n1. e4 e5 1-0\n\n", 0},
        {"the same game, other tags", a + "\n1. e4 e5 1-0\n\n" + other_tags + "\n1. e4 e5 1-0\n\n", 1},
        {"games without moves", a + "\n*\n\n" + a + "\n*\n\n" + won + "\n1-0\n\n" + a + "\n1. e4 *\n\n", 1},
        {"a result only in the movetext", a + "\n1. e4 e5 1-0\n\n" + a + "\n1. e4 e5 0-1\n\n", 1},
        {"one move more", a + "\n1. e4 e5 1-0\n\n" + a + "\n1. e4 e5 2. Nf3 1-0\n\n", 0},
        {"one move fewer", a + "\n1. e4 e5 1-0\n\n" + a + "\n1. e4 1-0\n\n", 0},
        {"another result", won + "\n1. e4 e5 1-0\n\n" + lost + "\n1. e4 e5 0-1\n\n", 0},
        {"a draw written two ways", a + "[Result \"1/2-1/2\"]\n\n1. e4 *\n\n" + a + "[Result \"1/2\"]\n\n1. e4 *\n\n", 1},
        {"another year", a + "\n1. e4 e5 1-0\n\n[White \"A\"]\n[Black \"B\"]\n[Date \"1901.01.01\"]\n\n1. e4 e5 1-0\n\n", 0},
        {"colours swapped", a + "\n1. e4 e5 1-0\n\n[White \"B\"]\n[Black \"A\"]\n[Date \"1900.01.01\"]\n\n1. e4 e5 1-0\n\n", 0},
        {"a failed game between", a + "\n1. e4 e5 1-0\n\n" + std::string(test_support::failing_game) + a + "\n1. e4 e5 1-0\n\n", 1},
        {"three copies", a + "\n1. d4 *\n\n" + a + "\n1. d4 *\n\n" + a + "\n1. d4 *\n\n", 2},
    };
    for (const Case& c : cases) expect_the_twins_games(c.label, c.source, c.duplicates);
}

// The corpus twice in one source: every game is stored once, the database
// is that of the corpus converted once.
TEST_F(Duplicates, TheCorpusTwiceIsStoredOnce) {
    const std::string corpus = test_support::corpus_text();
    write_bytes(dir_ / "games.pgn", corpus);
    RunSettings one;
    one.jobs = 1;
    const RunFiles once = convert({"games.pgn", "db"}, one);
    ASSERT_EQ(once.run.exit_code, 0);
    write_bytes(dir_ / "games.pgn", corpus + corpus);
    for (const int jobs : {1, 4}) {
        SCOPED_TRACE(std::to_string(jobs) + " jobs");
        RunSettings settings;
        settings.jobs = jobs;
        const RunFiles twice = convert({"-D", "games.pgn", "db"}, settings);
        EXPECT_EQ(twice.run.exit_code, 0);
        EXPECT_EQ(twice.cbf, once.cbf);
        EXPECT_EQ(twice.cbi, once.cbi);
        EXPECT_EQ(twice.run.err, "vortak: 987 duplicates not stored\n");
        EXPECT_NE(twice.run.out.find("\r         1974  Games examined  0  Games omitted"), std::string::npos);
        EXPECT_EQ(twice.run.out.find("1975  Games examined"), std::string::npos);
        EXPECT_EQ(once.cbi.size(), 4u + 988u * 4u);
    }
}

// With --split the games of the databases before are held too: the parts
// are those of the corpus converted once.
TEST_F(Duplicates, SplitDatabasesHoldEachGameOnce) {
    const std::string corpus = test_support::corpus_text();
    RunSettings settings;
    settings.jobs = 1;
    settings.split = true;
    settings.offset_limit = 60000;
    write_bytes(dir_ / "games.pgn", corpus);
    run_in_child(dir_, {"games.pgn", "once"}, settings);
    write_bytes(dir_ / "games.pgn", corpus + corpus);
    const ChildRun twice = run_in_child(dir_, {"-D", "games.pgn", "twice"}, settings);
    EXPECT_EQ(twice.exit_code, 0);
    int parts = 0;
    for (const std::string suffix : {"", "_2", "_3", "_4"}) {
        if (!fs::exists(dir_ / ("ONCE" + suffix + ".CBF"))) break;
        ++parts;
        EXPECT_EQ(read_bytes(dir_ / ("TWICE" + suffix + ".CBF")), read_bytes(dir_ / ("ONCE" + suffix + ".CBF"))) << suffix;
        EXPECT_EQ(read_bytes(dir_ / ("TWICE" + suffix + ".CBI")), read_bytes(dir_ / ("ONCE" + suffix + ".CBI"))) << suffix;
    }
    EXPECT_GE(parts, 3);
    EXPECT_FALSE(fs::exists(dir_ / ("TWICE_" + std::to_string(parts + 1) + ".CBF")));
    EXPECT_EQ(last_line(twice.err), duplicates_line(987));
    EXPECT_NE(twice.err.find("vortak: wrote " + std::to_string(parts) + " databases"), std::string::npos);
}

// The closing line comes after the run's other closing lines.
TEST_F(Duplicates, TheClosingLineComesLast) {
    const std::string philidor = read_bytes(fs::path(VORTAK_CORPUS_DIR) / "Philidor.pgn");
    write_bytes(dir_ / "games.pgn", philidor + philidor + test_support::corpus_text());
    RunSettings settings;
    settings.jobs = 1;
    settings.offset_limit = 20000;
    const ChildRun r = run_in_child(dir_, {"-D", "games.pgn", "db"}, settings);
    EXPECT_EQ(r.exit_code, 6);
    const std::size_t limit = r.err.find("would pass the format's limit");
    ASSERT_NE(limit, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n', limit) + 1 + duplicates_line(6).size() + 1, r.err.size()) << r.err;
    EXPECT_EQ(last_line(r.err), duplicates_line(6));
}

// -a with -D: the games of the database appended to are held too.
// Converting A with -D and appending B with -D gives the database of A and B
// converted as one source with -D, the old records where they were.
TEST_F(Duplicates, AnAppendHoldsTheGamesOfTheDatabase) {
    const std::string london = read_bytes(fs::path(VORTAK_CORPUS_DIR) / "London1851.pgn");
    const std::string philidor = read_bytes(fs::path(VORTAK_CORPUS_DIR) / "Philidor.pgn");
    const std::string first = random_collection(7, 80), second = random_collection(8, 80);
    struct Case {
        const char* label;
        std::string a, b;
    };
    const Case cases[] = {
        {"the old games again", london, philidor + london},
        {"duplicates in both and across", first, second + first.substr(0, first.size() / 2) + second},
    };
    for (const Case& c : cases) {
        for (const int jobs : {1, 4}) {
            for (const bool alike : {false, true}) {
                SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(jobs) + " jobs" + (alike ? ", every hash alike" : ""));
                for (const char* name : {"DB.CBF", "DB.CBI", "WHOLE.CBF", "WHOLE.CBI"}) fs::remove(dir_ / name);
                RunSettings settings;
                settings.jobs = jobs;
                settings.chunk_bytes = 3000;
                settings.duplicate_hashes_alike = alike;
                write_bytes(dir_ / "a.pgn", c.a);
                write_bytes(dir_ / "b.pgn", c.b);
                write_bytes(dir_ / "ab.pgn", c.a + c.b);
                ASSERT_EQ(run_in_child(dir_, {"-D", "ab.pgn", "whole"}, settings).exit_code, 0);
                ASSERT_EQ(run_in_child(dir_, {"-D", "a.pgn", "db"}, settings).exit_code, 0);
                const std::string old_games = read_bytes(dir_ / "DB.CBF");
                const ChildRun appended = run_in_child(dir_, {"-a", "-D", "b.pgn", "db"}, settings);
                EXPECT_EQ(appended.exit_code, 0) << appended.err;
                EXPECT_EQ(read_bytes(dir_ / "DB.CBF"), read_bytes(dir_ / "WHOLE.CBF"));
                EXPECT_EQ(read_bytes(dir_ / "DB.CBI"), read_bytes(dir_ / "WHOLE.CBI"));
                EXPECT_EQ(read_bytes(dir_ / "DB.CBF").substr(0, old_games.size()), old_games);
                EXPECT_NE(last_line(appended.err).find(" duplicates not stored"), std::string::npos) << appended.err;
                if (HasFailure()) return;
            }
        }
    }
}

// A database whose records cannot all be read back is not appended to with
// -D: nothing is changed.
TEST_F(Duplicates, AnAppendRefusesADatabaseItCannotReadTheGamesOf) {
    write_bytes(dir_ / "a.pgn", read_bytes(fs::path(VORTAK_CORPUS_DIR) / "London1851.pgn"));
    RunSettings settings;
    settings.jobs = 1;
    ASSERT_EQ(run_in_child(dir_, {"a.pgn", "db"}, settings).exit_code, 0);
    const cbtest::DecodeResult decoded = cbtest::decode_database((dir_ / "DB.CBI").string(), (dir_ / "DB.CBF").string());
    ASSERT_TRUE(decoded.ok);
    std::string games = read_bytes(dir_ / "DB.CBF");
    games[decoded.games[5].record_offset + 4] ^= 1;  // the players text's length
    write_bytes(dir_ / "DB.CBF", games);
    const std::string index = read_bytes(dir_ / "DB.CBI");
    const ChildRun r = run_in_child(dir_, {"-a", "-D", "a.pgn", "db"}, settings);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "vortak: db: not a sound database (game 6: the record's header does not describe its length); vortak "
              "--verify db tells more\n");
    EXPECT_EQ(read_bytes(dir_ / "DB.CBF"), games);
    EXPECT_EQ(read_bytes(dir_ / "DB.CBI"), index);
}

// add_existing, on a database written by a plain run: every game of it is
// held, a game that differs in one field of the key is not, one that
// differs elsewhere (the source text) is.
class ExistingDatabase : public Duplicates {
protected:
    void SetUp() override {
        Duplicates::SetUp();
        write_bytes(dir_ / "games.pgn", read_bytes(fs::path(VORTAK_CORPUS_DIR) / "London1851.pgn"));
        RunSettings one;
        one.jobs = 1;
        ASSERT_EQ(run_in_child(dir_, {"games.pgn", "db"}, one).exit_code, 0);
        cbi_ = (dir_ / "DB.CBI").string();
        cbf_ = (dir_ / "DB.CBF").string();
        const cbtest::DecodeResult decoded = cbtest::decode_database(cbi_, cbf_);
        ASSERT_TRUE(decoded.ok);
        games_ = decoded.games;
        bytes_ = read_bytes(dir_ / "DB.CBF");
        create_writer(writer_, (dir_ / "NEW.CBF.part").string());
    }
    void TearDown() override { close_writer(writer_); }

    std::vector<std::int16_t> cells(const cbtest::DecodedGame& g) const {
        std::vector<std::int16_t> c;
        for (std::size_t i = 0; i < g.record_length; ++i) c.push_back(static_cast<unsigned char>(bytes_[g.record_offset + i]));
        return c;
    }
    bool holds(DuplicateIndex& index, const std::vector<std::int16_t>& c) {
        return index.holds(c.data(), static_cast<std::int32_t>(c.size()), writer_, 0);
    }

    std::string cbi_, cbf_, bytes_;
    std::vector<cbtest::DecodedGame> games_;
    IoState io_;
    BufferedWriter writer_{io_};
};

TEST_F(ExistingDatabase, EveryGameIsHeldAndNoOther) {
    for (const bool alike : {false, true}) {
        SCOPED_TRACE(alike ? "every hash alike" : "real hashes");
        DuplicateIndex index(alike);
        ASSERT_EQ(index.add_existing(cbi_, cbf_), "");
        EXPECT_EQ(index.games(), static_cast<std::int64_t>(games_.size()));
        for (std::size_t n = 0; n < games_.size(); n += alike ? 7 : 1) {
            const cbtest::DecodedGame& g = games_[n];
            std::vector<std::int16_t> c = cells(g);
            EXPECT_TRUE(holds(index, c)) << n;
            // The result byte (stored xor 21) and the last byte of the
            // players text.
            std::vector<std::int16_t> other = c;
            other[1] = static_cast<std::int16_t>(other[1] ^ 1);
            EXPECT_FALSE(holds(index, other)) << n;
            other = c;
            other[13 + g.players.size()] = static_cast<std::int16_t>(other[13 + g.players.size()] ^ 1);
            EXPECT_FALSE(holds(index, other)) << n;
            if (g.plies > 0) {
                other = c;
                other.back() = static_cast<std::int16_t>(other.back() ^ 1);
                EXPECT_FALSE(holds(index, other)) << n;
            }
            if (!g.source.empty()) {
                other = c;
                other[14 + g.players.size()] = static_cast<std::int16_t>(other[14 + g.players.size()] ^ 1);
                EXPECT_TRUE(holds(index, other)) << n;
            }
        }
        // At most 16 bytes a game besides the smallest parts (with every hash
        // alike all games are in one part).
        if (!alike) {
            EXPECT_LE(index.table_bytes(), 16 * games_.size() + 256 * 16 * 8);
        }
    }
}

// A database that holds games twice: each is entered once.
TEST_F(ExistingDatabase, GamesHeldTwiceAreEnteredOnce) {
    const std::string london = read_bytes(fs::path(VORTAK_CORPUS_DIR) / "London1851.pgn");
    write_bytes(dir_ / "twice.pgn", london + london);
    RunSettings one;
    one.jobs = 1;
    ASSERT_EQ(run_in_child(dir_, {"twice.pgn", "twice"}, one).exit_code, 0);
    DuplicateIndex index;
    ASSERT_EQ(index.add_existing((dir_ / "TWICE.CBI").string(), (dir_ / "TWICE.CBF").string()), "");
    EXPECT_EQ(index.games(), static_cast<std::int64_t>(games_.size()));
    for (const cbtest::DecodedGame& g : games_) EXPECT_TRUE(holds(index, cells(g)));
}

TEST_F(ExistingDatabase, ADatabaseThatCannotBeReadLeavesTheTableEmpty) {
    const std::string index = read_bytes(cbi_);
    struct Case {
        const char* label;
        std::string cbi, cbf;
        const char* reason;
    };
    std::string bad_header = bytes_;
    bad_header[games_[5].record_offset + 4] ^= 1;  // the players text's length
    std::string bad_entry = index;
    bad_entry[7] = 3;  // entry 1
    std::string entry_too_large = index;
    entry_too_large[8] = static_cast<char>(0x80);  // entry 2
    const Case cases[] = {
        {"entry 2 past the format's values", entry_too_large, bytes_, "entry 2 is 21474"},
        {"an empty index", "", bytes_, "the count cannot be read"},
        {"a count beyond the entries", big_endian(5000) + index.substr(4), bytes_, "does not match the index's size"},
        {"entry 1 is not 2", bad_entry, bytes_, "entry 1 is 3, not 2"},
        {"a game file cut short", index, bytes_.substr(0, bytes_.size() / 2), "the record runs past the end of the game file"},
        {"a header that does not describe its record", index, bad_header, "game 6: the record's header does not describe its length"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        write_bytes(dir_ / "BAD.CBI", c.cbi);
        write_bytes(dir_ / "BAD.CBF", c.cbf);
        DuplicateIndex table;
        const std::string failure = table.add_existing((dir_ / "BAD.CBI").string(), (dir_ / "BAD.CBF").string());
        EXPECT_NE(failure.find(c.reason), std::string::npos) << failure;
        EXPECT_EQ(table.games(), 0);
        EXPECT_FALSE(holds(table, cells(games_[0])));
    }
    DuplicateIndex table;
    EXPECT_EQ(table.add_existing((dir_ / "NONE.CBI").string(), cbf_).find("the index cannot be read: "), 0u);
}

}  // namespace
}  // namespace vortak
