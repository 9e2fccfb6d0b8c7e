// Console input and output shared by the seven programs: the number prompt,
// a checked read of one integer, one-line error messages, and the final check
// that everything written to standard output really arrived.
#pragma once

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if __has_include(<unistd.h>)
#include <unistd.h>
#else
#include <io.h>
#endif

namespace console {

// Whether the standard stream with descriptor fd (0, 1 or 2) is a terminal.
inline bool isTerminal(int fd) {
#if __has_include(<unistd.h>)
    return isatty(fd) != 0;
#else
    return _isatty(fd) != 0;
#endif
}

enum class ReadOutcome { number, end_of_input, not_a_number, out_of_range, read_error };

struct ReadResult {
    ReadOutcome outcome;
    int value;  // meaningful only when outcome is number
    int error;  // the errno of a read_error
};

// EOF from getc is either the end of the input or a failed read; only the
// stream's error indicator tells them apart.
inline ReadResult endOrError(std::FILE* in, ReadOutcome at_end, int value = 0) {
    if (std::ferror(in) != 0) {
        return {ReadOutcome::read_error, 0, errno};
    }
    return {at_end, value, 0};
}

// Reads one decimal integer the way "%d" does: white space skipped, an
// optional sign, then digits; the first character after the digits stays
// in the stream for the next read. Unlike "%d" it refuses a number outside
// the int range instead of leaving the result undefined, and it keeps only
// the value so far, so any length of input takes constant memory.
inline ReadResult readInt(std::FILE* in) {
    int c = std::getc(in);
    while (c == ' ' || (c >= '\t' && c <= '\r')) {
        c = std::getc(in);
    }
    const bool negative = c == '-';
    if (c == '+' || c == '-') {
        c = std::getc(in);
    }
    if (c == EOF) {
        return endOrError(in, ReadOutcome::end_of_input);
    }
    if (c < '0' || c > '9') {
        std::ungetc(c, in);
        return {ReadOutcome::not_a_number, 0, 0};
    }
    // The magnitude may reach 2^31 for INT_MIN, so it is kept in 64 bits and
    // the read stops as soon as it passes that.
    constexpr std::int64_t limit = std::int64_t{INT_MAX} + 1;
    std::int64_t magnitude = 0;
    while (c >= '0' && c <= '9') {
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > limit) {
            return {ReadOutcome::out_of_range, 0, 0};
        }
        c = std::getc(in);
    }
    if (!negative && magnitude == limit) {
        return {ReadOutcome::out_of_range, 0, 0};
    }
    const int value = static_cast<int>(negative ? -magnitude : magnitude);
    if (c == EOF) {
        return endOrError(in, ReadOutcome::number, value);
    }
    std::ungetc(c, in);
    return {ReadOutcome::number, value, 0};
}

// Writes "program: what" or "program: what: detail" to standard error and
// ends the run with exit status 1.
[[noreturn]] inline void fail(const char* program, const char* what, const char* detail = nullptr) {
    if (detail == nullptr) {
        std::fprintf(stderr, "%s: %s\n", program, what);
    } else {
        std::fprintf(stderr, "%s: %s: %s\n", program, what, detail);
    }
    std::exit(1);
}

[[noreturn]] inline void failWrite(const char* program) {
    fail(program, "write error", std::strerror(errno));
}

// Shows the prompt and reads one integer; a run without a usable number
// stops here with a message naming the number asked for.
inline int askInt(const char* program, const char* name, const char* prompt) {
    std::fputs(prompt, stdout);
    // The prompt must be visible before the wait, whatever standard input is.
    if (std::fflush(stdout) != 0) {
        failWrite(program);
    }
    const ReadResult read = readInt(stdin);
    if (read.outcome == ReadOutcome::number) {
        return read.value;
    }
    if (read.outcome == ReadOutcome::out_of_range) {
        fail(program, name, "number out of range");
    }
    if (read.outcome == ReadOutcome::read_error) {
        fail(program, "read error", std::strerror(read.error));
    }
    // At the end of input on a terminal the cursor still stands after the
    // prompt: end that line so the message starts on one of its own.
    if (read.outcome == ReadOutcome::end_of_input && isTerminal(0) && isTerminal(1) &&
        isTerminal(2)) {
        std::fputc('\n', stderr);
    }
    fail(program, name, "expected an integer");
}

// The exit status of a run: 0 once all output has reached standard output,
// 1 with a message when any of it was lost.
inline int finish(const char* program) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        failWrite(program);
    }
    return 0;
}

}  // namespace console
