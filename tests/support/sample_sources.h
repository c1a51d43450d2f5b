// Sources the tests share: the corpus files in name order and all of them
// in one text; a game that fails (its third half-move, Ke3, no piece can
// make), and London1851 with that game as its second, so that a run writes
// several buffers of game file and an error log.
#pragma once

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_folder.h"

namespace vortak::test_support {

inline std::vector<std::filesystem::path> corpus_files() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(VORTAK_CORPUS_DIR))
        if (entry.path().extension() == ".pgn") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

inline std::string corpus_text() {
    std::string text;
    for (const auto& file : corpus_files()) text += read_bytes(file);
    return text;
}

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
