// Where a number stands in a sorted array, found by halving the range.
// Given n on the command line, it looks among 0 to n - 1 for n itself,
// which is not there: the calls grow with the logarithm of n.
#include <cstdio>
#include <cstdlib>
#include <vector>

// The index of key among values[low] to values[high], or -1 when it is not
// there. Each call looks at the middle and keeps one half without it, so
// the range shrinks until it is empty.
int find(const int* values, int low, int high, int key) {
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
    if (argc > 1) {
        const int n = std::atoi(argv[1]);
        std::vector<int> values(n > 0 ? n : 0);
        for (int i = 0; i < n; ++i) {
            values[i] = i;
        }
        std::printf("%d is at %d\n", n, find(values.data(), 0, n - 1, n));
        return 0;
    }
    const int values[] = {2, 3, 5, 7, 11, 13, 17, 19};
    std::printf("7 is at %d\n", find(values, 0, 7, 7));
    std::printf("4 is at %d\n", find(values, 0, 7, 4));
}
