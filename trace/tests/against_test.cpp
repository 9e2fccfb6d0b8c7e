// trace/run --against: a learner's program held against a reference, the
// first call where the two runs part named in the tree's words, and the
// exit status that tells the same (0), parting (1) and no comparison (2).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/run_program.hpp"
#include "trace/tests/trace_run.hpp"

namespace {

using trace_support::example;
using trace_support::joined;
using trace_support::lastLine;
using trace_support::trace;

std::string fixture(const std::string& name) {
    return std::string(FIXTURES) + "/against/" + name;
}

// What the tree view ends with: the comparison, after the tree's own
// summary lines.
std::string comparison(const std::string& out) {
    for (const std::string start :
         {"where yours parts", "yours makes", "yours and the reference"}) {
        const auto at = out.find(start);
        if (at != std::string::npos) {
            return out.substr(at);
        }
    }
    return "";
}

const std::string same =
    "yours makes the same calls as the reference, which return the same, "
    "and writes the same output\n";

struct Pair {
    std::string what;
    std::string yours;
    std::string reference;
    std::vector<std::string> args;
    std::string said;
    int status;
};

std::vector<Pair> pairs() {
    return {
        {"an off-by-one base case",
         example("sum_off_by_one.cpp"),
         example("sum.cpp"),
         {"3"},
         "where yours parts from the reference: sum(3) \u2192 sum(2) \u2192 sum(1)\n"
         "yours: sum(1) = 0; the reference: sum(1) = 1\n"
         "the output first differs at line 1: yours \"sum(3) = 5\", the reference \"sum(3) = 6\"\n",
         1},
        {"a wrong recursive argument",
         fixture("wrong_step.cpp"),
         example("sum.cpp"),
         {"3"},
         "where yours parts from the reference: sum(3)\n"
         "yours: sum(3) calls sum(1); the reference: sum(3) calls sum(2)\n"
         "the output first differs at line 1: yours \"sum(3) = 4\", the reference \"sum(3) = 6\"\n",
         1},
        // A runaway parts at the first call the reference did not make.
        {"a missing base case",
         fixture("no_base.cpp"),
         example("sum.cpp"),
         {"3"},
         "where yours parts from the reference: sum(3) \u2192 sum(2) \u2192 sum(1)\n"
         "yours: sum(1) calls sum(0); the reference: sum(1) = 1\n",
         1},
        // exit() and a crash leave calls that never returned.
        {"exit() in the recursion",
         fixture("exits.cpp"),
         example("sum.cpp"),
         {"3"},
         "where yours parts from the reference: sum(3) \u2192 sum(2)\n"
         "yours: sum(2) (never returned); the reference: sum(2) calls sum(1)\n"
         "the output first differs at line 1: yours \"sum(3) = \", the reference \"sum(3) = 6\"\n",
         1},
        {"a crash in the base case",
         fixture("crashes.cpp"),
         example("sum.cpp"),
         {"3"},
         "where yours parts from the reference: sum(3) \u2192 sum(2) \u2192 sum(1)\n"
         "yours: sum(1) (never returned); the reference: sum(1) = 1\n"
         "the output first differs at line 1: the reference \"sum(3) = 6\", yours has no such "
         "line\n",
         1},
        // The memo's table is no argument of the plain recursion's.
        {"a plain recursion against a memo",
         example("fib.cpp"),
         example("memo_fib.cpp"),
         {"4"},
         "where yours parts from the reference: fib(4) \u2192 fib(2)\n"
         "yours: fib(2) calls fib(1) and fib(0); the reference: fib(2) = 1, calling nothing\n",
         1},
        // Matched by the parameter both have, wherever it stands.
        {"a memo with its table first against a plain recursion",
         fixture("memo_first.cpp"),
         example("fib.cpp"),
         {"4"},
         "where yours parts from the reference: fib({0, 0, 0, 0, 0}, 4) \u2192 fib({0, 0, 1, 2, "
         "0}, 2)\n"
         "yours: fib(2) = 1, calling nothing; the reference: fib(2) calls fib(1) and fib(0)\n",
         1},
        {"two names for one function", fixture("total.cpp"), example("sum.cpp"), {"4"}, same, 0},
        // below's calls are looked through: sum's calls stand for them.
        {"a helper function on one side only",
         fixture("helper.cpp"),
         example("sum.cpp"),
         {"3"},
         "where yours parts from the reference: sum(3) \u2192 below(3) \u2192 sum(2) \u2192 ... "
         "\u2192 "
         "sum(1)\n"
         "yours: sum(1) = 0; the reference: sum(1) = 1\n"
         "the output first differs at line 1: yours \"sum(3) = 5\", the reference \"sum(3) = 6\"\n",
         1},
        // With below's calls yours stops at the limit first, where the two
        // agree; the whole runs call sum as often, but their outputs differ.
        {"a helper function past the limit",
         fixture("helper.cpp"),
         example("sum.cpp"),
         {"800"},
         "yours makes the same calls as the reference as far as both were recorded, and as many of "
         "each in the whole run, but the output first differs at line 1: yours \"sum(800) = "
         "320399\", "
         "the reference \"sum(800) = 320400\"\n",
         1},
        {"identical programs", example("sum.cpp"), example("sum.cpp"), {"5"}, same, 0},
        // One of the seven: its numbers are both programs' input.
        {"lcm that forgets to divide, against lcmcalc",
         fixture("lcm.cpp"),
         "lcmcalc",
         {"4", "6"},
         "where yours parts from the reference: rec2(4, 6)\n"
         "yours: rec2(4, 6) = 24; the reference: rec2(4, 6) = 12\n"
         "the output first differs at line 1: yours \"Result: 24\", the reference "
         "\"Input num1: Input num2: Result: 12\"\n",
         1},
        // Past the tree's limit both record the same; the whole runs' counts differ.
        {"fib worked out twice over",
         fixture("twice.cpp"),
         example("fib.cpp"),
         {"20"},
         "yours and the reference agree as far as both were recorded; the whole runs count "
         "other calls:\nfib: yours 43782 calls, the reference 21891 calls\n",
         1},
    };
}

TEST(Against, NamesWhereEachPairParts) {
    for (const auto& pair : pairs()) {
        std::vector<std::string> args = {"--against", pair.reference, pair.yours};
        args.insert(args.end(), pair.args.begin(), pair.args.end());
        SCOPED_TRACE(pair.what + ": trace/run" + joined(args));
        const auto run = trace(args);
        EXPECT_EQ(comparison(run.out), pair.said);
        EXPECT_EQ(run.status, pair.status) << run.err;
        // The learner's tree comes first, as without --against.
        // Where the reference is one of the seven, its numbers are input.
        const bool seven = pair.reference.find('/') == std::string::npos;
        std::vector<std::string> alone = {pair.yours};
        std::string input;
        for (const auto& arg : pair.args) {
            if (seven) {
                input += arg + "\n";
            } else {
                alone.push_back(arg);
            }
        }
        const auto tree = trace(alone, "", "", testing_support::Stdout::captured, input);
        // A runaway's depth at its overflow differs from run to run.
        const auto tree_lines = tree.out.substr(0, tree.out.find("the tree shows"));
        EXPECT_EQ(run.out.substr(0, tree_lines.size()), tree_lines);
    }
}

TEST(Against, MarksThePartingInThePicture) {
    const auto svg = trace_support::scratch("against picture.svg");
    const auto run = trace(
        {"--against", example("memo_fib.cpp"), "--svg", svg.string(), example("fib.cpp"), "4"});
    EXPECT_EQ(run.status, 1) << run.err;
    const auto picture = trace_support::contents(svg);
    std::filesystem::remove(svg);
    // Only the parting's box is drawn red: the second fib(2), the run's
    // eighth call after main's first seven.
    const auto box = picture.find("<g id=\"c7\"");
    ASSERT_NE(box, std::string::npos);
    const auto end = picture.find("</g>", box);
    const auto red = trace_support::occurrences(picture, "stroke=\"red\"");
    EXPECT_GE(red, 2U);  // its two borders
    EXPECT_EQ(trace_support::occurrences(picture.substr(box, end - box), "stroke=\"red\""), red);
    const auto text = picture.find('>', picture.find("<text", box)) + 1;
    EXPECT_EQ(picture.substr(text, 10), "fib(2) = 1");
    // The legend says what it is.
    EXPECT_NE(
        picture.find("red double border: where yours parts from the reference; yours: fib(2) calls "
                     "fib(1) and fib(0); the reference: fib(2) = 1, calling nothing"),
        std::string::npos);
}

// Both counting runs have the processor limit that --count has.
TEST(Against, CountsUnderTheProcessorLimit) {
    const auto spins = std::string(FIXTURES) + "/count/spins.cpp";
    const auto run = trace({"--count", "--against", fixture("total.cpp"), spins});
    EXPECT_EQ(lastLine(run.err),
              "trace/run: " + spins +
                  " was stopped after 10 s of processor time at spins.cpp:12 in main");
    EXPECT_EQ(run.status, 1);
}

TEST(Against, CountsBothInOneTable) {
    struct Case {
        std::vector<std::string> args;
        std::string table;
        int status;
    };
    const std::vector<Case> cases = {
        {{example("memo_fib.cpp"), example("fib.cpp"), "20"},
         "fib(20) = 6765\n"
         "function  yours  deepest  the reference  deepest\n"
         "fib       21891       19             39       19\n",
         1},
        // A function the reference lacks has a row of its own.
        {{example("sum.cpp"), fixture("helper.cpp"), "3"},
         "sum(3) = 5\n"
         "function  yours  deepest  the reference  deepest\n"
         "sum           3        2              3        2\n"
         "below         2        1              -        -\n"
         "the output first differs at line 1: yours \"sum(3) = 5\", the reference \"sum(3) = 6\"\n",
         1},
        {{example("sum.cpp"), fixture("total.cpp"), "100"},
         "sum(100) = 5050\n"
         "function                     yours  deepest  the reference  deepest\n"
         "total (the reference's sum)    100       99            100       99\n",
         0},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--count", "--against"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE("trace/run" + joined(args));
        const auto run = trace(args);
        EXPECT_EQ(run.out, c.table);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, c.status);
    }
}

TEST(Against, GrowsBothInOneTable) {
    const auto run =
        trace({"--grow", "1..20", "--against", example("memo_fib.cpp"), example("fib.cpp"), "{}"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1),
              " n  fib (fib.cpp)       steps  fib (memo_fib.cpp)       steps\n");
    EXPECT_NE(run.out.find("\n20          21891       65673                  39         172\n"),
              std::string::npos);
    EXPECT_NE(run.out.find("\nfib (fib.cpp): exponential"), std::string::npos);
    EXPECT_NE(
        run.out.find("\nfib (memo_fib.cpp): linear, calls about 2 * n - 1; linear, steps about "),
        std::string::npos);
}

TEST(Against, GrowsAFileAgainstItselfInTwoColumns) {
    // One file, written alike or not: its columns would else be one, or two named alike.
    for (const auto& reference :
         {example("memo_fib.cpp"), std::string(EXAMPLES) + "/./memo_fib.cpp"}) {
        SCOPED_TRACE(reference);
        const auto run =
            trace({"--grow", "1..3", "--against", reference, example("memo_fib.cpp"), "{}"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1),
                  "n  fib (yours)       steps  fib (the reference)       steps\n");
        EXPECT_NE(run.out.find("\n3            5          19                    5          19\n"),
                  std::string::npos)
            << run.out;
    }
}

// --against takes its reference as its value, so a negative range may follow it.
TEST(Against, TakesANegativeRangeAfterItsReference) {
    const auto run =
        trace({"--against", example("memo_fib.cpp"), "--grow", "-3..12", example("fib.cpp"), "{}"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\n-3 "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n12 "), std::string::npos) << run.out;
}

TEST(Against, EachProgramKeepsToItsOwnBudget) {
    // Plain fib passes the budget long before n = 40; memo fib goes on, and
    // the plot draws each with the rows it made.
    const auto svg = trace_support::scratch("against budget.svg");
    const auto run = trace({"--grow", "30..40", "--budget", "0.5", "--svg", svg.string(),
                            "--against", example("memo_fib.cpp"), example("fib.cpp"), "{}"});
    const auto picture = trace_support::contents(svg);
    std::filesystem::remove(svg);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\n30        2692537     8077611                  59         262\n"),
              std::string::npos);
    EXPECT_NE(run.out.find("\n40                                             79         352\n"),
              std::string::npos);
    EXPECT_NE(run.err.find("trace/run: fib.cpp: stopped "), std::string::npos);
    EXPECT_EQ(run.err.find("memo_fib.cpp"), std::string::npos);
    EXPECT_NE(picture.find(">fib (fib.cpp): exponential"), std::string::npos);
    EXPECT_NE(picture.find(">fib (memo_fib.cpp): "), std::string::npos);
}

TEST(Against, RefusesWhatCannotBeCompared) {
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const std::string sum = example("sum.cpp");
    const std::string missing = fixture("no such.cpp");
    const std::vector<Case> cases = {
        {{"--against", missing, sum}, "trace/run: the reference " + missing + " does not exist"},
        {{"--against", "sum.txt", sum},
         "trace/run: the reference sum.txt is neither a C++ file REFERENCE.cpp nor one of lcmcalc "
         "divcount prodrec evensum doubling fibrow letterstep"},
        {{"--against", std::string(FIXTURES) + "/broken.cpp", sum},
         "trace/run: " + std::string(FIXTURES) + "/broken.cpp does not compile"},
        {{"--against", sum, std::string(FIXTURES) + "/broken.cpp"},
         "trace/run: " + std::string(FIXTURES) + "/broken.cpp does not compile"},
        {{"--steps", "--against", sum, sum},
         "trace/run: --against goes with the tree, --svg, --png, --html, --count and --grow, not "
         "with --steps"},
        {{"--watch", "--against", sum, sum},
         "trace/run: --against goes with the tree, --svg, --png, --html, --count and --grow, not "
         "with --watch"},
        {{"--against", "lcmcalc", sum, "4"}, "trace/run: lcmcalc takes two numbers or none, not 1"},
        {{"--against", std::string(FIXTURES) + "/crash.cpp", sum},
         "trace/run: the reference did not run to its end: " + std::string(FIXTURES) +
             "/crash.cpp was stopped by SIGSEGV (Segmentation fault) at crash.cpp:11 in length"},
        {{"--against", "lcmcalc", example("fib.cpp"), "4", "6"},
         "trace/run: no function of yours has a namesake in the reference (yours: fib; the "
         "reference's: rec2, rec)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("trace/run" + joined(c.args));
        const auto run = trace(c.args);
        EXPECT_EQ(lastLine(run.err), c.line);
        EXPECT_EQ(run.status, 2);
    }
}

}  // namespace
