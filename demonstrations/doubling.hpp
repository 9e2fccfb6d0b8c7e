// A recursion that adds a doubled term on every level.
#pragma once

namespace doubling {

// a * (2b - 1), the b-th odd multiple of a, for b >= 1: the innermost level
// gives a and every level above it adds 2a. Each call lowers b by one, so
// it reaches 1, the base case.
constexpr int mystery(int a, int b) {
    if (b == 1) {
        return a;
    }
    const int doubled = a + a;
    return mystery(a, b - 1) + doubled;
}

}  // namespace doubling
