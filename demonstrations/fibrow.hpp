// Fibonacci numbers by the plain double recursion.
#pragma once

namespace fibrow {

// The n-th Fibonacci number, counted from x(0) = 0 and x(1) = 1; any n of
// 1 or below comes back unchanged. Both calls take a smaller n, so every
// branch reaches 1 or below. Nothing is remembered between calls: the work
// grows as the Fibonacci numbers themselves, which is the point to see.
constexpr int x(int n) {
    if (n <= 1) {
        return n;
    }
    const int previous = x(n - 1);
    return previous + x(n - 2);
}

}  // namespace fibrow
