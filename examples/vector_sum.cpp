// The sum of a vector's elements, by recursion on an index.
#include <cstddef>
#include <iostream>
#include <vector>

// The sum of the elements from index i to the end. Each call moves i on by
// one, so it reaches the end, where nothing is left to add.
int sumFrom(const std::vector<int>& values, std::size_t i) {
    if (i == values.size()) {
        return 0;
    }
    return values[i] + sumFrom(values, i + 1);
}

int main() {
    const std::vector<int> values = {3, 1, 4, 1, 5};
    std::cout << "sum = " << sumFrom(values, 0) << '\n';
}
