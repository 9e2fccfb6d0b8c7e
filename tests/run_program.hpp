// Runs a built program as a child process and captures what it does.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

// Where the child's standard input comes from, and where its output goes.
enum class Stdin { given, directory, closed };
enum class Stdout { captured, full, closed };

// Long enough for any run of these programs on a busy machine, short enough
// that a program that never ends fails its test in seconds.
constexpr std::chrono::seconds default_deadline{5};

struct Run {
    std::string out;
    std::string err;
    int status;  // the exit status, or 128 + the signal that ended the child
};

inline std::string programPath(const std::string& name) {
    return std::string(PROGRAM_DIR) + "/" + name;
}

inline std::string readAll(std::FILE* file) {
    std::rewind(file);
    std::string text;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, n);
    }
    std::fclose(file);
    return text;
}

// Waits for the child to end: its exit status, or 128 + the signal that
// ended it. A child still running at the deadline is killed, and the test
// fails naming what, which describes the run.
inline int waitFor(pid_t pid, const std::string& what,
                   std::chrono::seconds deadline = default_deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    int wait_status = 0;
    while (waitpid(pid, &wait_status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= end) {
            kill(pid, SIGKILL);
            waitpid(pid, &wait_status, 0);
            ADD_FAILURE() << what << " did not finish within " << deadline.count()
                          << " s and was killed";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(wait_status)) {
        return WEXITSTATUS(wait_status);
    }
    return 128 + WTERMSIG(wait_status);
}

// In a forked child: becomes the command, argv[0] being its path.
[[noreturn]] inline void execCommand(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

// In a forked child: becomes the named program, with no arguments.
[[noreturn]] inline void execProgram(const std::string& name) {
    execCommand({programPath(name)});
}

struct Options {
    Stdin in = Stdin::given;
    Stdout out = Stdout::captured;
    std::chrono::seconds deadline = default_deadline;
};

// Runs the command with the given standard input under the default 8 MiB
// stack. Files stand in for pipes, so no amount of output can block either side.
inline Run runCommand(const std::vector<std::string>& argv, const std::string& input,
                      const Options& options = {}) {
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), in);
    std::fflush(in);
    std::rewind(in);
    const pid_t pid = fork();
    if (pid == 0) {
        if (options.in == Stdin::given) {
            dup2(fileno(in), STDIN_FILENO);
        } else if (options.in == Stdin::directory) {
            dup2(open("/", O_RDONLY), STDIN_FILENO);
        } else {
            close(STDIN_FILENO);
        }
        if (options.out == Stdout::captured) {
            dup2(fileno(out), STDOUT_FILENO);
        } else if (options.out == Stdout::full) {
            dup2(open("/dev/full", O_WRONLY), STDOUT_FILENO);
        } else {
            close(STDOUT_FILENO);
        }
        dup2(fileno(err), STDERR_FILENO);
        const rlimit stack{8 << 20, 8 << 20};
        setrlimit(RLIMIT_STACK, &stack);
        execCommand(argv);
    }
    std::string what = argv[0];
    for (std::size_t i = 1; i < argv.size(); ++i) {
        what += " " + argv[i];
    }
    what += " <<< \"";
    for (const char c : input) {
        what += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    const int status = waitFor(pid, what + "\"", options.deadline);
    std::fclose(in);
    Run run;
    run.out = readAll(out);
    run.err = readAll(err);
    run.status = status;
    return run;
}

inline Run runProgram(const std::string& name, const std::string& input,
                      const Options& options = {}) {
    return runCommand({programPath(name)}, input, options);
}

}  // namespace testing_support
