// Prints how many steps take the letter 'c' down to 'a'.
#include <cstdio>

#include "common/console.hpp"
#include "letterstep.hpp"

int main() {
    const signed char letter = 'c';
    const int count = 0;
    std::printf("Result: %d\n", letterstep::rec(letter, count));
    return console::finish("letterstep");
}
