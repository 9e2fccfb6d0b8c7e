// Product of the elements of an array by recursion.
#pragma once

namespace prodrec {

// Product of the first n elements of v, and 1 for a count of 0 or below,
// which reads no element. Each call leaves out the last element and passes
// a count one smaller, so the count reaches 0.
constexpr int funcRec(const int* v, int n) {
    if (n <= 0) {
        return 1;
    }
    return v[n - 1] * funcRec(v, n - 1);
}

}  // namespace prodrec
