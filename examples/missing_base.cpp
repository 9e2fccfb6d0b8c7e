// A factorial that has lost its base case: nothing stops the recursion,
// which goes on through 0 into the negative numbers until the stack runs
// out. trace/run stops it first and shows where it went.
#include <iostream>

int factorial(int n) {
    return n * factorial(n - 1);
}

int main() {
    std::cout << "3! = " << factorial(3) << '\n';
}
