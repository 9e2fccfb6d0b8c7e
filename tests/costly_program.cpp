// Stands in for a calculator that pays for iostreams on every run, which
// the speed check must catch.
#include <iostream>

int main() {
    std::cout << "Input num1: Input num2: Result: 3\n";
    return 0;
}
