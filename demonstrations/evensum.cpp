// Prints the sum of the even numbers from 8 down to 0.
#include <cstdio>

#include "common/console.hpp"
#include "evensum.hpp"

int main() {
    std::printf("Result: %d\n", evensum::funcRec(8));
    return console::finish("evensum");
}
