// "vortak --verify" and "--dump" through the built program: the same bytes
// with every count of jobs, on sound and damaged databases; a dump that never
// destroys a file (an existing one kept without --force, a link never written
// through, the database's own files never written, a failure at any file
// call leaving the old file as it was); database names that are no regular
// files; texts with control characters; the progress line on a terminal.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "driver/process_runner.h"
#include "platform/file_ops.h"
#include "support/cb_decoder.h"
#include "support/child_run.h"
#include "support/sample_sources.h"
#include "support/temp_folder.h"

namespace vortak {
namespace {

namespace fs = std::filesystem;
using platform::FaultPlan;
using platform::FileCall;
using test_support::read_bytes;
using test_support::write_bytes;

std::uint32_t entry_of(const std::string& cbi, std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) v = (v << 8) | static_cast<unsigned char>(cbi[4 * n + k]);
    return v;
}

void set_entry(std::string& cbi, std::size_t n, std::uint32_t v) {
    for (std::size_t k = 0; k < 4; ++k) cbi[4 * n + k] = static_cast<char>(v >> (24 - 8 * k));
}

class ReadBack : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder_.ok()); }

    vortak_test::ProcessResult run(std::vector<std::string> args, int seconds = 60) {
        vortak_test::ProcessOptions options;
        options.args = std::move(args);
        options.working_dir = folder_.path().string();
        options.time_limit = std::chrono::seconds(seconds);
        vortak_test::ProcessResult r = vortak_test::run_process(VORTAK_BINARY, options);
        EXPECT_TRUE(r.started);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.term_signal, 0);
        return r;
    }
    fs::path path(const std::string& name) const { return folder_.path() / name; }
    std::string get(const std::string& name) const { return read_bytes(path(name)); }
    void put(const std::string& name, const std::string& bytes) const { write_bytes(path(name), bytes); }
    void convert(const std::string& text, const std::string& db) {
        put("source.pgn", text);
        const auto r = run({"source.pgn", db});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        fs::remove(path("source.pgn"));
    }
    // The names in the folder.
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder_.path())) found.insert(entry.path().filename().string());
        return found;
    }

    // With 1, 2, 3 and 8 jobs: the same standard output, standard error,
    // exit code and dump file (out_file, replaced each time).
    void expect_same_for_every_count_of_jobs(const std::vector<std::string>& args, const std::string& out_file = "") {
        vortak_test::ProcessResult first;
        std::string first_file;
        for (const int jobs : {1, 2, 3, 8}) {
            SCOPED_TRACE(args.front() + " " + args[1] + " with " + std::to_string(jobs) + " jobs");
            std::vector<std::string> with_jobs = {"-j", std::to_string(jobs)};
            with_jobs.insert(with_jobs.end(), args.begin(), args.end());
            const auto r = run(with_jobs);
            const std::string file = out_file.empty() ? std::string() : get(out_file);
            if (jobs == 1) {
                first = r;
                first_file = file;
                continue;
            }
            EXPECT_EQ(r.exit_code, first.exit_code);
            EXPECT_EQ(r.out, first.out);
            EXPECT_EQ(r.err, first.err);
            EXPECT_TRUE(file == first_file) << "the dump files differ";
        }
    }

    test_support::TempFolder folder_{"vortak-readback"};
};

const std::string kSmall =
    "[Event \"Club\"]\n[White \"Alpha\"]\n[Black \"Beta\"]\n[Round \"2\"]\n[Date \"1999.01.02\"]\n"
    "[Result \"1-0\"]\n\n1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 1-0\n\n"
    "[White \"Gamma\"]\n[Black \"Delta\"]\n\n1. d4 d5 2. c4 e6 3. Nc3 Nf6 *\n\n";

// Every corpus database, the whole corpus as one (many batches of games),
// and damaged copies of it: faults in games here and there, in the index, a
// cut game file, bytes after the last record.
TEST_F(ReadBack, EveryCountOfJobsGivesTheSameBytes) {
    for (const fs::path& file : test_support::corpus_files()) {
        SCOPED_TRACE(file.filename().string());
        convert(read_bytes(file), "db");
        expect_same_for_every_count_of_jobs({"--verify", "db"});
        expect_same_for_every_count_of_jobs({"--dump", "db"});
    }
    convert(test_support::corpus_text(), "all");
    const std::string cbi0 = get("ALL.CBI"), cbf0 = get("ALL.CBF");
    const std::size_t games = entry_of(cbi0, 0) - 1;
    ASSERT_GT(games, 900u);
    struct Damage {
        const char* name;
        std::function<void(std::string&, std::string&)> apply;
    } damages[] = {
        {"none", [](std::string&, std::string&) {}},
        {"games here and there",
         [&](std::string& i, std::string& f) {
             for (std::size_t g = 3; g < games; g += 97) {
                 const std::size_t start = entry_of(i, g) - g - 1, end = entry_of(i, g + 1) - g - 2;
                 f[end - 1] ^= 0x55;                  // the last move code
                 if (g % 2 == 1) f[start + 13] ^= 1;  // the check byte
             }
         }},
        {"index entries", [&](std::string& i, std::string&) {
             set_entry(i, games / 3, entry_of(i, games / 3) + 7);
             set_entry(i, games / 2, 0x80000000u);
         }},
        {"a cut game file", [](std::string&, std::string& f) { f.resize(f.size() * 2 / 3); }},
        {"bytes after the last record", [](std::string&, std::string& f) { f += "abc"; }},
        {"a count too large", [](std::string& i, std::string&) { set_entry(i, 0, entry_of(i, 0) + 5); }},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        std::string cbi = cbi0, cbf = cbf0;
        d.apply(cbi, cbf);
        put("ALL.CBI", cbi);
        put("ALL.CBF", cbf);
        expect_same_for_every_count_of_jobs({"--verify", "all"});
        expect_same_for_every_count_of_jobs({"--dump", "-f", "all", "all.pgn"}, "all.pgn");
        if (std::string(d.name) != "none") {
            EXPECT_EQ(run({"--verify", "all"}).exit_code, 8);
        }
    }
    // Many more batches than the threads keep in flight, with faults
    // here and there: the dump goes to standard output too.
    std::string text;
    for (int i = 0; i < 6; ++i) text += test_support::corpus_text();
    convert(text, "many");
    std::string cbi = get("MANY.CBI"), cbf = get("MANY.CBF");
    for (std::size_t g = 7; g < entry_of(cbi, 0) - 1; g += 251) {
        const std::size_t end = entry_of(cbi, g + 1) - g - 2;
        cbf[end - 1] ^= 0x55;  // the last move code
    }
    put("MANY.CBF", cbf);
    expect_same_for_every_count_of_jobs({"--verify", "many"});
    expect_same_for_every_count_of_jobs({"--dump", "many"});
}

TEST_F(ReadBack, DumpKeepsAnExistingFileWithoutForce) {
    convert(kSmall, "db");
    const std::string dump = run({"--dump", "db"}).out;
    ASSERT_FALSE(dump.empty());
    put("old.pgn", "the old games\n");
    ::chmod(path("old.pgn").c_str(), 0640);
    const std::set<std::string> before = names();
    auto r = run({"--dump", "db", "old.pgn"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vortak: old.pgn: exists; --force (-f) replaces it; nothing was written\n");
    EXPECT_EQ(get("old.pgn"), "the old games\n");
    EXPECT_EQ(names(), before);
    for (const char* force : {"-f", "--force"}) {
        put("old.pgn", "the old games\n");
        r = run({"--dump", force, "db", "old.pgn"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(get("old.pgn"), dump);
        EXPECT_EQ(names(), before);
        struct stat st {};
        ASSERT_EQ(::stat(path("old.pgn").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
    // A new file is made; a folder or a missing folder is no file.
    r = run({"--dump", "db", "new.pgn"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(get("new.pgn"), dump);
    fs::create_directories(path("folder.pgn"));
    r = run({"--dump", "-f", "db", "folder.pgn"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "vortak: folder.pgn: Is a directory\n");
    r = run({"--dump", "db", "missing/out.pgn"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "vortak: missing/out.pgn: No such file or directory\n");
    // The case that made the rule: the dump named after the source.
    put("games.pgn", kSmall);
    r = run({"games.pgn"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = run({"--dump", "games", "games.pgn"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(get("games.pgn"), kSmall);
}

TEST_F(ReadBack, DumpNeverWritesThroughALink) {
    convert(kSmall, "db");
    const std::string dump = run({"--dump", "db"}).out;
    put("victim.txt", "precious\n");
    fs::create_symlink("victim.txt", path("link.pgn"));
    auto r = run({"--dump", "db", "link.pgn"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(fs::is_symlink(path("link.pgn")));
    r = run({"--dump", "-f", "db", "link.pgn"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(fs::is_symlink(path("link.pgn")));
    EXPECT_EQ(get("link.pgn"), dump);
    EXPECT_EQ(get("victim.txt"), "precious\n");
    // A link that leads nowhere: replaced, its target never made.
    fs::create_symlink("nowhere.txt", path("dangling.pgn"));
    r = run({"--dump", "db", "dangling.pgn"});
    EXPECT_EQ(r.exit_code, 1);
    r = run({"--dump", "-f", "db", "dangling.pgn"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(fs::exists(path("nowhere.txt")));
    EXPECT_EQ(get("dangling.pgn"), dump);
}

// The database's own files, by any name: never written, even with --force.
TEST_F(ReadBack, DumpNeverWritesTheDatabaseItself) {
    convert(kSmall, "db");
    const std::string cbi = get("DB.CBI"), cbf = get("DB.CBF");
    fs::create_directories(path("sub"));
    fs::create_symlink("DB.CBF", path("alias.pgn"));
    fs::create_symlink("DB.III", path("offsets.pgn"));
    fs::create_hard_link(path("DB.CBI"), path("hard.pgn"));
    for (const char* out : {"DB.CBF", "DB.CBI", "./DB.CBF", "sub/../DB.CBI", "alias.pgn", "hard.pgn", "DB.III",
                            "DB.CBF.part", "DB.CBI.part", "offsets.pgn"}) {
        SCOPED_TRACE(out);
        const auto r = run({"--dump", "--force", "db", out});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("would replace"), std::string::npos) << r.err;
        EXPECT_EQ(get("DB.CBI"), cbi);
        EXPECT_EQ(get("DB.CBF"), cbf);
        EXPECT_FALSE(fs::exists(path("DB.III")));
    }
    // The same through a path from another folder.
    const auto r = run({"--dump", "-f", path("db").string(), path("sub/../DB.CBF").string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(get("DB.CBF"), cbf);
}

// Devices and the program's own descriptors are written where they stand.
TEST_F(ReadBack, DumpWritesDevicesInPlace) {
    convert(kSmall, "db");
    const std::string dump = run({"--dump", "db"}).out;
    auto r = run({"--dump", "db", "/dev/null"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    r = run({"--dump", "db", "/dev/stdout"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, dump);
    fs::create_symlink("/dev/null", path("null.pgn"));
    r = run({"--dump", "db", "null.pgn"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(path("null.pgn")));
}

// A failure at each file call of a dump that replaces a file: the old file
// as it was, no temporary left, exit 1 and one line naming the file.
TEST_F(ReadBack, AFailureMidwayLeavesTheOldFileAsItWas) {
    convert(test_support::corpus_text(), "db");
    const std::string dump = run({"--dump", "db"}).out;
    ASSERT_GT(dump.size(), 4u << 16);  // several blocks of writes
    const std::string old = "the old games\n";
    struct Kind {
        FileCall call;
        int error;
        bool short_write;
    } kinds[] = {{FileCall::create, EACCES, false}, {FileCall::write, ENOSPC, false}, {FileCall::write, 0, true},
                 {FileCall::flush, EIO, false},     {FileCall::close, EIO, false},    {FileCall::rename, EXDEV, false}};
    for (const Kind& kind : kinds) {
        for (long long at = 1;; ++at) {
            SCOPED_TRACE("call " + std::to_string(static_cast<unsigned>(kind.call)) + " number " + std::to_string(at));
            ASSERT_LT(at, 100);
            put("out.pgn", old);
            const std::set<std::string> before = names();
            RunSettings settings;
            settings.jobs = 3;
            settings.faults.fail_at = at;
            settings.faults.kinds = FaultPlan::bit(kind.call);
            settings.faults.error = kind.error;
            settings.faults.short_write = kind.short_write;
            const test_support::ChildRun r = test_support::run_in_child(folder_.path(), {"--dump", "-f", "db", "out.pgn"}, settings);
            ASSERT_FALSE(r.crashed);
            if (r.exit_code == 0) {
                EXPECT_EQ(get("out.pgn"), dump);
                EXPECT_GT(at, 1);  // the first call of the kind failed
                break;
            }
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.err.rfind("vortak: out.pgn: ", 0), 0u) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_EQ(get("out.pgn"), old);
            EXPECT_EQ(names(), before);
        }
    }
    // A disk that fills up.
    for (const long long budget : {0LL, 1000LL, 100000LL}) {
        put("out.pgn", old);
        RunSettings settings;
        settings.write_budget = budget;
        const test_support::ChildRun r = test_support::run_in_child(folder_.path(), {"--dump", "-f", "db", "out.pgn"}, settings);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(get("out.pgn"), old);
    }
}

// A stop signal while the file is written: the old file as it was, no
// temporary left, the signal's exit code.
TEST_F(ReadBack, AStopSignalLeavesTheOldFileAsItWas) {
    std::string many;
    for (int i = 0; i < 30; ++i) many += test_support::corpus_text();
    convert(many, "db");
    put("out.pgn", "the old games\n");
    const std::set<std::string> before = names();
    vortak_test::ProcessOptions options;
    options.args = {"--dump", "-f", "-j", "1", "db", "out.pgn"};
    options.working_dir = folder_.path().string();
    options.signal_number = SIGINT;
    options.signal_after_time = std::chrono::milliseconds(100);
    const auto r = vortak_test::run_process(VORTAK_BINARY, options);
    EXPECT_EQ(r.exit_code, 130);
    EXPECT_EQ(r.err, "vortak: out.pgn: stopped by signal 2; nothing was written\n");
    EXPECT_EQ(get("out.pgn"), "the old games\n");
    EXPECT_EQ(names(), before);
}

// A FIFO, a device or a folder at a database's name: exit 1 at once (the
// time limit turns a wait into a failure).
TEST_F(ReadBack, DatabaseNamesThatAreNoRegularFiles) {
    convert(kSmall, "db");
    const std::string cbi = get("DB.CBI"), cbf = get("DB.CBF");
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        const char* reason;
    } cases[] = {
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
        {"a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "not a regular file"},
        {"a folder", [](const fs::path& p) { fs::create_directories(p); }, "Is a directory"},
    };
    for (const Case& c : cases) {
        for (const char* file : {"DB.CBI", "DB.CBF"}) {
            SCOPED_TRACE(std::string(c.what) + " at " + file);
            put("DB.CBI", cbi);
            put("DB.CBF", cbf);
            fs::remove(path(file));
            c.make(path(file));
            for (const char* command : {"--verify", "--dump"}) {
                const auto r = run({command, "db"}, 10);
                EXPECT_EQ(r.exit_code, 1);
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(r.err, std::string("vortak: ") + file + ": " + c.reason + "\n");
            }
            fs::remove_all(path(file));
        }
    }
}

// Stored texts with control characters (written by another program): the
// dump writes them as blanks, so that it converts back to as many games;
// --verify notes them and still finds the database sound.
TEST_F(ReadBack, ControlCharactersInStoredTexts) {
    std::string pgn;
    std::vector<int> bytes;
    for (int b = 0; b < 32; ++b) bytes.push_back(b);
    bytes.push_back(127);
    for (std::size_t g = 0; g < bytes.size(); ++g)
        pgn += "[White \"AxB\"]\n[Black \"C\"]\n[Event \"ExF\"]\n\n1. e4 e5 2. Nf3 *\n\n";
    convert(pgn, "db");
    std::string cbi = get("DB.CBI"), cbf = get("DB.CBF");
    // The texts are scrambled by position alone: a byte changes by what
    // its plain text changes by.
    for (std::size_t g = 0; g < bytes.size(); ++g) {
        const std::size_t start = entry_of(cbi, g + 1) - (g + 1) - 1;
        const std::size_t players = start + 14;  // "AxB - C", then "ExF"
        cbf[players + 1] = static_cast<char>(cbf[players + 1] ^ 'x' ^ bytes[g]);
        if (g % 2 == 0) cbf[players + 8] = static_cast<char>(cbf[players + 8] ^ 'x' ^ bytes[g]);
    }
    put("DB.CBF", cbf);
    auto r = run({"--verify", "db"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "DB: 33 games, sound\n");
    std::string notes;
    for (std::size_t g = 0; g < bytes.size(); ++g) {
        const std::string head = "vortak: note: DB.CBF: game " + std::to_string(g + 1) + ": the ";
        notes += head + "players text holds control characters, written as blanks by --dump\n";
        if (g % 2 == 0) notes += head + "source text holds control characters, written as blanks by --dump\n";
    }
    EXPECT_EQ(r.err, notes);
    r = run({"--dump", "db", "out.pgn"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, notes);
    const std::string out = get("out.pgn");
    for (const char c : out) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 32) << static_cast<int>(c);
    EXPECT_NE(out.find("[White \"A B\"]\n[Black \"C\"]"), std::string::npos);
    r = run({"out.pgn", "again"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(entry_of(get("AGAIN.CBI"), 0), bytes.size() + 1);
}

// A pseudo-terminal as standard output and standard error: what the screen
// shows by the end of the run.
std::string screen_of(const fs::path& folder, const std::vector<std::string>& args, int& exit_code) {
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        std::vector<char*> argv = {const_cast<char*>("vortak")};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(VORTAK_BINARY, argv.data());
        ::_exit(127);
    }
    std::string screen;
    if (pid < 0) return screen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            char data[4096];
            const ssize_t n = ::read(master, data, sizeof data);
            if (n <= 0) break;
            screen.append(data, static_cast<std::size_t>(n));
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return screen;
}

TEST_F(ReadBack, ProgressOnATerminalOnly) {
    convert(test_support::corpus_text(), "db");
    const std::size_t games = entry_of(get("DB.CBI"), 0) - 1;
    const std::string of_games = " of " + std::to_string(games) + " games";
    int code = -1;
    // The line is painted at the start and erased before the summary.
    std::string screen = screen_of(folder_.path(), {"--verify", "db"}, code);
    EXPECT_EQ(code, 0);
    EXPECT_NE(screen.find("\r0" + of_games + " (0%)\x1b[K"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\r\x1b[KDB: " + std::to_string(games) + " games, sound\r\n"), std::string::npos) << screen;
    screen = screen_of(folder_.path(), {"--dump", "db", "out.pgn"}, code);
    EXPECT_EQ(code, 0);
    EXPECT_NE(screen.find(of_games), std::string::npos) << screen;
    EXPECT_EQ(screen.find("[Event"), std::string::npos);
    // The dump on the screen is its own progress.
    screen = screen_of(folder_.path(), {"--dump", "db"}, code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(screen.find(of_games), std::string::npos);
    EXPECT_NE(screen.find("[Event"), std::string::npos);
    // In a pipe: nothing but the summary.
    const auto r = run({"--verify", "db"});
    EXPECT_EQ(r.out, "DB: " + std::to_string(games) + " games, sound\n");
}

}  // namespace
}  // namespace vortak
