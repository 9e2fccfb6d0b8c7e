// trace/run as a learner uses it: the program's own output, then the calls
// that computed it.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/run_program.hpp"

namespace {

// Both prompts sit on one line because neither ends in a newline, so the expected "Result:"
// follows straight after. Cases that expect no prompts, such as letterstep, leave this out.
const std::string prompts = "Input num1: Input num2: ";

// A run builds the trace tree first, which may take a while on a busy machine.
testing_support::Run trace(const std::vector<std::string>& args, const std::string& path = "") {
    std::vector<std::string> argv;
    // An empty path keeps the inherited PATH and starts TRACE_RUN directly. Otherwise env replaces
    // PATH for the child alone, and bash is named by its full path because the replaced PATH may
    // not contain it.
    if (!path.empty()) {
        argv = {"/usr/bin/env", "PATH=" + path, "/bin/bash"};
    }
    argv.emplace_back(TRACE_RUN);
    argv.insert(argv.end(), args.begin(), args.end());
    return testing_support::runCommand(argv, "", {.deadline = std::chrono::seconds{120}});
}

// Each argument gets a leading space, so the result can be appended to "trace/run" to spell the
// command in a failure message; an empty list adds nothing.
std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& arg : args) {
        text += " " + arg;
    }
    return text;
}

TEST(Trace, ShowsTheCallsAfterTheOutput) {
    // Indentation in the expected text counts all enclosing calls, while the summary's depth
    // counts only enclosing calls of the same function. So charToCode is indented under rec yet
    // stays at depth 0, and rec under rec2 is indented by up to four levels but reaches only depth
    // 3. Summary lines follow the order in which functions are first called.
    const struct {
        std::vector<std::string> args;
        // The whole output is compared, so order, spacing and signs matter. For -4 and 6 the
        // arguments go (-4, 6), (6, -4), (-4, 2), (2, 0): each call passes on its second argument
        // and the remainder, which takes the dividend's sign, and the final 2 gives -4 * 6 / 2 =
        // -12.
        std::string out;
    } cases[] = {
        {{"lcmcalc", "-4", "6"},
         prompts + "Result: -12\n"
                   "rec2(-4, 6) = -12\n"
                   "  rec(-4, 6) = 2\n"
                   "    rec(6, -4) = 2\n"
                   "      rec(-4, 2) = 2\n"
                   "        rec(2, 0) = 2\n"
                   "rec2: 1 call, deepest at depth 0\n"
                   "rec: 4 calls, deepest at depth 3\n"},
        {{"divcount", "7", "2"},
         prompts + "Result: 3\n"
                   "rec(7, 2, 0) = 3\n"
                   "  rec(5, 2, 1) = 3\n"
                   "    rec(3, 2, 2) = 3\n"
                   "      rec(1, 2, 3) = 3\n"
                   "rec: 4 calls, deepest at depth 3\n"},
        {{"letterstep"},
         "Result: 2\n"
         "rec('c', 0) = 2\n"
         "  charToCode('c') = 99\n"
         "  codeToChar(98) = 'b'\n"
         "  rec('b', 1) = 2\n"
         "    charToCode('b') = 98\n"
         "    codeToChar(97) = 'a'\n"
         "    rec('a', 2) = 2\n"
         "rec: 3 calls, deepest at depth 2\n"
         "charToCode: 2 calls, deepest at depth 0\n"
         "codeToChar: 2 calls, deepest at depth 0\n"},
        {{"prodrec"},
         "Result: 6\n"
         "funcRec(v, 3) = 6\n"
         "  funcRec(v, 2) = 2\n"
         "    funcRec(v, 1) = 1\n"
         "      funcRec(v, 0) = 1\n"
         "funcRec: 4 calls, deepest at depth 3\n"},
        {{"doubling"},
         "Result: 70\n"
         "mystery(10, 4) = 70\n"
         "  mystery(10, 3) = 50\n"
         "    mystery(10, 2) = 30\n"
         "      mystery(10, 1) = 10\n"
         "mystery: 4 calls, deepest at depth 3\n"},
        {{"evensum"},
         "Result: 20\n"
         "funcRec(8) = 20\n"
         "  funcRec(7) = 12\n"
         "    funcRec(6) = 12\n"
         "      funcRec(5) = 6\n"
         "        funcRec(4) = 6\n"
         "          funcRec(3) = 2\n"
         "            funcRec(2) = 2\n"
         "              funcRec(1) = 0\n"
         "                funcRec(0) = 0\n"
         "funcRec: 9 calls, deepest at depth 8\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("trace/run" + joined(c.args));
        const auto run = trace(c.args);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
    }
}

// Gives x(0) = 0 and x(1) = 1, the values the expected tree prints at its leaves.
int fibonacci(int n) {
    return n <= 1 ? n : fibonacci(n - 1) + fibonacci(n - 2);
}

// What the plain double recursion must show: every call made afresh.
void fibonacciTree(int n, int depth, std::string& out) {
    // The line is written before the recursion below, so a caller stands above its callees,
    // indented two spaces per level. The value is worked out separately here because it must be
    // printed before the subtree is visited.
    out += std::string(2 * static_cast<std::size_t>(depth), ' ') + "x(" + std::to_string(n) +
           ") = " + std::to_string(fibonacci(n)) + "\n";
    if (n > 1) {
        // The n - 1 branch must come first, since the text is compared in call order.
        fibonacciTree(n - 1, depth + 1, out);
        fibonacciTree(n - 2, depth + 1, out);
    }
}

TEST(Trace, FibrowShowsFiveTreesWithNothingRemembered) {
    std::string out = "1 1 2 3 5 \n";
    // Each n starts again at depth 0 because the program makes five separate top-level calls.
    // Their trees hold 1, 3, 5, 9 and 15 calls, which gives the 33 in the summary; the deepest
    // path, x(5) down to x(1), ends at depth 4.
    for (int n = 1; n <= 5; ++n) {
        fibonacciTree(n, 0, out);
    }
    out += "x: 33 calls, deepest at depth 4\n";
    const auto run = trace({"fibrow"});
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.status, 0);
}

// The last line of text that ends with a newline, without it.
std::string lastLine(const std::string& text) {
    // Guards the unsigned size() - 2 below from wrapping round; text this short has no line
    // content to return.
    if (text.size() < 2) {
        return "";
    }
    // The search starts before the final newline so as to find the one ending the previous line.
    // For "a\nb\n" it finds index 1, so start is 2 and one character, "b", is returned. With a
    // single line nothing is found and start is 0.
    const auto before = text.rfind('\n', text.size() - 2);
    const auto start = before == std::string::npos ? 0 : before + 1;
    return text.substr(start, text.size() - 1 - start);
}

TEST(Trace, CountsDeepChains) {
    // 28657 and 46368 are neighbouring Fibonacci numbers, the slowest case for Euclid's algorithm:
    // one call swaps them, 22 step down to (2, 1), and (1, 0) ends the chain, 24 in all. Counting
    // 999 down by 1 to 0 takes exactly 1000 calls, the most that are allowed before a run is
    // stopped.
    const struct {
        std::vector<std::string> args;
        std::string summary;
    } cases[] = {
        {{"lcmcalc", "28657", "46368"}, "rec: 24 calls, deepest at depth 23"},
        {{"divcount", "999", "1"}, "rec: 1000 calls, deepest at depth 999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("trace/run" + joined(c.args));
        const auto run = trace(c.args);
        EXPECT_EQ(lastLine(run.out), c.summary);
        EXPECT_EQ(run.status, 0);
    }
}

std::string contents(const std::filesystem::path& file) {
    // Binary mode keeps the bytes as they are, which the PNG check needs. A file that can't be
    // opened yields an empty string, so the caller's expectations fail rather than this helper.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // Moving on by one character means overlapping matches count too; the searched markup cannot
    // overlap itself.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Only builds a path and creates nothing. The process id keeps test processes running at the same
// time apart, but the same name within one process gives the same path, so callers remove what
// they made.
std::filesystem::path scratch(const std::string& name) {
    return std::filesystem::temp_directory_path() / (std::to_string(getpid()) + "-" + name);
}

TEST(Trace, DrawsACallANodeWithRepeatsGrey) {
    const auto svg = scratch("fibrow.svg");
    const auto run = trace({"--svg", svg.string(), "fibrow"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(lastLine(run.out), "x: 33 calls, deepest at depth 4");
    const std::string picture = contents(svg);
    std::filesystem::remove(svg);
    EXPECT_NE(picture.find("Generated by graphviz"), std::string::npos);
    // One node per call, not per distinct argument. The 33 nodes form five separate trees, hence
    // 33 - 5 = 28 edges, and 33 less the 6 first appearances leaves 27 grey.
    EXPECT_EQ(occurrences(picture, "class=\"node\""), 33U);
    // Only x(1), x(2), x(3), x(4), x(5) in the first trees and one x(0) are new.
    EXPECT_EQ(occurrences(picture, "fill=\"lightgrey\""), 27U);
    EXPECT_EQ(occurrences(picture, "class=\"edge\""), 28U);
    EXPECT_EQ(occurrences(picture, ">x(5) = 5</text>"), 1U);

    const auto png = scratch("letterstep.png");
    EXPECT_EQ(trace({"--png", png.string(), "letterstep"}).status, 0);
    // These eight bytes are the standard PNG signature; the picture's content is not checked.
    EXPECT_EQ(contents(png).substr(0, 8), "\x89PNG\r\n\x1a\n");
    std::filesystem::remove(png);
}

TEST(Trace, RefusesBadUseInOneLine) {
    // Every case expects status 1 and a single line on standard error, to which the loop adds the
    // "trace/run: " prefix. The last two pin the limit: counting 1000 down by 1 would need 1001
    // calls, one too many, and the huge dividend must be stopped at the same call rather than run
    // to its end.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"nosuch"},
         "unknown program 'nosuch'; one of lcmcalc divcount prodrec evensum doubling fibrow "
         "letterstep"},
        {{}, "usage: trace/run [--svg FILE | --png FILE] PROGRAM [NUM1 NUM2]"},
        {{"lcmcalc", "4"}, "lcmcalc takes two numbers or none, not 1"},
        {{"divcount", "7", "2", "1"}, "divcount takes two numbers or none, not 3"},
        {{"lcmcalc", "4", "six"}, "lcmcalc: 'six' is not an integer"},
        {{"lcmcalc", "4.5", "6"}, "lcmcalc: '4.5' is not an integer"},
        {{"fibrow", "5"}, "fibrow reads no numbers"},
        {{"--pdf", "x.pdf", "fibrow"},
         "unknown option --pdf; usage: trace/run [--svg FILE | --png FILE] PROGRAM [NUM1 NUM2]"},
        {{"divcount", "1000", "1"},
         "divcount made more than 1000 traced calls and was stopped at call 1001"},
        {{"divcount", "2147483647", "1"},
         "divcount made more than 1000 traced calls and was stopped at call 1001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("trace/run" + joined(c.args));
        const auto run = trace(c.args);
        EXPECT_EQ(run.err, "trace/run: " + c.err + "\n");
        EXPECT_EQ(run.status, 1);
        // Nothing but the prompts of a program stopped at the limit.
        EXPECT_LE(run.out.size(), prompts.size() + 1);
    }
}

TEST(Trace, NamesTheMissingPackage) {
    // This directory becomes the whole PATH of the child, so a tool installed on the machine is
    // not found unless it is linked here.
    const auto tools = scratch("tools");
    std::filesystem::create_directories(tools);
    const struct {
        std::vector<std::string> args;
        bool with_uftrace;
        std::string err;
    } cases[] = {
        {{"lcmcalc", "4", "6"},
         false,
         "uftrace is missing; install it with: sudo apt-get install uftrace"},
        {{"--svg", "x.svg", "fibrow"},
         true,
         "Graphviz is missing; install it with: sudo apt-get install graphviz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("trace/run" + joined(c.args));
        // Clears the link from an earlier case, as create_symlink throws if the name exists;
        // removing an absent file is not an error.
        std::filesystem::remove(tools / "uftrace");
        if (c.with_uftrace) {
            std::filesystem::create_symlink(UFTRACE, tools / "uftrace");
        }
        const auto run = trace(c.args, tools.string());
        EXPECT_EQ(run.err, "trace/run: " + c.err + "\n");
        EXPECT_EQ(run.status, 1);
    }
    std::filesystem::remove_all(tools);
}

// The program's own refusals keep their words and exit status, and follow
// the tree of whatever calls came before them.
TEST(Trace, PassesOnTheProgramsOwnRefusal) {
    // Here err has no "trace/run: " prefix, because the words are the traced program's own.
    // out_start is only the beginning of the output, and it includes the newline that ends the
    // unfinished prompt line before any tree.
    const struct {
        std::vector<std::string> args;
        std::string out_start;
        std::string err;
    } cases[] = {
        {{"divcount", "7", "0"},
         prompts + "\n",
         "divcount: num2: divisor must be positive unless the dividend is below it\n"},
        {{"lcmcalc", "99999999999", "1"}, "Input num1: \n", "lcmcalc: num1: number out of range\n"},
        {{"lcmcalc", "1134903170", "1836311903"},
         prompts + "\nrec2(1134903170, 1836311903) = 2084036199823432510\n"
                   "  rec(1134903170, 1836311903) = 1\n"
                   "    rec(1836311903, 1134903170) = 1\n",
         "lcmcalc: result out of range\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("trace/run" + joined(c.args));
        const auto run = trace(c.args);
        EXPECT_EQ(run.out.substr(0, c.out_start.size()), c.out_start);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.status, 1);
    }
    // The prefix above covers only the first calls of this long chain. The inputs are again
    // neighbouring Fibonacci numbers, so the summary shows that all 46 calls were kept although
    // the program then refused the result.
    EXPECT_EQ(lastLine(trace({"lcmcalc", "1134903170", "1836311903"}).out),
              "rec: 46 calls, deepest at depth 45");
}

}  // namespace
