// Any bytes at all as standard input: the read yields a number in range
// with exactly the characters that "%d" consumes, or a refusal.
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/console.hpp"
#include "fuzz/require.hpp"

namespace {

bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    bytes.push_back('\0');  // fmemopen refuses an empty buffer; the reader stops at it anyway
    std::FILE* in = fmemopen(bytes.data(), bytes.size(), "r");
    REQUIRE(in != nullptr);
    const console::ReadResult read = console::readInt(in);
    const long consumed = std::ftell(in);
    std::fclose(in);

    // What "%d" would take: white space, a sign, and the longest run of digits.
    std::size_t at = 0;
    while (isSpace(bytes[at])) {
        ++at;
    }
    const std::size_t number_start = at;
    if (bytes[at] == '+' || bytes[at] == '-') {
        ++at;
    }
    const std::size_t digits_start = at;
    while (isDigit(bytes[at])) {
        ++at;
    }
    if (at == digits_start) {
        REQUIRE(read.outcome != console::ReadOutcome::number);
        REQUIRE(read.outcome != console::ReadOutcome::out_of_range);
        return 0;
    }
    errno = 0;
    const long long value = std::strtoll(bytes.c_str() + number_start, nullptr, 10);
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        REQUIRE(read.outcome == console::ReadOutcome::out_of_range);
        return 0;
    }
    REQUIRE(read.outcome == console::ReadOutcome::number);
    REQUIRE(read.value == value);
    REQUIRE(consumed == static_cast<long>(at));

    // In range "%d" is defined, so glibc's own scanf must agree to the byte.
    int scanned = 0;
    int scanned_length = 0;
    REQUIRE(std::sscanf(bytes.c_str(), "%d%n", &scanned, &scanned_length) == 1);
    REQUIRE(scanned == read.value);
    REQUIRE(scanned_length == consumed);
    return 0;
}
