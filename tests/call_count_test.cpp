// How many calls each recursion makes: what tells a recursion from a loop,
// a table or a closed form that gives the same values. Built without
// optimisation and with -finstrument-functions, so that every call counts.
#include <gtest/gtest.h>

#include "calculators/divcount.hpp"
#include "calculators/lcmcalc.hpp"
#include "call_counter.hpp"
#include "demonstrations/doubling.hpp"
#include "demonstrations/evensum.hpp"
#include "demonstrations/fibrow.hpp"
#include "demonstrations/letterstep.hpp"
#include "demonstrations/prodrec.hpp"

namespace {

using call_counter::address;
using call_counter::calls;
using call_counter::watch;

// The counts are those of Euclid's remainder steps: (4, 6), (6, 4), (4, 2), (2, 0) makes four
// calls. The last row holds neighbouring Fibonacci numbers, which shrink most slowly, hence 46
// calls.
TEST(CallCount, LcmcalcRec) {
    const struct {
        int a, b;
        long calls;
    } cases[] = {
        {5, 0, 1}, {0, 5, 2}, {4, 6, 4}, {-6, 4, 3}, {1134903170, 1836311903, 46},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << ", " << c.b);
        watch(address(&lcmcalc::rec));
        lcmcalc::rec(c.a, c.b);
        EXPECT_EQ(calls(), c.calls);
        // rec2 is measured by the entries into rec that it causes, not by entries into itself.
        // Watching again also resets the count, or the first run's calls would be added in.
        watch(address(&lcmcalc::rec));
        lcmcalc::rec2(c.a, c.b);
        EXPECT_EQ(calls(), c.calls);
    }
}

// One call for each subtraction and one that stops: 7 by 2 goes 7, 5, 3, 1. A dividend already
// below the divisor stops at once, even -1 by 0.
TEST(CallCount, DivcountRecOneLevelPerSubtraction) {
    const struct {
        int a, b;
        long calls;
    } cases[] = {
        {7, 2, 4}, {6, 6, 2}, {5, 6, 1}, {10, 1, 11}, {100, 7, 15}, {-7, 2, 1}, {-1, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << ", " << c.b);
        watch(address(&divcount::rec));
        divcount::rec(c.a, c.b, 0);
        EXPECT_EQ(calls(), c.calls);
    }
}

TEST(CallCount, ProdrecOnePerElementAndTheBase) {
    const int values[] = {1, 2, 3};
    for (int n = -1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        watch(address(&prodrec::funcRec));
        prodrec::funcRec(values, n);
        EXPECT_EQ(calls(), n < 0 ? 1 : n + 1);
    }
}

// Steps of two would give the same sums in fewer calls: 8 must take 9 calls, not 5.
TEST(CallCount, EvensumStepsDownByOne) {
    for (const int n : {0, 1, 8, 101}) {
        SCOPED_TRACE(n);
        watch(address(&evensum::funcRec));
        evensum::funcRec(n);
        EXPECT_EQ(calls(), n + 1);
    }
}

// The recursion bottoms out at b = 1, not 0, so b = 4 makes four calls.
TEST(CallCount, DoublingRunsBLevels) {
    for (const int b : {1, 2, 4, 10}) {
        SCOPED_TRACE(b);
        watch(address(&doubling::mystery));
        doubling::mystery(10, b);
        EXPECT_EQ(calls(), b);
    }
}

// Above 1, a number costs one call plus the calls of its two predecessors: 4 costs 1 + 5 + 3 = 9.
// Remembered results would fall far below the 21891 calls for 20.
TEST(CallCount, FibrowRemembersNothing) {
    const struct {
        int n;
        long calls;
    } cases[] = {
        {-5, 1}, {0, 1}, {1, 1}, {2, 3}, {3, 5}, {4, 9}, {5, 15}, {10, 177}, {20, 21891},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        watch(address(&fibrow::x));
        fibrow::x(c.n);
        EXPECT_EQ(calls(), c.calls);
    }
    // The row in main: a fresh evaluation for every number, 33 calls in all.
    watch(address(&fibrow::x));
    for (int n = 1; n <= 5; ++n) {
        fibrow::x(n);
    }
    EXPECT_EQ(calls(), 33);
}

TEST(CallCount, LetterstepConvertsOnEveryStepOnly) {
    const struct {
        int letter;
        long recs, conversions;
    } cases[] = {
        {'a', 1, 0}, {'b', 2, 1}, {'c', 3, 2}, {'z', 26, 25}, {127, 31, 30}, {-23, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.letter);
        const auto start = static_cast<signed char>(c.letter);
        // The counter watches one function at a time, so the same run is repeated for each of the
        // three counts.
        watch(address(&letterstep::rec));
        letterstep::rec(start, 0);
        EXPECT_EQ(calls(), c.recs);
        watch(address(&letterstep::charToCode));
        letterstep::rec(start, 0);
        EXPECT_EQ(calls(), c.conversions);
        watch(address(&letterstep::codeToChar));
        letterstep::rec(start, 0);
        EXPECT_EQ(calls(), c.conversions);
    }
}

}  // namespace
