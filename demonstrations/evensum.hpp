// Sum of the even numbers from n down to 0 by recursion.
#pragma once

namespace evensum {

// Sum of the even numbers k with 0 <= k <= n, for n >= 0. Each call steps
// n down by one, so it reaches 0, the one base case.
constexpr int funcRec(int n) {
    if (n == 0) {
        return 0;
    }
    if (n % 2 == 0) {
        return funcRec(n - 1) + n;
    }
    return funcRec(n - 1);
}

}  // namespace evensum
