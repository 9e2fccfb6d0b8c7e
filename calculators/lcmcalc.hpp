// Least common multiple by way of Euclid's greatest common divisor.
#pragma once

#include <cstdint>

namespace lcmcalc {

// Greatest common divisor of a and b by Euclid's algorithm on truncating
// remainders. Its sign is that of whichever argument ends up first in the
// deepest call. Each step makes |b| strictly smaller, so b reaches 0 within
// 46 calls for any two ints.
constexpr int rec(int a, int b) {
    if (b == 0) {
        return a;
    }
    // Any number leaves remainder 0 by -1; INT_MIN % -1 itself would trap.
    return rec(b, b == -1 ? 0 : a % b);
}

// Least common multiple of a and b: their product over their divisor. The
// product is formed in 64 bits, where it always fits, so the result is
// exact whenever the multiple itself fits.
constexpr std::int64_t rec2(int a, int b) {
    const int divisor = rec(a, b);
    if (divisor == 0) {
        return 0;  // only 0 and 0 get here; their multiple is 0 by convention
    }
    return std::int64_t{a} * b / divisor;
}

}  // namespace lcmcalc
