// The moves that take a tower of discs from peg A to peg C, by way of B.
// The number of discs may be given on the command line; it is 3 otherwise.
#include <cstdlib>
#include <iostream>

// Moves n discs from peg from to peg to: the n - 1 above the largest out of
// the way onto via, the largest across, then the n - 1 back on top of it.
// Each call moves one disc fewer, so n reaches 0, where nothing moves.
void move(int n, char from, char to, char via) {
    if (n == 0) {
        return;
    }
    move(n - 1, from, via, to);
    std::cout << "disc " << n << ": " << from << " -> " << to << '\n';
    move(n - 1, via, to, from);
}

int main(int argc, char* argv[]) {
    const int discs = argc > 1 ? std::atoi(argv[1]) : 3;
    move(discs, 'A', 'C', 'B');
}
