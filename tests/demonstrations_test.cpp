/*
 * Calls the recursive functions behind the demonstration programs directly and compares their
 * results with tables of known values. The tables lean on the edges: counts at or below zero, the
 * ends of the int range, and characters whose byte value is negative as a signed char. The tests
 * share no state and can run in any order, but the largest Fibonacci case takes far longer than
 * the rest.
 */
#include <climits>

#include <gtest/gtest.h>

#include "demonstrations/doubling.hpp"
#include "demonstrations/evensum.hpp"
#include "demonstrations/fibrow.hpp"
#include "demonstrations/letterstep.hpp"
#include "demonstrations/prodrec.hpp"

namespace {

TEST(Prodrec, MultipliesTheLeadingElements) {
    const int one_two_three[] = {1, 2, 3};
    const int four_five_six[] = {4, 5, 6};
    const int with_zero[] = {5, 0, 7};
    const int with_negative[] = {-2, 3, 4};
    const int one_to_ten[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const int zero_in_front[] = {0, 2, 3, 4, 5};
    const struct {
        const int* v;
        int n, product;
    } cases[] = {
        {one_two_three, 1, 1},  {one_two_three, 2, 2},       {one_two_three, 3, 6},
        {four_five_six, 2, 20}, {four_five_six, 3, 120},     {with_zero, 3, 0},
        {with_zero, 1, 5},      {with_negative, 3, -24},     {with_negative, 1, -2},
        {one_to_ten, 5, 120},   {one_to_ten, 10, 3628800},   {zero_in_front, 5, 0},
        {zero_in_front, 1, 0},  {zero_in_front + 1, 4, 120},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "v[0] = " << c.v[0] << ", n = " << c.n);
        EXPECT_EQ(prodrec::funcRec(c.v, c.n), c.product);
    }
}

// The null pointer stands for an array that must not be touched. INT_MIN also shows that the count
// is tested before it is lowered, since INT_MIN - 1 would overflow.
TEST(Prodrec, CountOfZeroOrBelowReadsNoElement) {
    for (const int n : {0, -1, -5, INT_MIN}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(prodrec::funcRec(nullptr, n), 1);
    }
}

// An odd start adds nothing itself, so 9 gives the same 20 as 8: 8 + 6 + 4 + 2.
TEST(Evensum, AddsTheEvenNumbersDownToZero) {
    const struct {
        int n, sum;
    } cases[] = {
        {0, 0}, {1, 0}, {2, 2}, {3, 2}, {6, 12}, {7, 12}, {8, 20}, {9, 20}, {10, 30}, {101, 2550},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(evensum::funcRec(c.n), c.sum);
    }
}

// The result is a * (2b - 1): 10 with b = 4 gives 10 * 7 = 70.
TEST(Doubling, GivesTheOddMultiples) {
    const struct {
        int a, b, result;
    } cases[] = {
        {10, 1, 10}, {-7, 1, -7}, {10, 2, 30},  {10, 3, 50}, {10, 4, 70}, {0, 1, 0},
        {0, 5, 0},   {1, 5, 9},   {-3, 4, -21}, {3, 3, 15},  {5, 10, 95}, {100, 5, 900},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << ", " << c.b);
        EXPECT_EQ(doubling::mystery(c.a, c.b), c.result);
    }
}

// A number up to 1 comes back unchanged, so negative input yields itself, down to INT_MIN.
TEST(Fibrow, GivesTheFibonacciNumbers) {
    const struct {
        int n, fibonacci;
    } cases[] = {
        {0, 0},
        {1, 1},
        {2, 1},
        {3, 2},
        {5, 5},
        {6, 8},
        {10, 55},
        {15, 610},
        {-1, -1},
        {-5, -5},
        {INT_MIN, INT_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(fibrow::x(c.n), c.fibonacci);
    }
}

// Some six billion calls: the largest Fibonacci number that fits is exact.
TEST(Fibrow, LargestInRange) {
    // The next one, 2971215073, is above INT_MAX.
    EXPECT_EQ(fibrow::x(46), 1836311903);
}

// Makes letters from byte values above 127 explicit: 0xE9 is 233 and becomes 233 - 256 = -23.
signed char letter(int value) {
    return static_cast<signed char>(value);
}

// The result is the starting count plus the steps down to 'a': 'c' with 5 gives 5 + 2 = 7.
// Anything at or below 'a' returns the count as it came, capitals included.
TEST(Letterstep, CountsTheStepsDownToA) {
    const struct {
        signed char letter;
        int count, result;
    } cases[] = {
        {'a', 0, 0},
        {'b', 0, 1},
        {'c', 0, 2},
        {'z', 0, 25},
        {letter(127), 0, 30},
        {'A', 0, 0},
        {'Z', 0, 0},
        {letter(96), 0, 0},
        {letter(0), 0, 0},
        // Bytes from 0x80 up are negative letters and take no step.
        {letter(0xE9), 0, 0},
        {letter(0xFF), 0, 0},
        {letter(0x80), 0, 0},
        {letter(0xE9), 4, 4},
        {'c', 5, 7},
        {'c', -3, -1},
        {'a', 9, 9},
        {'z', 100, 125},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "letter " << int{c.letter} << ", count " << c.count);
        EXPECT_EQ(letterstep::rec(c.letter, c.count), c.result);
    }
}

// Codes outside the signed range wrap by 256: 353 becomes 97, which is 'a', and 200 becomes -56.
TEST(Letterstep, ConversionsAreSigned) {
    EXPECT_EQ(letterstep::charToCode(letter(0xFF)), -1);
    EXPECT_EQ(letterstep::charToCode(letter(0xE9)), -23);
    EXPECT_EQ(letterstep::charToCode('a'), 97);
    EXPECT_EQ(letterstep::codeToChar(353), 'a');
    EXPECT_EQ(letterstep::codeToChar(200), -56);
    EXPECT_EQ(letterstep::codeToChar(255), -1);
    EXPECT_EQ(letterstep::codeToChar(-1), -1);
    EXPECT_EQ(letterstep::codeToChar(97), 'a');
}

TEST(Letterstep, ConversionsUndoEachOther) {
    // The counter is an int because a signed char could never pass 127 to end the loop.
    for (int code = -128; code <= 127; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(letterstep::charToCode(letterstep::codeToChar(code)), code);
        const signed char each = letter(code);
        EXPECT_EQ(letterstep::codeToChar(letterstep::charToCode(each)), each);
    }
}

}  // namespace
