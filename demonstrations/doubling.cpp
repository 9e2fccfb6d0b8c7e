// Prints mystery(10, 4), the fourth odd multiple of 10.
#include <cstdio>

#include "common/console.hpp"
#include "doubling.hpp"

int main() {
    const int a = 10;
    const int b = 4;
    const int result = doubling::mystery(a, b);
    std::printf("Result: %d\n", result);
    return console::finish("doubling");
}
