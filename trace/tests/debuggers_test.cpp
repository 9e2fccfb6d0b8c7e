// The same run, recorded by gdb (from a g++ build) and by lldb (from a
// clang++ build, as on a Mac), reads the same in every view.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/run_program.hpp"
#include "trace/tests/trace_run.hpp"

namespace {

using trace_support::build_deadline;
using trace_support::contents;
using trace_support::joined;
using trace_support::scratch;

// Where two texts first differ, with a little of each around it: a page is
// too long to read whole in a failure. Empty when they are the same.
std::string firstDifference(const std::string& a, const std::string& b) {
    if (a == b) {
        return "";
    }
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) {
        ++at;
    }
    const auto from = at < 80 ? 0 : at - 80;
    return "at byte " + std::to_string(at) + ":\n" + a.substr(from, 240) + "\n---\n" +
           b.substr(from, 240);
}

// trace/run with the debugger chosen through the environment.
testing_support::Run traceWith(const std::string& debugger, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/env", "TRACE_DEBUGGER=" + debugger, TRACE_RUN};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing_support::runCommand(argv, "", {.deadline = build_deadline});
}

// The runs held side by side, each a test of its own, so that they run in parallel.
std::vector<std::vector<std::string>> runs() {
    const std::string fixtures = FIXTURES;
    const std::string examples = EXAMPLES;
    return {
        {"lcmcalc", "-4", "6"},
        {"lcmcalc", "0", "0"},
        {"lcmcalc", "2147483647", "2"},
        {"divcount", "7", "2"},
        {"divcount", "7", "0"},
        {"divcount", "-7", "2"},
        {"prodrec"},
        {"evensum"},
        {"doubling"},
        {"fibrow"},
        {"letterstep"},
        {examples + "/factorial.cpp"},
        {examples + "/binary_search.cpp"},
        {examples + "/hanoi.cpp", "2"},
        {examples + "/vector_sum.cpp"},
        {examples + "/palindrome.cpp"},
        {fixtures + "/steps.cpp"},
        {fixtures + "/state/list.cpp"},
        {fixtures + "/state/lost.cpp"},
        {fixtures + "/state/circular.cpp"},
        {fixtures + "/state/heap_array.cpp"},
        {fixtures + "/state/destructor.cpp"},
        {fixtures + "/state/thrown.cpp"},
        {fixtures + "/state/methods.cpp"},
        {fixtures + "/state/namesakes.cpp"},
        {fixtures + "/state/counters.cpp"},
        {fixtures + "/state/memo_global.cpp"},
        {fixtures + "/state/alias.cpp"},
        {fixtures + "/state/unset_text.cpp"},
        {fixtures + "/state/void_repeat.cpp"},
        {fixtures + "/state/long_args.cpp"},
        {fixtures + "/state/dangling.cpp"},
        {fixtures + "/state/callback.cpp"},
        {fixtures + "/lambdas.cpp", "2"},
        {fixtures + "/state/search_tree.cpp"},
        {fixtures + "/state/quick_sort.cpp"},
        {fixtures + "/state/dfs.cpp"},
        {fixtures + "/state/fills.cpp"},
        {fixtures + "/state/unset_local.cpp"},
        {fixtures + "/state/iterators.cpp"},
        {fixtures + "/state/pairs.cpp"},
        {fixtures + "/state/unique_tree.cpp"},
        // A range-for's reference, each turn; a map and vectors gone as main returns.
        {fixtures + "/state/range_for.cpp"},
        {fixtures + "/state/inside.cpp"},
        {fixtures + "/state/names.cpp"},
        {fixtures + "/state/family.cpp"},
        {fixtures + "/state/reads_global.cpp"},
        {fixtures + "/state/returns.cpp"},
        {fixtures + "/state/use_after_free.cpp"},
        // A std::unordered_map of main's, its destructor the compiler's, gone as main returns.
        {fixtures + "/state/memo_local.cpp"},
    };
}

class SameRun : public testing::TestWithParam<std::vector<std::string>> {};

// A test's name from its run: its program or file, then its arguments.
std::string runName(const testing::TestParamInfo<std::vector<std::string>>& info) {
    std::string name = "r" + std::to_string(info.index);
    for (std::size_t i = 0; i < info.param.size(); ++i) {
        auto part = i == 0 ? std::filesystem::path(info.param[i]).stem().string() : info.param[i];
        for (auto& c : part) {
            c = std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
        }
        name += "_" + part;
    }
    return name;
}

TEST_P(SameRun, InEveryView) {
    const auto& run = GetParam();
    for (const std::string view : {"", "--steps", "--html"}) {
        std::vector<std::string> args = run;
        const auto page = scratch("debuggers.html");
        if (view == "--html") {
            args.insert(args.begin(), {view, page.string()});
        } else if (!view.empty()) {
            args.insert(args.begin(), view);
        }
        SCOPED_TRACE("trace/run" + joined(args));
        const auto gdb = traceWith("gdb", args);
        const auto gdb_page = view == "--html" ? contents(page) : "";
        const auto lldb = traceWith("lldb", args);
        const auto lldb_page = view == "--html" ? contents(page) : "";
        EXPECT_EQ(lldb.out, gdb.out);
        EXPECT_EQ(lldb.err, gdb.err);
        EXPECT_EQ(lldb.status, gdb.status);
        EXPECT_EQ(firstDifference(lldb_page, gdb_page), "");
        std::filesystem::remove(page);
    }
}

INSTANTIATE_TEST_SUITE_P(Debuggers, SameRun, testing::ValuesIn(runs()), runName);

// Either debugger, asked for by name, is the one used: a bad name is one line.
TEST(Debuggers, AreChosenByNameOrByTheEnvironment) {
    const auto bad = traceWith("dbx", {"fibrow"});
    EXPECT_EQ(bad.err, "trace/run: TRACE_DEBUGGER is gdb or lldb, not 'dbx'\n");
    EXPECT_EQ(bad.status, 1);
    // The option holds over the environment.
    const auto chosen = traceWith("dbx", {"--debugger", "lldb", "fibrow"});
    EXPECT_EQ(chosen.status, 0);
    EXPECT_EQ(chosen.err, "");
}

// An lldb whose Python module is nowhere to be found is named in one line.
TEST(Debuggers, NameAMissingLldbModule) {
    const auto tools = scratch("lldb tools");
    std::filesystem::create_directories(tools);
    std::ofstream(tools / "lldb") << "#!/bin/sh\n[ \"$1\" = -P ] && echo /nonexistent\n";
    std::filesystem::permissions(tools / "lldb", std::filesystem::perms::owner_all);
    const auto run =
        testing_support::runCommand({"/usr/bin/env", "PATH=" + tools.string() + ":/usr/bin:/bin",
                                     TRACE_RUN, "--debugger", "lldb", "fibrow"},
                                    "", {.deadline = build_deadline});
    EXPECT_EQ(run.err,
              "trace/run: lldb's Python module is missing; install it with: sudo apt-get install "
              "python3-lldb\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 1);
    std::filesystem::remove_all(tools);
}

}  // namespace
