// The calculators as a person meets them: prompts that show before the
// program waits, and a session typed on a terminal.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "run_program.hpp"

namespace {

using testing_support::execProgram;
using testing_support::waitFor;

// Reads from fd until the text so far ends with want, the child closes its
// side, or five seconds pass without news.
std::string readUntil(int fd, const std::string& want) {
    std::string text;
    while (want.empty() || text.size() < want.size() ||
           text.compare(text.size() - want.size(), want.size(), want) != 0) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 5000) <= 0) {
            break;
        }
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

void send(int fd, const std::string& text) {
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

TEST(Interactive, PromptShowsBeforeAnyInputOnAPipe) {
    int in[2];
    int out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        close(in[1]);
        close(out[0]);
        execProgram("lcmcalc");
    }
    close(in[0]);
    close(out[1]);

    // Standard input stays open and empty until the prompt has arrived.
    EXPECT_EQ(readUntil(out[0], "Input num1: "), "Input num1: ");
    send(in[1], "4\n");
    EXPECT_EQ(readUntil(out[0], "Input num2: "), "Input num2: ");
    send(in[1], "6\n");
    close(in[1]);
    EXPECT_EQ(readUntil(out[0], ""), "Result: 12\n");
    close(out[0]);
    EXPECT_EQ(waitFor(pid, "lcmcalc on a pipe, typed 4 and 6"), 0);
}

// Starts lcmcalc with a new pseudo-terminal as its standard streams and
// returns the master side.
int startOnTerminal(pid_t& pid) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        return -1;
    }
    const std::string terminal = ptsname(master);
    pid = fork();
    if (pid == 0) {
        setsid();
        const int slave = open(terminal.c_str(), O_RDWR);
        dup2(slave, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        dup2(slave, STDERR_FILENO);
        close(master);
        execProgram("lcmcalc");
    }
    return master;
}

TEST(Interactive, TypedOnATerminal) {
    pid_t pid = 0;
    const int master = startOnTerminal(pid);
    ASSERT_GE(master, 0);
    EXPECT_EQ(readUntil(master, "Input num1: "), "Input num1: ");
    send(master, "4\n");
    EXPECT_EQ(readUntil(master, "Input num2: "), "4\r\nInput num2: ");
    send(master, "6\n");
    EXPECT_EQ(readUntil(master, "Result: 12\r\n"), "6\r\nResult: 12\r\n");
    EXPECT_EQ(waitFor(pid, "lcmcalc on a terminal, typed 4 and 6"), 0);
    close(master);
}

TEST(Interactive, EndOfInputOnATerminalGetsALineOfItsOwn) {
    pid_t pid = 0;
    const int master = startOnTerminal(pid);
    ASSERT_GE(master, 0);
    EXPECT_EQ(readUntil(master, "Input num1: "), "Input num1: ");
    send(master, "\x04");  // Ctrl-D
    const std::string message = "lcmcalc: num1: expected an integer\r\n";
    EXPECT_EQ(readUntil(master, message), "\r\n" + message);
    EXPECT_EQ(waitFor(pid, "lcmcalc on a terminal, typed Ctrl-D"), 1);
    close(master);
}

}  // namespace
