// Tag sections one after the other over an arbitrary source, as a run reads
// them (each from a fresh game record). The first byte chooses the piece
// size in which the source reaches the reader; the rest is the source. What
// must hold after every input:
//   - nothing is read past the input, and a reader at its end stays there;
//   - the derived texts follow from the stored tags: tournament is the event,
//     else the site; players is white, or "white - black", cut to 46
//     characters; source_text is the tournament, with " (round)" when the
//     round is not 0, cut to 46;
//   - a stored name holds no "?", a result is one of the four marks, a
//     foreign start comes only from a FEN tag;
//   - the line handed on to the movetext is trimmed, holds none of "(){};"
//     and is empty at the end of the input;
//   - the same bytes read again, in pieces of another size, give the same
//     sections.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "pgn/tag_section.h"
#include "pgn/token_reader.h"

namespace {

using namespace vortak;
using fuzz::require;

std::string expected_players(const GameRecord& g) {
    std::string text(g.white.view());
    if (!g.black.empty()) text += " - " + g.black.str();
    return text.substr(0, 46);
}

std::string expected_source(const GameRecord& g) {
    std::string text(g.tournament.view());
    if (g.round != 0) text += " (" + std::to_string(g.round) + ")";
    return text.substr(0, 46);
}

// Whether the input names a FEN tag, as the tag section reads names: "(){};"
// dropped, any case.
bool mentions_fen(std::string_view input) {
    std::string kept;
    for (const char c : input)
        if (std::string_view("(){};").find(c) == std::string_view::npos) kept.push_back(static_cast<char>(c | 0x20));
    return kept.find("fen") != std::string::npos;
}

void check_section(const GameRecord& g, const ReaderState& state, bool at_end, bool fen_in_input) {
    if (!g.event.empty()) require(g.tournament.view() == g.event.view());
    else require(g.tournament.view() == g.site.view());
    require(g.players.view() == expected_players(g));
    require(g.source_text.view() == expected_source(g));
    for (const std::string_view name : {g.event.view(), g.site.view(), g.white.view(), g.black.view()})
        require(name.find('?') == std::string_view::npos);
    const std::string_view result = g.result.view();
    require(result.empty() || result == "1-0" || result == "0-1" || result == "1/2" || result == " L ");
    require(!g.foreign_start || fen_in_input);
    const std::string& pending = state.pending_line;
    require(pending.find_first_of("\r\n\t(){};") == std::string::npos);
    if (!pending.empty()) require(pending.front() != ' ' && pending.back() != ' ');
    if (at_end) require(pending.empty());
}

// The fields a section leaves, as one text.
std::string section_text(const GameRecord& g, const ReaderState& state) {
    std::string t;
    for (const std::string_view v : {g.event.view(), g.site.view(), g.white.view(), g.black.view(), g.result.view(),
                                     g.tournament.view(), g.players.view(), g.source_text.view()}) {
        t += v;
        t += '|';
    }
    t += std::to_string(g.year) + '|' + std::to_string(g.round) + '|' + std::to_string(g.white_elo) + '|' +
         std::to_string(g.black_elo) + '|' + (g.foreign_start ? "F|" : "|");
    t += state.pending_line;
    return t;
}

std::vector<std::string> read_sections(const std::uint8_t* data, std::size_t size, std::size_t piece, GameRecord& game) {
    const bool fen = mentions_fen(std::string_view(reinterpret_cast<const char*>(data), size));
    fuzz::MemoryReader source(data, size, piece);
    ReaderState state;
    std::vector<std::string> sections;
    while (!source.reader.at_end) {
        require(sections.size() <= size);
        reset_game(game);
        state.reader_mode = ReaderMode::tag_mode;
        read_tag_section(state, source.reader, game);
        source.check_bounds(size);
        require(state.variation_depth >= 0 && state.variation_depth <= 32767);
        check_section(game, state, source.reader.at_end, fen);
        sections.push_back(section_text(game, state));
    }
    const std::size_t given = source.supply.given();
    reset_game(game);
    read_tag_section(state, source.reader, game);
    require(source.reader.at_end && source.supply.given() == given && state.pending_line.empty());
    return sections;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const auto game = std::make_unique<GameRecord>();
    const std::size_t piece = fuzz::piece_size(data[0]);
    ++data;
    --size;
    const std::vector<std::string> first = read_sections(data, size, piece, *game);
    require(read_sections(data, size, BUFFER_SIZE, *game) == first);
    return 0;
}
