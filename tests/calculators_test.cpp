/*
 * Calls the calculators' functions directly, which lets the tests see the signed divisor,
 * multiples beyond int and a starting count other than 0. The lcm tables share one helper that
 * checks rec and rec2 on every row. The rows for divcount::rec are all pairs for which endless is
 * false, since otherwise the call would not return; endless has its own test.
 */
#include <climits>
#include <cstdint>
#include <span>

#include <gtest/gtest.h>

#include "calculators/divcount.hpp"
#include "calculators/lcmcalc.hpp"

namespace {

struct LcmCase {
    int a, b, divisor;
    // Held in 64 bits because some expected multiples exceed int, such as 65536 * 65537.
    std::int64_t multiple;
};

void expectDivisorAndMultiple(std::span<const LcmCase> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << ", " << c.b);
        EXPECT_EQ(lcmcalc::rec(c.a, c.b), c.divisor);
        EXPECT_EQ(lcmcalc::rec2(c.a, c.b), c.multiple);
    }
}

// The sign follows the order of the arguments. For 4 and -6 the chain is (4, -6), (-6, 4), (4,
// -2), (-2, 0), so the divisor is -2 and the multiple -24 / -2 = 12; for -4 and 6 it ends in 2,
// giving -12.
TEST(Lcmcalc, DivisorAndMultipleCarryTheirSigns) {
    const LcmCase cases[] = {
        {4, 6, 2, 12},
        {6, 4, 2, 12},
        {12, 18, 6, 36},
        {21, 6, 3, 42},
        {17, 5, 1, 85},
        {7, 7, 7, 7},
        {1, 1, 1, 1},
        {0, 5, 5, 0},
        {5, 0, 5, 0},
        {0, -5, -5, 0},
        {-4, 6, 2, -12},
        {4, -6, -2, 12},
        {-6, 4, -2, 12},
        {6, -4, 2, -12},
        {-4, -6, -2, -12},
        {12, -18, -6, 36},
        {INT_MIN, 1, 1, INT_MIN},
        {0, 0, 0, 0},
    };
    expectDivisorAndMultiple(cases);
}

TEST(Lcmcalc, ExtremesNeitherTrapNorOverflow) {
    const LcmCase cases[] = {
        // The remainder by -1 is never computed, so INT_MIN % -1 cannot trap.
        {INT_MIN, -1, -1, INT_MIN},
        {-1, INT_MIN, -1, INT_MIN},
        {INT_MIN, INT_MIN, INT_MIN, INT_MIN},
        {INT_MIN, 0, INT_MIN, 0},
        {0, INT_MIN, INT_MIN, 0},
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
        {INT_MAX, INT_MIN, -1, -std::int64_t{INT_MAX} * INT_MIN},
        {INT_MIN, INT_MAX, -1, -std::int64_t{INT_MAX} * INT_MIN},
        // The product leaves the int range although the multiple does not.
        {65536, 65536, 65536, 65536},
        {65536, 65537, 1, std::int64_t{65536} * 65537},
        // Consecutive Fibonacci numbers, the smaller first: the deepest chain.
        {1134903170, 1836311903, 1, std::int64_t{1134903170} * 1836311903},
        {-1134903170, 1836311903, 1, -std::int64_t{1134903170} * 1836311903},
    };
    expectDivisorAndMultiple(cases);
}

// A dividend below the divisor returns the count untouched, before anything is subtracted, so
// INT_MIN by INT_MAX cannot overflow. A negative start works too: 7 by 2 from -4 gives -4 + 3 =
// -1.
TEST(Divcount, CountsSubtractionsOntoTheCountPassedIn) {
    const struct {
        int a, b, count, result;
    } cases[] = {
        {7, 2, 0, 3},
        {6, 3, 0, 2},
        {6, 6, 0, 1},
        {5, 6, 0, 0},
        {0, 5, 0, 0},
        {1, 1, 0, 1},
        {10, 1, 0, 10},
        {100, 7, 0, 14},
        {-7, 2, 0, 0},
        {-5, -3, 0, 0},
        {-1, 0, 0, 0},
        {INT_MIN, INT_MAX, 0, 0},
        {INT_MAX, INT_MAX, 0, 1},
        {INT_MAX, 1 << 30, 0, 1},
        {7, 2, 5, 8},
        {5, 6, 5, 5},
        {7, 2, -4, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << ", " << c.b << ", " << c.count);
        EXPECT_EQ(divcount::rec(c.a, c.b, c.count), c.result);
    }
}

// Equal negative values count as endless: taking -3 from -3 leaves 0, further above the divisor
// than before.
TEST(Divcount, EndlessOnlyWhereNoSubtractionCanEnd) {
    EXPECT_TRUE(divcount::endless(5, 0));
    EXPECT_TRUE(divcount::endless(0, 0));
    EXPECT_TRUE(divcount::endless(5, -3));
    EXPECT_TRUE(divcount::endless(-3, -3));
    EXPECT_TRUE(divcount::endless(INT_MAX, INT_MIN));
    EXPECT_FALSE(divcount::endless(-5, -3));
    EXPECT_FALSE(divcount::endless(-1, 0));
    EXPECT_FALSE(divcount::endless(INT_MIN, -1));
    EXPECT_FALSE(divcount::endless(5, 1));
    EXPECT_FALSE(divcount::endless(-5, 1));
}

}  // namespace
