// The enumeration walked from a code to its move, and the reader's steps
// built on it, against their slow twins (support/slow_reader.h): on random
// positions (random games, scattered pieces with pawns on the first and last
// ranks, missing kings, en passant chances, frozen boards) and on every
// position of the corpus games. Each entry by its ordinal, the count, the
// code of every entry and of many made-up codes (the phantom entry, en
// passant by the file alone and after castling, the same move twice in a
// pawn's list, codes past the last entry and modulo 256), the legality of
// each entry with the rules of chess, whether the side has a move, and the
// SAN the dump writes.
#include <algorithm>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "chessbase/database_reader.h"
#include "chessbase/move_numbering.h"
#include "driver/process_runner.h"
#include "rules/board_fixture.h"
#include "rules/move_codes.h"
#include "rules/position.h"
#include "support/cb_decoder.h"
#include "support/corpus_database.h"
#include "support/sample_sources.h"
#include "support/slow_reader.h"
#include "support/temp_folder.h"

namespace vortak {
namespace {

using board_fixture::describe;
using board_fixture::Dice;
using board_fixture::same_position;

// Both ways of decoding the code on copies of the board: the same answer,
// the same fault text or move, the same board after.
void expect_same_decoding(const Position& p, std::uint8_t code) {
    Position fast = p, slow = p;
    DecodedMove fast_move, slow_move;
    std::string fast_fault, slow_fault;
    const bool fast_ok = decode_code(fast, code, fast_move, fast_fault);
    const bool slow_ok = slow_reader::decode_code(slow, code, slow_move, slow_fault);
    ASSERT_EQ(fast_ok, slow_ok) << describe(p) << " code " << int{code} << ": " << fast_fault << " / " << slow_fault;
    if (!fast_ok) {
        ASSERT_EQ(fast_fault, slow_fault) << describe(p) << " code " << int{code};
        ASSERT_TRUE(same_position(fast, p)) << describe(p) << " code " << int{code};
        return;
    }
    ASSERT_EQ(fast_move.entry, slow_move.entry) << describe(p) << " code " << int{code};
    ASSERT_EQ(fast_move.move.view(), slow_move.move.view()) << describe(p) << " code " << int{code};
    ASSERT_EQ(fast_move.code, slow_move.code);
    ASSERT_TRUE(same_position(fast, slow)) << describe(p) << " code " << int{code};
}

// The entries by ordinal and their count, every code of an entry and a
// share of the other codes.
void expect_same_enumeration(const Position& p, Dice& dice) {
    const std::vector<BoardEntry> entries = slow_reader::cb_entries(p);
    ASSERT_EQ(count_all_entries(p), entries.size()) << describe(p);
    for (unsigned k = 1; k <= entries.size() + 1; ++k) {
        int from = -1, to = -1;
        char promotion = 'x';
        const bool found = entry_of_ordinal(p, k, from, to, promotion);
        ASSERT_EQ(found, k <= entries.size()) << describe(p) << " ordinal " << k;
        if (!found) continue;
        const BoardEntry& e = entries[k - 1];
        ASSERT_EQ(from, square_index(e.from_file, e.from_rank)) << describe(p) << " ordinal " << k << " " << slow_reader::entry_text(e);
        ASSERT_EQ(to, square_index(e.to_file, e.to_rank)) << describe(p) << " ordinal " << k << " " << slow_reader::entry_text(e);
        ASSERT_EQ(promotion, e.promotion) << describe(p) << " ordinal " << k << " " << slow_reader::entry_text(e);
        // En passant and the phantom entry: a pawn's entry onto another file
        // that is no capture of a piece on the next file, or that repeats an
        // earlier entry (a promotion group's entries differ by their piece).
        bool passing = false;
        ASSERT_TRUE(entry_of_ordinal(p, k, from, to, promotion, passing));
        const Cell target = p.at(e.to_file, e.to_rank);
        const auto same = [&](const BoardEntry& earlier) {
            return earlier.from_file == e.from_file && earlier.from_rank == e.from_rank && earlier.to_file == e.to_file &&
                   earlier.to_rank == e.to_rank && earlier.promotion == e.promotion;
        };
        const bool repeated = std::any_of(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(k - 1), same);
        const bool capture = !target.empty() && target.colour != p.side_colour() && std::abs(e.to_file - e.from_file) == 1;
        ASSERT_EQ(passing, p.at(from).piece == 'P' && e.from_file != e.to_file && (!capture || repeated))
            << describe(p) << " ordinal " << k << " " << slow_reader::entry_text(e);
    }
    int from = -1, to = -1;
    char promotion = 'x';
    ASSERT_FALSE(entry_of_ordinal(p, 0, from, to, promotion));
    for (std::size_t k = 1; k <= entries.size(); ++k) expect_same_decoding(p, static_cast<std::uint8_t>(k & 0xFF));
    for (int i = 0; i < 6; ++i) expect_same_decoding(p, static_cast<std::uint8_t>(dice.below(256)));
    expect_same_decoding(p, 0);
    expect_same_decoding(p, static_cast<std::uint8_t>((entries.size() + 1) & 0xFF));
}

// The rules of chess on the replay: each entry's legality, whether the side
// has a move, and the SAN of entries a writer numbers (all of them, or a
// few when `every` is false).
void expect_same_rules(const Replay& replay, Dice& dice, bool every) {
    const std::vector<BoardEntry> entries = slow_reader::cb_entries(replay.position);
    for (const BoardEntry& e : entries)
        ASSERT_EQ(entry_is_legal(replay, e), slow_reader::illegal_reason(replay, e).empty())
            << describe(replay.position) << " " << slow_reader::entry_text(e);
    ASSERT_EQ(has_legal_move(replay), !slow_reader::legal_moves(replay).empty()) << describe(replay.position);
    for (const BoardEntry& e : entries) {
        if (!every && !dice.one_in(8)) continue;
        if (!slow_reader::illegal_reason(replay, e, false).empty()) continue;
        ASSERT_EQ(san_text(replay, e), slow_reader::san_text(replay, e)) << describe(replay.position) << " " << slow_reader::entry_text(e);
    }
}

TEST(ReaderEnumeration, EqualsTheListOnRandomPositions) {
    Dice dice(19u);
    board_fixture::for_each_random_position(
        [&](const Position& p) {
            if (::testing::Test::HasFatalFailure()) return;
            expect_same_enumeration(p, dice);
        },
        300, 120, 3000);
}

// The positions of games that hold the format's quirks, and boards that
// only made-up positions or a database's odd codes give: several kings of a
// side (one on its castling square, between its rooks), pawns on the first
// and last ranks, a corner holding the other side's piece, en passant and
// the phantom entry with each side to move, a side with nothing but pawns.
// Every ordinal and code against the list, for the board as given and after
// each of its entries is played.
TEST(ReaderEnumeration, EqualsTheListOnOddBoards) {
    struct Case {
        const char* pieces;
        bool white_to_move;
        int ep_file;
        const char* last_move;
    };
    const Case cases[] = {
        {"WKe1 WRa1 WRh1 WKc4 WKh8 BKe8 BRa8 BRh8 BKd5", true, 0, ""},
        {"WKe1 WRa1 WRh1 WKc4 WKh8 BKe8 BRa8 BRh8 BKd5", false, 0, ""},
        {"WKe1 BRh1 WRa1 BNb1 WKe8 BKa5 BPa4", true, 0, ""},
        {"BKe8 WRh8 BRa8 WNg8 BKe1 BRa1 BRh1 WKd3", false, 0, ""},
        {"WPa1 WPb8 WPc1 WPd8 BPe1 BPf8 BPg1 BPh8 WKe2 BKe7 WNb7 BNc2", true, 0, ""},
        {"WPa1 WPb8 WPc1 WPd8 BPe1 BPf8 BPg1 BPh8 WKe2 BKe7 WNb7 BNc2", false, 0, ""},
        {"WPa7 WPb7 WPc7 BRb8 BNd8 WPh7 BQg8 WKa1 BKh1", true, 0, ""},
        {"BPa2 BPb2 BPc2 WRb1 WNd1 BPh2 WQg1 BKa8 WKh8", false, 0, ""},
        {"WPa5 WPc5 BPb5 WKe1 BKe8", true, 2, "Pb7b5"},
        {"WPa5 WPe5 BPh5 WKe1 BKe8", true, 0, "Nb1c3"},
        {"BPa4 BPc4 WPb4 WKe1 BKe8", false, 2, "Pb2b4"},
        {"BPa4 BPg4 WPh4 WKe1 BKe8 WNb3", false, 0, "Nb8c6"},
        {"WPa5 WPb5 WPc5 WPd5 WPe5 WPf5 WPg5 WPh5 BPd5 BPd6 BKd8", true, 4, "Pd7d5"},
        {"WPa2 WPb2 WPc3 WPd4 WPe5 WPf6 WPg7 WPh7", true, 0, ""},
        {"WKe1 WRh1 WRa1 WQd1 WBf1 WNg1 WKe4 WKd4 BPd5 BPe5 BKe8 BKf6", true, 0, ""},
    };
    Dice dice(61u);
    // Games whose positions hold the quirks: castling the encoder does not
    // list (the bishop still on f1) and the board after it, en passant on
    // each side, the phantom entry of an a-pawn on its fifth rank, castling
    // on both wings, promotions.
    const char* games[] = {
        "Ng1f3 Pe7e5 O-O Pd7d5",
        "Pe2e4 Pd7d5 Pe4e5 Pf7f5 Pe5f6 Pg7f6",
        "Pa2a4 Ng8f6 Pa4a5 Nf6g8 Pb2b4 Pa7a6",
        "Pd2d4 Pe7e5 Pd4d5 Pc7c5 Pd5c6 Pd7d5 Pa2a3 Pd5d4 Pc2c4 Pd4c3",
        "Pe2e4 Pe7e5 Ng1f3 Nb8c6 Bf1c4 Bf8c5 O-O Ng8f6 Pd2d4 Pd7d6 Bc1g5 Bc8g4 Nb1c3 Qd8d7 Qd1d3 O-O-O",
        "Pa2a4 Pb7b5 Pa4b5 Pa7a6 Pb5a6 Bc8b7 Pa6b7 Nb8c6 Pb7a8N",
        "Ph2h4 Pg7g5 Ph4g5 Ph7h6 Pg5h6 Ng8f6 Ph6h7 Nf6e4 Ph7h8R Pa7a5 Rh8h7 Pa5a4 Rh1h6 Pa4a3 Rh6h5 Pa3b2 Pc2c3 Pb2a1B",
    };
    for (const char* game : games) {
        SCOPED_TRACE(game);
        Position p;
        setup_position(p);
        for (const std::string& move : board_fixture::words(game)) {
            expect_same_enumeration(p, dice);
            if (::testing::Test::HasFatalFailure()) return;
            make_move(p, move);
            ASSERT_FALSE(p.illegal) << move;
        }
        expect_same_enumeration(p, dice);
        if (::testing::Test::HasFatalFailure()) return;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pieces);
        Position p = board_fixture::board(c.pieces, c.white_to_move, c.last_move);
        p.ep_file = static_cast<std::uint8_t>(c.ep_file);
        expect_same_enumeration(p, dice);
        if (::testing::Test::HasFatalFailure()) return;
        for (const BoardEntry& e : slow_reader::cb_entries(p)) {
            Replay replay;
            replay.position = p;
            if (!slow_reader::illegal_reason(replay, e, false).empty()) continue;
            play(replay, e);
            expect_same_enumeration(replay.position, dice);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// Scattered boards with two or three kings a side, some on e1 and e8 beside
// rooks, pawns on every rank, and a random file of the latest two-square
// advance.
TEST(ReaderEnumeration, EqualsTheListWithSeveralKings) {
    Dice dice(404u);
    static constexpr std::string_view kinds = "QRBNPPPK";
    for (int i = 0; i < 3000 && !::testing::Test::HasFatalFailure(); ++i) {
        Position p = board_fixture::board("", dice.one_in(2));
        for (const char colour : {'W', 'B'}) {
            const int home = colour == 'W' ? 1 : 8;
            if (dice.one_in(2)) p.put(5, home, Cell{colour, 'K'});
            if (dice.one_in(2)) p.put(8, home, Cell{dice.one_in(4) ? (colour == 'W' ? 'B' : 'W') : colour, 'R'});
            if (dice.one_in(2)) p.put(1, home, Cell{colour, 'R'});
            for (std::size_t k = 0, kings = 1 + dice.below(3); k < kings; ++k)
                p.put(static_cast<int>(1 + dice.below(8)), static_cast<int>(1 + dice.below(8)), Cell{colour, 'K'});
        }
        for (std::size_t k = 0, count = dice.below(12); k < count; ++k)
            p.put(static_cast<int>(1 + dice.below(8)), static_cast<int>(1 + dice.below(8)),
                  Cell{dice.one_in(2) ? 'W' : 'B', kinds[dice.below(kinds.size())]});
        p.ep_file = static_cast<std::uint8_t>(dice.below(9));
        expect_same_enumeration(p, dice);
    }
}

// Random games played by the entries a writer numbers (now and then a move
// that leaves the king attacked, castling on the board alone), with the
// castling rights as the replay keeps them.
TEST(ReaderEnumeration, RulesAndSanEqualTheListOnRandomGames) {
    Dice dice(2027u);
    for (int game = 0; game < 250 && !::testing::Test::HasFatalFailure(); ++game) {
        Replay replay;
        start_replay(replay);
        for (int ply = 0; ply < 140 && !::testing::Test::HasFatalFailure(); ++ply) {
            expect_same_rules(replay, dice, ply % 5 == 0);
            std::vector<BoardEntry> pool = slow_reader::legal_moves(replay);
            if (pool.empty() || dice.one_in(12)) {
                pool.clear();
                for (const BoardEntry& e : slow_reader::cb_entries(replay.position))
                    if (slow_reader::illegal_reason(replay, e, false).empty()) pool.push_back(e);
            }
            if (pool.empty()) break;
            // Pawn moves now and then first, for promotions and en passant.
            std::vector<BoardEntry> pawns;
            for (const BoardEntry& e : pool)
                if (replay.position.at(e.from_file, e.from_rank).piece == 'P') pawns.push_back(e);
            const std::vector<BoardEntry>& from = !pawns.empty() && dice.one_in(2) ? pawns : pool;
            play(replay, from[dice.below(from.size())]);
        }
    }
}

// Every position of the corpus games, read back from a database the program
// wrote: each played move's code decodes to it both ways, and the rules and
// the SAN agree.
TEST(ReaderEnumeration, EqualsTheListOnTheCorpus) {
    test_support::TempFolder folder("vortak-enumeration");
    const cbtest::DecodeResult db = cbtest::corpus_database(folder.path());
    ASSERT_TRUE(db.ok) << db.error;
    ASSERT_GT(db.games.size(), 900u);
    Dice dice(7u);
    std::size_t positions = 0;
    for (const cbtest::DecodedGame& g : db.games) {
        Replay replay;
        start_replay(replay);
        for (std::size_t i = 0; i < g.moves.size() && !::testing::Test::HasFatalFailure(); ++i, ++positions) {
            const Position before = replay.position;
            expect_same_decoding(before, static_cast<std::uint8_t>(g.codes[i]));
            if (positions % 9 == 0) expect_same_enumeration(before, dice);
            expect_same_rules(replay, dice, positions % 23 == 0);
            DecodedMove move;
            std::string fault;
            Position p = before;
            ASSERT_TRUE(decode_code(p, static_cast<std::uint8_t>(g.codes[i]), move, fault)) << fault;
            ASSERT_EQ(move.move.str(), g.moves[i]);
            play(replay, move.entry);
        }
        if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_GT(positions, 50000u);
}

}  // namespace
}  // namespace vortak
