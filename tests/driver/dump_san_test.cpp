// The dump's SAN against its slow twin: write_readable_san, which reads a
// move's SAN back only when the reader's choice of the piece is not plain
// from the board, also with a check's mate left to the board after the
// move, against readable_san, which reads every text back. Both must give
// the same text and write nothing to the console, for every entry
// a writer numbers: on every position of the corpus games, in random games
// (moves that leave the king attacked, castling on the board alone, pawns
// pushed for promotions and en passant) and on scattered boards (extra
// pieces, missing kings, pawns on the first and last ranks, frozen boards).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chessbase/database_reader.h"
#include "driver/dump_command.h"
#include "driver/process_runner.h"
#include "pgn/san.h"
#include "platform/console.h"
#include "rules/board_fixture.h"
#include "rules/check.h"
#include "rules/move_generator.h"
#include "support/cb_decoder.h"
#include "support/corpus_database.h"
#include "support/sample_sources.h"
#include "support/slow_reader.h"
#include "support/temp_folder.h"

namespace vortak {
namespace {

using board_fixture::describe;
using board_fixture::Dice;

// What the comparisons met, so that a test can tell that its positions
// reach the cases where the two ways part: a SAN the reader takes for
// another piece, or one it cannot read at all.
struct Seen {
    long entries = 0;
    long changed = 0;    // readable_san gave more than write_san
    long unread = 0;     // the reader could not read write_san's text
    long ambiguous = 0;  // the reader had several pieces to choose from
    long checks_left = 0;  // a check whose mate was left to the board after the move
    long mover_known = 0;  // an entry written with the mover's king known unattacked
    long other_known = 0;  // with the other king known unattacked
    long kept_known = 0;   // entries after which something was still known
};

// The next move of a random game played by the entries a writer numbers: a
// legal move, or one time in `any_entry` (and when there is none) any entry
// the board can play, which may leave the king attacked; pawn moves and
// captures half of the time, so that pieces multiply and pins, checks and
// mates come. False when the side has no entry at all.
bool random_entry(const Replay& replay, Dice& dice, std::size_t any_entry, BoardEntry& chosen) {
    std::vector<BoardEntry> pool = slow_reader::legal_moves(replay);
    if (pool.empty() || dice.one_in(any_entry)) {
        pool.clear();
        for (const BoardEntry& e : slow_reader::cb_entries(replay.position))
            if (slow_reader::illegal_reason(replay, e, false).empty()) pool.push_back(e);
    }
    if (pool.empty()) return false;
    std::vector<BoardEntry> preferred;
    for (const BoardEntry& e : pool) {
        const Position& p = replay.position;
        if (p.at(e.from_file, e.from_rank).piece == 'P' || !p.at(e.to_file, e.to_rank).empty()) preferred.push_back(e);
    }
    const std::vector<BoardEntry>& from = !preferred.empty() && dice.one_in(2) ? preferred : pool;
    chosen = from[dice.below(from.size())];
    return true;
}

// Whether the only king of that colour (0 White, 1 Black) stands where the
// other side reaches (1) or not (0); -1 without exactly one king.
int king_attacked(const Position& p, int colour) {
    const char own = colour == 0 ? 'W' : 'B', enemy = colour == 0 ? 'B' : 'W';
    int kings = 0, file = 0, rank = 0;
    for (int f = 1; f <= 8; ++f)
        for (int r = 1; r <= 8; ++r)
            if (p.at(f, r).colour == own && p.at(f, r).piece == 'K') ++kings, file = f, rank = r;
    if (kings != 1) return -1;
    return square_reached_by(p, file, rank, enemy, true) ? 1 : 0;
}

class DumpSan : public ::testing::Test {
protected:
    // Every entry a writer numbers on the replay's board.
    void compare_every_entry(const Replay& replay) {
        for (const BoardEntry& e : slow_reader::cb_entries(replay.position)) {
            if (!slow_reader::illegal_reason(replay, e, false).empty()) continue;
            compare(replay, e);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }

    void compare(const Replay& replay, const BoardEntry& e) {
        std::string slow_console, fast_console;
        std::string slow;
        SanText fast;
        {
            const platform::ConsoleCapture capture(slow_console);
            slow = readable_san(replay, e, *scratch_);
        }
        {
            const platform::ConsoleCapture capture(fast_console);
            write_readable_san(replay, e, *scratch_, fast);
        }
        ASSERT_EQ(std::string(fast.view()), slow) << describe(replay.position) << " " << slow_reader::entry_text(e);
        // The same with the mate left to the board after the move.
        SanText deferred;
        bool mate_unknown = false;
        {
            const platform::ConsoleCapture capture(fast_console);
            write_readable_san(replay, e, *scratch_, deferred, &mate_unknown);
        }
        if (mate_unknown) {
            ASSERT_TRUE(deferred.size > 0 && deferred.chars[deferred.size - 1u] == '+') << slow_reader::entry_text(e);
            Replay after = replay;
            play(after, e);
            if (!has_legal_move(after)) deferred.chars[deferred.size - 1u] = '#';
            ++seen_.checks_left;
        }
        ASSERT_EQ(std::string(deferred.view()), slow) << describe(replay.position) << " " << slow_reader::entry_text(e);
        // Neither writes what the reader says of a text it cannot read.
        ASSERT_EQ(fast_console, "") << describe(replay.position) << " " << slow_reader::entry_text(e);
        ASSERT_EQ(slow_console, "") << describe(replay.position) << " " << slow_reader::entry_text(e);
        ++seen_.entries;
        const std::string plain = san_text(replay, e);
        if (slow != plain) ++seen_.changed;
        if (slow == plain) {
            // What stands between the piece and the destination, as write_san has it.
            SanText written;
            write_san(replay, e, written);
            ASSERT_EQ(fast.named, written.named) << describe(replay.position) << " " << slow_reader::entry_text(e);
            ASSERT_EQ(fast.named_by, written.named_by) << describe(replay.position) << " " << slow_reader::entry_text(e);
            ASSERT_EQ(fast.castling, written.castling) << describe(replay.position) << " " << slow_reader::entry_text(e);
        }
        std::string said;
        {
            const platform::ConsoleCapture capture(said);
            scratch_->failed = false;
            (void)parse_pgn_move(plain, replay.position, *scratch_);
        }
        if (scratch_->failed) ++seen_.unread;
        const Cell piece = replay.position.at(e.from_file, e.from_rank);
        const std::uint64_t listing = pieces_listing(replay.position, piece.piece, square_index(e.to_file, e.to_rank));
        if ((listing & (listing - 1)) != 0) ++seen_.ambiguous;
    }

    // Every entry a writer numbers, written with what the moves so far
    // proved of the kings: the same text as readable_san's, and what it
    // leaves proved true of the board after the entry.
    void compare_with_kings(const Replay& replay, const KingsUnattacked& kings) {
        const int mover = replay.position.white_to_move ? 0 : 1;
        // What is given must be true, or the test proves nothing.
        if (kings.mover) {
            ASSERT_EQ(king_attacked(replay.position, mover), 0) << describe(replay.position);
        }
        if (kings.other) {
            ASSERT_EQ(king_attacked(replay.position, 1 - mover), 0) << describe(replay.position);
        }
        for (const BoardEntry& e : slow_reader::cb_entries(replay.position)) {
            if (!slow_reader::illegal_reason(replay, e, false).empty()) continue;
            std::string slow, console;
            SanText fast;
            bool mate_unknown = false;
            KingsUnattacked after_kings = kings;
            {
                const platform::ConsoleCapture capture(console);
                slow = readable_san(replay, e, *scratch_);
                write_readable_san(replay, e, *scratch_, fast, &mate_unknown, &after_kings);
            }
            Replay after = replay;
            play(after, e);
            if (mate_unknown && !has_legal_move(after)) fast.chars[fast.size - 1u] = '#';
            const std::string where = describe(replay.position) + " " + slow_reader::entry_text(e) +
                                      (kings.mover ? " mover known" : "") + (kings.other ? " other known" : "");
            ASSERT_EQ(std::string(fast.view()), slow) << where;
            ASSERT_EQ(console, "") << where;
            // After the entry the side to move is the other one.
            if (after_kings.mover) {
                ASSERT_EQ(king_attacked(after.position, 1 - mover), 0) << where;
            }
            if (after_kings.other) {
                ASSERT_EQ(king_attacked(after.position, mover), 0) << where;
            }
            seen_.mover_known += kings.mover ? 1 : 0;
            seen_.other_known += kings.other ? 1 : 0;
            seen_.kept_known += after_kings.mover || after_kings.other ? 1 : 0;
        }
    }

    // The kings known after the entry, as the dump's watcher keeps them.
    KingsUnattacked kings_after(const Replay& replay, const BoardEntry& e, const KingsUnattacked& kings) {
        SanText san;
        bool mate_unknown = false;
        KingsUnattacked after = kings;
        std::string console;
        const platform::ConsoleCapture capture(console);
        write_readable_san(replay, e, *scratch_, san, &mate_unknown, &after);
        return after;
    }

    std::unique_ptr<GameRecord> scratch_ = std::make_unique<GameRecord>();
    Seen seen_;
};

// Every position of the corpus games as a database the program wrote holds
// them: each entry of the side to move, not only the move played.
TEST_F(DumpSan, EqualsTheReadBackOnTheCorpus) {
    test_support::TempFolder folder("vortak-dump-san");
    const cbtest::DecodeResult db = cbtest::corpus_database(folder.path());
    ASSERT_TRUE(db.ok) << db.error;
    ASSERT_GT(db.games.size(), 900u);
    long played = 0;
    for (const cbtest::DecodedGame& g : db.games) {
        Replay replay;
        start_replay(replay);
        for (std::size_t i = 0; i < g.moves.size(); ++i, ++played) {
            compare_every_entry(replay);
            if (::testing::Test::HasFatalFailure()) return;
            DecodedMove move;
            std::string fault;
            Position p = replay.position;
            ASSERT_TRUE(decode_code(p, static_cast<std::uint8_t>(g.codes[i]), move, fault)) << fault;
            play(replay, move.entry);
        }
    }
    EXPECT_GT(played, 50000);
    EXPECT_GT(seen_.ambiguous, 0);
}

// Random games played by the entries a writer numbers: mostly legal moves,
// now and then one that leaves the king attacked, pawn moves first half of
// the time, captures and promotions preferred, so that pieces multiply and
// pins, checks and mates come.
TEST_F(DumpSan, EqualsTheReadBackInRandomGames) {
    Dice dice(4711u);
    for (int game = 0; game < 400 && !::testing::Test::HasFatalFailure(); ++game) {
        Replay replay;
        start_replay(replay);
        for (int ply = 0; ply < 160 && !::testing::Test::HasFatalFailure(); ++ply) {
            compare_every_entry(replay);
            BoardEntry next;
            if (!random_entry(replay, dice, 8, next)) break;
            play(replay, next);
        }
    }
    EXPECT_GT(seen_.changed, 0);
    EXPECT_GT(seen_.unread, 0);
    EXPECT_GT(seen_.ambiguous, 0);
    EXPECT_GT(seen_.checks_left, 0);
}

// What the moves prove of the kings carried from move to move, as the dump
// does it: random games in which a move now and then leaves its own king
// attacked (which the decoder plays), so that a king is attacked before
// the other side moves; every entry of each position against the slow
// twin, and what is left known checked on the board after it.
TEST_F(DumpSan, WithTheKingsCarriedEqualsTheReadBackInRandomGames) {
    Dice dice(1871u);
    long attacked_before = 0;
    for (int game = 0; game < 250 && !::testing::Test::HasFatalFailure(); ++game) {
        Replay replay;
        start_replay(replay);
        KingsUnattacked kings;
        for (int ply = 0; ply < 160 && !::testing::Test::HasFatalFailure(); ++ply) {
            compare_with_kings(replay, kings);
            if (king_attacked(replay.position, replay.position.white_to_move ? 1 : 0) == 1) ++attacked_before;
            BoardEntry chosen;
            if (!random_entry(replay, dice, 4, chosen)) break;
            kings = kings_after(replay, chosen, kings);
            play(replay, chosen);
        }
    }
    EXPECT_GT(attacked_before, 0);
    EXPECT_GT(seen_.mover_known, 0);
    EXPECT_GT(seen_.other_known, 0);
    EXPECT_GT(seen_.kept_known, 0);
}

// The same on the corpus games as a database the program wrote holds them.
TEST_F(DumpSan, WithTheKingsCarriedEqualsTheReadBackOnTheCorpus) {
    test_support::TempFolder folder("vortak-dump-kings");
    const cbtest::DecodeResult db = cbtest::corpus_database(folder.path());
    ASSERT_TRUE(db.ok) << db.error;
    for (std::size_t g = 0; g < db.games.size(); g += 3) {
        const cbtest::DecodedGame& game = db.games[g];
        Replay replay;
        start_replay(replay);
        KingsUnattacked kings;
        for (std::size_t i = 0; i < game.moves.size(); ++i) {
            compare_with_kings(replay, kings);
            if (::testing::Test::HasFatalFailure()) return;
            DecodedMove move;
            std::string fault;
            Position p = replay.position;
            ASSERT_TRUE(decode_code(p, static_cast<std::uint8_t>(game.codes[i]), move, fault)) << fault;
            kings = kings_after(replay, move.entry, kings);
            play(replay, move.entry);
        }
    }
    EXPECT_GT(seen_.mover_known, 0);
    EXPECT_GT(seen_.other_known, 0);
}

// Scattered boards and positions of random play by the reader's own lists,
// with castling rights at random.
TEST_F(DumpSan, EqualsTheReadBackOnScatteredBoards) {
    Dice dice(99u);
    board_fixture::for_each_random_position(
        [&](const Position& p) {
            if (::testing::Test::HasFatalFailure()) return;
            Replay replay;
            replay.position = p;
            for (bool& right : replay.castling) right = !dice.one_in(3);
            compare_every_entry(replay);
        },
        200, 100, 6000);
    EXPECT_GT(seen_.changed, 0);
    EXPECT_GT(seen_.unread, 0);
    EXPECT_GT(seen_.ambiguous, 0);
}

// Boards made for the reader's quirks: a pinned piece beside a free one of
// its kind (the reader's search takes both, the SAN names neither), a piece
// whose move leaves the king attacked by a pawn only (the reader's test does
// not see pawns), en passant, promotions with and without a capture, and a
// piece pinned alone.
TEST_F(DumpSan, EqualsTheReadBackOnMadeBoards) {
    struct Case {
        const char* pieces;
        bool white;
        const char* last;
    };
    const Case cases[] = {
        {"Wke1 Wnc3 Wng1 Bke8 Bbb4", true, ""},               // Nc3 pinned, Ne2 from g1
        {"Wke1 Wnc3 Wng1 Bke8 Bbb4 Bqh4", true, ""},          // and in check
        {"Wke1 Wrd1 Wrh4 Bke8 Bbb4", true, ""},               // rooks to d4
        {"Wkd1 Wne2 Wnf5 Bke8 Bpc2", true, ""},               // the king in check by a pawn
        {"Wke5 Wpd5 Bke8 Bpe7", false, ""},                   // e7-e5 then dxe6
        {"Wke1 Wpd5 Bke8 Bpe5", true, "Pe7e5"},               // dxe6 en passant
        {"Wka1 Wpd5 Bkh5 Bpe5 Bre8", true, "Pe7e5"},          // en passant along a line
        {"Wke1 Wpb7 Wpd7 Bke8 Bnc8 Bra8", true, ""},          // promotions and captures
        {"Wke2 Wqe3 Wqf3 Wqg3 Bke8", true, ""},               // three queens
        {"Wkf1 Wra1 Wrh1 Bkf8 Bra8 Brh8", false, ""},         // rooks on one rank
        {"Wke1 Wrh1 Bke8 Bbb4", true, ""},                    // castling on the board
        {"Wke1 Wke4 Bke8 Wnf3 Wnd2", true, ""},               // two kings
    };
    for (const Case& c : cases) {
        for (int rights = 0; rights < 16 && !::testing::Test::HasFatalFailure(); rights += 15) {
            Replay replay;
            replay.position = board_fixture::board(c.pieces, c.white, c.last);
            for (std::size_t i = 0; i < 4; ++i) replay.castling[i] = (rights >> i & 1) != 0;
            compare_every_entry(replay);
        }
    }
}

// The games of a database as the dump writes them and as their slow twin
// game_pgn gives them (the game played again, every SAN read back), read
// in-process with the reader: the dump is those texts one after the other.
std::string twin_dump(const std::filesystem::path& cbi, const std::filesystem::path& cbf) {
    FileBytes index, games;
    EXPECT_TRUE(index.open(cbi.string()));
    EXPECT_TRUE(games.open(cbf.string()));
    DatabaseReader reader(index, games, [](const Fault&) {});
    auto scratch = std::make_unique<GameRecord>();
    StoredGame game;
    std::string text;
    while (reader.next(game))
        if (game.record_read) text += game_pgn(game, *scratch);
    return text;
}

// A database as written, then with move codes changed here and there, so
// that it names moves the reader cannot read back as the SAN gives them (a
// piece whose move leaves its king attacked), then also cut short: the dump
// equals its twin, what the reader says of those texts stays out of it, and
// it is the same bytes with every count of jobs, on standard output and in
// a file.
TEST(DumpOutput, EqualsItsTwinAndWritesNoReaderMessages) {
    test_support::TempFolder folder("vortak-dump-twin");
    test_support::write_bytes(folder.path() / "corpus.pgn", test_support::corpus_text());
    auto run = [&](std::vector<std::string> args) {
        vortak_test::ProcessOptions options;
        options.args = std::move(args);
        options.working_dir = folder.path().string();
        return vortak_test::run_process(VORTAK_BINARY, options);
    };
    ASSERT_EQ(run({"-q", "corpus.pgn", "all"}).exit_code, 0);
    const std::string cbi = test_support::read_bytes(folder.path() / "ALL.CBI");
    std::string sound = test_support::read_bytes(folder.path() / "ALL.CBF");
    auto entry = [&](std::size_t n) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) v = (v << 8) | static_cast<unsigned char>(cbi[4 * n + k]);
        return static_cast<std::size_t>(v);
    };
    std::string damaged = sound;
    const std::size_t games = entry(0) - 1;
    for (std::size_t g = 5; g < games; g += 37) {
        const std::size_t start = entry(g) - g - 1, end = entry(g + 1) - g - 2;
        if (end - start > 94) damaged[end - 12] = static_cast<char>(damaged[end - 12] ^ 0x21);  // the 11th code from the end
    }
    // Cut within a record: the games after it are not there to be read.
    std::string cut = damaged.substr(0, damaged.size() * 2 / 3);
    for (const std::string* cbf : {&sound, &damaged, &cut}) {
        SCOPED_TRACE(cbf == &sound ? "as written" : cbf == &damaged ? "damaged" : "damaged and cut");
        test_support::write_bytes(folder.path() / "ALL.CBF", *cbf);
        const std::string twin = twin_dump(folder.path() / "ALL.CBI", folder.path() / "ALL.CBF");
        const int exit_code = cbf == &sound ? 0 : 8;
        vortak_test::ProcessResult first;
        for (const int jobs : {1, 2, 3, 8}) {
            SCOPED_TRACE(std::to_string(jobs) + " jobs");
            const auto out = run({"-j", std::to_string(jobs), "--dump", "all"});
            const auto to_file = run({"-j", std::to_string(jobs), "--dump", "-f", "all", "all.pgn"});
            const std::string file = test_support::read_bytes(folder.path() / "all.pgn");
            EXPECT_EQ(out.exit_code, exit_code);
            EXPECT_EQ(to_file.exit_code, exit_code);
            EXPECT_EQ(to_file.out, "");
            EXPECT_EQ(out.out.find("Illegal"), std::string::npos);
            EXPECT_TRUE(file == twin) << "the dump differs from its twin";
            EXPECT_TRUE(out.out == file) << "the dump on standard output differs from the file";
            if (jobs == 1) {
                first = out;
                continue;
            }
            EXPECT_EQ(out.err, first.err);
        }
    }
}

}  // namespace
}  // namespace vortak
