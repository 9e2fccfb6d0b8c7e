// The sum 1 + 2 + ... + n, by recursion: the reference that
// sum_off_by_one.cpp is held against (trace/run --against). n may be given
// on the command line; it is 3 otherwise.
#include <cstdlib>
#include <iostream>

// The sum of 1 to n, for any n of 1 or more: 1 alone is 1, and each later
// sum adds n to the one before it.
int sum(int n) {
    if (n == 1) {
        return 1;
    }
    return n + sum(n - 1);
}

int main(int argc, char* argv[]) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 3;
    std::cout << "sum(" << n << ") = " << sum(n) << '\n';
}
