// Asks for a dividend and a divisor and prints how many times the divisor
// can be subtracted before what remains falls below it.
#include <cstdio>

#include "common/console.hpp"
#include "divcount.hpp"

int main() {
    const int count = 0;
    const int dividend = console::askInt("divcount", "num1", "Input num1: ");
    const int divisor = console::askInt("divcount", "num2", "Input num2: ");
    if (divcount::endless(dividend, divisor)) {
        console::fail("divcount", "num2",
                      "divisor must be positive unless the dividend is below it");
    }
    std::printf("Result: %d\n", divcount::rec(dividend, divisor, count));
    return console::finish("divcount");
}
