/*
 * Runs each demonstration as a child process through runProgram and compares its standard output,
 * standard error and exit status with fixed text. Comparison is exact, so the space after fibrow's
 * last number is required too.
 */
#include <string>

#include <gtest/gtest.h>

#include "run_program.hpp"

namespace {

using testing_support::runProgram;

const struct {
    const char* program;
    std::string out;
} demonstrations[] = {
    {"prodrec", "Result: 6\n"}, {"evensum", "Result: 20\n"},   {"doubling", "Result: 70\n"},
    {"fibrow", "1 1 2 3 5 \n"}, {"letterstep", "Result: 2\n"},
};

TEST(DemonstrationPrograms, WriteExactlyTheirLine) {
    for (const auto& d : demonstrations) {
        SCOPED_TRACE(d.program);
        const auto run = runProgram(d.program, "");
        EXPECT_EQ(run.out, d.out);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
    }
}

TEST(DemonstrationPrograms, IgnoreStandardInput) {
    for (const auto& d : demonstrations) {
        SCOPED_TRACE(d.program);
        // Text that no number reader would fully accept must change nothing.
        EXPECT_EQ(runProgram(d.program, "99 x\n").out, d.out);
    }
}

}  // namespace
