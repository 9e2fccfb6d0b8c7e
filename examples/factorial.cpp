// The factorial of 5, by recursion.
#include <iostream>

// n! = n * (n - 1)!, and 0! = 1. Each call takes an n one smaller, so for
// any n of 0 or more it reaches 0.
int factorial(int n) {
    if (n == 0) {
        return 1;
    }
    return n * factorial(n - 1);
}

int main() {
    std::cout << "5! = " << factorial(5) << '\n';
}
