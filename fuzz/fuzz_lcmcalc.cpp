// Any two ints: rec never traps, and rec2 is the exact least common
// multiple with the sign that the depth of Euclid's chain gives.
#include <cstddef>
#include <cstdint>
#include <numeric>

#include "calculators/lcmcalc.hpp"
#include "fuzz/require.hpp"
#include "fuzz/two_ints.hpp"

namespace {

int sign(std::int64_t v) {
    if (v == 0) {
        return 0;
    }
    return v > 0 ? 1 : -1;
}

std::int64_t magnitude(std::int64_t v) {
    return v < 0 ? -v : v;
}

// Euclid's chain worked out in 64 bits, where no remainder can trap: the
// first argument of the deepest call.
std::int64_t deepestFirst(std::int64_t a, std::int64_t b) {
    while (b != 0) {
        const std::int64_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = twoInts(data, size);
    if (!input) {
        return 0;
    }
    const auto [a, b] = *input;

    const int divisor = lcmcalc::rec(a, b);
    REQUIRE(divisor == deepestFirst(a, b));
    REQUIRE(magnitude(divisor) == std::gcd(magnitude(a), magnitude(b)));

    const std::int64_t multiple = lcmcalc::rec2(a, b);
    const std::int64_t expected = std::lcm(magnitude(a), magnitude(b));
    REQUIRE(magnitude(multiple) == expected);
    if (expected != 0) {
        // The sign of the product over the sign of the divisor.
        REQUIRE(sign(multiple) == sign(a) * sign(b) * sign(divisor));
    }
    return 0;
}
