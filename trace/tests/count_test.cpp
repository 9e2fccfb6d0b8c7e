// trace/run --count: every call of a program's own functions counted at
// native speed, as the closed forms of their recursions say, and named as
// the tree names them; and how a run that does not end by itself is told.
#include <cstdint>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include "tests/run_program.hpp"
#include "trace/tests/trace_run.hpp"

namespace {

using trace_support::example;
using trace_support::joined;
using trace_support::trace;
using trace_support::withoutSteps;

std::string fixture(const std::string& name) {
    return std::string(FIXTURES) + "/count/" + name;
}

std::string summary(const std::string& name, std::uint64_t calls, std::uint64_t deepest) {
    return name + ": " + std::to_string(calls) + (calls == 1 ? " call" : " calls") +
           ", deepest at depth " + std::to_string(deepest) + "\n";
}

std::uint64_t fibonacci(int n) {
    std::uint64_t a = 0;
    std::uint64_t b = 1;
    for (int i = 0; i < n; ++i) {
        const auto next = a + b;
        a = b;
        b = next;
    }
    return a;
}

// The calls a permutation of n items makes: n!/(n-k)! at each depth k.
std::uint64_t orderCalls(int n) {
    std::uint64_t total = 0;
    std::uint64_t level = 1;
    for (int k = 0; k <= n; ++k) {
        total += level;
        level *= static_cast<std::uint64_t>(n - k);
    }
    return total;
}

// The calls a search for a key above all of n values makes: one for each
// halving down to an empty range.
std::uint64_t searchCalls(int n) {
    std::uint64_t calls = 1;
    for (int size = n; size > 0; size /= 2) {
        ++calls;
    }
    return calls;
}

// A run's arguments with a view's option before them.
std::vector<std::string> withOption(const std::string& option, std::vector<std::string> args) {
    args.insert(args.begin(), option);
    return args;
}

// The summary the counting run ends with: the lines after the program's
// own output, which ends at its last line break.
std::string countedSummary(const std::string& out, const std::string& first) {
    const auto at = out.find(first + ": ");
    return at == std::string::npos ? "" : withoutSteps(out.substr(at));
}

// The summary's lines in any order: threads race to make their first calls.
std::multiset<std::string> summaryLines(const std::string& text) {
    static const std::regex line(R"([^\n]*: \d+ calls?, deepest at depth \d+\n)");
    std::multiset<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line);
         it != std::sregex_iterator(); ++it) {
        found.insert(it->str());
    }
    return found;
}

struct Case {
    std::string file;
    std::vector<std::string> args;
    std::string summary;
};

std::vector<Case> closedForms() {
    return {
        {example("fib.cpp"), {"25"}, summary("fib", 2 * fibonacci(26) - 1, 24)},
        {example("memo_fib.cpp"), {"40"}, summary("fib", 2 * 40 - 1, 39)},
        {example("hanoi.cpp"), {"12"}, summary("move", (1U << 13U) - 1, 12)},
        {example("binary_search.cpp"),
         {"100000"},
         summary("find", searchCalls(100000), searchCalls(100000) - 1)},
        {fixture("permutations.cpp"), {"7"}, summary("orders", orderCalls(7), 7)},
        // Each counts only its own callers for its depth.
        {fixture("parity.cpp"), {"10"}, summary("isEven", 6, 5) + summary("isOdd", 5, 4)},
        // A template's instantiations are one function, as the source calls it.
        {fixture("members.cpp"),
         {"20"},
         summary("sumTo", 7, 6) + summary("ways", 2 * fibonacci(21) - 1, 19)},
    };
}

TEST(Count, CountsEveryCallAsItsClosedFormSays) {
    for (const auto& c : closedForms()) {
        std::vector<std::string> args = {"--count", c.file};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE("trace/run" + joined(args));
        const auto run = trace(args);
        const auto first = c.summary.substr(0, c.summary.find(':'));
        EXPECT_EQ(countedSummary(run.out, first), c.summary);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
    }
}

TEST(Count, NamesAndCountsAsTheTreeDoes) {
    // Runs small enough to trace, the tree's summary beside the count's.
    const std::vector<std::vector<std::string>> runs = {
        {example("fib.cpp"), "6"},
        {fixture("parity.cpp"), "5"},
        {fixture("members.cpp"), "4"},
        {fixture("permutations.cpp"), "3"},
        {std::string(FIXTURES) + "/state/namesakes.cpp"},
        // A template's instantiations are one function.
        {std::string(FIXTURES) + "/state/names.cpp"},
        // Calls an exception left count no more once a catch took it.
        {std::string(FIXTURES) + "/state/thrown.cpp"},
        {"fibrow"},
        {"lcmcalc", "-4", "6"},
        {"letterstep"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE("trace/run" + joined(args));
        const auto tree = trace(args);
        auto counted = trace(withOption("--count", args));
        counted.out = withoutSteps(counted.out);
        ASSERT_EQ(tree.status, 0) << tree.err;
        std::string treeSummary;
        static const std::regex summaryLine(R"(\S+: \d+ calls?, deepest at depth \d+\n)");
        for (std::sregex_iterator line(tree.out.begin(), tree.out.end(), summaryLine), end;
             line != end; ++line) {
            treeSummary += line->str();
        }
        ASSERT_FALSE(treeSummary.empty());
        // The program's output, then the same summary.
        ASSERT_GE(counted.out.size(), treeSummary.size());
        EXPECT_EQ(counted.out.substr(counted.out.size() - treeSummary.size()), treeSummary);
        EXPECT_EQ(tree.out.substr(0, counted.out.size() - treeSummary.size()),
                  counted.out.substr(0, counted.out.size() - treeSummary.size()));
        EXPECT_EQ(counted.err, "");
        EXPECT_EQ(counted.status, 0);
    }
}

TEST(Count, TellsHowARunEnded) {
    const struct {
        std::string file;
        std::string summary;
        int status;
        std::string err;  // a pattern for standard error
    } cases[] = {
        // No base case: the stack overflows far below the traced limit.
        {example("missing_base.cpp"), "", 1,
         R"(trace/run: the stack overflowed at depth \d{2,3},\d{3} in factorial: a base case is missing, or the recursion goes deeper than the stack \(\d+ [KM]iB\) allows\n)"},
        // exit() keeps its status and the counts so far, and is told as the tree tells it.
        {fixture("exits.cpp"), summary("down", 4, 3), 3,
         R"(trace/run: exit\(3\) in down ended the run\n)"},
        // A status from main, with no call open, is the program's own to tell.
        {fixture("status.cpp"), summary("down", 4, 3), 2, ""},
        {std::string(FIXTURES) + "/throws.cpp", summary("down", 3, 2), 1,
         R"(reached zero\ntrace/run: \S*throws.cpp was stopped by SIGABRT \(Aborted\) at throws.cpp:6 in down\n)"},
        {std::string(FIXTURES) + "/crash.cpp", summary("length", 3, 2), 1,
         R"(trace/run: \S*crash.cpp was stopped by SIGSEGV \(Segmentation fault\) at crash.cpp:11 in length\n)"},
        // Threads are counted together; each thread's lambda is a function of its own.
        {std::string(FIXTURES) + "/threads.cpp",
         summary("lambda at threads.cpp:9", 1, 0) + summary("down", 8, 3) +
             summary("lambda at threads.cpp:10", 1, 0),
         0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("trace/run --count " + c.file);
        const auto run = trace({"--count", c.file});
        // The compiler's warnings may come first.
        if (c.err.empty()) {
            EXPECT_EQ(run.err.find("trace/run: "), std::string::npos) << run.err;
        } else {
            EXPECT_TRUE(std::regex_match(run.err, std::regex("(.|\n)*" + c.err))) << run.err;
        }
        EXPECT_EQ(run.status, c.status);
        if (!c.summary.empty()) {
            EXPECT_EQ(summaryLines(withoutSteps(run.out)), summaryLines(c.summary)) << run.out;
        }
    }
}

}  // namespace

namespace {

using trace_support::blocks;

std::size_t lines(const std::string& text) {
    return trace_support::occurrences(text, "\n");
}

// Past a limit every view shows what it recorded, then the whole run's
// counts, from a counting run of the same program and input.
// A run stopped at a limit never reached its frees: no view says what it
// never freed, nor marks an object so.
TEST(PastTheLimit, NoViewSaysWhatWasNeverFreed) {
    for (const auto* view : {"", "--steps"}) {
        std::vector<std::string> args = {fixture("heap_limit.cpp")};
        if (*view != '\0') {
            args.insert(args.begin(), view);
        }
        SCOPED_TRACE("trace/run" + joined(args));
        const auto run = trace(args);
        EXPECT_EQ(run.out.find("memory:"), std::string::npos);
        EXPECT_EQ(run.out.find("never freed"), std::string::npos);
        EXPECT_NE(run.out.find("length: 4503 calls, deepest at depth 1500\n"), std::string::npos);
        EXPECT_EQ(run.status, 1);
    }
}

TEST(PastTheLimit, ViewsShowWhatTheyRecordedAndTheWholeRunsCounts) {
    const struct {
        std::vector<std::string> args;
        std::string starts;  // the program's whole output
        std::string ends;    // the views' last lines
        std::string err;     // a pattern for standard error
    } cases[] = {
        {{"divcount", "1000", "1"},
         "Input num1: Input num2: Result: 1000\nrec(1000, 1, 0) = ?\n",
         "the tree shows the first 1,000 of 1,001 calls\nrec: 1001 calls, deepest at depth 1000\n",
         "trace/run: divcount made more than 1000 traced calls and was stopped at call 1001\n"},
        // All its calls fit in the tree: the hint names it.
        {{"--steps", "divcount", "999", "1"},
         "Input num1: Input num2: Result: 999\nstep 1/2000 ",
         "rec: 1000 calls, deepest at depth 999\n",
         "trace/run: divcount took more than 2000 steps and was stopped at step 2001; "
         "trace/run divcount 999 1 shows all its calls without the steps\n"},
        // Nested deeper than a build without tail calls holds: the counting run overflows.
        {{"divcount", "2147483647", "1"},
         "Input num1: Input num2: \nrec(2147483647, 1, 0) = ?\n",
         "",
         "trace/run: the stack overflowed at depth \\d{3},\\d{3} in rec: divcount's recursion goes "
         "deeper than the stack \\(\\d+ [KM]iB\\) allows\n"},
        {{example("missing_base.cpp")},
         "factorial(3) = ?\n",
         "",
         "(.|\n)*trace/run: the stack overflowed at depth \\d{3},\\d{3} in factorial: a base case "
         "is "
         "missing, or the recursion goes deeper than the stack \\(\\d+ [KM]iB\\) allows\n"},
        // The clock differs between the two runs, and it is said.
        {{fixture("clock.cpp")},
         "",
         "down: 1501 calls, deepest at depth 1500\n",
         "trace/run: \\S+clock.cpp made more than 1000 traced calls and was stopped at call "
         "1001, in .*; run without the debugger it wrote other output \\(does it read the clock "
         "or random numbers\\?\\)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("trace/run" + joined(c.args));
        const auto run = trace(c.args);
        EXPECT_EQ(run.out.substr(0, c.starts.size()), c.starts);
        ASSERT_GE(run.out.size(), c.ends.size());
        EXPECT_EQ(run.out.substr(run.out.size() - c.ends.size()), c.ends);
        EXPECT_TRUE(std::regex_match(run.err, std::regex(c.err))) << run.err;
        EXPECT_EQ(run.status, 1);
        if (c.args[0] == "--steps") {
            EXPECT_EQ(blocks(run.out).size(), 2000U);
        } else {
            // The calls recorded, and no more.
            EXPECT_GE(lines(run.out), 1000U);
            EXPECT_NE(run.out.find("the tree shows the first 1,000 "), std::string::npos);
        }
    }
}

TEST(PastTheLimit, TheStepsCountTheCallsTheirFramesShow) {
    // The limit falls as a call begins: its first step is past it, in no step's frames.
    const auto run = trace({"--steps", fixture("one_step.cpp")});
    EXPECT_EQ(run.status, 1);
    const auto steps = blocks(run.out);
    ASSERT_EQ(steps.size(), 2000U);
    const auto frames = trace_support::occurrences(steps.back(), "\n  down(n=");
    EXPECT_EQ(frames, 1999U) << steps.back().substr(0, 200);
    EXPECT_NE(run.out.find("\nthe steps show the first 1,999 of 3,001 calls\n"), std::string::npos)
        << run.out.substr(run.out.size() - 200);
}

}  // namespace

namespace {

// trace/run --grow: a row of calls for each n, then the growth named.
TEST(Grow, NamesHowTheCallsGrow) {
    const struct {
        std::vector<std::string> args;
        std::string row;     // n and the calls and steps of one row
        std::string growth;  // how a line of the growth begins
    } cases[] = {
        {{"1..30", example("fib.cpp"), "{}"},
         "30 +2692537 +\\d+",
         "fib: exponential, calls about 1.45 * 1.618^n"},
        {{"1..25", example("memo_fib.cpp"), "{}"},
         "25 +49 +\\d+",
         "fib: linear, calls about 2 * n - 1"},
        {{"1,2,4,8,16,32,64,128,256,512,1024,2048", example("binary_search.cpp"), "{}"},
         "2048 +13 +\\d+",
         "find: logarithmic, calls about 1 * log2(n) + 2"},
        // The input, with n in it.
        {{"1..20", "--stdin", "{}\\n", fixture("reads.cpp")},
         "20 +21 +\\d+",
         "down: linear, calls about 1 * n + 1"},
        // A calculator's two numbers, one of them n.
        {{"1..12", "lcmcalc", "{}", "0"}, "12 +1 +\\d+ +1 +\\d+", "rec2: constant, calls about 1"},
        // Too few points to be sure.
        {{"1..6", example("fib.cpp"), "{}"}, "6 +25 +\\d+", "fib: uncertain, "},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--grow"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE("trace/run" + joined(args));
        const auto run = trace(args);
        // A header, the rows with their seconds, then the growth.
        EXPECT_TRUE(std::regex_search(run.out, std::regex("^ *n +\\S.* seconds\n")));
        EXPECT_TRUE(std::regex_search(run.out, std::regex("\n *" + c.row + " +[0-9.]+\n")))
            << run.out;
        EXPECT_NE(run.out.find("\n" + c.growth), std::string::npos) << run.out;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
    }
}

TEST(Grow, StopsBeforeARunWouldPassItsBudget) {
    const auto run = trace({"--grow", "20..60", "--budget", "0.3", example("fib.cpp"), "{}"});
    // Each fib(n) takes 1.6 times its predecessor's time: the range stops well before 60.
    EXPECT_TRUE(std::regex_match(
        run.err, std::regex("trace/run: stopped (before|at) n=[2-4][0-9]: .*0.3 s budget per run "
                            "\\(--budget S sets it\\)\n")))
        << run.err;
    EXPECT_EQ(run.out.find("\n60 "), std::string::npos);
    EXPECT_NE(run.out.find("fib: exponential"), std::string::npos) << run.out;
    EXPECT_EQ(run.status, 0);
}

TEST(Grow, RefusesBadUseInOneLine) {
    const struct {
        std::vector<std::string> args;
        std::string out;  // the rows kept before a failing run
        std::string err;
    } cases[] = {
        {{"5..1", example("fib.cpp"), "{}"}, "", "the range 5..1 runs backwards; write it as 1..5"},
        {{"1..x", example("fib.cpp"), "{}"},
         "",
         "'1..x' is neither a range nor a list of n: write FROM..TO (such as 1..25) or a comma "
         "list (such as 1,2,4,8,16)"},
        {{"1..5", example("fib.cpp"), "7"},
         "",
         "nothing to put n in: write {} in an argument or in --stdin TEXT"},
        {{"1..5", "fibrow"}, "", "fibrow reads nothing, so no n can change its work"},
        {{"1..5", "lcmcalc", "{}", "x"}, "", "lcmcalc: 'x' is not an integer"},
        {{"1..6", fixture("fails.cpp"), "{}"},
         "3           4",
         "at n=4: " + fixture("fails.cpp") +
             " was stopped by SIGSEGV (Segmentation fault) at fails.cpp:6 in down"},
        {{"1..6", "--svg", fixture("fails.cpp"), fixture("fails.cpp"), "{}"},
         "",
         "--svg " + fixture("fails.cpp") + " would replace " + fixture("fails.cpp") +
             ", which the program is built from; choose another file"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--grow"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE("trace/run" + joined(args));
        const auto run = trace(args);
        EXPECT_EQ(trace_support::lastLine(run.err), "trace/run: " + c.err);
        EXPECT_EQ(run.status, 1);
        if (c.out.empty()) {
            EXPECT_EQ(run.out, "");
        } else {
            EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
        }
    }
}

// The edges of a range: input, a negative n, a second program.
TEST(Grow, KeepsToItsOwnInputAndArguments) {
    const auto fib = example("fib.cpp");
    const auto memo = example("memo_fib.cpp");
    const struct {
        std::vector<std::string> args;
        std::string row;  // a row of the table, or empty where none is printed
        std::string err;  // the last line on stderr, or empty for none
        int status;
    } cases[] = {
        // Not this run's input: the program reads nothing, and says so in its own words.
        {{"1..5", fixture("asks.cpp"), "{}"},
         "",
         "trace/run: at n=1: " + fixture("asks.cpp") +
             " ended with exit status 2, its last line on stderr: asks: the input ended before a "
             "number",
         1},
        {{"1..9", "--stdin", "4\\n", fixture("asks.cpp"), "{}"}, "9 +10 +\\d+", "", 0},
        {{"-5..5", "lcmcalc", "{}", "6"}, "-5 +1 +\\d+ +4 +\\d+", "", 0},
        {{"1..25", fib, memo, "{}"},
         "",
         "trace/run: --grow takes one program; to set " + fib + " beside " + memo +
             " use --against",
         1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--grow"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE("trace/run" + joined(args));
        const auto run = trace(args, "", "", testing_support::Stdout::captured, "7\n");
        EXPECT_EQ(trace_support::lastLine(run.err), c.err);
        EXPECT_EQ(run.status, c.status);
        if (c.row.empty()) {
            EXPECT_EQ(run.out, "");
        } else {
            EXPECT_TRUE(std::regex_search(run.out, std::regex("\n *" + c.row + " +[0-9.]+\n")))
                << run.out;
        }
    }
}

}  // namespace

namespace {

using trace_support::expectClean;
using trace_support::lastLine;

// A counting run with its steps left out: these tests are of its calls.
testing_support::Run callsOnly(testing_support::Run run) {
    run.out = withoutSteps(run.out);
    return run;
}

// A counting run is as sound as the plain one: it builds what the plain
// build builds, has stack enough for what its hooks add, and ends as the
// tree ends, with the counts so far, the output made before and the place.

TEST(SoundCount, BuildsStringsVectorsAndMaps) {
    const auto run = trace({"--count", fixture("library.cpp")});
    expectClean(callsOnly(run), "kcats 10 89\n" + summary("reversed", 6, 5) + summary("sum", 5, 4) +
                                    summary("paths", 19, 9));
}

TEST(SoundCount, HasStackForWhatItsHooksAdd) {
    // Both finish when built plain, in a thread as in main; each overflowed
    // once counted, one under each compiler.
    const auto run = trace({"--count", fixture("deep.cpp")});
    expectClean(callsOnly(run), "150000\n150000\n" + summary("both", 2, 0) +
                                    summary("countDown", 800000, 399999) +
                                    summary("eval", 300002, 150000));
}

TEST(SoundCount, CountsCallsBeforeMainAndAfterIt) {
    const auto run = trace({"--count", fixture("globals.cpp")});
    expectClean(callsOnly(run), "before main: 2\nin main: 4\nafter main: 6\n" +
                                    summary("Init", 1, 0) + summary("twice", 3, 0) +
                                    summary("~Init", 1, 0));
}

TEST(SoundCount, AStackOverflowIsAtTheDeepestCallsDepthAndNamesBothCauses) {
    const struct {
        std::vector<std::string> args;
        std::string function;
        std::string causes;
    } cases[] = {
        {{example("missing_base.cpp")},
         "factorial",
         "a base case is missing, or the recursion goes deeper than the stack \\((\\d+) MiB\\) "
         "allows"},
        {{"divcount", "2147483647", "1"},
         "rec",
         "divcount's recursion goes deeper than the stack \\((\\d+) MiB\\) allows"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--count"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE("trace/run" + joined(args));
        const auto run = callsOnly(trace(args));
        std::smatch counted;
        ASSERT_TRUE(std::regex_search(
            run.out, counted,
            std::regex(c.function + ": (\\d+) calls, deepest at depth (\\d+)\n$")))
            << run.out;
        const auto last = lastLine(run.err);
        std::smatch told;
        ASSERT_TRUE(
            std::regex_match(last, told,
                             std::regex("trace/run: the stack overflowed at depth ([0-9,]+) in " +
                                        c.function + ": " + c.causes)))
            << run.err;
        const auto deepest = std::stoull(counted[2].str());
        // The outermost call is at depth 0, and the faulting one was never counted.
        EXPECT_EQ(std::stoull(counted[1].str()), deepest + 1);
        auto depth = told[1].str();
        std::erase(depth, ',');
        EXPECT_EQ(std::stoull(depth), deepest);
        // The stack the run had: three times the plain one, for what the hooks add.
        rlimit limit{};
        ASSERT_EQ(getrlimit(RLIMIT_STACK, &limit), 0);
        auto had = limit.rlim_cur * 3;
        if (limit.rlim_max != RLIM_INFINITY && had > limit.rlim_max) {
            had = limit.rlim_max;
        }
        EXPECT_EQ(std::stoull(told[2].str()), had >> 20U);
        EXPECT_EQ(run.status, 1);
    }
}

TEST(SoundCount, AFatalEndKeepsCountsOutputAndPlaceAsTheTreeHasThem) {
    const struct {
        std::string file;
        std::string out;
        std::string end;
    } cases[] = {
        // A failed assert aborts.
        {fixture("aborts.cpp"), "down(3)\ndown(2)\ndown(1)\ndown(0)\n" + summary("down", 4, 3),
         "was stopped by SIGABRT (Aborted) at aborts.cpp:8 in down"},
        {std::string(FIXTURES) + "/crash.cpp", "at 1\nat 3\n" + summary("length", 3, 2),
         "was stopped by SIGSEGV (Segmentation fault) at crash.cpp:11 in length"},
        // A loop after the recursion meets the tree's processor limit.
        {fixture("spins.cpp"), "down: 0\n" + summary("down", 6, 5),
         "was stopped after 10 s of processor time at spins.cpp:12 in main"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("trace/run --count " + c.file);
        const auto run = trace({"--count", c.file});
        EXPECT_EQ(withoutSteps(run.out), c.out);
        EXPECT_EQ(lastLine(run.err), "trace/run: " + c.file + " " + c.end);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(lastLine(trace({c.file}).err), lastLine(run.err));
    }
}

}  // namespace

namespace {

using trace_support::blocks;

// The steps of fib(n): its first line, its test, and one return a call.
std::uint64_t fibSteps(int n) {
    return 3 * (2 * fibonacci(n + 1) - 1);
}

// The steps of the selection sort of n sorted items: a call with m items
// after its first takes 8 + 2m (its loop's line and test m times), the
// last call 3.
std::uint64_t sortSteps(std::uint64_t n) {
    return n * n + 7 * n - 5;
}

std::string counted(const std::string& name, std::uint64_t calls, std::uint64_t steps,
                    std::uint64_t deepest) {
    return name + ": " + std::to_string(calls) + (calls == 1 ? " call, " : " calls, ") +
           std::to_string(steps) + (steps == 1 ? " step" : " steps") + ", deepest at depth " +
           std::to_string(deepest) + "\n";
}

// --count gives each function its steps, the lines of its own code that
// ran, as exactly as it counts its calls, threads too.
TEST(CountSteps, CountsStepsAsTheirClosedFormsSay) {
    const struct {
        std::vector<std::string> args;  // the file and its arguments
        std::string summary;
    } cases[] = {
        {{fixture("selection_sort.cpp"), "3000"},
         counted("selectionSort", 3000, sortSteps(3000), 2999)},
        {{fixture("selection_sort.cpp"), "1"}, counted("selectionSort", 1, 3, 0)},
        {{example("fib.cpp"), "25"}, counted("fib", 2 * fibonacci(26) - 1, fibSteps(25), 24)},
        // A forked child's steps are its own, as its calls are.
        {{fixture("forks.cpp")}, counted("down", 3, 9, 2)},
        // Four threads at once, each line's count updated by all four.
        {{fixture("fib_threads.cpp"), "27"},
         counted("work", 4, 8, 0) +
             counted("fib", 4 * (2 * fibonacci(28) - 1), 4 * fibSteps(27), 26)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("trace/run --count" + joined(c.args));
        const auto run = trace(withOption("--count", c.args));
        const auto at = run.out.find(c.summary.substr(0, c.summary.find(':') + 1));
        ASSERT_NE(at, std::string::npos) << run.out;
        EXPECT_EQ(run.out.substr(at), c.summary);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
    }
}

// Counting runs started together write their line counts apart: each
// counts its own steps, as alone.
TEST(CountSteps, RunsStartedTogetherCountApart) {
    std::vector<std::future<testing_support::Run>> started;
    for (int n = 18; n <= 23; ++n) {
        started.push_back(std::async(std::launch::async, [n] {
            return trace({"--count", example("fib.cpp"), std::to_string(n)});
        }));
    }
    for (int n = 18; n <= 23; ++n) {
        SCOPED_TRACE("trace/run --count fib.cpp " + std::to_string(n));
        const auto run = started[static_cast<std::size_t>(n - 18)].get();
        EXPECT_NE(run.out.find("\n" + counted("fib", 2 * fibonacci(n + 1) - 1, fibSteps(n),
                                              static_cast<std::uint64_t>(n - 1))),
                  std::string::npos)
            << run.out << run.err;
        EXPECT_EQ(run.status, 0);
    }
}

// The function a step of --steps stands in: the innermost call of its stack.
std::string stepsFunction(const std::string& block) {
    static const std::regex frame(R"(\n  ([A-Za-z_~][\w:~]*)\()");
    std::string last;
    for (std::sregex_iterator at(block.begin(), block.end(), frame), end; at != end; ++at) {
        last = (*at)[1].str();
    }
    return last;
}

// A step of the count is a step of --steps: a function's first line, where
// each call enters, stands for its return.
TEST(CountSteps, CountsTheStepsThatStepsShows) {
    const std::vector<std::vector<std::string>> runs = {
        {fixture("selection_sort.cpp"), "7"},
        {example("fib.cpp"), "6"},
        {example("hanoi.cpp"), "3"},
        {"letterstep"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE("trace/run" + joined(args));
        const auto steps = trace(withOption("--steps", args));
        ASSERT_EQ(steps.status, 0) << steps.err;
        std::map<std::string, std::uint64_t> stood;
        for (const auto& block : blocks(steps.out)) {
            ++stood[stepsFunction(block)];
        }
        const auto count = trace(withOption("--count", args));
        ASSERT_EQ(count.status, 0) << count.err;
        static const std::regex line(R"((\S+): \d+ calls?, (\d+) steps?, deepest at depth \d+\n)");
        std::size_t functions = 0;
        for (std::sregex_iterator at(count.out.begin(), count.out.end(), line), end; at != end;
             ++at, ++functions) {
            EXPECT_EQ(std::stoull((*at)[2].str()), stood[(*at)[1].str()]) << (*at)[1].str();
        }
        // Every function but main, which the count leaves out.
        EXPECT_EQ(functions + 1, stood.size());
    }
}

// The line counts are written however the program ends, as the calls are.
TEST(CountSteps, KeepsTheStepsHoweverTheRunEnds) {
    const struct {
        std::string file;
        std::string summary;  // a pattern for the count's line
    } cases[] = {
        {fixture("exits.cpp"), counted("down", 4, 12, 3)},
        {std::string(FIXTURES) + "/throws.cpp", counted("down", 3, 9, 2)},
        {std::string(FIXTURES) + "/crash.cpp",
         R"(length: 3 calls, [89] steps, deepest at depth 2\n)"},
        {example("missing_base.cpp"),
         R"(factorial: (\d+) calls, \d+ steps, deepest at depth \d+\n)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("trace/run --count " + c.file);
        const auto run = trace({"--count", c.file});
        EXPECT_NE(run.status, 0);
        EXPECT_TRUE(std::regex_search(run.out, std::regex(c.summary))) << run.out << run.err;
        EXPECT_EQ(run.err.find("wrote no counts"), std::string::npos) << run.err;
    }
}

// --grow names the growth of the steps beside that of the calls.
TEST(CountSteps, GrowNamesHowTheStepsGrow) {
    const auto run = trace({"--grow", "100,200,300,400,500,600,700,800,900,1000",
                            fixture("selection_sort.cpp"), "{}"});
    EXPECT_TRUE(std::regex_search(run.out, std::regex(R"(^ +n +selectionSort +steps +seconds\n)")))
        << run.out;
    EXPECT_TRUE(std::regex_search(
        run.out, std::regex("\n *1000 +1000 +" + std::to_string(sortSteps(1000)) + " +[0-9.]+\n")))
        << run.out;
    EXPECT_TRUE(std::regex_search(
        run.out,
        std::regex(
            R"(\nselectionSort: .*calls about 1 \* n; quadratic, steps about 1(\.0\d)? \* n\^2)")))
        << run.out;
    EXPECT_EQ(run.status, 0);
}

}  // namespace
