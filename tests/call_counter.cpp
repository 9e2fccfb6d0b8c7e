// The hooks that -finstrument-functions calls on entry to and exit from
// every instrumented function. This file is built without instrumentation.
#include "call_counter.hpp"

namespace {

const void* watched = nullptr;
long entries = 0;

}  // namespace

namespace call_counter {

void watch(const void* fn) {
    watched = fn;
    entries = 0;
}

long calls() {
    return entries;
}

}  // namespace call_counter

// These names are the compiler's, reserved as they are.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {

void __cyg_profile_func_enter(void* fn, void* call_site);
void __cyg_profile_func_exit(void* fn, void* call_site);

void __cyg_profile_func_enter(void* fn, void* /*call_site*/) {
    if (fn == watched) {
        ++entries;
    }
}

void __cyg_profile_func_exit(void* /*fn*/, void* /*call_site*/) {}
}
// NOLINTEND(bugprone-reserved-identifier)
