// Reads an arbitrary index and game file as --verify does. The input is the
// length of the index (two bytes, most significant first), the index, then
// the game file. What must hold after every input:
//   - reading ends, listing no more games than the index has room for;
//   - a database found sound has the layout of the format (count, entry 1,
//     growing entries, the closing entry at the end of the game file), every
//     game was read and decoded in full, and the converter's own encoder
//     gives its moves the codes that were stored;
//   - every game whose record was read can be written as PGN, with no
//     control character but the line ends;
//   - reading on several threads (two to four, by the input's size) gives
//     the same faults in the same order and the same PGN text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "chessbase/database_reader.h"
#include "chessbase/move_numbering.h"
#include "driver/dump_command.h"
#include "driver/read_back.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

// The dump's text of each game, made on the threads.
class DumpTexts final : public vortak::ReadBackTask {
public:
    explicit DumpTexts(int jobs) {
        for (int i = 0; i < jobs; ++i) scratch_.push_back(std::make_unique<vortak::GameRecord>());
    }
    void make(vortak::StoredGame& game, std::string& text, int worker) override {
        if (game.record_read) text = vortak::game_pgn(game, *scratch_[static_cast<std::size_t>(worker)]);
    }
    bool take(const vortak::StoredGame&, const std::string& text) override {
        texts.push_back(text);
        return true;
    }
    std::vector<std::string> texts;

private:
    std::vector<std::unique_ptr<vortak::GameRecord>> scratch_;
};

std::uint32_t long_at(std::span<const unsigned char> b, std::size_t i) {
    return (std::uint32_t{b[i]} << 24) | (std::uint32_t{b[i + 1]} << 16) | (std::uint32_t{b[i + 2]} << 8) | b[i + 3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vortak;
    if (size < 2) return 0;
    const std::size_t index_size = std::min<std::size_t>((std::size_t{data[0]} << 8) | data[1], size - 2);
    const std::span<const unsigned char> cbi(data + 2, index_size);
    const std::span<const unsigned char> cbf(data + 2 + index_size, size - 2 - index_size);

    static auto scratch = std::make_unique<GameRecord>();
    MemoryBytes index(cbi);
    MemoryBytes games(cbf);
    std::int64_t faults = 0;
    std::vector<StoredGame> sound_games;
    StoredGame game;
    std::int64_t read = 0;
    std::vector<std::string> fault_lines;
    std::vector<std::string> texts;
    DatabaseReader reader(index, games, [&](const Fault& f) {
        ++faults;
        fault_lines.push_back(fault_line(f, "I", "G"));
    });
    while (reader.next(game)) {
        ++read;
        require(read <= static_cast<std::int64_t>(cbi.size() / 4));
        texts.push_back(game.record_read ? game_pgn(game, *scratch) : std::string());
        for (const char c : texts.back()) require(c == '\n' || static_cast<unsigned char>(c) >= 32);
        if (faults == 0) sound_games.push_back(game);
    }
    require(read == reader.games_listed());
    require(faults == reader.fault_count());

    const int jobs = 2 + static_cast<int>(size % 3);
    MemoryBytes index_again(cbi);
    MemoryBytes games_again(cbf);
    std::vector<std::string> fault_lines_again;
    DatabaseReader again(index_again, games_again,
                         [&](const Fault& f) { fault_lines_again.push_back(fault_line(f, "I", "G")); });
    DumpTexts dump(jobs);
    require(read_back(again, jobs, dump));
    require(fault_lines_again == fault_lines);
    require(dump.texts == texts);
    if (faults != 0) return 0;

    // Sound: the layout the format fixes, checked on the bytes themselves.
    require(cbi.size() >= 8 && cbi.size() % 4 == 0);
    const std::uint32_t count = long_at(cbi, 0);
    require(count == cbi.size() / 4 - 1);
    require(long_at(cbi, 4) == 2);
    for (std::size_t g = 2; g <= count; ++g) require(long_at(cbi, 4 * g) >= long_at(cbi, 4 * (g - 1)) + 15);
    require(long_at(cbi, 4 * count) == cbf.size() + count + 1);
    for (const StoredGame& g : sound_games) {
        require(g.record_read && g.moves_complete);
        require(static_cast<int>(g.moves.size()) == g.plies);
        Position position;
        setup_position(position);
        bool ok = true;
        for (const DecodedMove& m : g.moves) require(move2cb(position, m.move.view(), ok) == m.code && ok);
    }
    return 0;
}
