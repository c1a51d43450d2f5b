// Sources made to exhaust memory: lines with no end, brackets and braces
// that never close, a tag value of 100 MB, decompression bombs of each
// format, binary data. Each is made on the fly into a pipe (or a small file
// of repeated compressed members) and converted by the built program under
// a limit of its address space a little above the bound the README states;
// each must end with its exit code and a database that --verify finds
// sound, with the peak memory of the run within the bound. The same
// sources on several jobs write the same bytes and stay within the bound
// for jobs. A source that never ends is stopped by a signal.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "driver/process_runner.h"
#include "support/compress.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
namespace test_support = vortak::test_support;
using vortak_test::ProcessOptions;
using vortak_test::ProcessResult;

// Under the sanitizers the program is slower, its memory is not its own
// (shadow, quarantine) and no limit of the address space can be set: the
// sources are smaller, and only the outcomes are checked.
#if defined(VORTAK_TESTS_SANITIZED)
constexpr bool sanitized = true;
constexpr std::uint64_t scale = 16;
#else
constexpr bool sanitized = false;
constexpr std::uint64_t scale = 1;
#endif

constexpr std::uint64_t MB = 1000 * 1000;
constexpr std::uint64_t GB = 1000 * MB;

// The README's bound: 8 MB, the decompressor's window (8 MiB for the xz
// streams made here, a few MB for zstd), and 8 MB a job. The address space
// given is that and 12 MB for the program's code and libraries.
constexpr std::uint64_t bound_kb = 8 * 1024 + 8 * 1024;
constexpr std::uint64_t per_job_kb = 8 * 1024;
constexpr std::uint64_t address_space_kb = bound_kb + 12 * 1024;

std::string quoted(const std::string& text) { return "'" + text + "'"; }


struct Hostile {
    const char* name;
    std::string generate;  // a shell command that writes the source on its output
    int exit_code;
    // Or a file of compressed members, made by the test.
    test_support::Bytes (*compress)(const test_support::Bytes&) = nullptr;
    std::uint64_t members = 0;
};

// A command that writes `count` bytes of the character.
std::string repeated(char c, std::uint64_t count) {
    return "head -c " + std::to_string(count) + " /dev/zero | tr '\\0' '" + std::string(1, c) + "'";
}

class HostileSources : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.ok());
        dir_ = folder_.path();
    }

    // Converts what the command writes (on standard input) into DB, on the
    // jobs given, under the address-space limit when one is given.
    // The source is standard input, a pipe from the command; the shell
    // becomes the program, so that the signal reaches it and the memory
    // measured is its own.
    ProcessResult convert(const std::string& generate, const std::string& db, int jobs, bool limited,
                          int signal_number = 0) {
        std::string script = "cd " + quoted(dir_.string()) + " && ";
        if (limited && !sanitized) script += "ulimit -v " + std::to_string(address_space_kb) + " && ";
        script += "exec " + quoted(VORTAK_BINARY) + " -q -j " + std::to_string(jobs) + " - " + db + " < <(" + generate +
                  ") > /dev/null";
        ProcessOptions options;
        options.args = {"-c", script};
        options.time_limit = std::chrono::milliseconds(120000);
        if (signal_number != 0) {
            options.signal_number = signal_number;
            options.signal_after_time = std::chrono::milliseconds(1500);
        }
        return vortak_test::run_process("/bin/bash", options);
    }

    ProcessResult verify(const std::string& db) {
        ProcessOptions options;
        options.args = {"--verify", db};
        options.working_dir = dir_.string();
        return vortak_test::run_process(VORTAK_BINARY, options);
    }

    // A file of `members` copies of one compressed stream of `unpacked`
    // zero bytes; the shell command that writes it.
    std::string bomb(const char* name, test_support::Bytes (*compress)(const test_support::Bytes&), std::uint64_t unpacked,
                     std::uint64_t members) {
        const test_support::Bytes member = compress(test_support::Bytes(static_cast<std::size_t>(unpacked), 0));
        std::string bytes;
        for (std::uint64_t i = 0; i < members; ++i) bytes.append(member.begin(), member.end());
        test_support::write_bytes(dir_ / name, bytes);
        return "cat " + quoted((dir_ / name).string());
    }

    test_support::TempFolder folder_{"vortak-hostile"};
    fs::path dir_;
};

// The sources: a game before and after each hostile part where it can have
// them, so that the database holds games and the reading goes on past it.
std::vector<Hostile> hostile_sources() {
    const std::string game = "printf '[Event \"e\"]\\n[White \"w\"]\\n[Black \"b\"]\\n\\n1. e4 e5 2. Nf3 Nc6 1-0\\n\\n'";
    std::vector<Hostile> all = {
        {"zeros", "head -c " + std::to_string(GB / scale) + " /dev/zero", 0},
        {"endless line", game + "; yes 'e4 e5 Nf3 Nc6 (Nf6) {c} ;x' | tr -d '\\n' | head -c " +
                             std::to_string(GB / 2 / scale),
         0},
        {"open brackets", game + "; printf '[Event \"x\"]\\n1. d4 '; " + repeated('(', GB / scale) + "; echo; " + game, 0},
        {"open braces", game + "; printf '[Event \"x\"]\\n1. d4 '; " + repeated('{', GB / scale) + "; echo; " + game, 0},
        {"long movetext line", game + "; printf '[Event \"x\"]\\n\\n1. d4 {'; " + repeated('x', 100 * MB / scale) +
                                   "; printf '} d5 2. c4 *\\n\\n'; " + game,
         0},
        {"long tag value", game + "; printf '[Event \"'; " + repeated('v', 100 * MB / scale) +
                               "; printf '\"]\\n[Site \"s\"]\\n\\n1. d4 d5 *\\n\\n'; " + game,
         0},
        {"binary data", game + "; for i in 1 2 3 4; do cat binary; done; " + game, 0},
        {"tag sections that never end",
         "yes x | sed 's/.*/[Event \"e\"]\\n{c}/' | head -c " + std::to_string(64 * MB / scale), 0},
    };
#if VORTAK_HAVE_ZLIB
    all.push_back({"gzip bomb", "", 0, test_support::gzip_compress, 64 / scale});
#endif
#if VORTAK_HAVE_BZIP2
    all.push_back({"bzip2 bomb", "", 0, test_support::bzip2_compress, 64 / scale});
#endif
#if VORTAK_HAVE_LZMA
    all.push_back({"xz bomb", "", 0, test_support::xz_compress, 64 / scale});
#endif
#if VORTAK_HAVE_ZSTD
    all.push_back({"zstd bomb", "", 0, test_support::zstd_compress, 64 / scale});
#endif
    return all;
}

TEST_P(HostileSources, EndWithTheirExitCodeAndASoundDatabaseInBoundedMemory) {
    std::vector<Hostile> all = hostile_sources();
    if (static_cast<std::size_t>(GetParam()) >= all.size()) GTEST_SKIP() << "format not built in";
    Hostile& h = all[static_cast<std::size_t>(GetParam())];
    SCOPED_TRACE(h.name);
    if (h.compress != nullptr) h.generate = bomb("bomb", h.compress, 8 << 20, h.members);
    // 16 MB of bytes of every value, the same each time.
    std::mt19937 random(21);
    std::string binary(16 << 20, '\0');
    for (char& c : binary) c = static_cast<char>(random() & 0xFF);
    test_support::write_bytes(dir_ / "binary", binary);

    const ProcessResult one = convert(h.generate, "ONE", 1, true);
    EXPECT_FALSE(one.timed_out);
    EXPECT_EQ(one.exit_code, h.exit_code) << one.err;
    if (!sanitized) {
        EXPECT_LE(one.peak_kb, static_cast<long>(bound_kb));
    }
    const ProcessResult sound = verify("ONE");
    EXPECT_EQ(sound.exit_code, 0) << sound.err;
    EXPECT_NE(sound.out.find("sound"), std::string::npos) << sound.out;

    const int jobs = 4;
    const ProcessResult many = convert(h.generate, "MANY", jobs, false);
    EXPECT_EQ(many.exit_code, h.exit_code) << many.err;
    if (!sanitized) {
        EXPECT_LE(many.peak_kb, static_cast<long>(bound_kb + jobs * per_job_kb));
    }
    for (const char* suffix : {".CBF", ".CBI"}) {
        EXPECT_EQ(test_support::read_bytes(dir_ / (std::string("ONE") + suffix)),
                  test_support::read_bytes(dir_ / (std::string("MANY") + suffix)))
            << suffix;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileSources, ::testing::Range(0, 12));

// A line that never ends, from a source that never ends: a signal stops the
// run within the line, with the games before it in the database.
TEST_F(HostileSources, ASignalStopsAnEndlessLine) {
    const std::string game = "printf '[Event \"e\"]\\n\\n1. e4 e5 1-0\\n\\n'";
    for (const int jobs : {1, 4}) {
        SCOPED_TRACE(jobs);
        const std::string db = "STOP" + std::to_string(jobs);
        const ProcessResult r = convert(game + "; yes '1. e4 e5 {x} ' | tr -d '\\n'", db, jobs, jobs == 1, SIGINT);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 128 + SIGINT) << r.err;
        EXPECT_EQ(r.err, "vortak: stopped: the database holds the first 1 games\n");
        const ProcessResult sound = verify(db);
        EXPECT_EQ(sound.exit_code, 0) << sound.err;
        EXPECT_EQ(sound.out, db + ": 1 game, sound\n");
    }
}

}  // namespace

namespace {

// Memory that cannot be had is a failure with its exit code, never an
// abort: threads that cannot be started leave the reading to one thread
// (the same bytes), and an xz stream whose window does not fit is a read
// failure (7) that names it, with no temporary file left behind.
TEST_F(HostileSources, MemoryThatCannotBeHadIsAFailureWithItsExitCode) {
    if (sanitized) GTEST_SKIP() << "no address-space limit under the sanitizers";
    const std::string games = "cat " + quoted(std::string(VORTAK_CORPUS_DIR) + "/London1851.pgn");
    const ProcessResult one = convert(games, "ONE", 1, true);
    ASSERT_EQ(one.exit_code, 0) << one.err;
    const ProcessResult many = convert(games, "MANY", 64, true);
    EXPECT_EQ(many.exit_code, 0) << many.err;
    EXPECT_EQ(many.err, "");
    EXPECT_EQ(test_support::read_bytes(dir_ / "ONE.CBF"), test_support::read_bytes(dir_ / "MANY.CBF"));
    EXPECT_EQ(test_support::read_bytes(dir_ / "ONE.CBI"), test_support::read_bytes(dir_ / "MANY.CBI"));

#if VORTAK_HAVE_LZMA
    // A window of 192 MiB, within what the program allows, not within the
    // limit.
    const std::string plain = test_support::read_bytes(fs::path(VORTAK_CORPUS_DIR) / "London1851.pgn");
    lzma_options_lzma lzma{};
    ASSERT_EQ(lzma_lzma_preset(&lzma, 0), false);
    lzma.dict_size = 192u << 20;
    lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &lzma}, {LZMA_VLI_UNKNOWN, nullptr}};
    test_support::Bytes packed(plain.size() + 4096);
    std::size_t size = 0;
    ASSERT_EQ(lzma_stream_buffer_encode(filters, LZMA_CHECK_CRC64, nullptr,
                                        reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size(), packed.data(),
                                        &size, packed.size()),
              LZMA_OK);
    test_support::write_bytes(dir_ / "wide.xz", std::string(packed.begin(), packed.begin() + static_cast<long>(size)));
    // Its first byte cannot be had: the run ends before it makes anything.
    const ProcessResult wide = convert("cat wide.xz", "WIDE", 1, true);
    EXPECT_EQ(wide.exit_code, 1) << wide.err;
    EXPECT_EQ(std::count(wide.err.begin(), wide.err.end(), '\n'), 1) << wide.err;
    EXPECT_NE(wide.err.find("out of memory"), std::string::npos) << wide.err;
    for (const char* name : {"WIDE.III", "WIDE.CBF.part", "WIDE.CBI.part", "WIDE.CBF"}) EXPECT_FALSE(fs::exists(dir_ / name)) << name;
#endif
}

}  // namespace
