/*
 * Runs the two calculators as whole programs and compares their standard output, standard error
 * and exit status with exact expected values. The tables go row by row through runProgram, each
 * row under a trace that names it when a check fails. A successful run must leave standard error
 * empty and end with 0. A refused one ends with 1, keeps the prompts it had already written and
 * says on standard error what stopped it.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "run_program.hpp"

namespace {

using testing_support::runProgram;
using testing_support::Stdin;

// Neither prompt ends in a newline and the input is not echoed into the output, so a full run puts
// both prompts and the result on one line.
const std::string prompts = "Input num1: Input num2: ";

TEST(CalculatorPrograms, WriteExactlyThePromptsAndTheResultLine) {
    const auto lcm = runProgram("lcmcalc", "4\n6\n");
    EXPECT_EQ(lcm.out, "Input num1: Input num2: Result: 12\n");
    EXPECT_EQ(lcm.out.size(), 35U);
    EXPECT_EQ(lcm.err, "");
    EXPECT_EQ(lcm.status, 0);

    const auto div = runProgram("divcount", "7\n2\n");
    EXPECT_EQ(div.out, "Input num1: Input num2: Result: 3\n");
    EXPECT_EQ(div.out.size(), 34U);
    EXPECT_EQ(div.err, "");
    EXPECT_EQ(div.status, 0);
}

// Leading zeros keep the magnitude at 0, so a long run of them is not out of range. Text after the
// second number is never read. For -2147483648 and -1 the divisor is -1, which turns the product
// 2147483648 back into a multiple that fits an int.
TEST(CalculatorPrograms, ReadNumbersTheWayPercentDDoes) {
    const struct {
        const char* program;
        std::string input;
        std::string result;
    } cases[] = {
        {"lcmcalc", "4 6\n", "12"},
        {"lcmcalc", "4 6", "12"},
        {"lcmcalc", " \t\n+4\n\n\t-6\n", "12"},
        {"lcmcalc", "-4\n6\n", "-12"},
        {"lcmcalc", "0000000000000000000000004 6\n", "12"},
        {"lcmcalc", "-2147483648 1\n", "-2147483648"},
        {"lcmcalc", "-2147483648 -1\n", "-2147483648"},
        {"lcmcalc", "65536 65536\n", "65536"},
        {"lcmcalc", "0 0\n", "0"},
        {"lcmcalc", "4 6 and more", "12"},
        {"divcount", "7 2\n", "3"},
        {"divcount", "  +100\t7", "14"},
        {"divcount", "-7 2\n", "0"},
        {"divcount", "-5 -3\n", "0"},
        {"divcount", "-1 0\n", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.program << " <<< " << c.input);
        const auto run = runProgram(c.program, c.input);
        EXPECT_EQ(run.out, prompts + "Result: " + c.result + "\n");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
    }
}

// The expected output shows how far each run got. For "4.5 6" the first read takes 4 and leaves
// the point in the stream, so it is num2 that fails, after both prompts. A sign must be followed
// directly by a digit, which is why "+ 4 6" already fails at num1.
TEST(CalculatorPrograms, StopAtTheFirstUnusableInput) {
    const struct {
        const char* program;
        std::string input;
        std::string out;
        std::string err;
    } cases[] = {
        {"lcmcalc", "", "Input num1: ", "lcmcalc: num1: expected an integer\n"},
        {"lcmcalc", "abc 6\n", "Input num1: ", "lcmcalc: num1: expected an integer\n"},
        {"lcmcalc", "-\n6\n", "Input num1: ", "lcmcalc: num1: expected an integer\n"},
        {"lcmcalc", "+ 4 6\n", "Input num1: ", "lcmcalc: num1: expected an integer\n"},
        {"lcmcalc", "4\n", prompts, "lcmcalc: num2: expected an integer\n"},
        {"lcmcalc", "4 six\n", prompts, "lcmcalc: num2: expected an integer\n"},
        {"lcmcalc", "4.5 6\n", prompts, "lcmcalc: num2: expected an integer\n"},
        {"lcmcalc", "2147483648 1\n", "Input num1: ", "lcmcalc: num1: number out of range\n"},
        {"lcmcalc", "1 -2147483649\n", prompts, "lcmcalc: num2: number out of range\n"},
        {"lcmcalc", std::string(100, '7') + " 1\n",
         "Input num1: ", "lcmcalc: num1: number out of range\n"},
        {"lcmcalc", "65536 65537\n", prompts, "lcmcalc: result out of range\n"},
        {"lcmcalc", "-2147483648 2147483647\n", prompts, "lcmcalc: result out of range\n"},
        {"lcmcalc", "-65536 65537\n", prompts, "lcmcalc: result out of range\n"},
        {"divcount", "", "Input num1: ", "divcount: num1: expected an integer\n"},
        {"divcount", "7 x\n", prompts, "divcount: num2: expected an integer\n"},
        {"divcount", "7 99999999999\n", prompts, "divcount: num2: number out of range\n"},
        {"divcount", "5 0\n", prompts,
         "divcount: num2: divisor must be positive unless the dividend is below it\n"},
        {"divcount", "5 -3\n", prompts,
         "divcount: num2: divisor must be positive unless the dividend is below it\n"},
        {"divcount", "0 0\n", prompts,
         "divcount: num2: divisor must be positive unless the dividend is below it\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.program << " <<< " << c.input);
        const auto run = runProgram(c.program, c.input);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.status, 1);
    }
}

// Input that cannot be read at all is not the user's typing.
TEST(CalculatorPrograms, NameAnInputThatCannotBeRead) {
    const struct {
        Stdin in;
        const char* reason;
    } cases[] = {
        {Stdin::directory, "Is a directory"},
        {Stdin::closed, "Bad file descriptor"},
    };
    for (const std::string program : {"lcmcalc", "divcount"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << program << " reading " << c.reason);
            const auto run = runProgram(program, "", {.in = c.in});
            // The prompt is flushed before the read, so it arrives even though the first read
            // fails.
            EXPECT_EQ(run.out, "Input num1: ");
            // The reason is the strerror text of the errno that readInt kept, and the message
            // names no number, unlike those for bad input.
            EXPECT_EQ(run.err, program + ": read error: " + c.reason + "\n");
            EXPECT_EQ(run.status, 1);
        }
    }
}

// 2^31 nested calls fit in an 8 MiB stack only if every one is a tail call.
// The sanitizer builds take seconds for them, so the deadline is wider.
TEST(CalculatorPrograms, LargestQuotientRunsInTheDefaultStack) {
    // Each subtraction takes 1 away, so the remainder reaches 0 just as the count reaches INT_MAX,
    // and the count does not overflow.
    const auto run =
        runProgram("divcount", "2147483647 1\n", {.deadline = std::chrono::seconds{120}});
    EXPECT_EQ(run.out, prompts + "Result: 2147483647\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

}  // namespace
