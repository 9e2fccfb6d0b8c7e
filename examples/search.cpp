// Binary search in the sorted numbers 0 to n - 1, for n itself, which is
// not among them: every call halves the range, so the calls grow with the
// logarithm of n. n may be given on the command line; it is 100 otherwise.
#include <cstdlib>
#include <iostream>
#include <vector>

// The index of key among values[low] to values[high], or -1 when it is not
// there. Each call looks at the middle and keeps one half without it, so
// the range shrinks until it is empty.
int find(const std::vector<int>& values, int low, int high, int key) {
    if (low > high) {
        return -1;
    }
    const int middle = low + (high - low) / 2;
    if (values[middle] == key) {
        return middle;
    }
    if (values[middle] < key) {
        return find(values, middle + 1, high, key);
    }
    return find(values, low, middle - 1, key);
}

int main(int argc, char* argv[]) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 100;
    std::vector<int> values(n > 0 ? n : 0);
    for (int i = 0; i < n; ++i) {
        values[i] = i;
    }
    std::cout << n << " is at " << find(values, 0, n - 1, n) << '\n';
}
