// The Fibonacci numbers as in fib.cpp, but each worked out once: a table
// keeps every number found, and a call whose number is there already
// returns it at once. n may be given on the command line; it is 10 otherwise.
#include <cstdlib>
#include <iostream>
#include <vector>

// The nth Fibonacci number, where known[i] is the ith once found and 0
// until then. 0 and 1 are themselves; a number in the table ends the call
// at once; any other is the sum of the two before it, found and kept. Each
// call asks for a smaller n, so n reaches 0 or 1.
long long fib(int n, std::vector<long long>& known) {
    if (n < 2) {
        return n;
    }
    if (known[n] != 0) {
        return known[n];
    }
    known[n] = fib(n - 1, known) + fib(n - 2, known);
    return known[n];
}

int main(int argc, char* argv[]) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 10;
    std::vector<long long> known(n > 1 ? n + 1 : 2, 0);
    std::cout << "fib(" << n << ") = " << fib(n, known) << '\n';
}
