// The first eight bytes of a fuzz input read as two ints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

struct TwoInts {
    int a;
    int b;
};

inline std::optional<TwoInts> twoInts(const std::uint8_t* data, std::size_t size) {
    TwoInts values{};
    if (size < sizeof values.a + sizeof values.b) {
        return std::nullopt;
    }
    std::memcpy(&values.a, data, sizeof values.a);
    std::memcpy(&values.b, data + sizeof values.a, sizeof values.b);
    return values;
}
