// Counts the calls of one function in code built with -finstrument-functions.
#pragma once

namespace call_counter {

// Starts counting the calls of the function at address fn, from zero.
void watch(const void* fn);

// The calls of the watched function since watch.
long calls();

template <typename Function>
const void* address(Function* fn) {
    return reinterpret_cast<const void*>(fn);
}

}  // namespace call_counter
