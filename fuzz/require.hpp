// A check that holds in every build type, unlike assert under NDEBUG.
#pragma once

#include <cstdio>
#include <cstdlib>

inline void requireAt(bool holds, const char* condition, const char* file, int line) {
    if (!holds) {
        std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
        std::abort();
    }
}

#define REQUIRE(condition) requireAt((condition), #condition, __FILE__, __LINE__)
