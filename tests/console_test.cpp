/*
 * Checks how console::readInt takes a decimal integer from a stdio stream: the outcome, the value,
 * and the exact place where it stops reading. Most tests pass through readFrom, which turns a
 * string into a stream and collects what the read left there. The others need streams that fail: a
 * directory, and, where fopencookie exists, a stream that delivers some text and then an I/O
 * error.
 */
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <string_view>

#ifdef HAVE_FOPENCOOKIE
#include <sys/types.h>
#endif

#include <gtest/gtest.h>

#include "common/console.hpp"

namespace {

using console::ReadOutcome;

struct Read {
    ReadOutcome outcome;
    int value;
    std::string rest;  // what the read left in the stream
};

// The rest is drained from the same stream after the read, so a character that readInt consumed
// without putting it back would be missing: "12-3" must leave "-3".
Read readFrom(const std::string& text) {
    std::string buffer = text;
    std::FILE* in = fmemopen(buffer.data(), buffer.size(), "r");
    const console::ReadResult result = console::readInt(in);
    std::string rest;
    for (int c = std::getc(in); c != EOF; c = std::getc(in)) {
        rest += static_cast<char>(c);
    }
    std::fclose(in);
    return {result.outcome, result.value, rest};
}

TEST(ReadInt, TakesWhatPercentDTakes) {
    const struct {
        std::string input;
        int value;
        std::string rest;
    } cases[] = {
        {"42", 42, ""},
        {"42abc", 42, "abc"},
        {"  -7 8", -7, " 8"},
        {"+0\n", 0, "\n"},
        {" \t\n\v\f\r5", 5, ""},
        {"007x", 7, "x"},
        {"2147483647 1", INT_MAX, " 1"},
        {"-2147483648\n", INT_MIN, "\n"},
        {"-0", 0, ""},
        {"12-3", 12, "-3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const Read read = readFrom(c.input);
        EXPECT_EQ(read.outcome, ReadOutcome::number);
        EXPECT_EQ(read.value, c.value);
        EXPECT_EQ(read.rest, c.rest);
    }
}

// A lone sign is end_of_input because the text stops there, while "- 5" meets a wrong character.
// "0x" does give a number: the 0 is taken before the x stops the read. 4294967296 is 2 to the
// 32nd, which would pass as 0 if the value wrapped at 32 bits.
TEST(ReadInt, RefusesWhatIsNoNumber) {
    const struct {
        std::string input;
        ReadOutcome outcome;
    } cases[] = {
        {"", ReadOutcome::end_of_input},
        {" \n\t ", ReadOutcome::end_of_input},
        {"-", ReadOutcome::end_of_input},
        {"+", ReadOutcome::end_of_input},
        {"abc", ReadOutcome::not_a_number},
        {"- 5", ReadOutcome::not_a_number},
        {"+-5", ReadOutcome::not_a_number},
        {"0x", ReadOutcome::number},
        {"\xff", ReadOutcome::not_a_number},
        {"2147483648", ReadOutcome::out_of_range},
        {"-2147483649", ReadOutcome::out_of_range},
        {"4294967296", ReadOutcome::out_of_range},
        {std::string(100, '9'), ReadOutcome::out_of_range},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(readFrom(c.input).outcome, c.outcome);
    }
}

TEST(ReadInt, TellsAFailedReadFromTheEndOfInput) {
    std::FILE* directory = std::fopen("/", "r");
    ASSERT_NE(directory, nullptr);
    const console::ReadResult read = console::readInt(directory);
    // The error code travels in the result, so closing the stream before the checks cannot disturb
    // it.
    std::fclose(directory);
    EXPECT_EQ(read.outcome, ReadOutcome::read_error);
    EXPECT_EQ(read.error, EISDIR);
}

#ifdef HAVE_FOPENCOOKIE
// Hands out the text left, then fails as a broken disk or pipe does.
ssize_t readThenFail(void* cookie, char* buffer, std::size_t size) {
    auto& left = *static_cast<std::string_view*>(cookie);
    if (left.empty()) {
        errno = EIO;
        return -1;
    }
    // A short count is a valid read, so the failure comes only on the next call, once the text is
    // used up.
    const std::size_t n = left.copy(buffer, size);
    left.remove_prefix(n);
    return static_cast<ssize_t>(n);
}

// Each place the read can stop, the digits' end among them, must tell a
// failed read from the end of the input.
TEST(ReadInt, TellsAFailedReadWhereverTheInputStops) {
    // "12" and "-2147483648" are complete numbers, yet they must report read_error: the stream
    // fails when the read looks for the character after the last digit.
    for (const std::string_view text : {"", " \n", "-", "12", "-2147483648"}) {
        SCOPED_TRACE(text);
        // The callback consumes this view through the cookie pointer, so it must outlive the
        // stream.
        std::string_view left = text;
        cookie_io_functions_t io{};
        io.read = readThenFail;
        std::FILE* in = fopencookie(&left, "r", io);
        ASSERT_NE(in, nullptr);
        const console::ReadResult read = console::readInt(in);
        std::fclose(in);
        EXPECT_EQ(read.outcome, ReadOutcome::read_error);
        EXPECT_EQ(read.error, EIO);
    }
}
#endif

// A mebibyte of leading zeros must not count as overflow, which a limit on the number of digits
// would make of it.
TEST(ReadInt, LongInputNeedsNoBuffer) {
    const std::string zeros(1 << 20, '0');
    const Read read = readFrom(std::string(1 << 20, ' ') + zeros + "123 4");
    EXPECT_EQ(read.outcome, ReadOutcome::number);
    EXPECT_EQ(read.value, 123);
    EXPECT_EQ(read.rest, " 4");
}

}  // namespace
