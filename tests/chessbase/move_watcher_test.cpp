// decode_code on a replay with a watcher against decode_code on a bare
// board, its plain twin: the same move or the same fault, the same board
// after it; the watcher handed each move once, with the board as it stood
// before the move and the castlings that play keeps; no move handed for a
// code that names none; without a watcher the castlings left alone. On
// random games whose codes are mostly those of moves a writer numbers, now
// and then any byte, so that faults, castling, promotions and en passant
// come.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "chessbase/database_reader.h"
#include "rules/board_fixture.h"
#include "rules/position.h"
#include "support/slow_reader.h"

namespace vortak {
namespace {

using board_fixture::describe;
using board_fixture::Dice;

// The whole state of a board, as text.
std::string state_of(const Position& p) {
    return describe(p) + " ep " + std::to_string(p.ep_file) + " ply " + std::to_string(p.ply_count) +
           (p.illegal ? " frozen" : "");
}

std::string rights_of(const Replay& r) {
    std::string t;
    for (const bool right : r.castling) t += right ? '1' : '0';
    return t;
}

struct Seen {
    std::string board;
    std::string rights;
    DecodedMove move;
};

class Recorder final : public MoveWatcher {
public:
    void start() override {}
    void decoded(const Replay& before, const DecodedMove& move) override {
        seen.push_back({state_of(before.position), rights_of(before), move});
    }
    std::vector<Seen> seen;
};

TEST(MoveWatcher, IsHandedEachMoveWithTheReplayBeforeIt) {
    Dice dice(2027u);
    long handed = 0, faults = 0, castlings = 0;
    for (int game = 0; game < 600 && !::testing::Test::HasFatalFailure(); ++game) {
        Replay watched, unwatched, twin;
        start_replay(watched);
        start_replay(unwatched);
        start_replay(twin);
        Recorder recorder;
        for (int ply = 0; ply < 200 && !::testing::Test::HasFatalFailure(); ++ply) {
            const std::vector<BoardEntry> entries = slow_reader::cb_entries(twin.position);
            std::uint8_t code = 0;
            if (entries.empty() || dice.one_in(40)) {
                code = static_cast<std::uint8_t>(dice.below(256));
            } else {
                const std::vector<BoardEntry> legal = slow_reader::legal_moves(twin);
                const BoardEntry chosen = !legal.empty() && !dice.one_in(6) ? legal[dice.below(legal.size())]
                                                                             : entries[dice.below(entries.size())];
                for (std::size_t i = 0; i < entries.size(); ++i) {
                    if (entries[i] == chosen) {
                        code = static_cast<std::uint8_t>(i + 1);
                        break;
                    }
                }
            }
            const std::string board_before = state_of(twin.position), rights_before = rights_of(twin);
            DecodedMove plain, with, without;
            std::string plain_fault, with_fault, without_fault;
            const bool plain_ok = decode_code(twin.position, code, plain, plain_fault);
            const std::size_t handed_before = recorder.seen.size();
            const bool with_ok = decode_code(watched, code, with, with_fault, &recorder);
            const bool without_ok = decode_code(unwatched, code, without, without_fault, nullptr);
            const std::string where = board_before + " code " + std::to_string(code);
            ASSERT_EQ(with_ok, plain_ok) << where;
            ASSERT_EQ(without_ok, plain_ok) << where;
            ASSERT_EQ(with_fault, plain_fault) << where;
            ASSERT_EQ(without_fault, plain_fault) << where;
            ASSERT_EQ(state_of(watched.position), state_of(twin.position)) << where;
            ASSERT_EQ(state_of(unwatched.position), state_of(twin.position)) << where;
            ASSERT_EQ(rights_of(unwatched), "1111") << where;
            if (!plain_ok) {
                ASSERT_EQ(recorder.seen.size(), handed_before) << where;
                ++faults;
                break;
            }
            ASSERT_EQ(recorder.seen.size(), handed_before + 1) << where;
            const Seen& seen = recorder.seen.back();
            ASSERT_EQ(seen.board, board_before) << where;
            ASSERT_EQ(seen.rights, rights_before) << where;
            ASSERT_EQ(seen.move.entry, plain.entry) << where;
            ASSERT_EQ(seen.move.move.view(), plain.move.view()) << where;
            ASSERT_EQ(seen.move.code, plain.code) << where;
            ASSERT_EQ(with.entry, plain.entry) << where;
            ++handed;
            if (plain.move.view()[0] == 'K' &&
                (plain.entry.to_file - plain.entry.from_file == 2 || plain.entry.from_file - plain.entry.to_file == 2))
                ++castlings;
            end_castlings(twin, plain.entry);
            ASSERT_EQ(rights_of(watched), rights_of(twin)) << where;
        }
    }
    EXPECT_GT(handed, 10000);
    EXPECT_GT(faults, 10);
    EXPECT_GT(castlings, 0);
}

}  // namespace
}  // namespace vortak
