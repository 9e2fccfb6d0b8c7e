// Prints the Fibonacci numbers for 1 to 5 on one line.
#include <cstdio>

#include "common/console.hpp"
#include "fibrow.hpp"

int main() {
    for (int n = 1; n <= 5; ++n) {
        std::printf("%d ", fibrow::x(n));
    }
    std::putchar('\n');
    return console::finish("fibrow");
}
