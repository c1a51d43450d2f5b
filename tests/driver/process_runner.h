// Runs a program as a child process: its standard input is fed from a text,
// its standard output and error are collected, and its exit code or the
// signal that ended it is reported. A run that outlasts its time limit is
// killed, so a program that hangs fails its test instead of stopping the
// whole test program.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vortak_test {

struct ProcessOptions {
    std::vector<std::string> args;  // the parameters after the program name
    std::string working_dir;        // empty: the test's own working directory
    std::string stdin_text;         // fed to standard input, which is then closed
    bool no_stdin = false;          // the child starts with descriptor 0 closed
    bool stdout_reader_gone = false;  // the pipe's reading end is closed at once
    bool no_stdout = false;         // the child starts with descriptor 1 closed
    bool no_stderr = false;         // the child starts with descriptor 2 closed
    // When set, this signal is sent once standard output has brought at least
    // signal_after_output bytes.
    int signal_number = 0;
    std::size_t signal_after_output = 1;
    // When not negative, the signal is sent this long after the start instead.
    std::chrono::milliseconds signal_after_time{-1};
    std::chrono::milliseconds time_limit{20000};
};

struct ProcessResult {
    std::string out;
    std::string err;
    int exit_code = -1;    // -1 when the child did not exit normally
    int term_signal = 0;   // the signal that ended the child, 0 if none
    bool signal_sent = false;
    bool timed_out = false;
    bool started = false;  // false when the program could not be executed
    // The child's peak resident size as last seen while it ran, in KB, of
    // the program it runs now (an exec starts it anew).
    long peak_kb = 0;
};

namespace detail {

inline void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The peak resident size of the process's present program, in KB; 0 once
// it has ended.
inline long resident_peak_kb(pid_t pid) {
    const std::string name = "/proc/" + std::to_string(pid) + "/status";
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[4096];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    const char* at = std::strstr(text, "VmHWM:");
    return at != nullptr ? std::strtol(at + 6, nullptr, 10) : 0;
}

inline void close_if_open(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace detail

inline ProcessResult run_process(const std::string& program, const ProcessOptions& options) {
    ProcessResult result;
    // The parent writes into a pipe that the child may leave unread.
    std::signal(SIGPIPE, SIG_IGN);

    int in_pipe[2], out_pipe[2], err_pipe[2], exec_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) return result;
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return result;
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return result;
    if (::pipe2(exec_pipe, O_CLOEXEC) != 0) return result;

    std::vector<std::string> strings;
    strings.push_back(program);
    strings.insert(strings.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) return result;
    if (pid == 0) {
        // Child: only async-signal-safe calls until exec.
        if (options.no_stdin) ::close(0);
        else ::dup2(in_pipe[0], 0);
        if (options.no_stdout) ::close(1);
        else ::dup2(out_pipe[1], 1);
        if (options.no_stderr) ::close(2);
        else ::dup2(err_pipe[1], 2);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        ::sigaction(SIGPIPE, &dfl, nullptr);
        ::sigaction(SIGINT, &dfl, nullptr);
        ::sigaction(SIGTERM, &dfl, nullptr);
        ::sigaction(SIGHUP, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (!options.working_dir.empty() && ::chdir(options.working_dir.c_str()) != 0) {
            const char failed = 'c';
            [[maybe_unused]] ssize_t n = ::write(exec_pipe[1], &failed, 1);
            ::_exit(127);
        }
        ::execv(program.c_str(), argv.data());
        const char failed = 'e';
        [[maybe_unused]] ssize_t n = ::write(exec_pipe[1], &failed, 1);
        ::_exit(127);
    }

    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ::close(exec_pipe[1]);
    int in_fd = in_pipe[1];
    int out_fd = out_pipe[0];
    int err_fd = err_pipe[0];
    if (options.stdout_reader_gone) detail::close_if_open(out_fd);

    char exec_status = 0;
    const bool exec_failed = ::read(exec_pipe[0], &exec_status, 1) == 1;
    ::close(exec_pipe[0]);
    result.started = !exec_failed;

    std::size_t fed = 0;
    if (options.stdin_text.empty()) detail::close_if_open(in_fd);
    if (in_fd >= 0) detail::set_nonblocking(in_fd);

    const auto started_at = std::chrono::steady_clock::now();
    const auto deadline = started_at + options.time_limit;
    char chunk[65536];
    while (out_fd >= 0 || err_fd >= 0) {
        const bool signal_due = options.signal_after_time.count() >= 0
                                    ? std::chrono::steady_clock::now() - started_at >= options.signal_after_time
                                    : result.out.size() >= options.signal_after_output;
        if (options.signal_number != 0 && !result.signal_sent && signal_due) {
            ::kill(pid, options.signal_number);
            result.signal_sent = true;
        }
        const long peak = detail::resident_peak_kb(pid);
        if (peak > result.peak_kb) result.peak_kb = peak;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            ::kill(pid, SIGKILL);
            result.timed_out = true;
            break;
        }
        pollfd fds[3];
        nfds_t count = 0;
        int* owners[3];
        auto watch = [&](int& fd, short events) {
            if (fd < 0) return;
            fds[count] = pollfd{fd, events, 0};
            owners[count] = &fd;
            ++count;
        };
        watch(in_fd, POLLOUT);
        watch(out_fd, POLLIN);
        watch(err_fd, POLLIN);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        const int ready = ::poll(fds, count, static_cast<int>(left > 100 ? 100 : left + 1));
        if (ready < 0 && errno != EINTR) break;
        for (nfds_t i = 0; i < count && ready > 0; ++i) {
            int& fd = *owners[i];
            if (fds[i].revents == 0) continue;
            if (fd == in_fd) {
                const ssize_t n = ::write(fd, options.stdin_text.data() + fed, options.stdin_text.size() - fed);
                if (n > 0) fed += static_cast<std::size_t>(n);
                if (n < 0 && errno != EAGAIN && errno != EINTR) detail::close_if_open(fd);
                if (fed == options.stdin_text.size()) detail::close_if_open(fd);
                continue;
            }
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0) {
                (fd == out_fd ? result.out : result.err).append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                detail::close_if_open(fd);
            }
        }
    }
    detail::close_if_open(in_fd);
    detail::close_if_open(out_fd);
    detail::close_if_open(err_fd);

    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, result.timed_out ? 0 : WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return result;
        if (done == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(pid, SIGKILL);
                result.timed_out = true;
            } else {
                ::usleep(2000);
            }
        }
    }
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
    return result;
}

}  // namespace vortak_test
