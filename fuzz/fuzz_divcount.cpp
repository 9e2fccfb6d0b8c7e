// Any dividend and divisor: where the subtractions end, the count is the
// truncated quotient, or 0 for a dividend below the divisor.
#include <cstddef>
#include <cstdint>

#include "calculators/divcount.hpp"
#include "fuzz/require.hpp"
#include "fuzz/two_ints.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = twoInts(data, size);
    if (!input) {
        return 0;
    }
    const auto [a, b] = *input;

    REQUIRE(divcount::endless(a, b) == (b <= 0 && a >= b));
    if (divcount::endless(a, b)) {
        return 0;
    }
    if (a < b) {
        REQUIRE(divcount::rec(a, b, 0) == 0);
        return 0;
    }
    // Keep each input fast: at most a million subtractions.
    if (a / b > 1'000'000) {
        return 0;
    }
    REQUIRE(divcount::rec(a, b, 0) == a / b);
    return 0;
}
