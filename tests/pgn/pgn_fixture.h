// Shared helpers of the PGN reader tests: a temporary folder that holds the
// text a test feeds to the reader, a reader state of its own for each test, and the capture of console lines.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files/buffered_file.h"
#include "pgn/game_record.h"
#include "pgn/tag_section.h"
#include "pgn/token_reader.h"
#include "platform/console.h"
#include "support/temp_folder.h"

namespace vortak::test {

class PgnFixture : public ::testing::Test {
protected:
    void SetUp() override {
        state = ReaderState{};
        ASSERT_TRUE(temp_.ok());
        folder_ = temp_.path();
    }

    void TearDown() override {
        if (is_open_) close_reader(reader);
    }

    // Writes the bytes to a fresh file of the temporary folder and opens the
    // reader on it.
    void open_text(std::string_view bytes) {
        if (is_open_) close_reader(reader);
        const std::string name = (folder_ / ("source" + std::to_string(++files_) + ".pgn")).string();
        test_support::write_bytes(name, bytes);
        open_reader(reader, name);
        is_open_ = true;
        ASSERT_FALSE(io.io_failed);
    }

    // Every line read_line gives until the end of the input, in the mode set.
    std::vector<std::string> read_all_lines(ReaderMode mode) {
        state.reader_mode = mode;
        std::vector<std::string> lines;
        std::string line;
        for (int guard = 0; guard < 100000; ++guard) {
            read_line(state, reader, line);
            if (reader.at_end) {
                EXPECT_EQ(line, "") << "a line came with the end of the input";
                break;
            }
            lines.push_back(line);
        }
        return lines;
    }

    // The game record is large; one lives on the heap for each test.
    GameRecord& game() {
        if (!game_) {
            game_ = std::make_unique<GameRecord>();
            reset_game(*game_);
        }
        return *game_;
    }

    IoState io;
    BufferedReader reader{io};
    ReaderState state;

private:
    test_support::TempFolder temp_{"vortak-pgn"};
    std::filesystem::path folder_;
    int files_ = 0;
    bool is_open_ = false;
    std::unique_ptr<GameRecord> game_;
};

// The console lines that the action writes, as one text.
inline std::string console_output_of(const std::function<void()>& action) {
    platform::console_flush();
    ::testing::internal::CaptureStdout();
    action();
    platform::console_flush();
    return ::testing::internal::GetCapturedStdout();
}

// The moves of slots 1 to plies, separated by blanks.
inline std::string played_moves(const GameRecord& game) {
    std::string text;
    for (int i = 1; i <= game.plies && i <= MAX_PLIES; ++i) {
        if (!text.empty()) text += ' ';
        text += game.moves[static_cast<std::size_t>(i)].view();
    }
    return text;
}

// The text repeated n times.
inline std::string repeated(std::string_view text, std::size_t n) {
    std::string out;
    out.reserve(text.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += text;
    return out;
}

// n move tokens of knights going out and back, which the board can always
// play: Nf3 Nf6 Ng1 Ng8 Nf3 ...
inline std::string knight_shuffle(int n) {
    static constexpr std::string_view tokens[4] = {"Nf3", "Nf6", "Ng1", "Ng8"};
    std::string out;
    for (int i = 0; i < n; ++i) {
        if (i % 2 == 0) out += std::to_string(i / 2 + 1) + ". ";
        out += tokens[i % 4];
        out += ' ';
    }
    return out;
}

}  // namespace vortak::test
