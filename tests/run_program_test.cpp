// The helper that runs the programs: a child that never ends must cost its
// test seconds, not the whole suite's timeout.
#include <chrono>
#include <string>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "run_program.hpp"

namespace {

TEST(RunProgram, KillsAChildThatOutlivesItsDeadline) {
    // Declared outside the block below because the reporter writes into it until it is destroyed.
    testing::TestPartResultArray failures;
    testing_support::Run run{};
    const auto start = std::chrono::steady_clock::now();
    {
        // Catches the failure that waitFor is meant to record, which would otherwise fail this
        // test. The block ends before the checks, so their own failures are reported as usual.
        const testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        run = testing_support::runCommand({"/bin/sleep", "60"}, "some\ninput",
                                          {.deadline = std::chrono::seconds{1}});
    }
    const auto took = std::chrono::steady_clock::now() - start;

    // Far above the deadline of 1 s to allow for a busy machine, far below the 60 s of the sleep.
    EXPECT_LT(took, std::chrono::seconds{10});
    EXPECT_EQ(run.status, 128 + SIGKILL);
    ASSERT_EQ(failures.size(), 1);
    const std::string message = failures.GetTestPartResult(0).message();
    EXPECT_NE(message.find("/bin/sleep 60 <<< \"some\\ninput\" did not finish within 1 s"),
              std::string::npos)
        << message;
}

TEST(RunProgram, LeavesAChildThatEndsInTimeAlone) {
    // cat ends by itself because its input is a file that runs out.
    const auto run = testing_support::runCommand({"/bin/cat"}, "echoed\n");
    EXPECT_EQ(run.out, "echoed\n");
    EXPECT_EQ(run.status, 0);
}

}  // namespace
