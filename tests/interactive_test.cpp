// The calculators as a person meets them: prompts that show before the
// program waits, and a session typed on a terminal.
#include <string>

#include <gtest/gtest.h>

#include <unistd.h>

#include "terminal.hpp"

namespace {

using testing_support::execProgram;
using testing_support::readUntil;
using testing_support::send;
using testing_support::waitFor;

TEST(Interactive, PromptShowsBeforeAnyInputOnAPipe) {
    int in[2];
    int out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        // Left open here, this copy of the write end would keep the child's own input from ever
        // ending.
        close(in[1]);
        close(out[0]);
        execProgram("lcmcalc");
    }
    close(in[0]);
    // The child must hold the last write end, or the final read would see no end of output and
    // wait out its quiet time.
    close(out[1]);

    // Standard input stays open and empty until the prompt has arrived.
    EXPECT_EQ(readUntil(out[0], "Input num1: "), "Input num1: ");
    send(in[1], "4\n");
    EXPECT_EQ(readUntil(out[0], "Input num2: "), "Input num2: ");
    send(in[1], "6\n");
    close(in[1]);
    // An empty text to wait for means reading until the child closes its output.
    EXPECT_EQ(readUntil(out[0], ""), "Result: 12\n");
    close(out[0]);
    EXPECT_EQ(waitFor(pid, "lcmcalc on a pipe, typed 4 and 6"), 0);
}

int startOnTerminal(pid_t& pid) {
    return testing_support::startOnTerminal({testing_support::programPath("lcmcalc")}, pid);
}

TEST(Interactive, TypedOnATerminal) {
    pid_t pid = 0;
    const int master = startOnTerminal(pid);
    ASSERT_GE(master, 0);
    EXPECT_EQ(readUntil(master, "Input num1: "), "Input num1: ");
    send(master, "4\n");
    // The terminal echoes the typed line, turning its newline into \r\n, so the echo comes before
    // the next prompt.
    EXPECT_EQ(readUntil(master, "Input num2: "), "4\r\nInput num2: ");
    send(master, "6\n");
    EXPECT_EQ(readUntil(master, "Result: 12\r\n"), "6\r\nResult: 12\r\n");
    EXPECT_EQ(waitFor(pid, "lcmcalc on a terminal, typed 4 and 6"), 0);
    // Closed only after the child has ended: closing the master hangs up the terminal.
    close(master);
}

TEST(Interactive, EndOfInputOnATerminalGetsALineOfItsOwn) {
    pid_t pid = 0;
    const int master = startOnTerminal(pid);
    ASSERT_GE(master, 0);
    EXPECT_EQ(readUntil(master, "Input num1: "), "Input num1: ");
    send(master, "\x04");  // Ctrl-D
    const std::string message = "lcmcalc: num1: expected an integer\r\n";
    // Ctrl-D echoes no newline, so the program itself must leave the prompt's line before the
    // message.
    EXPECT_EQ(readUntil(master, message), "\r\n" + message);
    EXPECT_EQ(waitFor(pid, "lcmcalc on a terminal, typed Ctrl-D"), 1);
    close(master);
}

}  // namespace
