// Sources the driver tests share: a game that fails (its third half-move,
// Ke3, no piece can make), and London1851 with that game as its second, so
// that a run writes several buffers of game file and an error log.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/temp_folder.h"

namespace vortak::test_support {

inline constexpr std::string_view failing_game = "[White \"Bad\"]\n[Black \"Game\"]\n\n1. e4 e5 2. Ke3 *\n\n";

// London1851 with the failing game before its second game; empty when the
// file has no second game.
inline std::string london_with_a_failing_game() {
    std::string source = read_bytes(std::filesystem::path(VORTAK_CORPUS_DIR) / "London1851.pgn");
    const std::size_t second = source.find("[Event ", 10);
    if (second == std::string::npos) return {};
    source.insert(second, failing_game);
    return source;
}

}  // namespace vortak::test_support
