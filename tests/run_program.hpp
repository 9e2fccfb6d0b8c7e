// Runs a built program as a child process and captures what it does.
#pragma once

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

// Where the child's standard output goes.
enum class Stdout { captured, full, closed };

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

// Waits for the child to end: its exit status, or 128 + the signal that ended it.
inline int waitFor(pid_t pid) {
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    if (WIFEXITED(wait_status)) {
        return WEXITSTATUS(wait_status);
    }
    return 128 + WTERMSIG(wait_status);
}

// In a forked child: becomes the named program, with no arguments.
[[noreturn]] inline void execProgram(const std::string& name) {
    const std::string path = programPath(name);
    execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
}

// Runs the program with the given standard input under the default 8 MiB
// stack. Files stand in for pipes, so no amount of output can block either side.
inline Run runProgram(const std::string& name, const std::string& input,
                      Stdout out_mode = Stdout::captured) {
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), in);
    std::fflush(in);
    std::rewind(in);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fileno(in), STDIN_FILENO);
        if (out_mode == Stdout::captured) {
            dup2(fileno(out), STDOUT_FILENO);
        } else if (out_mode == Stdout::full) {
            dup2(open("/dev/full", O_WRONLY), STDOUT_FILENO);
        } else {
            close(STDOUT_FILENO);
        }
        dup2(fileno(err), STDERR_FILENO);
        const rlimit stack{8 << 20, 8 << 20};
        setrlimit(RLIMIT_STACK, &stack);
        execProgram(name);
    }
    const int status = waitFor(pid);
    std::fclose(in);
    Run run;
    run.out = readAll(out);
    run.err = readAll(err);
    run.status = status;
    return run;
}

}  // namespace testing_support
