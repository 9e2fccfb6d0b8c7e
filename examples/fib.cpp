// The Fibonacci numbers straight from their definition: each call asks for
// the two numbers before its own, so the same numbers are worked out again
// and again. n may be given on the command line; it is 10 otherwise.
#include <cstdlib>
#include <iostream>

// The nth Fibonacci number: 0 and 1 are themselves, each later one the sum
// of the two before it. Each call asks for a smaller n, so n reaches 0 or 1.
long long fib(int n) {
    if (n < 2) {
        return n;
    }
    return fib(n - 1) + fib(n - 2);
}

int main(int argc, char* argv[]) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 10;
    std::cout << "fib(" << n << ") = " << fib(n) << '\n';
}
