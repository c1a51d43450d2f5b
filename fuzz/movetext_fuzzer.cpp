// Whole games one after the other over an arbitrary source, as the serial
// run reads them. The first byte chooses the piece size in which the source
// reaches the reader; the rest is the source. What must hold after every
// input:
//   - nothing is read past the input, the reading ends, and a reader at its
//     end stays there;
//   - a game holds 0 to 400 half-moves, and move_count is (plies - 1) / 2 + 1;
//   - a game with a foreign FEN start has failed and holds no half-move;
//   - every half-move of a game that did not fail is a castling (a text with
//     an "O") or a long form of 5 or 6 characters (a piece letter, the
//     squares, a promotion),
//     and replaying them on a new board plays them all;
//   - players is white, or "white - black", cut to 46 characters;
//   - the same bytes read again, in pieces of another size, give the same
//     games, and so do they with every line longer than a few bytes read
//     in pieces instead of held whole.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "platform/console.h"
#include "pgn/movetext.h"
#include "rules/position.h"

namespace {

using namespace vortak;
using fuzz::require;

bool in(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

// The board reads a move text with an "O" in any case as a castling.
bool is_castling(std::string_view m) { return m.find_first_of("Oo") != std::string_view::npos; }

// A move as the reader stores it: a piece letter and four characters the
// board reads as the two squares (a disambiguated token keeps its own), and
// a sixth it may read as a promotion.
bool is_long_form(std::string_view m) { return (m.size() == 5 || m.size() == 6) && in(m[0], "PNBRQK"); }

void check_game(const GameRecord& g) {
    require(g.plies >= 0 && g.plies <= MAX_PLIES);
    require(g.move_count == static_cast<std::int16_t>((g.plies - 1) / 2 + 1));
    if (g.foreign_start) require(g.failed && g.plies == 0);
    std::string players(g.white.view());
    if (!g.black.empty()) players += " - " + g.black.str();
    require(g.players.view() == std::string_view(players).substr(0, 46));
    if (g.failed) return;
    Position board;
    setup_position(board);
    for (int i = 1; i <= g.plies; ++i) {
        const std::string_view m = g.moves[static_cast<std::size_t>(i)].view();
        require(is_castling(m) || is_long_form(m));
        make_move(board, m);
        require(!board.illegal);
    }
    require(board.ply_count == g.plies);
}

// The games as one text each: the counts, the flag and the moves.
std::string game_text(const GameRecord& g) {
    std::string t = std::to_string(g.plies) + (g.failed ? " failed " : " ") + g.players.str() + '|' + g.source_text.str();
    for (int i = 1; i <= g.plies; ++i) {
        t += ' ';
        t += g.moves[static_cast<std::size_t>(i)].view();
    }
    return t;
}

std::vector<std::string> read_games(const std::uint8_t* data, std::size_t size, std::size_t piece, GameRecord& game,
                                    std::size_t line_limit = default_line_limit) {
    fuzz::MemoryReader source(data, size, piece);
    ReaderState state;
    state.line_limit = line_limit;
    std::vector<std::string> games;
    std::string messages;
    platform::ConsoleCapture capture(messages);  // "Illegal Move!!" and the like
    while (!source.reader.at_end) {
        require(games.size() <= size);
        read_game(state, source.reader, game);
        source.check_bounds(size);
        require(state.variation_depth >= 0 && state.variation_depth <= 32767);
        check_game(game);
        games.push_back(game_text(game));
        messages.clear();
    }
    const std::size_t given = source.supply.given();
    read_game(state, source.reader, game);
    require(source.reader.at_end && source.supply.given() == given && game.plies == 0);
    return games;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const auto game = std::make_unique<GameRecord>();
    const std::size_t piece = fuzz::piece_size(data[0]);
    ++data;
    --size;
    const std::vector<std::string> first = read_games(data, size, piece, *game);
    require(read_games(data, size, BUFFER_SIZE, *game) == first);
    require(read_games(data, size, piece, *game, piece % 61) == first);
    return 0;
}
