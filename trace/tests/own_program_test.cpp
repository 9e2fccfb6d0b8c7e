// trace/run on a learner's own file: its calls and steps, what it does
// wrong, and a build that is done again only when the file changes.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/run_program.hpp"
#include "trace/tests/trace_run.hpp"

namespace {

using trace_support::blocks;
using trace_support::build_deadline;
using trace_support::expectClean;
using trace_support::joined;
using trace_support::lastLine;
using trace_support::scratch;

// trace/run as a learner runs it, standing in folder, with the file named
// as they name it.
testing_support::Run inFolder(const std::string& folder, const std::vector<std::string>& args,
                              const std::string& input = "") {
    // The shell takes the word after its command string as $0, so folder becomes $0 and "$@"
    // starts at TRACE_RUN. The folder and the arguments reach the shell as separate words, not
    // pasted into the command, so names with spaces or quotes, such as "with header/main's.cpp",
    // need no escaping. If cd fails, trace/run is not started at all, and exec makes the status
    // that comes back trace/run's own.
    std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", folder,
                                     TRACE_RUN};
    // The arguments go in after TRACE_RUN, so "$@" hands them on in order and unsplit; placed any
    // earlier, one of them would be taken for the folder or for the program to run.
    argv.insert(argv.end(), args.begin(), args.end());
    // The deadline is the one for builds, because trace/run may have to compile the file before it
    // can run it.
    return testing_support::runCommand(argv, input, {.deadline = build_deadline});
}

// Holds the whole standard output against a fixed text: what the program itself printed, then the
// tree of its calls, two more spaces for each level, then a line of counts. The outermost call is
// at depth 0, which is why the six calls from factorial(5) to factorial(0) end at depth 5.
TEST(OwnProgram, ExamplesShowTheirTrees) {
    // The counts follow from the recursion and take in the calls that do nothing. Three discs make
    // 1 + 2 + 4 + 8 = 15 calls of move, the last eight of them move(0, ...). Where main calls a
    // function twice, both trees count together: palindrome.cpp has 3 calls for "level" and 1 for
    // "lever", so 4 calls, with the deepest still at depth 2.
    const struct {
        std::string file;
        std::string out;
    } cases[] = {
        {"factorial.cpp",
         "5! = 120\n"
         "factorial(5) = 120\n"
         "  factorial(4) = 24\n"
         "    factorial(3) = 6\n"
         "      factorial(2) = 2\n"
         "        factorial(1) = 1\n"
         "          factorial(0) = 1\n"
         "factorial: 6 calls, deepest at depth 5\n"},
        {"hanoi.cpp",
         "disc 1: A -> C\n"
         "disc 2: A -> B\n"
         "disc 1: C -> B\n"
         "disc 3: A -> C\n"
         "disc 1: B -> A\n"
         "disc 2: B -> C\n"
         "disc 1: A -> C\n"
         "move(3, 'A', 'C', 'B')\n"
         "  move(2, 'A', 'B', 'C')\n"
         "    move(1, 'A', 'C', 'B')\n"
         "      move(0, 'A', 'B', 'C')\n"
         "      move(0, 'B', 'C', 'A')\n"
         "    move(1, 'C', 'B', 'A')\n"
         "      move(0, 'C', 'A', 'B')\n"
         "      move(0, 'A', 'B', 'C')\n"
         "  move(2, 'B', 'C', 'A')\n"
         "    move(1, 'B', 'A', 'C')\n"
         "      move(0, 'B', 'C', 'A')\n"
         "      move(0, 'C', 'A', 'B')\n"
         "    move(1, 'A', 'C', 'B')\n"
         "      move(0, 'A', 'B', 'C')\n"
         "      move(0, 'B', 'C', 'A')\n"
         "move: 15 calls, deepest at depth 3\n"},
        {"palindrome.cpp",
         "level is a palindrome\n"
         "lever is not a palindrome\n"
         "isPalindrome(\"level\", 0, 4) = true\n"
         "  isPalindrome(\"level\", 1, 3) = true\n"
         "    isPalindrome(\"level\", 2, 2) = true\n"
         "isPalindrome(\"lever\", 0, 4) = false\n"
         "isPalindrome: 4 calls, deepest at depth 2\n"},
        {"vector_sum.cpp",
         "sum = 14\n"
         "sumFrom({3, 1, 4, 1, 5}, 0) = 14\n"
         "  sumFrom({3, 1, 4, 1, 5}, 1) = 11\n"
         "    sumFrom({3, 1, 4, 1, 5}, 2) = 10\n"
         "      sumFrom({3, 1, 4, 1, 5}, 3) = 6\n"
         "        sumFrom({3, 1, 4, 1, 5}, 4) = 5\n"
         "          sumFrom({3, 1, 4, 1, 5}, 5) = 0\n"
         "sumFrom: 6 calls, deepest at depth 5\n"},
        {"binary_search.cpp",
         "7 is at 3\n"
         "4 is at -1\n"
         "find(&values[0], 0, 7, 7) = 3\n"
         "find(&values[0], 0, 7, 4) = -1\n"
         "  find(&values[0], 0, 2, 4) = -1\n"
         "    find(&values[0], 2, 2, 4) = -1\n"
         "      find(&values[0], 2, 1, 4) = -1\n"
         "find: 5 calls, deepest at depth 3\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("trace/run " + c.file);
        // The file is named bare from inside its own folder, so this also covers finding a source
        // by a relative name.
        expectClean(inFolder(EXAMPLES, {c.file}), c.out);
    }
}

// What a plain build and run of the file gives: its output and status.
testing_support::Run plainRun(const std::string& source, const std::filesystem::path& binary) {
    // The source's own folder goes on the include path, so that a header in a folder below it can
    // also name files from there. The language standard is fixed here rather than left to the
    // compiler's default.
    const auto built = testing_support::runCommand(
        {CXX, "-std=c++20", "-I" + std::filesystem::path(source).parent_path().string(), source,
         "-o", binary.string()},
        "", {.deadline = build_deadline});
    // EXPECT and not ASSERT, since gtest's ASSERT macros return with no value and cannot stand in
    // a function that returns one. After a failed build the function therefore goes on to the run
    // below, and the compiler's messages are printed with the failure.
    EXPECT_EQ(built.status, 0) << built.err;
    return testing_support::runCommand({binary.string()}, "");
}

// Files in the style of textbooks and algorithm collections: namespaces,
// a member function, templates, mutual recursion, asserts, headers beside
// the file and in a folder below it.
TEST(OwnProgram, FilesAsLearnersBringThem) {
    // Longer than gdb's demangler takes.
    std::string long_name = "a";
    // Seventy times 15 characters after the first "a" gives a name of 1,051 characters. It has to
    // match the name of the function in characters.cpp exactly, as the expected lines below are
    // put together from it.
    for (int i = 0; i < 70; ++i) {
        long_name += "_very_long_name";
    }
    // Only chosen lines of each tree are listed, but with their indentation, so a line's depth is
    // tested along with its words: "      raise(0) = 1" has six spaces and so must stand at depth
    // 3.
    const struct {
        std::string file;
        std::vector<std::string> tree_lines;  // each must appear, whole
    } cases[] = {
        {"textbook.cpp",
         {"isEven(4) = true", "  isOdd(3) = true", "raise(3) = 8", "      raise(0) = 1",
          "place({{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, 0) = 2",
          "        place({{0, 1, 0, 0}, {0, 0, 0, 1}, {1, 0, 0, 0}, {0, 0, 1, 0}}, 4) = 1",
          "isEven: 3 calls, deepest at depth 2", "isOdd: 2 calls, deepest at depth 1",
          "raise: 4 calls, deepest at depth 3", "place: 17 calls, deepest at depth 4",
          "safe: 60 calls, deepest at depth 0", "sum(lambda, 3) = 6", "  sum(lambda, 2) = 3",
          "Power(2)", "sum: 4 calls, deepest at depth 3"}},
        {"pointers.cpp",
         {"sum(&v[0], &v[3]) = 6", "      sum(&v[3], &v[3]) = 0", "sum(&a[0], &a[2]) = 9",
          "sum(&t.x, &t.y) = 1", "sum(&grows[0], &grows[1]) = 1", "sum(&grows[0], &grows[5]) = 15",
          "sum(&later[0], &later[2]) = 15"}},
        // Calls before main, and calls whose values are thrown away.
        {"statements.cpp", {"twice(21) = 42", "twice(1) = 2", "twice(2) = 4"}},
        {"with header/main's.cpp",
         {"countdown(3) = 3", "  down(3) = 2", "  countdown(2) = 2", "      countdown(0) = 0",
          "countdown: 4 calls, deepest at depth 3", "down: 3 calls, deepest at depth 0"}},
        {"values.cpp",
         {"show(true, '\\n', '\\x01', 'A', 4000000000, -9000000000, 0.1, 0.1, 5.0, \"text\", "
          "\"view\", {1, 2, 3}, {4, 5, 6}, 7, &local, nullptr, {x=1, y=2}, "
          "\"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz..., (invalid pointer), "
          "&corner.y, "
          "\"\\xffok\", 1) = 0"}},
        // A form feed and U+2028 end no line; what acts on text is escaped.
        {"characters.cpp",
         {"tag(\"&lt;b&gt;\", 1) = 9", "  tag(\"&lt;b&gt;\", 0) = 9",
          "tag(\"a\\u2028b \\u202edcba\\u202c\", 0) = 16", long_name + "(1) = 2",
          long_name + ": 1 call, deepest at depth 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("trace/run " + c.file);
        const auto source = std::string(FIXTURES) + "/" + c.file;
        // The plain run is the reference for what the program does by itself. Nothing about its
        // output or status is written down here, so a fixture may change what it prints without a
        // change to this test.
        const auto plain = plainRun(source, scratch("plain"));
        const auto run = inFolder(FIXTURES, {c.file});
        EXPECT_EQ(run.err, plain.err);
        EXPECT_EQ(run.status, plain.status);
        // The program's own output must come first and unaltered, and the tree follows it in the
        // same stream, so only a prefix as long as the plain output is compared.
        EXPECT_EQ(run.out.substr(0, plain.out.size()), plain.out);
        for (const auto& line : c.tree_lines) {
            // A line break is put before the output and on both sides of the line, so that only a
            // whole line matches, the very first included. Without this, "sum(lambda, 2) = 3"
            // would also be found inside its indented form and a wrong depth would pass.
            EXPECT_NE(("\n" + run.out).find("\n" + line + "\n"), std::string::npos) << line << "\n"
                                                                                    << run.out;
        }
    }
    // The binary has one name for all the cases, each build writing over the last, so it is
    // removed once, after the loop. This relies on scratch giving the same path for the same name.
    std::filesystem::remove(scratch("plain"));
}

// The 20 steps are one for main's start, two for each of the six calls (the test of n, then its
// return line), one for each of the six returns, and one for main's own: 1 + 12 + 6 + 1. A call
// that returns is still listed in the step that shows its value and is gone from the next.
TEST(OwnProgram, StepsOfTheFactorial) {
    const auto run = inFolder(EXAMPLES, {"--steps", "factorial.cpp"});
    expectClean(run,
                "5! = 120\n"
                "step 1/20 factorial.cpp:14 std::cout << \"5! = \" << factorial(5) << '\\n';\n"
                "    main() starts at line 14: std::cout << \"5! = \" << factorial(5) << '\\n';\n"
                "  main()\n"
                "step 2/20 factorial.cpp:7 if (n == 0) {\n"
                "    main() calls factorial(5) at line 14\n"
                "  main()\n"
                "  factorial(n=5)\n"
                "step 3/20 factorial.cpp:10 return n * factorial(n - 1);\n"
                "    line 10: return n * factorial(n - 1);\n"
                "  main()\n"
                "  factorial(n=5)\n"
                "step 4/20 factorial.cpp:7 if (n == 0) {\n"
                "    factorial(5) calls factorial(4) at line 10\n"
                "  main()\n"
                "  factorial(n=5)\n"
                "  factorial(n=4)\n"
                "step 5/20 factorial.cpp:10 return n * factorial(n - 1);\n"
                "    line 10: return n * factorial(n - 1);\n"
                "  main()\n"
                "  factorial(n=5)\n"
                "  factorial(n=4)\n"
                "step 6/20 factorial.cpp:7 if (n == 0) {\n"
                "    factorial(4) calls factorial(3) at line 10\n"
                "  main()\n"
                "  factorial(n=5)\n"
                "  factorial(n=4)\n"
                "  factorial(n=3)\n"
                "step 7/20 factorial.cpp:10 return n * factorial(n - 1);\n"
                "    line 10: return n * factorial(n - 1);\n"
                "  main()\n"
                "  factorial(n=5)\n"
                "  factorial(n=4)\n"
                "  factorial(n=3)\n"
                "step 8/20 factorial.cpp:7 if (n == 0) {\n"
                "    factorial(3) calls factorial(2) at line 10\n"
                "  main()\n"
                "  factorial(n=5)\n"
                "  factorial(n=4)\n"
                "  factorial(n=3)\n"
                "  factorial(n=2)\n"
                "step 9/20 factorial.cpp:10 return n * factorial(n - 1);\n"
                "    line 10: return n * factorial(n - 1);\n"
                "  main()\n"
                "  factorial(n=5)\n"
                "  factorial(n=4)\n"
                "  factorial(n=3)\n"
                "  factorial(n=2)\n"
                "step 10/20 factorial.cpp:7 if (n == 0) {\n"
                "    factorial(2) calls factorial(1) at line 10\n"
                "  main()\n"
                "  factorial(n=5)\n"
                "  factorial(n=4)\n"
                "  factorial(n=3)\n"
                "  factorial(n=2)\n"
                "  factorial(n=1)\n"
                "step 11/20 factorial.cpp:10 return n * factorial(n - 1);\n"
                "    line 10: return n * factorial(n - 1);\n"
                "  main()\n"
                "  factorial(n=5)\n"
                "  factorial(n=4)\n"
                "  factorial(n=3)\n"
                "  factorial(n=2)\n"
                "  factorial(n=1)\n"
                "step 12/20 factorial.cpp:7 if (n == 0) {\n"
                "    factorial(1) calls factorial(0) at line 10\n"
                "  main()\n"
                "  factorial(n=5)\n"
                "  factorial(n=4)\n"
                "  factorial(n=3)\n"
                "  factorial(n=2)\n"
                "  factorial(n=1)\n"
                "  factorial(n=0)\n"
                "step 13/20 factorial.cpp:8 return 1;\n"
                "    line 8: return 1;\n"
                "  main()\n"
                "  factorial(n=5)\n"
                "  factorial(n=4)\n"
                "  factorial(n=3)\n"
                "  factorial(n=2)\n"
                "  factorial(n=1)\n"
                "  factorial(n=0)\n"
                "step 14/20 factorial.cpp:8 return 1;\n"
                "    factorial(0) returns 1 to factorial(1), which waits at line 10\n"
                "  main()\n"
                "  factorial(n=5)\n"
                "  factorial(n=4)\n"
                "  factorial(n=3)\n"
                "  factorial(n=2)\n"
                "  factorial(n=1)\n"
                "  factorial(n=0) returns 1\n"
                "step 15/20 factorial.cpp:10 return n * factorial(n - 1);\n"
                "    factorial(1) returns 1 to factorial(2), which waits at line 10\n"
                "  main()\n"
                "  factorial(n=5)\n"
                "  factorial(n=4)\n"
                "  factorial(n=3)\n"
                "  factorial(n=2)\n"
                "  factorial(n=1) returns 1\n"
                "step 16/20 factorial.cpp:10 return n * factorial(n - 1);\n"
                "    factorial(2) returns 2 to factorial(3), which waits at line 10\n"
                "  main()\n"
                "  factorial(n=5)\n"
                "  factorial(n=4)\n"
                "  factorial(n=3)\n"
                "  factorial(n=2) returns 2\n"
                "step 17/20 factorial.cpp:10 return n * factorial(n - 1);\n"
                "    factorial(3) returns 6 to factorial(4), which waits at line 10\n"
                "  main()\n"
                "  factorial(n=5)\n"
                "  factorial(n=4)\n"
                "  factorial(n=3) returns 6\n"
                "step 18/20 factorial.cpp:10 return n * factorial(n - 1);\n"
                "    factorial(4) returns 24 to factorial(5), which waits at line 10\n"
                "  main()\n"
                "  factorial(n=5)\n"
                "  factorial(n=4) returns 24\n"
                "step 19/20 factorial.cpp:10 return n * factorial(n - 1);\n"
                "    factorial(5) returns 120 to main(), which waits at line 14\n"
                "  main()\n"
                "  factorial(n=5) returns 120\n"
                "step 20/20 factorial.cpp:14 std::cout << \"5! = \" << factorial(5) << '\\n';\n"
                "    main() returns 0, and the run ends\n"
                "  main() returns 0\n");
}

// The standard library's strings and vectors by their contents, in every
// frame that holds them, its own arguments, and a return with no value.
TEST(OwnProgram, StepsShowStringsAndVectors) {
    // One step is picked from each run, by its number and its full text. The list of frames is
    // part of it, so a variable shown too early, missing or with another value fails the case.
    const struct {
        // These are given as seen from the examples folder, which is why the fixtures are reached
        // through "..". What follows the file belongs to the program: with "1" after it, hanoi.cpp
        // has argc=2 and discs=1.
        std::vector<std::string> args;
        std::string step;  // one whole step
    } cases[] = {
        {{"palindrome.cpp"},
         "step 8 palindrome.cpp:15 return isPalindrome(text, first + 1, last - 1);\n"
         "    line 15: return isPalindrome(text, first + 1, last - 1);\n"
         "  main() word=\"level\"\n"
         "  isPalindrome(text=\"level\", first=0, last=4)\n"
         "  isPalindrome(text=\"level\", first=1, last=3)\n"},
        {{"vector_sum.cpp"},
         "step 3 vector_sum.cpp:9 if (i == values.size()) {\n"
         "    main() calls sumFrom({3, 1, 4, 1, 5}, 0) at line 17\n"
         "  main() values={3, 1, 4, 1, 5}\n"
         "  sumFrom(values={3, 1, 4, 1, 5}, i=0)\n"},
        {{"../trace/fixtures/statements.cpp"},
         "step 6 statements.cpp:10 const int two = 2;\n"
         "    line 10: const int two = 2;\n"
         "  main()\n"},
        // What acts on text is shown as a mark, in the line and in its words.
        {{"../trace/fixtures/characters.cpp"},
         "step 10 characters.cpp:21 tag(\"a<U+2028>b <U+202E>dcba<U+202C>\", 0);\n"
         "    line 21: tag(\"a<U+2028>b <U+202E>dcba<U+202C>\", 0);\n"
         "  main(argc=1, argv=&\"./characters\")\n"},
        {{"hanoi.cpp", "1"},
         "step 7 hanoi.cpp:11 return;\n"
         "    move(0, 'A', 'B', 'C') returns to move(1, 'A', 'C', 'B'), which waits at line 13\n"
         "  main(argc=2, argv=&\"./hanoi\") discs=1\n"
         "  move(n=1, from='A', to='C', via='B')\n"
         "  move(n=0, from='A', to='B', via='C') returns\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("trace/run --steps" + joined(c.args));
        // The option must come before the file, since the arguments after the file are handed to
        // the program being traced.
        std::vector<std::string> args = {"--steps"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto run = inFolder(EXAMPLES, args);
        EXPECT_EQ(run.status, 0);
        // Each step without the count of all: how many steps a call over
        // several lines takes is the compiler's line table's to say.
        auto steps = blocks(run.out);
        // Cuts from the first slash up to the next space: "step 8/20 palindrome.cpp:15 ..."
        // becomes "step 8 palindrome.cpp:15 ...". The first slash is the one in the count, because
        // a step begins with it. A block with no slash at all would make erase throw, so blocks
        // has to give back nothing but steps.
        for (auto& step : steps) {
            const auto slash = step.find('/');
            step.erase(slash, step.find(' ', slash) - slash);
        }
        // The whole block is compared and not searched for a part, so an extra frame or variable
        // in the step is a failure too. The step may stand anywhere in the list, as its number is
        // already in its text.
        EXPECT_NE(std::find(steps.begin(), steps.end(), c.step), steps.end()) << run.out;
    }
}

// The learner's mistakes, each shown for what it is, in one line after
// whatever the run showed up to there.
TEST(OwnProgram, FaultsAsTheLearnerSeesThem) {
    // An empty err_part or out_part tests nothing, because an empty string is found in any text;
    // last_line is compared whole in each case.
    const struct {
        // The folder matters to the wording. The last case stands one level up and names
        // fixtures/crash.cpp: the message repeats that name as it was typed, while the place of
        // the fault is still given as crash.cpp:11.
        std::string folder;
        std::vector<std::string> args;
        std::string err_part;  // anywhere in standard error
        std::string last_line;
        std::string out_part;  // anywhere in standard output
    } cases[] = {
        {FIXTURES,
         {"broken.cpp"},
         "broken.cpp:3:13: error: expected \xE2\x80\x98;\xE2\x80\x99 before "
         "\xE2\x80\x98}\xE2\x80\x99 "
         "token",
         "trace/run: broken.cpp does not compile",
         ""},
        {FIXTURES, {"no main.cpp"}, "", "trace/run: no main.cpp has no main function to run", ""},
        {FIXTURES,
         {"crash.cpp"},
         "",
         "trace/run: crash.cpp was stopped by SIGSEGV (Segmentation fault) at crash.cpp:11 in "
         "length",
         // What it wrote before the crash is all there, as on a terminal.
         "at 1\nat 3\nlength(&first) (never returned)\n  length(&last) (never returned)\n    "
         "length(nullptr) (never returned)\n"},
        {FIXTURES,
         {"killed.cpp"},
         "",
         "trace/run: killed.cpp was stopped by SIGKILL (Killed)",
         "    down(0) (never returned)\n"},
        {FIXTURES,
         {"threads.cpp"},
         "",
         "trace/run: threads.cpp started a second thread and was stopped; one thread's calls are "
         "all trace/run can show",
         ""},
        {FIXTURES,
         {"throws.cpp"},
         "what():  reached zero",
         "trace/run: throws.cpp was stopped by SIGABRT (Aborted) at throws.cpp:6 in down",
         "down(2) (never returned)\n  down(1) (never returned)\n    down(0) (never returned)\n"},
        {FIXTURES,
         {"spins.cpp"},
         "",
         "trace/run: spins.cpp was stopped after 10 s of processor time at spins.cpp:8 in main",
         "start() = 1\n"},
        // gdb reads its paths as UTF-8 text.
        {FIXTURES,
         {"\xFF.cpp"},
         "",
         "trace/run: \xFF.cpp: a path that is not UTF-8 text cannot be traced",
         ""},
        {FIXTURES,
         {"nosuch.cpp"},
         "",
         "trace/run: cannot read nosuch.cpp: No such file or directory",
         ""},
        {FIXTURES,
         {"."},
         "",
         "trace/run: unknown program '.'; one of lcmcalc divcount prodrec "
         "evensum doubling fibrow letterstep, or a C++ file SOURCE.cpp",
         ""},
        {std::string(FIXTURES) + "/..",
         {"fixtures/crash.cpp"},
         "",
         "trace/run: fixtures/crash.cpp was stopped by SIGSEGV (Segmentation fault) at "
         "crash.cpp:11 "
         "in length",
         "    length(nullptr) (never returned)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("trace/run" + joined(c.args));
        // The time covers the build and the run together. The slowest program here is the endless
        // one, which is stopped after 10 s of processor time, so 60 s leaves room for compiling
        // and still shows that the run was brought to an end.
        const auto start = std::chrono::steady_clock::now();
        const auto run = inFolder(c.folder, c.args);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds{60});
        EXPECT_NE(run.err.find(c.err_part), std::string::npos) << run.err;
        // Only the last line is held exactly, since the compiler's messages or the program's own,
        // such as the "what()" of an uncaught exception, may come before it.
        EXPECT_EQ(lastLine(run.err), c.last_line);
        EXPECT_NE(run.out.find(c.out_part), std::string::npos) << run.out;
        // The status is 1 for each of these, also where a signal ended the program: it is
        // trace/run's own answer and not one made up from the signal.
        EXPECT_EQ(run.status, 1);
    }
}

// 2,000 steps are shown; the 2,001st is where the run stops.
// exit() in the middle of a recursion ends the run with the program's own
// status, and is said, with the calls it left; a forked child is not traced.
TEST(OwnProgram, ExitAndForkAreSaid) {
    // The four calls down(3) to down(0) are all open when the innermost one calls exit, so each is
    // shown as never returned, still at its own depth.
    const auto exited = inFolder(FIXTURES, {"count/exits.cpp"});
    EXPECT_NE(exited.out.find("down(3) (never returned)\n  down(2) (never returned)\n    down(1) "
                              "(never returned)\n      down(0) (never returned)\n"),
              std::string::npos)
        << exited.out;
    EXPECT_EQ(lastLine(exited.err),
              "trace/run: exit(3) at exits.cpp:6 in down(0) ended the run; 4 calls never returned");
    // Here the program's own 3 is passed on, unlike the faults above, which end in 1: a program
    // that calls exit has ended by its own choice.
    EXPECT_EQ(exited.status, 3);
    const auto forked = inFolder(FIXTURES, {"forks.cpp"});
    // The whole output is compared, so a call made in the child and wrongly added to the tree
    // would show up as a third line or a higher count.
    EXPECT_EQ(forked.out, "down(1) = 0\n  down(0) = 0\ndown: 2 calls, deepest at depth 1\n");
    // The process number differs from run to run, hence a pattern. regex_match needs the whole
    // text to fit, so this also says that nothing else was written to standard error.
    EXPECT_TRUE(std::regex_match(
        forked.err, std::regex("trace/run: the child process \\([0-9]+\\) was not traced\n")))
        << forked.err;
    EXPECT_EQ(forked.status, 0);
}

TEST(OwnProgram, StepsUpToTheLimit) {
    // With no argument the program takes exactly 2,000 steps, the largest number that is shown in
    // full. The limit itself is therefore still within bounds: the last step is main's return, and
    // the status is 0.
    const auto within = inFolder(FIXTURES, {"--steps", "steps.cpp"});
    EXPECT_EQ(trace_support::blocks(within.out).back(),
              "step 2000/2000 steps.cpp:12 return seen;\n"
              "    main(1) returns 0, and the run ends\n"
              "  main(argc=1) seen=0 left=3 returns 0\n");
    EXPECT_EQ(within.status, 0);
    // Past the limit the steps still show, but no view of its calls: it makes none.
    const auto past = inFolder(FIXTURES, {"--steps", "steps.cpp", "x"});
    // Exactly 2,000 blocks means that the steps before the stop are kept, and that the step which
    // broke the limit is not among them.
    EXPECT_EQ(trace_support::blocks(past.out).size(), 2000U);
    // main returns what it saw, 2, and the whole run's status is named.
    EXPECT_EQ(past.err,
              "trace/run: steps.cpp took more than 2000 steps and was stopped at step 2001\n"
              "trace/run: past the limit, the whole run ended with exit status 2\n");
    // The program's own status, 2, is only named in the message. trace/run itself ends with 1,
    // because what it showed is not the whole run.
    EXPECT_EQ(past.status, 1);
}

// Replaces whatever the file held. The stream is a temporary, so it is flushed and closed at the
// end of the statement, and a program started on the next line reads the full text. Binary mode
// keeps the bytes as they are given.
void write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// A picture or page never takes the place of a file the program is built
// from, however that file is named: the learner's work is not lost.
TEST(OwnProgram, RefusesToWriteOverItsOwnSource) {
    // The test works on a copy of the fixture, so that a fault in what it tests destroys the copy
    // and not the file in the source tree. The folder is nested one deeper than the scratch name
    // so that it can keep its own name, with the space in it.
    const auto folder = scratch("clobber") / "with header";
    // Leftovers of an earlier run must go first: creating a link fails when its name is already
    // taken.
    std::filesystem::remove_all(folder.parent_path());
    std::filesystem::create_directories(folder.parent_path());
    std::filesystem::copy(std::string(FIXTURES) + "/with header", folder,
                          std::filesystem::copy_options::recursive);
    // The target is relative, and a symbolic link's target is looked up from the folder the link
    // is in, so this points to the copied main's.cpp wherever the test runs.
    std::filesystem::create_symlink("main's.cpp", folder / "link.html");
    // A hard link is a second name for the same file, with nothing in its path to give that away.
    // Comparing paths, even resolved ones, would miss it; only asking whether both names are the
    // same file finds it.
    std::filesystem::create_hard_link(folder / "sub" / "step.hpp", folder / "same.svg");
    const auto source = (folder / "main's.cpp").string();
    const auto header = (folder / "sub" / "step.hpp").string();
    // replaced is the file the message must name, by the path the build knows it by and not by the
    // one typed: "same.svg" is answered with sub/step.hpp, and "./sub/../main's.cpp" with the
    // plain path of main's.cpp.
    const struct {
        std::vector<std::string> args;
        std::string replaced;
    } cases[] = {
        {{"--html", "main's.cpp", "main's.cpp"}, source},
        {{"--svg", "./sub/../main's.cpp", "main's.cpp"}, source},
        {{"--html", "link.html", "main's.cpp"}, source},
        {{"--png", "countdown.hpp", "main's.cpp"}, (folder / "countdown.hpp").string()},
        {{"--svg", "same.svg", "main's.cpp"}, header},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("trace/run" + joined(c.args));
        // Read before the run, because the message alone would not prove that the file was left as
        // it was; the contents are compared again at the end of the turn.
        const auto before = trace_support::contents(c.replaced);
        const auto run = inFolder(folder.string(), c.args);
        EXPECT_EQ(run.err, "trace/run: " + c.args[0] + " " + c.args[1] + " would replace " +
                               c.replaced +
                               ", which the program is built from; choose another file\n");
        // With nothing on standard output, the refusal stands in place of the run's results and
        // does not come after them.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(trace_support::contents(c.replaced), before);
    }
    // One of the seven: its shared header, named by a link, so that a
    // fault here replaces the link and not the tree's own file.
    const auto common = std::string(SOURCE_DIR) + "/common/console.hpp";
    const auto before = trace_support::contents(common);
    std::filesystem::create_symlink(common, folder / "console.html");
    const auto seven = inFolder(folder.string(), {"--html", "console.html", "lcmcalc", "4", "6"});
    EXPECT_EQ(seven.err, "trace/run: --html console.html would replace " + common +
                             ", which the program is built from; choose another file\n");
    EXPECT_EQ(seven.status, 1);
    EXPECT_EQ(trace_support::contents(common), before);
    // remove_all deletes symbolic links themselves and does not follow them, so console.html goes
    // and the shared header it points to stays.
    std::filesystem::remove_all(folder.parent_path());
}

// Pictures and pages are written as a shell's > writes them: a new file
// gets 0666 less the umask, a replaced one keeps its mode, and a symbolic
// link is written through to its target.
TEST(OwnProgram, WritesFilesAsAShellDoes) {
    namespace fs = std::filesystem;
    const auto folder = scratch("modes");
    // The folder has to start empty. A file left from an earlier run would be replaced and keep
    // its old mode, and the umask cases below would then measure that instead of a new file's
    // mode.
    fs::remove_all(folder);
    fs::create_directories(folder);
    const auto source = std::string(EXAMPLES) + "/factorial.cpp";
    // status follows symbolic links, so this is the mode of the file at the end of a link. The
    // mask leaves the permission bits alone, to be compared with plain octal numbers.
    const auto mode = [](const fs::path& file) {
        return fs::status(file).permissions() & fs::perms::mask;
    };
    // The expected mode is 0666 with the umask's bits taken away: 022 leaves 0644, 077 leaves 0600
    // and 002 leaves 0664. The last one keeps the group's write bit, which a fixed 0644 would not.
    const struct {
        mode_t umask;
        fs::perms made;
    } umasks[] = {
        {022, fs::perms(0644)},
        {077, fs::perms(0600)},
        {002, fs::perms(0664)},
    };
    for (const auto& u : umasks) {
        SCOPED_TRACE("umask " + std::to_string(u.umask));
        // The umask belongs to the whole process and is inherited by the programs it starts, which
        // is how it reaches trace/run. It is put back after the runs so that later tests make
        // their files as usual; the checks in between are EXPECTs, which do not leave the function
        // early.
        const auto old = ::umask(u.umask);
        for (const std::string option : {"--html", "--svg"}) {
            // Each pairing of option and umask gets a name of its own, so that the file is new
            // each time. The number is written in decimal: umask 022 with --html gives
            // "new--html18".
            const auto made = folder / ("new" + option + std::to_string(u.umask));
            const auto run = trace_support::trace({option, made.string(), source});
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(mode(made), u.made) << option;
        }
        ::umask(old);
    }

    // Replacing keeps the mode the file had, whatever the umask.
    const auto kept = folder / "kept.html";
    // The file must be there before the run, with a mode that neither a fresh file nor this umask
    // would give: made anew under 077 it would come out as 0600, so finding 0640 shows that the
    // old file was written into. The text "old" lets the last check tell that the contents did
    // change.
    write(kept, "old");
    fs::permissions(kept, fs::perms(0640));
    const auto old = ::umask(077);
    EXPECT_EQ(trace_support::trace({"--html", kept.string(), source}).status, 0);
    ::umask(old);
    EXPECT_EQ(mode(kept), fs::perms(0640));
    EXPECT_NE(trace_support::contents(kept).find("<!DOCTYPE html>"), std::string::npos);

    // Through a link, to a target that is there and to one that is not yet.
    for (const std::string target : {"there.svg", "not yet.svg"}) {
        SCOPED_TRACE(target);
        // Only one of the two targets is made beforehand. The other link points to nothing when
        // trace/run opens it, and writing through it has to create the file at the far end.
        if (target == "there.svg") {
            write(folder / target, "old");
        }
        const auto link = folder / ("link to " + target);
        fs::create_symlink(target, link);
        EXPECT_EQ(trace_support::trace({"--svg", link.string(), source}).status, 0);
        // Writing a new file and renaming it over the given name would leave a right picture but
        // put a plain file where the link was. So the link is checked to be a link still, with its
        // target unchanged, and the picture is looked for in the target itself.
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), target);
        EXPECT_NE(trace_support::contents(folder / target).find("<svg"), std::string::npos);
    }
    fs::remove_all(folder);
}

// The file is compiled again when it or any header it reads changed, and
// only then: a warning shows each time g++ runs.
TEST(OwnProgram, CompilesOnlyWhatChanged) {
    // The name holds a space, quotes and a dollar sign, each of which a shell or a makefile would
    // read as its own syntax. A build that keeps its list of headers or its commands in such a
    // form has to escape them for this folder to work.
    const auto folder = scratch("cached") / "my 'own' $folder";
    std::filesystem::create_directories(folder / "sub");
    const auto source = folder / "count.cpp";
    const auto header = folder / "sub" / "down.hpp";
    const auto outside = folder.parent_path() / "start.hpp";  // read, but not the learner's own
    write(source,
          "#include \"sub/down.hpp\"\n#include \"../start.hpp\"\n"
          "int main() { return down(start()); }\n");
    // The unused variable is there on purpose: g++ warns of it each time it compiles the header,
    // and that warning is the sign the test looks for.
    write(header, "inline int down(int n) { int unused; return n <= 0 ? 0 : down(n - 1); }\n");
    write(outside, "inline int start() { return 2; }\n");
    const std::string warning = "warning: unused variable \xE2\x80\x98unused\xE2\x80\x99";
    // The rows share one folder and run in order, so each depends on those before it. An unchanged
    // run follows the first build and again follows later changes, to show that a rebuilt program
    // is remembered as well. The calls of start are missing from the trees, since its header lies
    // outside the learner's folder.
    const struct {
        std::filesystem::path change;  // a file to change first, if any
        std::string text;              // what it then says, or a comment added
        bool compiles;
        std::string out;
    } runs[] = {
        {"", "", true, "down(2) = 0\n  down(1) = 0\n    down(0) = 0\n"},
        {"", "", false, "down(2) = 0\n  down(1) = 0\n    down(0) = 0\n"},
        {header, "", true, "down(2) = 0\n  down(1) = 0\n    down(0) = 0\n"},
        {source, "", true, "down(2) = 0\n  down(1) = 0\n    down(0) = 0\n"},
        {"", "", false, "down(2) = 0\n  down(1) = 0\n    down(0) = 0\n"},
        {outside, "inline int start() { return 1; }\n", true, "down(1) = 0\n  down(0) = 0\n"},
        {"", "", false, "down(1) = 0\n  down(0) = 0\n"},
    };
    int number = 0;
    for (const auto& r : runs) {
        SCOPED_TRACE("run " + std::to_string(++number) + " after changing '" + r.change.string() +
                     "'");
        // A path with no text gets a comment added at its end, which changes the file but not what
        // the program does, so the expected tree stays the same. A path with text is written anew,
        // as for start.hpp, whose 1 in place of 2 must show as a tree one call shorter; a stale
        // build would still show down(2).
        if (!r.change.empty() && r.text.empty()) {
            std::ofstream(r.change, std::ios::app) << "// changed\n";
        } else if (!r.change.empty()) {
            write(r.change, r.text);
        }
        const auto run = inFolder(folder.string(), {"count.cpp"});
        // Both sides are true or false, so this fails in either direction: when a changed file is
        // not compiled again and when an unchanged one is.
        EXPECT_EQ(run.err.find(warning) != std::string::npos, r.compiles) << run.err;
        // Only the tree's beginning is held here; the line of counts that follows it is left to
        // other tests.
        EXPECT_EQ(run.out.substr(0, r.out.size()), r.out);
        EXPECT_EQ(run.status, 0);
    }
    std::filesystem::remove_all(scratch("cached"));
}

// Its input is trace/run's own, and the arguments after the file are its.
TEST(OwnProgram, TakesInputAndArguments) {
    const auto folder = scratch("input");
    std::filesystem::create_directories(folder);
    write(folder / "halve.cpp",
          "#include <iostream>\n"
          "int halve(int n) { return n <= 1 ? 0 : 1 + halve(n / 2); }\n"
          "int main() { int n = 0; std::cout << \"n? \"; std::cin >> n; "
          "std::cout << halve(n) << '\\n'; }\n");
    // 8 is halved to 4, 2 and 1, which is three halvings and four calls. The input is not echoed
    // as it would be on a terminal, so the answer follows the prompt on the same line: "n? 3".
    const auto typed = inFolder(folder.string(), {"halve.cpp"}, "8\n");
    EXPECT_EQ(typed.out,
              "n? 3\nhalve(8) = 3\n  halve(4) = 2\n    halve(2) = 1\n      halve(1) = 0\n"
              "halve: 4 calls, deepest at depth 3\n");
    EXPECT_EQ(typed.status, 0);
    // The "2" reaches the program as its own argument: two discs make 1 + 2 + 4 = 7 calls down to
    // depth 2, where the default of three would make 15.
    const auto moves = inFolder(EXAMPLES, {"hanoi.cpp", "2"});
    EXPECT_EQ(lastLine(moves.out), "move: 7 calls, deepest at depth 2");
    std::filesystem::remove_all(folder);
}

// Each lambda is a function of its own in every view: named by the variable
// bound to it, a std::function or the lambda's own type, or by where it
// stands when it has none. A lambda that calls itself through a std::function
// grows linearly, one handed itself exponentially.
TEST(OwnProgram, EachLambdaIsAFunctionOfItsOwn) {
    const std::string file = std::string(FIXTURES) + "/lambdas.cpp";
    const std::string kinds = std::string(FIXTURES) + "/lambda_kinds.cpp";
    // The numbers tell the two ways of recursion apart. For an argument n, moves is called n + 1
    // times and paths 2^n - 1 times: with 2 both come to 3 calls, but with 10 they are 11 and
    // 1,023. The views are tried in turn on the same file, so that a lambda keeps one name in all
    // of them.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> lines;  // each must appear, whole
    } cases[] = {
        {{file, "2"},
         {"lambda at lambdas.cpp:12(2) = 4", "moves(2) = 3", "  moves(1) = 1",
          "paths(lambda, 1) = 2", "  paths(lambda, 0) = 1",
          "lambda at lambdas.cpp:12: 1 call, deepest at depth 0",
          "moves: 3 calls, deepest at depth 2", "paths: 3 calls, deepest at depth 1"}},
        {{"--steps", file, "2"},
         {"  moves(k=1) moves=lambda", "  paths(f=lambda, k=0) one=1 returns 1",
          "  lambda at lambdas.cpp:12(k=2) returns 4",
          "    main(2, &\"./lambdas\") calls moves(2) at line 13"}},
        {{"--count", file, "10"},
         {"lambda at lambdas.cpp:12: 1 call, deepest at depth 0",
          "moves: 11 calls, deepest at depth 10", "paths: 1023 calls, deepest at depth 9"}},
        // A generic lambda's instantiations are one function; two lambdas
        // bound to namesakes in two functions are two, named by their places.
        {{kinds},
         {"show(1) = 2", "show(1.5) = 2", "lambda at lambda_kinds.cpp:13(lambda, 2) = 4",
          "  lambda at lambda_kinds.cpp:7(lambda, 3) = 3", "show: 2 calls, deepest at depth 0",
          "lambda at lambda_kinds.cpp:13: 3 calls, deepest at depth 2",
          "lambda at lambda_kinds.cpp:7: 4 calls, deepest at depth 3"}},
        {{"--count", kinds},
         {"show: 2 calls, deepest at depth 0",
          "lambda at lambda_kinds.cpp:13: 3 calls, deepest at depth 2",
          "lambda at lambda_kinds.cpp:7: 4 calls, deepest at depth 3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("trace/run" + joined(c.args));
        const auto run = trace_support::trace(c.args);
        const auto shown = trace_support::withoutSteps(run.out);
        for (const auto& line : c.lines) {
            // Matched as whole lines, indentation included, because one lambda's line can be the
            // tail of another's. On a failure the run's full output is printed, not the text that
            // was searched.
            EXPECT_NE(("\n" + shown).find("\n" + line + "\n"), std::string::npos) << line << "\n"
                                                                                  << run.out;
        }
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
    }
    // Growth named for each lambda apart.
    const auto grown = trace_support::trace({"--grow", "1..12", file, "{}"});
    // The line break in front ties each name to the start of a line, so that it is the verdict on
    // that function and not the end of some longer name.
    for (const auto* named :
         {"\nlambda at lambdas.cpp:12: constant", "\nmoves: linear", "\npaths: exponential"}) {
        EXPECT_NE(grown.out.find(named), std::string::npos) << named << grown.out;
    }
    EXPECT_EQ(grown.status, 0);
}

}  // namespace
