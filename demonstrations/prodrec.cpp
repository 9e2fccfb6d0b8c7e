// Prints the product of the array 1, 2, 3.
#include <cstdio>

#include "common/console.hpp"
#include "prodrec.hpp"

// Fills the array with i + 1, so the recursion multiplies 3 * 2 * 1 * 1 and prints 6.
int main() {
    constexpr int count = 3;
    int values[count];
    for (int i = 0; i < count; ++i) {
        values[i] = i + 1;
    }
    std::printf("Result: %d\n", prodrec::funcRec(values, count));
    return console::finish("prodrec");
}
