// Asks for two integers and prints their least common multiple.
#include <climits>
#include <cstdint>
#include <cstdio>

#include "common/console.hpp"
#include "lcmcalc.hpp"

// Reads both numbers before computing, and narrows the 64-bit multiple to int only after the range
// check: 65536 and 65537 give 4295032832, so that run ends with status 1.
int main() {
    const int num1 = console::askInt("lcmcalc", "num1", "Input num1: ");
    const int num2 = console::askInt("lcmcalc", "num2", "Input num2: ");
    const std::int64_t result = lcmcalc::rec2(num1, num2);
    if (result < INT_MIN || result > INT_MAX) {
        console::fail("lcmcalc", "result out of range");
    }
    std::printf("Result: %d\n", static_cast<int>(result));
    return console::finish("lcmcalc");
}
