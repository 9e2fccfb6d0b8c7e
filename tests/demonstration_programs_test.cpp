#include <string>

#include <gtest/gtest.h>

#include "run_program.hpp"

namespace {

using testing_support::runProgram;
using testing_support::Stdout;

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
        EXPECT_EQ(runProgram(d.program, "99 x\n").out, d.out);
    }
}

TEST(DemonstrationPrograms, ReportALostWrite) {
    for (const auto& d : demonstrations) {
        SCOPED_TRACE(d.program);
        const std::string name = d.program;
        const auto full = runProgram(name, "", Stdout::full);
        EXPECT_EQ(full.err, name + ": write error: No space left on device\n");
        EXPECT_EQ(full.status, 1);

        const auto closed = runProgram(name, "", Stdout::closed);
        EXPECT_EQ(closed.err, name + ": write error: Bad file descriptor\n");
        EXPECT_EQ(closed.status, 1);
    }
}

}  // namespace
