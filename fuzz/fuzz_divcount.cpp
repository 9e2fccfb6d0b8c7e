// Any dividend and divisor: where the subtractions end, the count is the
// truncated quotient, or 0 for a dividend below the divisor.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "calculators/divcount.hpp"
#include "fuzz/require.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 * sizeof(int)) {
        return 0;
    }
    int a = 0;
    int b = 0;
    std::memcpy(&a, data, sizeof a);
    std::memcpy(&b, data + sizeof a, sizeof b);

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
