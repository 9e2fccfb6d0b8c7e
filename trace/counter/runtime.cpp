// The call counter: linked into a program built with -finstrument-functions,
// it counts how often each of the program's own functions is called and how
// deeply each nests within itself, and writes the totals once, when the
// process ends, however it ends. It is built without instrumentation.
//
// Nothing is written per call. The way out (exit, std::terminate, a fatal
// signal) uses only async-signal-safe calls, since it may run in a handler.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include <unwind.h>
#ifdef __linux__
#include <ucontext.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

extern "C" __attribute__((noinline, used, no_instrument_function, visibility("default"))) void
trace_count_anchor() {}

// The compilers' line counters' own writer, where the program has them.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" __attribute__((weak)) void __gcov_dump();

namespace {

// One slot of the table from function address to group; address 0 is empty.
struct Slot {
    std::uintptr_t address;
    std::uint32_t group;
};

struct Tally {
    std::uint64_t calls;
    std::uint64_t first;  // when the group was first called on this thread, counted from 1
    std::uint32_t deepest;
    std::uint32_t active;  // open calls of the group on this thread's stack
};

// An open own call: the hook's frame address stands for the call's frame.
struct Open {
    std::uintptr_t frame;
    std::uint32_t group;
};

// Each thread's own counts, so a call needs no lock; blocks outlive their
// threads so the totals can still be summed at the end.
struct Block {
    Block* next;
    Tally* tally;
    Open* stack;
    std::size_t top;
    std::size_t capacity;
};

// Until the map is read every lookup misses on this one empty slot.
constexpr Slot kNoSlots[1] = {};
const Slot* slots = kNoSlots;
std::uintptr_t slot_mask = 0;
std::uint32_t groups = 0;

thread_local Block* this_thread = nullptr;

std::mutex blocks_lock;
std::atomic<Block*> blocks{nullptr};  // read without the lock by the writer

// The totals are written in the order the groups were first called, as the
// tree lists them.
std::atomic<std::uint64_t> first_calls{0};

pid_t counting_pid = 0;  // only this process writes; a forked child does not
std::atomic_flag written = ATOMIC_FLAG_INIT;
std::uintptr_t overflow_reach = 0;
std::uint64_t stack_bytes = 0;  // the stack's limit, 0 for none
std::terminate_handler previous_terminate = nullptr;

constexpr std::size_t kPathBytes = 4096;
char out_path[kPathBytes] = {};

// The counting build's frames are larger than the plain build's, up to
// twice for the smallest, so main and every thread run on a stack this
// many times the one the plain program has: a program that ends plain
// ends counted. Only the part a run uses is ever touched. Below main's
// lies a gap left unmapped, as the kernel leaves one below the main
// stack, so that an overflow faults.
constexpr std::uint64_t kStackHeadroom = 3;
constexpr std::size_t kStackGap = std::size_t{1} << 20U;

constexpr std::size_t kFirstCapacity = 1024;
constexpr std::size_t kAltStackBytes = std::size_t{64} * 1024;
constexpr std::uint32_t kMostGroups = std::uint32_t{1} << 24U;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE,  SIGILL,  SIGABRT, SIGTERM,
                                 SIGINT,  SIGHUP, SIGQUIT, SIGXCPU, SIGPIPE};

// mmap rather than malloc: the hooks may run inside a signal handler the
// program installed, interrupting malloc.
void* grab(std::size_t bytes) {
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

inline std::uintptr_t home_of(std::uintptr_t address, std::uintptr_t mask) {
    // Fibonacci hashing: the middle bits of the product mix all of the address.
    return static_cast<std::uintptr_t>((std::uint64_t{address} * 0x9E3779B97F4A7C15ULL) >> 32U) &
           mask;
}

inline const Slot* find(std::uintptr_t address) {
    const Slot* table = slots;
    const std::uintptr_t mask = slot_mask;
    for (std::uintptr_t i = home_of(address, mask);; i = (i + 1) & mask) {
        if (table[i].address == 0) {
            return nullptr;
        }
        if (table[i].address == address) {
            return &table[i];
        }
    }
}

void give_alternate_stack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) {
        return;  // the program has its own
    }
    void* memory = grab(kAltStackBytes);
    if (memory == nullptr) {
        return;
    }
    stack_t alternate{};
    alternate.ss_sp = memory;
    alternate.ss_size = kAltStackBytes;
    sigaltstack(&alternate, nullptr);
}

__attribute__((noinline, cold)) Block* new_block() {
    void* memory = grab(sizeof(Block) + sizeof(Tally) * groups);
    void* stack = grab(sizeof(Open) * kFirstCapacity);
    if (memory == nullptr || stack == nullptr) {
        return nullptr;
    }
    auto* block = new (memory) Block{};
    block->tally = new (static_cast<unsigned char*>(memory) + sizeof(Block)) Tally[groups]{};
    block->stack = static_cast<Open*>(stack);
    block->capacity = kFirstCapacity;
    {
        const std::lock_guard<std::mutex> hold(blocks_lock);
        block->next = blocks.load(std::memory_order_relaxed);
        blocks.store(block, std::memory_order_release);
    }
    // Each thread needs its own, or a stack overflow could not be reported.
    give_alternate_stack();
    this_thread = block;
    return block;
}

// The shadow stack grows only with the depth of the recursion.
__attribute__((noinline, cold)) bool grow(Block* block) {
    const std::size_t capacity = block->capacity * 2;
    void* memory = grab(sizeof(Open) * capacity);
    if (memory == nullptr) {
        return false;
    }
    Open* old = block->stack;
    std::memcpy(memory, old, sizeof(Open) * block->top);
    // A signal landing here must see either stack whole.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    block->stack = static_cast<Open*>(memory);
    block->capacity = capacity;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    munmap(old, sizeof(Open) * (capacity / 2));
    return true;
}

// Writing the result, async-signal-safe: plain write(2), no allocation.
class Writer {
public:
    explicit Writer(int fd) : fd_(fd) {}
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer() {
        flush();
    }

    Writer& text(const char* words) {
        for (; *words != '\0'; ++words) {
            put(*words);
        }
        return *this;
    }

    Writer& number(std::uint64_t value) {
        char digits[20];
        std::size_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count > 0) {
            put(digits[--count]);
        }
        return *this;
    }

private:
    void put(char c) {
        if (used_ == sizeof(buffer_)) {
            flush();
        }
        buffer_[used_++] = c;
    }

    void flush() {
        std::size_t done = 0;
        while (done < used_) {
            const ssize_t wrote = write(fd_, buffer_ + done, used_ - done);
            if (wrote < 0 && errno == EINTR) {
                continue;
            }
            if (wrote <= 0) {
                break;
            }
            done += static_cast<std::size_t>(wrote);
        }
        used_ = 0;
    }

    int fd_;
    std::size_t used_ = 0;
    char buffer_[4096] = {};
};

enum class Ending { normal, signal, fault };

// Where a fatal signal found the program: the code of each frame, from the
// one it stopped in outwards, for trace/run to name the place as the tree
// does.
constexpr std::size_t kMostPlaces = 64;
struct Places {
    std::uintptr_t code[kMostPlaces];
    std::size_t count;
};

_Unwind_Reason_Code note_place(_Unwind_Context* context, void* data) {
    auto* places = static_cast<Places*>(data);
    if (places->count == kMostPlaces) {
        return _URC_END_OF_STACK;
    }
    int exact = 0;
    const std::uintptr_t code = _Unwind_GetIPInfo(context, &exact);
    // A caller's address is its return address, past the call it made.
    places->code[places->count++] = exact != 0 ? code : code - 1;
    return _URC_NO_REASON;
}

// A fault under the innermost own frame, but no further under it than the
// stack may be deep (its limit), can only be the stack running off its end:
// everything from there up is mapped stack, and the kernel leaves the space
// beneath a stack unmapped. Null and wild pointers land far from the stack.
bool is_overflow(std::uintptr_t fault, std::uintptr_t innermost) {
    return fault <= innermost && innermost - fault <= overflow_reach;
}

// When any thread first called a group, or 0 for never.
std::uint64_t first_call(const Block* first, std::uint32_t group) {
    std::uint64_t when = 0;
    for (const Block* block = first; block != nullptr; block = block->next) {
        const std::uint64_t here = block->tally[group].first;
        if (here != 0 && (when == 0 || here < when)) {
            when = here;
        }
    }
    return when;
}

void write_result(Ending ending, std::uintptr_t fault) {
    if (counting_pid == 0 || getpid() != counting_pid || written.test_and_set()) {
        return;
    }
    const int saved_errno = errno;
    const int fd = open(out_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        errno = saved_errno;
        return;
    }
    {
        Writer out(fd);
        const Block* first = blocks.load(std::memory_order_acquire);
        // Other threads may still be running: their counts are taken as they stand.
        for (std::uint64_t after = 0;;) {
            // The group first called next: no sorting, which would need memory.
            std::uint64_t next = UINT64_MAX;
            std::uint32_t chosen = 0;
            for (std::uint32_t group = 0; group < groups; ++group) {
                const std::uint64_t when = first_call(first, group);
                if (when > after && when < next) {
                    next = when;
                    chosen = group;
                }
            }
            if (next == UINT64_MAX) {
                break;
            }
            after = next;
            std::uint64_t calls = 0;
            std::uint32_t deepest = 0;
            for (const Block* block = first; block != nullptr; block = block->next) {
                calls += block->tally[chosen].calls;
                deepest = std::max(deepest, block->tally[chosen].deepest);
            }
            out.text("calls ").number(chosen).text(" ").number(calls);
            out.text(" ").number(deepest).text("\n");
        }
        const Block* mine = this_thread;
        if (mine != nullptr && mine->top > 0) {
            const Open innermost = mine->stack[mine->top - 1];
            out.text("open ").number(innermost.group).text("\n");
            if (ending == Ending::fault && is_overflow(fault, innermost.frame)) {
                out.text("overflow ").number(innermost.group);
                // Its own call is among the group's open ones: the others are its depth.
                out.text(" ").number(mine->tally[innermost.group].active - 1);
                out.text(" ").number(stack_bytes).text("\n");
                ending = Ending::normal;  // the depth is its place: no frames to walk
            }
        }
        if (ending != Ending::normal) {
            // The unwinder reads the frames through the signal's own.
            static Places places;
            places.count = 0;
            _Unwind_Backtrace(note_place, &places);
            const auto anchor = reinterpret_cast<std::uintptr_t>(&trace_count_anchor);
            for (std::size_t i = 0; i < places.count; ++i) {
                // As an offset from the anchor, in two's complement.
                out.text("at ").number(places.code[i] - anchor).text("\n");
            }
        }
        out.text("end\n");
    }
    close(fd);
    errno = saved_errno;
}

void write_at_exit() {
    write_result(Ending::normal, 0);
}

void write_at_terminate() {
    // Its abort() follows: the place is where the program is now.
    write_result(Ending::signal, 0);
    if (previous_terminate != nullptr) {
        previous_terminate();
    }
    std::abort();
}

void write_at_signal(int sig, siginfo_t* info, void* /*context*/) {
    // Only a fault the kernel raised has a meaningful address.
    const bool faulted = (sig == SIGSEGV || sig == SIGBUS) && info != nullptr && info->si_code > 0;
    write_result(faulted ? Ending::fault : Ending::signal,
                 faulted ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0);
    // A program that dies of a signal runs no exit handler: the line
    // counters, which write at exit, write their counts now.
    if (getpid() == counting_pid && __gcov_dump != nullptr) {
        __gcov_dump();
    }
    // Die of the same signal, so the parent sees how the program ended.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(sig, &plain, nullptr);
    raise(sig);
}

void catch_fatal_signals() {
    struct sigaction action {};
    action.sa_sigaction = write_at_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigfillset(&action.sa_mask);
    for (const int sig : kFatalSignals) {
        struct sigaction before {};
        // Leave alone what the program ignores, or anything already handled.
        if (sigaction(sig, nullptr, &before) != 0 || (before.sa_flags & SA_SIGINFO) != 0 ||
            before.sa_handler != SIG_DFL) {
            continue;
        }
        sigaction(sig, &action, nullptr);
    }
}

// The stack the program has, by its limit; 0 for none.
std::uint64_t stack_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return 0;
    }
    return limit.rlim_cur;
}

std::uintptr_t stack_reach(std::uint64_t limit) {
    constexpr std::uint64_t kLeast = std::uint64_t{1} << 20U;
    constexpr std::uint64_t kMost = std::uint64_t{256} << 20U;
    if (limit == 0 || limit > kMost) {
        return kMost;
    }
    return static_cast<std::uintptr_t>(std::max(limit, kLeast));
}

bool read_file(const char* path, std::string& text) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char chunk[16384];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            close(fd);
            return false;
        }
        if (got == 0) {
            break;
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
    close(fd);
    return true;
}

// The next word of a line, or empty at its end.
std::string_view next_word(std::string_view& line) {
    const std::size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    const std::size_t stop = std::min(line.find_first_of(" \t\r"), line.size());
    const std::string_view word = line.substr(0, stop);
    line.remove_prefix(stop);
    return word;
}

template <typename Number>
bool parse(std::string_view word, Number& value) {
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    return error == std::errc{} && end == word.data() + word.size();
}

// Reads the map into a new table; false, with nothing set, if it is unreadable.
bool read_map(const char* path) {
    std::string text;
    if (!read_file(path, text)) {
        return false;
    }
    std::string_view rest = text;
    const auto take_line = [&rest] {
        const std::size_t stop = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, stop);
        rest.remove_prefix(stop < rest.size() ? stop + 1 : stop);
        return line;
    };
    std::string_view header = take_line();
    std::uint32_t count = 0;
    if (next_word(header) != "groups" || !parse(next_word(header), count) ||
        !next_word(header).empty() || count > kMostGroups) {
        return false;
    }
    // Four slots a function at least, so a miss meets an empty slot soon.
    const std::size_t lines =
        static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '\n')) + 1;
    std::size_t size = 16;
    while (size < lines * 4) {
        size *= 2;
    }
    auto* table = static_cast<Slot*>(grab(sizeof(Slot) * size));
    if (table == nullptr) {
        return false;
    }
    const std::uintptr_t mask = size - 1;
    const auto anchor = reinterpret_cast<std::uintptr_t>(&trace_count_anchor);
    while (!rest.empty()) {
        std::string_view line = take_line();
        const std::string_view first = next_word(line);
        if (first.empty()) {
            continue;
        }
        std::int64_t offset = 0;
        std::uint32_t group = 0;
        if (!parse(first, offset) || !parse(next_word(line), group) || group >= count ||
            !next_word(line).empty()) {
            munmap(table, sizeof(Slot) * size);
            return false;
        }
        const std::uintptr_t address = anchor + static_cast<std::uintptr_t>(offset);
        std::uintptr_t i = home_of(address, mask);
        while (table[i].address != 0 && table[i].address != address) {
            i = (i + 1) & mask;
        }
        if (address != 0 && table[i].address == 0) {
            table[i] = Slot{address, group};
        }
    }
    groups = count;
    slots = table;
    slot_mask = mask;
    return true;
}

// A forked child's line counts are not the run's, as its calls are not:
// the line counters read where to write when they write, so the child's go
// to a folder of their own.
void child_writes_apart() {
    const char* prefix = std::getenv("GCOV_PREFIX");
    if (prefix == nullptr) {
        return;
    }
    std::string apart = std::string(prefix) + "/forked";
    setenv("GCOV_PREFIX", apart.c_str(), 1);
}

// Runs before the program's own constructors, so the exit handler it
// registers runs after the program's own exit handlers and destructors.
__attribute__((constructor(101))) void start_counting() {
    const char* map = std::getenv("TRACE_COUNT_MAP");
    const char* out = std::getenv("TRACE_COUNT_OUT");
    const bool wanted = map != nullptr && out != nullptr && std::strlen(out) < kPathBytes;
    if (wanted) {
        std::memcpy(out_path, out, std::strlen(out) + 1);
    }
    const bool ready = wanted && read_map(map);
    // Neither the program nor its children should see them.
    unsetenv("TRACE_COUNT_MAP");
    unsetenv("TRACE_COUNT_OUT");
    if (!ready) {
        return;
    }
    // Line by line, as the recorder has it, so that a crash keeps what was
    // written before it.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    stack_bytes = stack_limit();
    overflow_reach = stack_reach(stack_bytes);
    counting_pid = getpid();
    new_block();
    catch_fatal_signals();
    previous_terminate = std::set_terminate(write_at_terminate);
    pthread_atfork(nullptr, nullptr, child_writes_apart);
    std::atexit(write_at_exit);
}

__attribute__((noinline, cold)) void note_first(Tally& tally) {
    tally.first = first_calls.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The counting proper, kept out of the hooks so that a miss, the common case
// in code the map does not list, runs without saving registers. The rare
// work has a function of its own, so the common path calls nothing.
void enter_slowly(std::uint32_t group, std::uintptr_t frame);

// Calls an exception unwound without an exit hook (clang does not call it)
// left entries at or under this frame: they are gone. Returns the new top.
__attribute__((noinline, cold)) std::size_t drop_gone(Block* block, std::uintptr_t frame) {
    std::size_t top = block->top;
    while (top > 0 && block->stack[top - 1].frame <= frame) {
        --top;
        --block->tally[block->stack[top].group].active;
    }
    return top;
}

__attribute__((noinline)) void enter_own(std::uint32_t group, std::uintptr_t frame) {
    Block* block = this_thread;
    if (block == nullptr || block->top == block->capacity) [[unlikely]] {
        enter_slowly(group, frame);
        return;
    }
    std::size_t top = block->top;
    if (top > 0 && block->stack[top - 1].frame <= frame) [[unlikely]] {
        top = drop_gone(block, frame);
    }
    Tally& tally = block->tally[group];
    const std::uint32_t depth = tally.active;
    if (tally.calls++ == 0) [[unlikely]] {
        note_first(tally);
    }
    tally.deepest = std::max(tally.deepest, depth);
    tally.active = depth + 1;
    block->stack[top] = Open{frame, group};
    // A signal handler reads the top entry: it must be whole before it shows.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    block->top = top + 1;
}

// A thread's first own call, or a shadow stack that is full.
__attribute__((noinline, cold)) void enter_slowly(std::uint32_t group, std::uintptr_t frame) {
    Block* block = this_thread;
    if (block == nullptr) {
        block = new_block();
    }
    if (block == nullptr || (block->top == block->capacity && !grow(block))) {
        return;  // out of memory: the call goes uncounted
    }
    enter_own(group, frame);
}

// Entries under this frame are callees that left without an exit hook;
// then the call leaving, if it is the top entry.
__attribute__((noinline, cold)) void exit_after_gone(Block* block, std::uintptr_t frame) {
    std::size_t top = block->top;
    while (top > 0 && block->stack[top - 1].frame < frame) {
        --top;
        --block->tally[block->stack[top].group].active;
    }
    if (top > 0 && block->stack[top - 1].frame == frame) {
        --top;
        --block->tally[block->stack[top].group].active;
    }
    block->top = top;
}

}  // namespace

// The hooks' names and signatures are the compiler's. Both take the frame
// the same way, so an enter and its exit see the same address.
// Aligned to a cache line each, so that code added elsewhere in this file
// cannot move them across one and slow every call.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" __attribute__((no_instrument_function, aligned(64))) void __cyg_profile_func_enter(
    void* fn, void* /*site*/) {
    const Slot* slot = find(reinterpret_cast<std::uintptr_t>(fn));
    if (slot != nullptr) {
        enter_own(slot->group, reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)));
    }
}

// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" __attribute__((no_instrument_function, aligned(64))) void __cyg_profile_func_exit(
    void* /*fn*/, void* /*site*/) {
    Block* block = this_thread;
    if (block == nullptr || block->top == 0) {
        return;
    }
    // No lookup: the call leaving is the top entry, whose frame is this one;
    // a function the map does not list was called from further down.
    const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const Open& top = block->stack[block->top - 1];
    if (top.frame == frame) {
        --block->tally[top.group].active;
        --block->top;
    } else if (top.frame < frame) {
        exit_after_gone(block, frame);
    }
}

// On Linux, main and the threads get the stack the hooks need.
#ifdef __linux__

// The program's own main: the counting build links with --wrap=main, so
// that the C library calls __wrap_main below in its place.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" int __real_main(int argc, char** argv, char** envp);

namespace {

void give_threads_headroom() {
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) != 0) {
        return;
    }
    std::size_t size = 0;
    if (pthread_attr_getstacksize(&attributes, &size) == 0 &&
        pthread_attr_setstacksize(&attributes, size * kStackHeadroom) == 0) {
        pthread_setattr_default_np(&attributes);
    }
    pthread_attr_destroy(&attributes);
}

struct MainCall {
    int argc;
    char** argv;
    char** envp;
    int status;
};
MainCall main_call{};

void call_main() {
    main_call.status = __real_main(main_call.argc, main_call.argv, main_call.envp);
}

int main_here() {
    call_main();
    return main_call.status;
}

// main on a stack of its own, or on the one it has where none can be had.
int main_on_larger_stack() {
    const std::uint64_t plain = stack_limit();
    if (counting_pid == 0 || plain == 0 || plain > (std::uint64_t{1} << 40U)) {
        return main_here();
    }
    give_threads_headroom();
    const auto size = static_cast<std::size_t>(plain * kStackHeadroom);
    void* memory = mmap(nullptr, kStackGap + size, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED || mprotect(memory, kStackGap, PROT_NONE) != 0) {
        return main_here();
    }
    stack_bytes = size;
    overflow_reach = std::max(overflow_reach, static_cast<std::uintptr_t>(size + kStackGap));
    static ucontext_t before;
    static ucontext_t inside;
    if (getcontext(&inside) != 0) {
        return main_here();
    }
    inside.uc_stack.ss_sp = static_cast<unsigned char*>(memory) + kStackGap;
    inside.uc_stack.ss_size = size;
    inside.uc_link = &before;
    makecontext(&inside, call_main, 0);
    swapcontext(&before, &inside);
    return main_call.status;
}

}  // namespace

// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" __attribute__((no_instrument_function)) int __wrap_main(int argc, char** argv,
                                                                   char** envp) {
    main_call = MainCall{argc, argv, envp, 0};
    return main_on_larger_stack();
}
#endif
