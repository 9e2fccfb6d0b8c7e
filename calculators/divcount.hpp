// Integer quotient by repeated subtraction.
#pragma once

// The quotient of the largest int by 1 nests 2^31 calls, far more than any
// stack holds, so each call must reuse its caller's frame. Clang can be told
// so; GCC gets sibling-call optimisation from the build instead.
#if defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::musttail)
#define DIVCOUNT_TAIL_CALL [[clang::musttail]]
#endif
#endif
#ifndef DIVCOUNT_TAIL_CALL
#define DIVCOUNT_TAIL_CALL
#endif

namespace divcount {

// Subtracts b from a until what remains falls below b, adding one to count
// for each subtraction, and returns the count then. The recursion ends for
// every b > 0, since a drops by b each time; it never ends for b <= 0 with
// a >= b, which callers must not pass.
constexpr int rec(int a, int b, int count) {
    if (a < b) {
        return count;
    }
    DIVCOUNT_TAIL_CALL return rec(a - b, b, count + 1);
}

// True when rec would never return: a divisor of 0 or below that does not
// lie above the dividend.
constexpr bool endless(int a, int b) {
    return b <= 0 && a >= b;
}

}  // namespace divcount
