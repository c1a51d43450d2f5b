// Runs the program's entry point in a child process of the test: an ending
// at once (which leaves the process) must not end the test, and a run's
// settings (fault plans, small limits) can be given that the command line
// cannot.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/main_routine.h"
#include "platform/console.h"
#include "platform/file_ops.h"
#include "support/temp_folder.h"

namespace vortak::test_support {

using platform::CallCounts;

struct ChildRun {
    int exit_code = -1;
    bool crashed = false;
    std::string out;
    std::string err;
    long long counts[platform::file_call_kinds] = {};
};

// Runs the program in a child process (an ending at once must not end the
// test), in the folder, with standard input empty and the output captured.
inline ChildRun run_in_child(const std::filesystem::path& dir, const std::vector<std::string>& args, RunSettings settings) {
    auto* shared = static_cast<CallCounts*>(
        ::mmap(nullptr, sizeof(CallCounts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ChildRun result;
    if (shared == MAP_FAILED) {
        ADD_FAILURE() << "mmap";
        return result;
    }
    new (shared) CallCounts{};
    settings.faults.tally = shared;
    const std::string out_name = (dir / "stdout.txt").string();
    const std::string err_name = (dir / "stderr.txt").string();
    platform::console_flush();
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(120);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) ::_exit(121);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        const int code = run_program(args, settings);
        platform::console_flush();
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.crashed = !WIFEXITED(status);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_bytes(out_name);
    result.err = read_bytes(err_name);
    for (unsigned k = 0; k < platform::file_call_kinds; ++k) result.counts[k] = shared->by_kind[k].load();
    ::munmap(shared, sizeof(CallCounts));
    std::filesystem::remove(out_name);
    std::filesystem::remove(err_name);
    return result;
}

}  // namespace vortak::test_support
