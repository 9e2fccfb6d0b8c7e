#include <string>

#include <gtest/gtest.h>

#include "run_program.hpp"

namespace {

using testing_support::runProgram;
using testing_support::Stdout;

// Every program checks its output at the end; the calculators get input
// they accept, which the demonstrations ignore.
TEST(Programs, ReportALostWrite) {
    for (const char* program :
         {"lcmcalc", "divcount", "prodrec", "evensum", "doubling", "fibrow", "letterstep"}) {
        SCOPED_TRACE(program);
        const std::string name = program;
#ifdef HAVE_DEV_FULL
        const auto full = runProgram(name, "4 6\n", {.out = Stdout::full});
        EXPECT_EQ(full.err, name + ": write error: No space left on device\n");
        EXPECT_EQ(full.status, 1);
#endif

        const auto closed = runProgram(name, "4 6\n", {.out = Stdout::closed});
        EXPECT_EQ(closed.err, name + ": write error: Bad file descriptor\n");
        EXPECT_EQ(closed.status, 1);
    }
}

}  // namespace
