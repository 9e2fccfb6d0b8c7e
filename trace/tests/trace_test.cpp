// trace/run as a learner uses it: the program's own output, then the calls
// that computed it, or every step of the run.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/run_program.hpp"
#include "tests/terminal.hpp"
#include "trace/tests/trace_run.hpp"

namespace {

using trace_support::blocks;
using trace_support::build_deadline;
using trace_support::contents;
using trace_support::expectClean;
using trace_support::joined;
using trace_support::lastLine;
using trace_support::occurrences;
using trace_support::scratch;
using trace_support::trace;

// The programs print these prompts even when the numbers come as arguments. No typed Enter is
// echoed on a captured run, so both prompts and the first line of the result share one line. The
// length of this text also bounds the output allowed in RefusesBadUseInOneLine.
const std::string prompts = "Input num1: Input num2: ";
// Expected word for word: either alone after "trace/run: " or behind a more exact message and ";
// ". The tests compare the whole of standard error, so a change to the options shown here has to
// be made in trace/run and in this text together.
const std::string usage =
    "usage: trace/run [--debugger gdb|lldb] [--svg FILE | --png FILE | --steps | --html FILE | "
    "--count | --grow NS [--stdin TEXT] [--budget S] [--svg FILE | --png FILE]] [--against "
    "REFERENCE] PROGRAM [NUM1 NUM2] | SOURCE.cpp [ARG...]; or trace/run [--debugger gdb|lldb] "
    "--watch [--port N] [--open] SOURCE.cpp [ARG...]";

// Each case compares the complete output. A call's line is indented two spaces for each call open
// around it and stands above the calls it makes. The summary lines at the end follow the order in
// which the functions were first called.
TEST(Trace, ShowsTheCallsAfterTheOutput) {
    // The depth in a summary counts only open calls of the same function, not the indentation. For
    // -4 and 6, rec's four calls stand one to four levels in below rec2, yet its deepest is 3;
    // charToCode is called at two levels but never inside itself, so its deepest is 0. The
    // negative case also fixes the sign: the last rec gives 2, and -4 * 6 / 2 is -12.
    const struct {
        std::vector<std::string> args;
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
         "funcRec(&values[0], 3) = 6\n"
         "  funcRec(&values[0], 2) = 2\n"
         "    funcRec(&values[0], 1) = 1\n"
         "      funcRec(&values[0], 0) = 1\n"
         "funcRec: 4 calls, deepest at depth 3\n"},
        // The ends of int as the program holds them.
        {{"lcmcalc", "-2147483648", "-1"},
         prompts + "Result: -2147483648\n"
                   "rec2(-2147483648, -1) = -2147483648\n"
                   "  rec(-2147483648, -1) = -1\n"
                   "    rec(-1, 0) = -1\n"
                   "rec2: 1 call, deepest at depth 0\n"
                   "rec: 2 calls, deepest at depth 1\n"},
        {{"lcmcalc", "2147483647", "1"},
         prompts + "Result: 2147483647\n"
                   "rec2(2147483647, 1) = 2147483647\n"
                   "  rec(2147483647, 1) = 1\n"
                   "    rec(1, 0) = 1\n"
                   "rec2: 1 call, deepest at depth 0\n"
                   "rec: 2 calls, deepest at depth 1\n"},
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
        // Adds the command to any failure message, since the same assertions serve every row of
        // the table.
        SCOPED_TRACE("trace/run" + joined(c.args));
        // The checks inside are EXPECTs, so a failing case does not keep the later ones from
        // running.
        expectClean(trace(c.args), c.out);
    }
}

// Works out the expected values independently of the traced program. 0 and 1 give themselves, so
// fibonacci(5) is 5. It takes exponential time, which does not matter for the arguments up to 5
// used here.
int fibonacci(int n) {
    return n <= 1 ? n : fibonacci(n - 1) + fibonacci(n - 2);
}

// What the plain double recursion must show: every call made afresh.
void fibonacciTree(int n, int depth, std::string& out) {
    // The line is added before the recursion, so a caller stands above its callees. At depth 1,
    // x(4) becomes "  x(4) = 3".
    out += std::string(2 * static_cast<std::size_t>(depth), ' ') + "x(" + std::to_string(n) +
           ") = " + std::to_string(fibonacci(n)) + "\n";
    // 1 and 0 are leaves. Without this condition the recursion would go on below zero and never
    // end.
    if (n > 1) {
        // The larger argument comes first because x makes that call first. Swapping the two lines
        // would give the same number of lines in the wrong order.
        fibonacciTree(n - 1, depth + 1, out);
        fibonacciTree(n - 2, depth + 1, out);
    }
}

// The expected tree is generated rather than written out, so a tracer that folded repeated calls
// into one line would fail here. The five trees stand one after another, each starting again at
// depth 0.
TEST(Trace, FibrowShowsFiveTreesWithNothingRemembered) {
    std::string out = "1 1 2 3 5 \n";
    for (int n = 1; n <= 5; ++n) {
        fibonacciTree(n, 0, out);
    }
    // The trees for 1 to 5 hold 1, 3, 5, 9 and 15 calls, 33 together. The longest chain is x(5),
    // x(4), x(3), x(2), x(1), which puts the last one at depth 4.
    out += "x: 33 calls, deepest at depth 4\n";
    const auto run = trace({"fibrow"});
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.status, 0);
}

// Only the summary is compared, as the trees would be long. 28657 and 46368 are neighbouring
// Fibonacci numbers, the slowest input for Euclid's algorithm: the first call swaps them, 22 more
// step down to (2, 1), and (1, 0) ends it, 24 in all. 999 by 1 counts from 999 down to 0, exactly
// 1000 calls, the most a run may make before it is stopped.
TEST(Trace, CountsDeepChains) {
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

TEST(Trace, DrawsACallANodeWithRepeatsGrey) {
    // The scratch name carries the process id, so test processes running side by side do not
    // overwrite each other's pictures.
    const auto svg = scratch("fibrow.svg");
    const auto run = trace({"--svg", svg.string(), "fibrow"});
    EXPECT_EQ(run.status, 0);
    // The summary still goes to standard output when the tree is drawn to a file.
    EXPECT_EQ(lastLine(run.out), "x: 33 calls, deepest at depth 4");
    // Read before the file is removed, so that the checks below work on the text and a failing one
    // leaves nothing behind.
    const std::string picture = contents(svg);
    std::filesystem::remove(svg);
    // Graphviz writes this remark into the SVG files it makes, which shows that the picture came
    // from it.
    EXPECT_NE(picture.find("Generated by graphviz"), std::string::npos);
    // One node for each of the 33 calls; nodes merged by argument would give only six.
    EXPECT_EQ(occurrences(picture, "class=\"node\""), 33U);
    // Only x(1), x(2), x(3), x(4), x(5) in the first trees and one x(0) are new.
    EXPECT_EQ(occurrences(picture, "fill=\"lightgrey\""), 27U);
    // Every call but the root of a tree has one edge from its caller, so 33 nodes in five trees
    // make 33 - 5 = 28 edges.
    EXPECT_EQ(occurrences(picture, "class=\"edge\""), 28U);
    // x(5) is only ever the root of the last tree, so its label must appear exactly once.
    EXPECT_EQ(occurrences(picture, ">x(5) = 5</text>"), 1U);

    const auto png = scratch("letterstep.png");
    EXPECT_EQ(trace({"--png", png.string(), "letterstep"}).status, 0);
    // The eight bytes that open every PNG file. The file is read in binary, and a missing or short
    // file gives a shorter string here, which fails the comparison instead of throwing.
    EXPECT_EQ(contents(png).substr(0, 8), "\x89PNG\r\n\x1a\n");
    std::filesystem::remove(png);
}

TEST(Trace, HelpNamesEveryOption) {
    for (const auto* help : {"--help", "-h"}) {
        const auto run = trace({help});
        // rfind with position 0 can match only at the very start, so this is a test for a prefix.
        EXPECT_EQ(run.out.rfind("usage: trace/run ", 0), 0U) << run.out;
        for (const auto* option :
             {"--debugger", "--svg", "--png", "--steps", "--html", "--count", "--grow", "--stdin",
              "--budget", "--watch", "--port", "--open"}) {
            // The newline and two spaces demand a help entry of the option's own; its mention in
            // the usage line would not count. The space behind the name keeps a longer option that
            // begins the same way from matching.
            EXPECT_NE(run.out.find("\n  " + std::string(option) + " "), std::string::npos)
                << option;
        }
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
    }
}

TEST(Trace, RefusesBadUseInOneLine) {
    // The cases run from unknown programs and wrong numbers to options that lack a value or do not
    // go together. In the row that starts with empty braces the argument list is empty, and the
    // answer is the usage alone. Where the option itself is at fault the usage follows the
    // message; where only the program's numbers are wrong it does not.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"nosuch"},
         "unknown program 'nosuch'; one of lcmcalc divcount prodrec evensum doubling fibrow "
         "letterstep, or a C++ file SOURCE.cpp"},
        {{}, usage},
        {{"--steps"}, usage},
        {{"lcmcalc", "4"}, "lcmcalc takes two numbers or none, not 1"},
        {{"divcount", "7", "2", "1"}, "divcount takes two numbers or none, not 3"},
        {{"lcmcalc", "4", "six"}, "lcmcalc: 'six' is not an integer"},
        {{"lcmcalc", "4.5", "6"}, "lcmcalc: '4.5' is not an integer"},
        {{"fibrow", "5"}, "fibrow reads no numbers"},
        {{"--pdf", "x.pdf", "fibrow"}, "unrecognized arguments: --pdf; " + usage},
        {{"--html"}, "argument --html: expected one argument; " + usage},
        {{"--count", "--steps", "fibrow"}, "one view at a time; " + usage},
        {{"--stdin", "4", "lcmcalc"}, "--stdin and --budget go with --grow; " + usage},
        {{"--grow", "1..3", "--budget", "0", "fibrow"},
         "--budget takes a number of seconds above 0, not 0"},
        {{"--grow", "1..3", "--budget", "soon", "fibrow"},
         "argument --budget: invalid float value: 'soon'; " + usage},
        {{"--steps", "--svg", "x.svg", "fibrow"}, "one view at a time; " + usage},
        {{"--debugger", "dbx", "fibrow"}, "--debugger takes gdb or lldb, not 'dbx'; " + usage},
        {{"--debugger"}, "argument --debugger: expected one argument; " + usage},
        {{"--steps", "lcmcalc", "4"}, "lcmcalc takes two numbers or none, not 1"},
        {{"--steps", "nosuch"},
         "unknown program 'nosuch'; one of lcmcalc divcount prodrec evensum doubling fibrow "
         "letterstep, or a C++ file SOURCE.cpp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("trace/run" + joined(c.args));
        const auto run = trace(c.args);
        // Comparing all of standard error, with its one newline, is what holds the message to a
        // single line and keeps tracebacks out.
        EXPECT_EQ(run.err, "trace/run: " + c.err + "\n");
        EXPECT_EQ(run.status, 1);
        // Nothing but the prompts of a program stopped at the limit.
        EXPECT_LE(run.out.size(), prompts.size() + 1);
    }
}

TEST(Trace, NamesTheMissingPackage) {
    // The search path given to trace/run is this folder alone, so the result does not depend on
    // which debuggers or drawing tools the machine has. The folder holds only the links made here.
    const auto tools = scratch("tools");
    std::filesystem::create_directories(tools);
    // trace/run itself needs python3 on the path.
    std::filesystem::create_symlink(PYTHON3, tools / "python3");
    // with_gdb says whether a link to the real gdb is in the folder for that case. Graphviz is
    // never linked, so the picture views get past the debugger check and are stopped by the next
    // one.
    struct Case {
        std::vector<std::string> args;
        bool with_gdb;
        std::string err;
    };
    // Used when no debugger was asked for by name. With --debugger gdb the message names gdb
    // alone, since installing the other one would not serve that request.
    const std::string neither =
        "neither gdb nor lldb is installed; install one with: sudo apt-get install gdb (or: sudo "
        "apt-get install lldb python3-lldb)";
    const Case cases[] = {
        // Neither debugger: both are named.
        {{"lcmcalc", "4", "6"}, false, neither},
        {{"--steps", "fibrow"}, false, neither},
        {{"--count", "fibrow"}, false, neither},
        {{"--debugger", "gdb", "fibrow"},
         false,
         "gdb is missing; install it with: sudo apt-get install gdb"},
        {{"--svg", "x.svg", "fibrow"},
         true,
         "Graphviz is missing; install it with: sudo apt-get install graphviz"},
        {{"--html", "x.html", "fibrow"},
         true,
         "Graphviz is missing; install it with: sudo apt-get install graphviz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("trace/run" + joined(c.args));
        // Each case starts without the link. remove does nothing when it is absent, while
        // create_symlink would throw if the link of the case before were still there.
        std::filesystem::remove(tools / "gdb");
        if (c.with_gdb) {
            std::filesystem::create_symlink(GDB, tools / "gdb");
        }
        // The second argument makes trace() start through /usr/bin/env with PATH set. env is named
        // by its full path, so it is found although the folder does not hold it.
        const auto run = trace(c.args, tools.string());
        EXPECT_EQ(run.err, "trace/run: " + c.err + "\n");
        EXPECT_EQ(run.status, 1);
    }
    // lldb, asked for by name or by the environment, is named as missing.
    std::filesystem::remove(tools / "gdb");
    // Both ways of writing the option are tried, the value as a separate argument and the value
    // joined with an equals sign.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--debugger", "lldb", "fibrow"}, {"--debugger=lldb", "--steps", "fibrow"}}) {
        SCOPED_TRACE("trace/run" + joined(args));
        const auto run = trace(args, tools.string());
        EXPECT_EQ(run.err,
                  "trace/run: lldb is missing; install it with: sudo apt-get install lldb "
                  "python3-lldb\n");
        EXPECT_EQ(run.status, 1);
    }
    // Removes the links and the folder; remove_all does not follow links, so the real python3 and
    // gdb stay.
    std::filesystem::remove_all(tools);
}

// A recorder that fails without a word, as a script that dies after its
// traceback does, is a failure all the same.
TEST(Trace, ARecorderThatLeavesNoRecordFails) {
    const auto tools = scratch("silent");
    std::filesystem::create_directories(tools);
    // The stream is a temporary, closed at the end of this statement. Were it still open for
    // writing when the script is started, Linux would refuse to run it as a busy file.
    std::ofstream(tools / "gdb") << "#!/bin/sh\necho 'Traceback (most recent call last):' >&2\n";
    // A newly created file is not executable, so without this the script could not be run as gdb.
    std::filesystem::permissions(tools / "gdb", std::filesystem::perms::owner_all);
    // The scratch folder comes first, so its gdb hides an installed one, while the system folders
    // still supply the other tools the run needs.
    const auto run = trace({"fibrow"}, tools.string() + ":/usr/bin:/bin");
    // What the recorder wrote comes through unchanged, ahead of the tool's own line.
    EXPECT_EQ(run.err, "Traceback (most recent call last):\ntrace/run: the recorder failed\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 1);
    std::filesystem::remove_all(tools);
}

// The program's own refusals keep their words and exit status, and follow
// the tree of whatever calls came before them.
TEST(Trace, PassesOnTheProgramsOwnRefusal) {
    // out_start is only the beginning of the output, since a tree may follow. With no "Result:"
    // line to finish the line of the prompts, a newline comes before whatever is next. The number
    // too large for an int is refused at the first prompt, so the second prompt never appears. In
    // the last case rec finds 1, rec2 returns the full product as a 64-bit value, and only then is
    // it refused as too large for an int, so the whole tree has been recorded.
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
    // The tree has to be complete although the program failed. The two numbers are neighbouring
    // Fibonacci numbers: one call swaps them, 44 lead down to (2, 1), and (1, 0) is the 46th, at
    // depth 45.
    EXPECT_EQ(lastLine(trace({"lcmcalc", "1134903170", "1836311903"}).out),
              "rec: 46 calls, deepest at depth 45");
}

// Every step of a run: where it stands, then each frame with what it holds.
TEST(TraceSteps, WritesEachStepOut) {
    // A block is a header with the step's number, the total, the place and the source line, then a
    // sentence indented by four, then the frames indented by two, outermost first. A step shows
    // the state before its line runs, so num1 first appears in step 2. A return takes two steps:
    // the line about to run, then the same line with the value, as in steps 12 and 13. The
    // sentence gives a bare line number within one file and the path when caller and callee are in
    // different files.
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--steps", "lcmcalc", "-4", "6"},
         prompts +
             "Result: -12\n"
             "step 1/23 calculators/lcmcalc.cpp:10 const int num1 = console::askInt(\"lcmcalc\", "
             "\"num1\", \"Input num1: \");\n"
             "    main() starts at line 10: const int num1 = console::askInt(\"lcmcalc\", "
             "\"num1\", \"Input num1: \");\n"
             "  main()\n"
             "step 2/23 calculators/lcmcalc.cpp:11 const int num2 = console::askInt(\"lcmcalc\", "
             "\"num2\", \"Input num2: \");\n"
             "    line 11: const int num2 = console::askInt(\"lcmcalc\", \"num2\", \"Input num2: "
             "\");\n"
             "  main() num1=-4\n"
             "step 3/23 calculators/lcmcalc.cpp:12 const std::int64_t result = lcmcalc::rec2(num1, "
             "num2);\n"
             "    line 12: const std::int64_t result = lcmcalc::rec2(num1, num2);\n"
             "  main() num1=-4 num2=6\n"
             "step 4/23 calculators/lcmcalc.hpp:24 const int divisor = rec(a, b);\n"
             "    main() calls rec2(-4, 6) at calculators/lcmcalc.cpp:12\n"
             "  main() num1=-4 num2=6\n"
             "  rec2(a=-4, b=6)\n"
             "step 5/23 calculators/lcmcalc.hpp:13 if (b == 0) {\n"
             "    rec2(-4, 6) calls rec(-4, 6) at line 24\n"
             "  main() num1=-4 num2=6\n"
             "  rec2(a=-4, b=6)\n"
             "  rec(a=-4, b=6)\n"
             "step 6/23 calculators/lcmcalc.hpp:17 return rec(b, b == -1 ? 0 : a % b);\n"
             "    line 17: return rec(b, b == -1 ? 0 : a % b);\n"
             "  main() num1=-4 num2=6\n"
             "  rec2(a=-4, b=6)\n"
             "  rec(a=-4, b=6)\n"
             "step 7/23 calculators/lcmcalc.hpp:13 if (b == 0) {\n"
             "    rec(-4, 6) calls rec(6, -4) at line 17\n"
             "  main() num1=-4 num2=6\n"
             "  rec2(a=-4, b=6)\n"
             "  rec(a=-4, b=6)\n"
             "  rec(a=6, b=-4)\n"
             "step 8/23 calculators/lcmcalc.hpp:17 return rec(b, b == -1 ? 0 : a % b);\n"
             "    line 17: return rec(b, b == -1 ? 0 : a % b);\n"
             "  main() num1=-4 num2=6\n"
             "  rec2(a=-4, b=6)\n"
             "  rec(a=-4, b=6)\n"
             "  rec(a=6, b=-4)\n"
             "step 9/23 calculators/lcmcalc.hpp:13 if (b == 0) {\n"
             "    rec(6, -4) calls rec(-4, 2) at line 17\n"
             "  main() num1=-4 num2=6\n"
             "  rec2(a=-4, b=6)\n"
             "  rec(a=-4, b=6)\n"
             "  rec(a=6, b=-4)\n"
             "  rec(a=-4, b=2)\n"
             "step 10/23 calculators/lcmcalc.hpp:17 return rec(b, b == -1 ? 0 : a % b);\n"
             "    line 17: return rec(b, b == -1 ? 0 : a % b);\n"
             "  main() num1=-4 num2=6\n"
             "  rec2(a=-4, b=6)\n"
             "  rec(a=-4, b=6)\n"
             "  rec(a=6, b=-4)\n"
             "  rec(a=-4, b=2)\n"
             "step 11/23 calculators/lcmcalc.hpp:13 if (b == 0) {\n"
             "    rec(-4, 2) calls rec(2, 0) at line 17\n"
             "  main() num1=-4 num2=6\n"
             "  rec2(a=-4, b=6)\n"
             "  rec(a=-4, b=6)\n"
             "  rec(a=6, b=-4)\n"
             "  rec(a=-4, b=2)\n"
             "  rec(a=2, b=0)\n"
             "step 12/23 calculators/lcmcalc.hpp:14 return a;\n"
             "    line 14: return a;\n"
             "  main() num1=-4 num2=6\n"
             "  rec2(a=-4, b=6)\n"
             "  rec(a=-4, b=6)\n"
             "  rec(a=6, b=-4)\n"
             "  rec(a=-4, b=2)\n"
             "  rec(a=2, b=0)\n"
             "step 13/23 calculators/lcmcalc.hpp:14 return a;\n"
             "    rec(2, 0) returns 2 to rec(-4, 2), which waits at line 17\n"
             "  main() num1=-4 num2=6\n"
             "  rec2(a=-4, b=6)\n"
             "  rec(a=-4, b=6)\n"
             "  rec(a=6, b=-4)\n"
             "  rec(a=-4, b=2)\n"
             "  rec(a=2, b=0) returns 2\n"
             "step 14/23 calculators/lcmcalc.hpp:17 return rec(b, b == -1 ? 0 : a % b);\n"
             "    rec(-4, 2) returns 2 to rec(6, -4), which waits at line 17\n"
             "  main() num1=-4 num2=6\n"
             "  rec2(a=-4, b=6)\n"
             "  rec(a=-4, b=6)\n"
             "  rec(a=6, b=-4)\n"
             "  rec(a=-4, b=2) returns 2\n"
             "step 15/23 calculators/lcmcalc.hpp:17 return rec(b, b == -1 ? 0 : a % b);\n"
             "    rec(6, -4) returns 2 to rec(-4, 6), which waits at line 17\n"
             "  main() num1=-4 num2=6\n"
             "  rec2(a=-4, b=6)\n"
             "  rec(a=-4, b=6)\n"
             "  rec(a=6, b=-4) returns 2\n"
             "step 16/23 calculators/lcmcalc.hpp:17 return rec(b, b == -1 ? 0 : a % b);\n"
             "    rec(-4, 6) returns 2 to rec2(-4, 6), which waits at line 24\n"
             "  main() num1=-4 num2=6\n"
             "  rec2(a=-4, b=6)\n"
             "  rec(a=-4, b=6) returns 2\n"
             "step 17/23 calculators/lcmcalc.hpp:25 if (divisor == 0) {\n"
             "    line 25: if (divisor == 0) {\n"
             "  main() num1=-4 num2=6\n"
             "  rec2(a=-4, b=6) divisor=2\n"
             "step 18/23 calculators/lcmcalc.hpp:28 return std::int64_t{a} * b / divisor;\n"
             "    line 28: return std::int64_t{a} * b / divisor;\n"
             "  main() num1=-4 num2=6\n"
             "  rec2(a=-4, b=6) divisor=2\n"
             "step 19/23 calculators/lcmcalc.hpp:28 return std::int64_t{a} * b / divisor;\n"
             "    rec2(-4, 6) returns -12 to main(), which waits at calculators/lcmcalc.cpp:12\n"
             "  main() num1=-4 num2=6\n"
             "  rec2(a=-4, b=6) divisor=2 returns -12\n"
             "step 20/23 calculators/lcmcalc.cpp:13 if (result < INT_MIN || result > INT_MAX) {\n"
             "    line 13: if (result < INT_MIN || result > INT_MAX) {\n"
             "  main() num1=-4 num2=6 result=-12\n"
             "step 21/23 calculators/lcmcalc.cpp:16 std::printf(\"Result: %d\\n\", "
             "static_cast<int>(result));\n"
             "    line 16: std::printf(\"Result: %d\\n\", static_cast<int>(result));\n"
             "  main() num1=-4 num2=6 result=-12\n"
             "step 22/23 calculators/lcmcalc.cpp:17 return console::finish(\"lcmcalc\");\n"
             "    line 17: return console::finish(\"lcmcalc\");\n"
             "  main() num1=-4 num2=6 result=-12\n"
             "step 23/23 calculators/lcmcalc.cpp:17 return console::finish(\"lcmcalc\");\n"
             "    main() returns 0, and the run ends\n"
             "  main() num1=-4 num2=6 result=-12 returns 0\n"},
        {{"--steps", "letterstep"},
         "Result: 2\n"
         "step 1/26 demonstrations/letterstep.cpp:8 const signed char letter = 'c';\n"
         "    main() starts at line 8: const signed char letter = 'c';\n"
         "  main()\n"
         "step 2/26 demonstrations/letterstep.cpp:9 const int count = 0;\n"
         "    line 9: const int count = 0;\n"
         "  main() letter='c'\n"
         "step 3/26 demonstrations/letterstep.cpp:10 std::printf(\"Result: %d\\n\", "
         "letterstep::rec(letter, count));\n"
         "    line 10: std::printf(\"Result: %d\\n\", letterstep::rec(letter, count));\n"
         "  main() letter='c' count=0\n"
         "step 4/26 demonstrations/letterstep.hpp:23 if (letter <= 'a') {\n"
         "    main() calls rec('c', 0) at demonstrations/letterstep.cpp:10\n"
         "  main() letter='c' count=0\n"
         "  rec(letter='c', count=0)\n"
         "step 5/26 demonstrations/letterstep.hpp:26 const int next_count = count + 1;\n"
         "    line 26: const int next_count = count + 1;\n"
         "  main() letter='c' count=0\n"
         "  rec(letter='c', count=0)\n"
         "step 6/26 demonstrations/letterstep.hpp:27 const signed char next = "
         "codeToChar(charToCode(letter) - 1);\n"
         "    line 27: const signed char next = codeToChar(charToCode(letter) - 1);\n"
         "  main() letter='c' count=0\n"
         "  rec(letter='c', count=0) next_count=1\n"
         "step 7/26 demonstrations/letterstep.hpp:16 return letter;\n"
         "    rec('c', 0) calls charToCode('c') at line 27\n"
         "  main() letter='c' count=0\n"
         "  rec(letter='c', count=0) next_count=1\n"
         "  charToCode(letter='c')\n"
         "step 8/26 demonstrations/letterstep.hpp:16 return letter;\n"
         "    charToCode('c') returns 99 to rec('c', 0), which waits at line 27\n"
         "  main() letter='c' count=0\n"
         "  rec(letter='c', count=0) next_count=1\n"
         "  charToCode(letter='c') returns 99\n"
         "step 9/26 demonstrations/letterstep.hpp:11 return static_cast<signed char>(code);\n"
         "    rec('c', 0) calls codeToChar(98) at line 27\n"
         "  main() letter='c' count=0\n"
         "  rec(letter='c', count=0) next_count=1\n"
         "  codeToChar(code=98)\n"
         "step 10/26 demonstrations/letterstep.hpp:11 return static_cast<signed char>(code);\n"
         "    codeToChar(98) returns 'b' to rec('c', 0), which waits at line 27\n"
         "  main() letter='c' count=0\n"
         "  rec(letter='c', count=0) next_count=1\n"
         "  codeToChar(code=98) returns 'b'\n"
         "step 11/26 demonstrations/letterstep.hpp:28 return rec(next, next_count);\n"
         "    line 28: return rec(next, next_count);\n"
         "  main() letter='c' count=0\n"
         "  rec(letter='c', count=0) next_count=1 next='b'\n"
         "step 12/26 demonstrations/letterstep.hpp:23 if (letter <= 'a') {\n"
         "    rec('c', 0) calls rec('b', 1) at line 28\n"
         "  main() letter='c' count=0\n"
         "  rec(letter='c', count=0) next_count=1 next='b'\n"
         "  rec(letter='b', count=1)\n"
         "step 13/26 demonstrations/letterstep.hpp:26 const int next_count = count + 1;\n"
         "    line 26: const int next_count = count + 1;\n"
         "  main() letter='c' count=0\n"
         "  rec(letter='c', count=0) next_count=1 next='b'\n"
         "  rec(letter='b', count=1)\n"
         "step 14/26 demonstrations/letterstep.hpp:27 const signed char next = "
         "codeToChar(charToCode(letter) - 1);\n"
         "    line 27: const signed char next = codeToChar(charToCode(letter) - 1);\n"
         "  main() letter='c' count=0\n"
         "  rec(letter='c', count=0) next_count=1 next='b'\n"
         "  rec(letter='b', count=1) next_count=2\n"
         "step 15/26 demonstrations/letterstep.hpp:16 return letter;\n"
         "    rec('b', 1) calls charToCode('b') at line 27\n"
         "  main() letter='c' count=0\n"
         "  rec(letter='c', count=0) next_count=1 next='b'\n"
         "  rec(letter='b', count=1) next_count=2\n"
         "  charToCode(letter='b')\n"
         "step 16/26 demonstrations/letterstep.hpp:16 return letter;\n"
         "    charToCode('b') returns 98 to rec('b', 1), which waits at line 27\n"
         "  main() letter='c' count=0\n"
         "  rec(letter='c', count=0) next_count=1 next='b'\n"
         "  rec(letter='b', count=1) next_count=2\n"
         "  charToCode(letter='b') returns 98\n"
         "step 17/26 demonstrations/letterstep.hpp:11 return static_cast<signed char>(code);\n"
         "    rec('b', 1) calls codeToChar(97) at line 27\n"
         "  main() letter='c' count=0\n"
         "  rec(letter='c', count=0) next_count=1 next='b'\n"
         "  rec(letter='b', count=1) next_count=2\n"
         "  codeToChar(code=97)\n"
         "step 18/26 demonstrations/letterstep.hpp:11 return static_cast<signed char>(code);\n"
         "    codeToChar(97) returns 'a' to rec('b', 1), which waits at line 27\n"
         "  main() letter='c' count=0\n"
         "  rec(letter='c', count=0) next_count=1 next='b'\n"
         "  rec(letter='b', count=1) next_count=2\n"
         "  codeToChar(code=97) returns 'a'\n"
         "step 19/26 demonstrations/letterstep.hpp:28 return rec(next, next_count);\n"
         "    line 28: return rec(next, next_count);\n"
         "  main() letter='c' count=0\n"
         "  rec(letter='c', count=0) next_count=1 next='b'\n"
         "  rec(letter='b', count=1) next_count=2 next='a'\n"
         "step 20/26 demonstrations/letterstep.hpp:23 if (letter <= 'a') {\n"
         "    rec('b', 1) calls rec('a', 2) at line 28\n"
         "  main() letter='c' count=0\n"
         "  rec(letter='c', count=0) next_count=1 next='b'\n"
         "  rec(letter='b', count=1) next_count=2 next='a'\n"
         "  rec(letter='a', count=2)\n"
         "step 21/26 demonstrations/letterstep.hpp:24 return count;\n"
         "    line 24: return count;\n"
         "  main() letter='c' count=0\n"
         "  rec(letter='c', count=0) next_count=1 next='b'\n"
         "  rec(letter='b', count=1) next_count=2 next='a'\n"
         "  rec(letter='a', count=2)\n"
         "step 22/26 demonstrations/letterstep.hpp:24 return count;\n"
         "    rec('a', 2) returns 2 to rec('b', 1), which waits at line 28\n"
         "  main() letter='c' count=0\n"
         "  rec(letter='c', count=0) next_count=1 next='b'\n"
         "  rec(letter='b', count=1) next_count=2 next='a'\n"
         "  rec(letter='a', count=2) returns 2\n"
         "step 23/26 demonstrations/letterstep.hpp:28 return rec(next, next_count);\n"
         "    rec('b', 1) returns 2 to rec('c', 0), which waits at line 28\n"
         "  main() letter='c' count=0\n"
         "  rec(letter='c', count=0) next_count=1 next='b'\n"
         "  rec(letter='b', count=1) next_count=2 next='a' returns 2\n"
         "step 24/26 demonstrations/letterstep.hpp:28 return rec(next, next_count);\n"
         "    rec('c', 0) returns 2 to main(), which waits at demonstrations/letterstep.cpp:10\n"
         "  main() letter='c' count=0\n"
         "  rec(letter='c', count=0) next_count=1 next='b' returns 2\n"
         "step 25/26 demonstrations/letterstep.cpp:11 return console::finish(\"letterstep\");\n"
         "    line 11: return console::finish(\"letterstep\");\n"
         "  main() letter='c' count=0\n"
         "step 26/26 demonstrations/letterstep.cpp:11 return console::finish(\"letterstep\");\n"
         "    main() returns 0, and the run ends\n"
         "  main() letter='c' count=0 returns 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("trace/run" + joined(c.args));
        expectClean(trace(c.args), c.out);
    }
}

// The steps of x(n): its if, its first call's line and that call, its
// return line and the second call, and its return; 1 and below return at
// once.
int fibonacciSteps(int n) {
    // The 4 stands for the if, the line of the first call, the return line and the return itself;
    // a leaf has only the if, its return line and the return. So x(2) takes 4 + 3 + 3 = 10 steps,
    // x(3) 17, x(4) 31 and x(5) 52.
    return n <= 1 ? 3 : 4 + fibonacciSteps(n - 1) + fibonacciSteps(n - 2);
}

TEST(TraceSteps, FibrowWaitsForEachFirstCall) {
    const auto run = trace({"--steps", "fibrow"});
    // Fatal, since without a good run there are no blocks worth comparing.
    ASSERT_EQ(run.status, 0);
    // main: the loop's start, then its body and the loop line five times,
    // then putchar, its return line and its return.
    int total = 1 + 2 * 5 + 3;
    // The five calls add 3 + 10 + 17 + 31 + 52 = 113 steps to main's 14, so the run has 127.
    for (int n = 1; n <= 5; ++n) {
        total += fibonacciSteps(n);
    }
    const auto steps = blocks(run.out);
    // Also fatal, as the expected header below is built from this total.
    ASSERT_EQ(steps.size(), static_cast<std::size_t>(total));
    // The frames as they must stand the first time x(1) is reached under x(5). No frame has a
    // previous yet, because each waits for the call that will give it its value.
    const std::string deepest =
        "  main() n=5\n"
        "  x(n=5)\n"
        "  x(n=4)\n"
        "  x(n=3)\n"
        "  x(n=2)\n"
        "  x(n=1)\n";
    // x(2)'s first call has come back with 1 by the time it makes its second.
    const std::string second =
        "  main() n=5\n"
        "  x(n=5)\n"
        "  x(n=4)\n"
        "  x(n=3)\n"
        "  x(n=2) previous=1\n"
        "  x(n=0)\n";
    // Both hold a step number counted from 1, so that 0 can mean the frames were never seen.
    std::size_t first_deepest = 0;
    std::size_t first_second = 0;
    // Goes from the last step to the first, so the value left at the end is that of the earliest
    // match. The decrement sits in the condition because i is unsigned and a test for i >= 0 would
    // always hold.
    for (std::size_t i = steps.size(); i-- > 0;) {
        // Past the header and the sentence.
        const auto frames = steps[i].substr(steps[i].find('\n', steps[i].find('\n') + 1) + 1);
        // The comparison is exact, so the step in which x(1) returns does not match, as its last
        // frame ends in "returns 1". The if and the return line both match, and going backwards
        // leaves the if.
        first_deepest = frames == deepest ? i + 1 : first_deepest;
        first_second = frames == second ? i + 1 : first_second;
    }
    // Checked before the subtraction below, where 0 would wrap around to a huge index.
    ASSERT_NE(first_deepest, 0U) << run.out;
    ASSERT_NE(first_second, 0U) << run.out;
    // Compares the header only. It has to carry its own place in the list and stop on the first
    // line of x, which shows that numbering and stack agree.
    EXPECT_EQ(steps[first_deepest - 1].substr(0, steps[first_deepest - 1].find('\n')),
              "step " + std::to_string(first_deepest) + "/" + std::to_string(total) +
                  " demonstrations/fibrow.hpp:11 if (n <= 1) {");
    // The first call must have run to its leaf before the second one starts.
    EXPECT_LT(first_deepest, first_second);
    // No step shows a previous before its call came back: never on the
    // line that waits for it.
    for (const auto& step : steps) {
        if (step.find("fibrow.hpp:14 ") != std::string::npos) {
            // The frames are listed outermost first, so the last line of a block is the call that
            // is running. Outer frames may rightly show a previous of their own.
            const auto innermost = lastLine(step);
            EXPECT_EQ(innermost.find("previous"), std::string::npos) << step;
        }
    }
}

TEST(TraceSteps, NamesWhatAPointerPointsAt) {
    const auto run = trace({"--steps", "prodrec"});
    ASSERT_EQ(run.status, 0);
    const auto steps = blocks(run.out);
    // Fixes the numbering that the checks below rely on: they index from 0, so steps[4] is step 5.
    ASSERT_EQ(steps.size(), 24U) << run.out;
    // The loop fills the array one element at a time; the rest is unwritten.
    EXPECT_EQ(steps[4],
              "step 5/24 demonstrations/prodrec.cpp:10 for (int i = 0; i < count; ++i) {\n"
              "    line 10: for (int i = 0; i < count; ++i) {\n"
              "  main() count=3 values={1, ?, ?} i=0\n");
    // The array is full by now, and i is gone from main's frame because the loop that declared it
    // is over. The pointer is written as the element it points at, not as an address, so the text
    // is the same on every run.
    EXPECT_EQ(steps[13],
              "step 14/24 demonstrations/prodrec.hpp:13 return v[n - 1] * funcRec(v, n - 1);\n"
              "    line 13: return v[n - 1] * funcRec(v, n - 1);\n"
              "  main() count=3 values={1, 2, 3}\n"
              "  funcRec(v=&values[0], n=3)\n"
              "  funcRec(v=&values[0], n=2)\n");
    // funcRec(v, 1) multiplies the first element, 1, by the 1 that came back for n=0.
    EXPECT_EQ(lastLine(steps[19]), "  funcRec(v=&values[0], n=1) returns 1");
}

TEST(TraceSteps, ShowsTheEndsOfInt) {
    const auto run = trace({"--steps", "lcmcalc", "-2147483648", "-1"});
    ASSERT_EQ(run.status, 0);
    const auto steps = blocks(run.out);
    ASSERT_FALSE(steps.empty());
    // Index 3 is the first step inside rec2, after main's three lines that read the numbers and
    // make the call.
    EXPECT_EQ(steps[3], "step 4/" + std::to_string(steps.size()) +
                            " calculators/lcmcalc.hpp:24 const int divisor = rec(a, b);\n"
                            "    main() calls rec2(-2147483648, -1) at calculators/lcmcalc.cpp:12\n"
                            "  main() num1=-2147483648 num2=-1\n"
                            "  rec2(a=-2147483648, b=-1)\n");
    // main has four steps left once rec2 returns: the range check, the print, its return line and
    // its return. The fifth block from the end is therefore rec2 handing back its value.
    // -2147483648 * -1 / -1 is worked out in 64 bits, so the smallest int comes back unchanged.
    EXPECT_EQ(lastLine(steps[steps.size() - 5]),
              "  rec2(a=-2147483648, b=-1) divisor=-1 returns -2147483648");
}

// A program that refuses its input shows the steps up to its refusal, then
// its own message and exit status.
TEST(TraceSteps, StopsWhereTheProgramRefuses) {
    // 7 by 0 passes both prompts and is refused only in main, so there are steps to show but no
    // call of rec.
    const auto run = trace({"--steps", "divcount", "7", "0"});
    EXPECT_EQ(run.err,
              "divcount: num2: divisor must be positive unless the dividend is below it\n");
    EXPECT_EQ(run.status, 1);
    const auto steps = blocks(run.out);
    // The refusal ends the process, so its line is the last step, and no step follows in which
    // main returns.
    ASSERT_EQ(steps.size(), 5U) << run.out;
    // The statement runs over several source lines, and the block quotes just the one it starts
    // on, which is why the text ends in a comma.
    EXPECT_EQ(steps[4],
              "step 5/5 calculators/divcount.cpp:13 console::fail(\"divcount\", \"num2\",\n"
              "    line 13: console::fail(\"divcount\", \"num2\",\n"
              "  main() count=0 dividend=7 divisor=0\n");
}

// A copy of the source tree at a path that a shell would split or expand,
// with no trace build yet, as a fresh clone has.
class FreshTree : public testing::Test {
protected:
    // Runs once for the whole suite, so the tests below share one copy and the build made in it.
    // Whatever a test changes in the tree it has to put back for the next.
    static void SetUpTestSuite() {
        // Held through a pointer because the path is worked out only when the suite starts. The
        // space, the quotes and the literal $HOME are all in one folder name, so any command that
        // passes it through a shell unquoted breaks.
        root_ = new std::filesystem::path(scratch("fresh") / "with space 'quote' $HOME" / "tree");
        std::filesystem::create_directories(*root_);
        // Only what the trace build needs is copied. build-trace is not in the list, so the first
        // run in the copy has to configure and build.
        for (const char* part : {"CMakeLists.txt", "CMakePresets.json", "calculators",
                                 "demonstrations", "common", "trace", "cmake"}) {
            std::filesystem::copy(std::filesystem::path(SOURCE_DIR) / part, *root_ / part,
                                  std::filesystem::copy_options::recursive);
        }
    }
    static void TearDownTestSuite() {
        // Two levels up from the tree is the scratch folder itself, so the oddly named folder
        // between them goes as well.
        std::filesystem::remove_all(root_->parent_path().parent_path());
        delete root_;
        root_ = nullptr;
    }
    // Runs the copy's own trace/run, unlike a plain trace(), which uses the one in the real source
    // tree.
    static testing_support::Run run(const std::vector<std::string>& args) {
        return trace(args, "", root_->string());
    }
    static std::filesystem::path* root_;
};

std::filesystem::path* FreshTree::root_ = nullptr;

// Declared first because it needs a tree without a build. googletest runs a suite's tests in the
// order of declaration unless told to shuffle, and the tests after this one create build-trace.
TEST_F(FreshTree, RefusesAnUnwritablePictureBeforeBuilding) {
    // The parent folder does not exist, so the file cannot be created; the --png case instead
    // names a folder that does exist. Both must be reported in the system's own words.
    const auto missing = (*root_ / "no such folder" / "calls.svg").string();
    const auto folder = root_->string();
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--svg", missing, "fibrow"}, "cannot write " + missing + ": No such file or directory"},
        {{"--html", missing, "lcmcalc", "4", "6"},
         "cannot write " + missing + ": No such file or directory"},
        {{"--png", folder, "fibrow"}, "cannot write " + folder + ": Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("trace/run" + joined(c.args));
        const auto result = run(c.args);
        EXPECT_EQ(result.err, "trace/run: " + c.err + "\n");
        // Not even the prompts appear, so the refusal comes before the program has run.
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.status, 1);
    }
    // Shows that the check comes before the build: a learner does not wait for a build only to be
    // told of a bad file name.
    EXPECT_FALSE(std::filesystem::exists(*root_ / "build-trace"));
}

// Runs started together configure and build the tree one at a time, and
// each shows what it shows alone.
TEST_F(FreshTree, ParallelFirstRunsAllSucceed) {
    // The picture's name has the same awkward characters as the tree's path, so the output file is
    // tested against a shell too.
    const auto picture = (*root_ / "fib 'pic' $x.svg").string();
    // Two runs are the same on purpose and others use different views, so they compete for the
    // same build and their records must not get mixed up.
    const std::vector<std::vector<std::string>> runs = {
        {"lcmcalc", "-4", "6"},    {"lcmcalc", "-4", "6"},       {"fibrow"},
        {"--steps", "letterstep"}, {"--svg", picture, "fibrow"}, {"prodrec"},
    };
    std::vector<std::future<testing_support::Run>> started;
    started.reserve(runs.size());
    for (const auto& args : runs) {
        // launch::async gives every run a thread at once. With the default policy the runs could
        // be put off until get() and would then go one by one, testing nothing. args is captured
        // by value, so the task does not depend on the loop variable.
        started.push_back(std::async(std::launch::async, [args] { return run(args); }));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE("trace/run" + joined(runs[i]));
        // Waits for that run to end. The results are taken in the order of the list, whichever run
        // finishes first.
        const auto together = started[i].get();
        std::vector<std::string> alone_args = runs[i];
        // Drawing leaves the printed output as it is, so this run is compared with a plain fibrow;
        // repeating it as it stands would write the same picture again.
        if (alone_args[0] == "--svg") {
            alone_args = {"fibrow"};
        }
        // The reference comes from the real source tree. The two can be equal only because the
        // output names files relative to the tree, not by their full path.
        const auto alone = trace(alone_args);
        EXPECT_EQ(together.err, alone.err);
        EXPECT_EQ(together.out, alone.out);
        EXPECT_EQ(together.status, 0);
    }
    // The picture must be whole although it was drawn while the other runs were going on.
    EXPECT_EQ(occurrences(contents(picture), "class=\"node\""), 33U);
}

// A build that fails shows the compiler's errors and stops there: the
// binary built before is never traced in its place.
TEST_F(FreshTree, AFailedBuildShowsItsErrors) {
    // A good build has to come first, or there would be no older binary that could wrongly be
    // traced.
    ASSERT_EQ(run({"fibrow"}).status, 0);
    const auto header = *root_ / "demonstrations" / "fibrow.hpp";
    // Kept so that the header can be put back byte for byte at the end.
    const auto before = contents(header);
    std::ofstream(header, std::ios::app) << "this is no C++;\n";
    const auto page = *root_ / "fibrow.html";
    const struct {
        std::vector<std::string> args;
    } cases[] = {{{"fibrow"}}, {{"--steps", "fibrow"}}, {{"--html", page.string(), "fibrow"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE("trace/run" + joined(c.args));
        const auto result = run(c.args);
        EXPECT_NE(result.err.find("fibrow.hpp:19:1: error:"), std::string::npos) << result.err;
        // The tool's own line comes last, below the compiler's errors.
        EXPECT_EQ(lastLine(result.err), "trace/run: the trace build failed");
        // Nothing at all on standard output, so the binary of the earlier build was not run.
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.status, 1);
    }
    // A failed run must not leave a page behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(page));
    // Restores the tree for the other tests of the suite. The temporary stream is closed, and so
    // written out, before the next run builds.
    std::ofstream(header, std::ios::binary | std::ios::trunc) << before;
    // The tree recovers by itself: once the header is mended, the next run rebuilds and shows what
    // the real tree shows.
    EXPECT_EQ(run({"fibrow"}).out, trace({"fibrow"}).out);
}

// A record with no call of the program's own is no empty tree: the build
// it came from does not describe these sources.
TEST_F(FreshTree, RefusesARecordWithoutTheProgramsCalls) {
    // Creates the build tree, so that the binary replaced below exists where trace/run expects it.
    ASSERT_EQ(run({"fibrow"}).status, 0);
    const auto binary = *root_ / "build-trace" / "bin" / "fibrow";
    const auto source = (*root_ / "demonstrations" / "fibrow.cpp").string();
    // Each case compiles fibrow by hand over the built binary. With the prefix map the debug
    // information places the sources under /elsewhere, so the program runs to its end but no call
    // can be matched to this tree. With no flags there is no debug information, the recorder
    // cannot stop at main, and the program prints nothing.
    const struct {
        std::vector<std::string> flags;
        std::string out;
        std::string last_line;
    } cases[] = {
        {{"-g", "-fdebug-prefix-map=" + root_->string() + "=/elsewhere"},
         "1 1 2 3 5 \n",
         "trace/run: recorded no calls of fibrow's own functions; is build-trace/ a trace build?"},
        // Without debug information there is nothing to stop at, not even main.
        {{},
         "",
         "trace/run: the recorder failed: build-trace/bin/fibrow has no debug information for "
         "main"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.flags));
        // The arguments go as a list, not as one command line, so the spaces and quotes in the
        // tree's path need no escaping.
        std::vector<std::string> compile = {CXX,    "-std=c++20", "-I" + root_->string(),
                                            source, "-o",         binary.string()};
        compile.insert(compile.end(), c.flags.begin(), c.flags.end());
        // Fatal, since a failed compile would leave the former binary in place and the checks
        // would then judge the wrong program.
        ASSERT_EQ(testing_support::runCommand(compile, "", {.deadline = build_deadline}).status, 0);
        const auto result = run({"fibrow"});
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(lastLine(result.err), c.last_line);
        EXPECT_EQ(result.status, 1);
    }
    // Takes the hand-made binary away, so that a later build in the shared tree has to link a
    // proper one.
    std::filesystem::remove(binary);
}

TEST(TraceOutput, LostOutputIsAnError) {
    // Standard output refuses every write as if the disk were full. The two empty strings keep the
    // defaults for path and root. Output that is lost has to show in the status, or a script would
    // take a cut-off tree for a whole one.
    const auto full = trace({"fibrow"}, "", "", testing_support::Stdout::full);
    EXPECT_EQ(full.err, "trace/run: write error: No space left on device\n");
    EXPECT_EQ(full.status, 1);
    // The steps are tried as well, being a view of their own with far more to write.
    const auto steps = trace({"--steps", "fibrow"}, "", "", testing_support::Stdout::full);
    EXPECT_EQ(steps.err, "trace/run: write error: No space left on device\n");
    EXPECT_EQ(steps.status, 1);
    // A reader that has seen enough is no error.
    const auto head = testing_support::runCommand(
        {"/bin/sh", "-c", "\"$0\" --steps fibrow | head -n 1", TRACE_RUN}, "",
        {.deadline = build_deadline});
    // The shell takes the script's path as $0. head closes the pipe after one line, so trace/run
    // is left writing to a pipe with no reader and has to end without a message.
    EXPECT_EQ(head.out, "1 1 2 3 5 \n");
    EXPECT_EQ(head.err, "");
}

// Typed on a terminal, the Enter has already ended the line the prompt
// stood on: nothing is added before the program's message or the tree.
TEST(TraceOutput, TypedOnATerminal) {
    // second is the answer to the second prompt, rest what follows it. The terminal turns each
    // newline written to it into a carriage return and a newline, hence the \r\n throughout.
    const struct {
        std::string second;
        std::string rest;
    } cases[] = {
        {"x", "lcmcalc: num2: expected an integer\r\n"},
        {"6",
         "Result: 12\r\n"
         "rec2(4, 6) = 12\r\n"
         "  rec(4, 6) = 2\r\n"
         "    rec(6, 4) = 2\r\n"
         "      rec(4, 2) = 2\r\n"
         "        rec(2, 0) = 2\r\n"
         "rec2: 1 call, deepest at depth 0\r\n"
         "rec: 4 calls, deepest at depth 3\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("typed 4 and " + c.second);
        pid_t pid = 0;
        const int master = testing_support::startOnTerminal({TRACE_RUN, "lcmcalc"}, pid);
        ASSERT_GE(master, 0);
        // Only this read is given so large a limit, because the trace tree may have to be built
        // before the first prompt appears.
        EXPECT_EQ(testing_support::readUntil(master, "Input num1: ", 60000), "Input num1: ");
        // Sent only once the prompt has been read. Typed earlier, its echo could come before the
        // prompt and the text would not match.
        testing_support::send(master, "4\n");
        // The terminal echoes the 4 and its Enter, so they come back ahead of the next prompt.
        EXPECT_EQ(testing_support::readUntil(master, "Input num2: "), "4\r\nInput num2: ");
        testing_support::send(master, c.second + "\n");
        // An exact match, so a blank line added after the echoed answer would fail here.
        EXPECT_EQ(testing_support::readUntil(master, c.rest), c.second + "\r\n" + c.rest);
        testing_support::readUntil(master, "", 1000);
        testing_support::waitFor(pid, "trace/run lcmcalc on a terminal");
        // Closed only after the program has been waited for, since closing the master side hangs
        // up the terminal and would signal a program still running on it.
        close(master);
    }
}

// A chain deeper than 40 stays a page wide: each deeper line stands where a
// line at depth 40 does, its depth written first, and every call is still a
// line of its own.
TEST(Trace, ADeepChainStaysReadable) {
    // With no argument the fixture starts at 1500, well past the limit of 1000 calls.
    const auto run = trace({std::string(FIXTURES) + "/deep_end.cpp"});
    std::vector<std::string> lines;
    std::istringstream text(run.out);
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    // Two lines printed by the program, one for each call shown, and two closing lines. Fatal,
    // because the checks below index into all of these.
    ASSERT_EQ(lines.size(), 2U + 1000U + 2U) << run.out.substr(0, 2000);
    EXPECT_EQ(lines[0], "going down");
    EXPECT_EQ(lines[1], "bottom reached");
    // From depth 41 on, the depth in brackets takes the place of leading spaces and the call stays
    // in column 80: "[41]" with 76 spaces, "[999]" with 75. The argument falls by one with each
    // level, so depth 41 shows 1500 - 41 = 1459. The results are "?" because the traced run was
    // stopped before any of these calls returned.
    const struct {
        std::size_t depth;
        std::string line;
    } cases[] = {
        {0, "down(1500, 'e') = ?"},
        {1, "  down(1499, 'e') = ?"},
        {40, std::string(80, ' ') + "down(1460, 'e') = ?"},
        {41, "[41]" + std::string(76, ' ') + "down(1459, 'e') = ?"},
        {999, "[999]" + std::string(75, ' ') + "down(501, 'e') = ?"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lines[2 + c.depth], c.line);
    }
    // The table above checks the exact spacing at chosen depths; this loop checks that no depth is
    // left out, doubled or too wide.
    for (std::size_t depth = 0; depth < 1000; ++depth) {
        const auto& line = lines[2 + depth];
        SCOPED_TRACE(line);
        EXPECT_LE(line.size(), 200U);
        // Cuts off the indentation or the bracketed depth, so the same comparison serves every
        // level.
        EXPECT_EQ(line.substr(line.find("down(")),
                  "down(" + std::to_string(1500 - depth) + ", 'e') = ?");
        if (depth > 40) {
            EXPECT_EQ(line.rfind("[" + std::to_string(depth) + "] ", 0), 0U);
        }
    }
    // The tree stops at the limit, but the calls are counted to the end of the run: 1500 down to 0
    // makes 1501 calls, the last at depth 1500.
    EXPECT_EQ(lines[1002], "the tree shows the first 1,000 of 1,501 calls");
    EXPECT_EQ(lines[1003], "down: 1501 calls, deepest at depth 1500");
}

// Past the limit, how the whole run ended, where it did not end as a run
// should, is named after the limit's line.
TEST(Trace, PastTheLimitTheWholeRunsEndIsNamed) {
    const std::string file = std::string(FIXTURES) + "/deep_end.cpp";
    // how is handed to the fixture as its argument and chooses the way it ends: by exit(7), by
    // SIGABRT, or by returning 5 from main.
    const struct {
        std::string how;
        std::string end;  // the last line of standard error
    } cases[] = {
        {"e", "trace/run: past the limit, exit(7) in down ended the whole run"},
        {"a", "trace/run: past the limit, " + file +
                  " was stopped by SIGABRT (Aborted) at deep_end.cpp:14 in down"},
        {"r", "trace/run: past the limit, the whole run ended with exit status 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("trace/run deep_end.cpp " + c.how);
        const auto run = trace({file, c.how});
        // The way the run ended is the last thing said, below the message about the limit and
        // anything the program wrote itself.
        EXPECT_EQ(lastLine(run.err), c.end);
        // Searched for within the text, because the message begins with the name of the program.
        // The call it names is the outermost one, down(1500, ...), whose argument shows that how
        // reached the program.
        EXPECT_NE(run.err.find("made more than 1000 traced calls and was stopped at call 1001, in "
                               "down(1500, '" +
                               c.how + "')"),
                  std::string::npos)
            << run.err;
        // The first eleven characters are the program's first line, so output made before the stop
        // is kept.
        EXPECT_EQ(run.out.substr(0, 11), "going down\n");
        // The status is trace/run's own 1, whatever status or signal ended the program.
        EXPECT_EQ(run.status, 1);
    }
    // A run that ends as it should past the limit has no such line.
    const auto ends_well = trace({"divcount", "1000", "1"});
    // Dividing 1000 by 1 takes 1001 calls, from 1000 down to 0, just one more than the limit. The
    // program then ends normally, so there is nothing to name.
    EXPECT_EQ(ends_well.err.find("past the limit"), std::string::npos) << ends_well.err;
}

}  // namespace
