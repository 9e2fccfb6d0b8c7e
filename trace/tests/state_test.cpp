// trace/run on learners' files that build lists and trees on the heap,
// keep a memo table in a global, or pass library types around: every view
// shows what the program holds at that step, by names, never by addresses.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/run_program.hpp"
#include "trace/tests/trace_run.hpp"

namespace {

using trace_support::blocks;
using trace_support::contents;
using trace_support::expectClean;
using trace_support::lastLine;
using trace_support::occurrences;
using trace_support::scratch;
using trace_support::trace;

// The steps' blocks with what the frames, globals and objects hold: the
// sentence that tells each step, tested with the steps themselves, left out.
std::vector<std::string> stateBlocks(const std::string& steps) {
    auto found = blocks(steps);
    for (auto& block : found) {
        const auto first = block.find('\n') + 1;
        if (block.compare(first, 4, "    ") == 0) {
            block.erase(first, block.find('\n', first) + 1 - first);
        }
    }
    return found;
}

std::string fixture(const std::string& file) {
    return std::string(FIXTURES) + "/state/" + file;
}

// The steps of each file, run once however many cases look at them.
class Steps {
public:
    const std::vector<std::string>& of(const std::string& file) {
        auto found = runs_.find(file);
        if (found == runs_.end()) {
            const auto run = trace({"--steps", fixture(file)});
            EXPECT_EQ(run.status, 0) << file << "\n" << run.err;
            EXPECT_EQ(run.err, "") << file;
            found = runs_.emplace(file, stateBlocks(run.out)).first;
        }
        return found->second;
    }

private:
    std::map<std::string, std::vector<std::string>> runs_;
};

struct StepCase {
    std::string file;
    std::size_t step;  // counted from 1, as the header counts
    std::string block;
};

void expectSteps(const std::vector<StepCase>& cases) {
    Steps steps;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " step " + std::to_string(c.step));
        const auto& all = steps.of(c.file);
        ASSERT_GE(all.size(), c.step);
        EXPECT_EQ(all[c.step - 1], c.block);
    }
}

// An in-place reversal rewires the nodes one next at a time; the frees leave
// pointers that name what they pointed at, marked freed. A circular list's
// last node points at the first.
TEST(State, ListsAreRewiredAndFreed) {
    expectSteps({
        // node->next->next = node has just made Node#3 point back at Node#2.
        {"list.cpp", 22,
         "step 22/61 list.cpp:21 node->next = nullptr;\n"
         "  main() head=&Node#1\n"
         "  reverse(node=&Node#1)\n"
         "  reverse(node=&Node#2) first=&Node#3\n"
         "  Node#1 {value=1, next=&Node#2}\n"
         "  Node#2 {value=2, next=&Node#3}\n"
         "  Node#3 {value=3, next=&Node#2}\n"},
        {"list.cpp", 23,
         "step 23/61 list.cpp:22 return first;\n"
         "  main() head=&Node#1\n"
         "  reverse(node=&Node#1)\n"
         "  reverse(node=&Node#2) first=&Node#3\n"
         "  Node#1 {value=1, next=&Node#2}\n"
         "  Node#2 {value=2, next=nullptr}\n"
         "  Node#3 {value=3, next=&Node#2}\n"},
        {"list.cpp", 29,
         "step 29/61 list.cpp:47 print(head);\n"
         "  main() head=&Node#3\n"
         "  Node#1 {value=1, next=nullptr}\n"
         "  Node#2 {value=2, next=&Node#1}\n"
         "  Node#3 {value=3, next=&Node#2}\n"},
        // Node#1 is the first one freed; Node#2 still points at it.
        {"list.cpp", 56,
         "step 56/61 list.cpp:37 delete node;\n"
         "  main() head=&Node#3\n"
         "  destroy(node=&Node#3)\n"
         "  destroy(node=&Node#2)\n"
         "  destroy(node=&Node#1 (freed)) returns\n"
         "  Node#1 (freed)\n"
         "  Node#2 {value=2, next=&Node#1 (freed)}\n"
         "  Node#3 {value=3, next=&Node#2}\n"},
        {"list.cpp", 61,
         "step 61/61 list.cpp:48 destroy(head);\n"
         "  main() head=&Node#3 (freed) returns 0\n"
         "  Node#3 (freed)\n"},
        // The circle closes: the last node points at the first.
        {"circular.cpp", 4,
         "step 4/26 circular.cpp:29 std::printf(\"sum %d\\n\", sum(head, head));\n"
         "  main() head=&Node#1\n"
         "  Node#1 {value=1, next=&Node#2}\n"
         "  Node#2 {value=2, next=&Node#3}\n"
         "  Node#3 {value=3, next=&Node#1}\n"},
    });
}

// Each call names the objects it was given; the summary says how many the
// run made and which of them it never freed.
TEST(State, TreesEndWithWhatTheHeapHeld) {
    const struct {
        std::string file;
        std::string out;
    } cases[] = {
        // Made outer box first; delete runs the destructor the source wrote,
        // once a box, not the one the compiler adds to free it.
        {"destructor.cpp",
         "done\n"
         "Box(nullptr)\n"
         "Box(&Box#3)\n"
         "Box(&Box#2)\n"
         "~Box()\n"
         "  ~Box()\n"
         "    ~Box()\n"
         "Box: 3 calls, deepest at depth 0\n"
         "~Box: 3 calls, deepest at depth 2\n"
         "memory: 3 objects made, 3 freed\n"},
        {"list.cpp",
         "sum 6\n"
         "3 2 1 \n"
         "sum(&Node#1) = 6\n"
         "  sum(&Node#2) = 5\n"
         "    sum(&Node#3) = 3\n"
         "      sum(nullptr) = 0\n"
         "reverse(&Node#1) = &Node#3\n"
         "  reverse(&Node#2) = &Node#3\n"
         "    reverse(&Node#3) = &Node#3\n"
         "print(&Node#3)\n"
         "  print(&Node#2)\n"
         "    print(&Node#1)\n"
         "      print(nullptr)\n"
         "destroy(&Node#3)\n"
         "  destroy(&Node#2)\n"
         "    destroy(&Node#1)\n"
         "      destroy(nullptr)\n"
         "sum: 4 calls, deepest at depth 3\n"
         "reverse: 3 calls, deepest at depth 2\n"
         "print: 4 calls, deepest at depth 3\n"
         "destroy: 4 calls, deepest at depth 3\n"
         "memory: 3 objects made, 3 freed\n"},
        {"search_tree.cpp",
         "1 2 3 4 6 \n"
         "4 6 \n"
         "insert(nullptr, 4) = &Node#1\n"
         "insert(&Node#1, 2) = &Node#1\n"
         "  insert(nullptr, 2) = &Node#2\n"
         "insert(&Node#1, 6) = &Node#1\n"
         "  insert(nullptr, 6) = &Node#3\n"
         "insert(&Node#1, 1) = &Node#1\n"
         "  insert(&Node#2, 1) = &Node#2\n"
         "    insert(nullptr, 1) = &Node#4\n"
         "insert(&Node#1, 3) = &Node#1\n"
         "  insert(&Node#2, 3) = &Node#2\n"
         "    insert(nullptr, 3) = &Node#5\n"
         "walk(&Node#1)\n"
         "  walk(&Node#2)\n"
         "    walk(&Node#4)\n"
         "      walk(nullptr)\n"
         "      walk(nullptr)\n"
         "    walk(&Node#5)\n"
         "      walk(nullptr)\n"
         "      walk(nullptr)\n"
         "  walk(&Node#3)\n"
         "    walk(nullptr)\n"
         "    walk(nullptr)\n"
         "destroy(&Node#2)\n"
         "  destroy(&Node#4)\n"
         "    destroy(nullptr)\n"
         "    destroy(nullptr)\n"
         "  destroy(&Node#5)\n"
         "    destroy(nullptr)\n"
         "    destroy(nullptr)\n"
         "walk(&Node#1)\n"
         "  walk(nullptr)\n"
         "  walk(&Node#3)\n"
         "    walk(nullptr)\n"
         "    walk(nullptr)\n"
         "destroy(&Node#1)\n"
         "  destroy(nullptr)\n"
         "  destroy(&Node#3)\n"
         "    destroy(nullptr)\n"
         "    destroy(nullptr)\n"
         "insert: 11 calls, deepest at depth 2\n"
         "walk: 16 calls, deepest at depth 3\n"
         "destroy: 12 calls, deepest at depth 2\n"
         "memory: 5 objects made, 5 freed\n"},
        // The walks stop where next is the start again.
        {"circular.cpp",
         "sum 6\n"
         "sum(&Node#1, &Node#1) = 6\n"
         "  sum(&Node#2, &Node#1) = 5\n"
         "    sum(&Node#3, &Node#1) = 3\n"
         "destroy(&Node#1, &Node#1)\n"
         "  destroy(&Node#2, &Node#1)\n"
         "    destroy(&Node#3, &Node#1)\n"
         "sum: 3 calls, deepest at depth 2\n"
         "destroy: 3 calls, deepest at depth 2\n"
         "memory: 3 objects made, 3 freed\n"},
        {"lost.cpp",
         "length 2\n"
         "length(&Node#1) = 2\n"
         "  length(&Node#3) = 1\n"
         "    length(nullptr) = 0\n"
         "destroy(&Node#1)\n"
         "  destroy(&Node#3)\n"
         "    destroy(nullptr)\n"
         "length: 3 calls, deepest at depth 2\n"
         "destroy: 3 calls, deepest at depth 2\n"
         "memory: 3 objects made, 2 freed, 1 never freed: Node#2\n"},
        // A unique_ptr reads as the raw pointer it holds; the nodes are
        // freed as root goes out of scope.
        {"unique_tree.cpp",
         "6 nodes, height 3\n"
         "insert(nullptr, 5)\n"
         "insert(&Node#1, 3)\n"
         "  insert(nullptr, 3)\n"
         "insert(&Node#1, 8)\n"
         "  insert(nullptr, 8)\n"
         "insert(&Node#1, 1)\n"
         "  insert(&Node#2, 1)\n"
         "    insert(nullptr, 1)\n"
         "insert(&Node#1, 4)\n"
         "  insert(&Node#2, 4)\n"
         "    insert(nullptr, 4)\n"
         "insert(&Node#1, 9)\n"
         "  insert(&Node#3, 9)\n"
         "    insert(nullptr, 9)\n"
         "count(&Node#1) = 6\n"
         "  count(&Node#2) = 3\n"
         "    count(&Node#4) = 1\n"
         "      count(nullptr) = 0\n"
         "      count(nullptr) = 0\n"
         "    count(&Node#5) = 1\n"
         "      count(nullptr) = 0\n"
         "      count(nullptr) = 0\n"
         "  count(&Node#3) = 2\n"
         "    count(nullptr) = 0\n"
         "    count(&Node#6) = 1\n"
         "      count(nullptr) = 0\n"
         "      count(nullptr) = 0\n"
         "height(&Node#1) = 3\n"
         "  height(&Node#2) = 2\n"
         "    height(&Node#4) = 1\n"
         "      height(nullptr) = 0\n"
         "      height(nullptr) = 0\n"
         "    height(&Node#5) = 1\n"
         "      height(nullptr) = 0\n"
         "      height(nullptr) = 0\n"
         "  height(&Node#3) = 2\n"
         "    height(nullptr) = 0\n"
         "    height(&Node#6) = 1\n"
         "      height(nullptr) = 0\n"
         "      height(nullptr) = 0\n"
         "insert: 14 calls, deepest at depth 2\n"
         "count: 13 calls, deepest at depth 3\n"
         "height: 13 calls, deepest at depth 3\n"
         "memory: 6 objects made, 6 freed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("trace/run " + c.file);
        expectClean(trace({fixture(c.file)}), c.out);
    }
}

// The memory line counts the learner's objects only, and a file with no
// globals has no globals line: a container's own storage is no object.
TEST(State, FilesWithoutObjectsOrGlobalsShowNeither) {
    const struct {
        std::vector<std::string> args;
        std::string summary;  // the tree's last line
    } cases[] = {
        {{"lcmcalc", "-4", "6"}, "rec: 4 calls, deepest at depth 3"},
        {{std::string(EXAMPLES) + "/factorial.cpp"}, "factorial: 6 calls, deepest at depth 5"},
        {{std::string(EXAMPLES) + "/vector_sum.cpp"}, "sumFrom: 6 calls, deepest at depth 5"},
        {{fixture("quick_sort.cpp")}, "partition: 4 calls, deepest at depth 0"},
        {{fixture("dfs.cpp")}, "visit: 5 calls, deepest at depth 3"},
        {{fixture("callback.cpp")}, "printNumber: 3 calls, deepest at depth 0"},
        {{fixture("unset_local.cpp")}, "power: 5 calls, deepest at depth 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("trace/run" + trace_support::joined(c.args));
        const auto tree = trace(c.args);
        EXPECT_EQ(tree.status, 0);
        EXPECT_EQ(lastLine(tree.out), c.summary);
        EXPECT_EQ(("\n" + tree.out).find("\nmemory: "), std::string::npos) << tree.out;

        auto with_steps = c.args;
        with_steps.insert(with_steps.begin(), "--steps");
        const auto steps = trace(with_steps);
        EXPECT_EQ(steps.status, 0);
        EXPECT_FALSE(blocks(steps.out).empty());
        EXPECT_EQ(steps.out.find("\n  globals"), std::string::npos) << steps.out;
    }
}

// The free of a subtree leaves root->left pointing at a freed node, until
// the program clears it.
TEST(State, SearchTreeDanglesAfterTheFree) {
    const std::string rest = "  Node#3 {key=6, left=nullptr, right=nullptr}\n";
    expectSteps({
        {"search_tree.cpp", 16,
         "step 16/158 search_tree.cpp:20 return node;\n"
         "  main() root=&Node#1 keys={4, 2, 6, 1, 3} key=2\n"
         "  insert(node=&Node#1, key=2)\n"
         "  Node#1 {key=4, left=&Node#2, right=nullptr}\n"
         "  Node#2 {key=2, left=nullptr, right=nullptr}\n"},
        {"search_tree.cpp", 97,
         "step 97/158 search_tree.cpp:46 std::printf(\"\\n\");\n"
         "  main() root=&Node#1 keys={4, 2, 6, 1, 3}\n"
         "  Node#1 {key=4, left=&Node#2, right=&Node#3}\n"
         "  Node#2 {key=2, left=&Node#4, right=&Node#5}\n" +
             rest +
             "  Node#4 {key=1, left=nullptr, right=nullptr}\n"
             "  Node#5 {key=3, left=nullptr, right=nullptr}\n"},
        {"search_tree.cpp", 119,
         "step 119/158 search_tree.cpp:35 delete node;\n"
         "  main() root=&Node#1 keys={4, 2, 6, 1, 3}\n"
         "  destroy(node=&Node#2)\n"
         "  destroy(node=&Node#5 (freed)) returns\n"
         "  Node#1 {key=4, left=&Node#2, right=&Node#3}\n"
         "  Node#2 {key=2, left=&Node#4 (freed), right=&Node#5 (freed)}\n" +
             rest +
             "  Node#4 (freed)\n"
             "  Node#5 (freed)\n"},
        {"search_tree.cpp", 122,
         "step 122/158 search_tree.cpp:48 root->left = nullptr;\n"
         "  main() root=&Node#1 keys={4, 2, 6, 1, 3}\n"
         "  Node#1 {key=4, left=&Node#2 (freed), right=&Node#3}\n"
         "  Node#2 (freed)\n" +
             rest},
        {"search_tree.cpp", 123,
         "step 123/158 search_tree.cpp:49 walk(root);\n"
         "  main() root=&Node#1 keys={4, 2, 6, 1, 3}\n"
         "  Node#1 {key=4, left=nullptr, right=&Node#3}\n" +
             rest},
    });
}

// A pointer into an array made with new[] names the element, the end just
// past the last one too. An element is ? until the program writes it, in an
// array that takes the place of a freed one too.
TEST(State, AHeapArrayIsNamedByItsElements) {
    std::string tree = "squares 30\ncubes 100\n";
    const struct {
        int number;
        std::vector<int> sums;
    } arrays[] = {{1, {30, 29, 25, 16, 0}}, {2, {100, 99, 91, 64, 0}}};
    for (const auto& array : arrays) {
        const auto element = "&int[4]#" + std::to_string(array.number) + "[";
        for (std::size_t i = 0; i < array.sums.size(); ++i) {
            tree.append(2 * i, ' ');
            tree += "sum(" + element + std::to_string(i) + "], ";
            tree += element + "4]) = " + std::to_string(array.sums[i]) + "\n";
        }
    }
    expectClean(trace({fixture("heap_array.cpp")}),
                tree + "sum: 10 calls, deepest at depth 4\nmemory: 2 objects made, 2 freed\n");

    const std::string squares = "heap_array.cpp:17 for (int i = 0; i < count; ++i) {\n";
    const std::string cubes = "heap_array.cpp:24 for (int i = 0; i < count; ++i) {\n";
    // The innermost call stands at the end of the range.
    std::string deepest =
        "step 23/57 heap_array.cpp:9 return 0;\n  main() count=4 squares=&int[4]#1[0]\n";
    for (int i = 0; i <= 4; ++i) {
        deepest += "  sum(first=&int[4]#1[" + std::to_string(i) + "], last=&int[4]#1[4])" +
                   (i == 4 ? " returns 0\n" : "\n");
    }
    deepest += "  int[4]#1 {1, 4, 9, 16}\n";
    expectSteps({
        {"heap_array.cpp", 3,
         "step 3/57 " + squares +
             "  main() count=4 squares=&int[4]#1[0]\n  int[4]#1 {?, ?, ?, ?}\n"},
        {"heap_array.cpp", 7,
         "step 7/57 " + squares +
             "  main() count=4 squares=&int[4]#1[0] i=1\n  int[4]#1 {1, 4, ?, ?}\n"},
        {"heap_array.cpp", 23, deepest},
        {"heap_array.cpp", 29,
         "step 29/57 heap_array.cpp:22 squares = nullptr;\n"
         "  main() count=4 squares=&int[4]#1[0] (freed)\n"
         "  int[4]#1 (freed)\n"},
        // Not what the freed squares, or the allocator, left there.
        {"heap_array.cpp", 31,
         "step 31/57 " + cubes +
             "  main() count=4 squares=nullptr cubes=&int[4]#2[0]\n  int[4]#2 {?, ?, ?, ?}\n"},
        {"heap_array.cpp", 37,
         "step 37/57 " + cubes +
             "  main() count=4 squares=nullptr cubes=&int[4]#2[0] i=2\n  int[4]#2 {1, 8, 27, ?}\n"},
    });
}

// A frame that is not the innermost shows what its variables hold now: a
// vector being sorted through a reference, a vector<bool> filled by inner
// calls, a node made by an inner call through a unique_ptr&.
TEST(State, OuterFramesShowTheirValuesNow) {
    const std::string graph = "{{1, 2}, {0, 3}, {0, 3}, {1, 2, 4}, {3}, {}}";
    const std::string visited = "{true, true, true, true, false, false}";
    const std::string sorted = "{-1.0, 0.5, 2.0, 2.25, 3.5, 8.0}";
    const std::string swapped = "{-1.0, 0.5, 2.25, 8.0, 3.5, 2.0}";
    expectSteps({
        // Two swaps into the first partition.
        {"quick_sort.cpp", 20,
         "step 20/102 quick_sort.cpp:15 ++next;\n"
         "  main() values=" +
             swapped + "\n  quickSort(values=" + swapped +
             ", low=0, high=5)\n"
             "  partition(values=" +
             swapped + ", low=0, high=5) pivot=2.0 next=1 i=4\n"},
        // The deepest call: the vector is sorted by now.
        {"quick_sort.cpp", 78,
         "step 78/102 quick_sort.cpp:23 if (low >= high) {\n"
         "  main() values=" +
             sorted + "\n  quickSort(values=" + sorted + ", low=0, high=5) middle=2\n" +
             "  quickSort(values=" + sorted + ", low=3, high=5) middle=3\n" +
             "  quickSort(values=" + sorted + ", low=4, high=5) middle=5\n" +
             "  quickSort(values=" + sorted + ", low=4, high=4)\n"},
        // visited[2] has just been set, four calls down.
        {"dfs.cpp", 24,
         "step 24/49 dfs.cpp:9 std::printf(\"%d \", vertex);\n"
         "  main() graph=" +
             graph + " visited=" + visited + "\n  visit(graph=" + graph + ", visited=" + visited +
             ", vertex=0) next=1\n  visit(graph=" + graph + ", visited=" + visited +
             ", vertex=1) next=3\n  visit(graph=" + graph + ", visited=" + visited +
             ", vertex=3) next=2\n  visit(graph=" + graph + ", visited=" + visited +
             ", vertex=2)\n"},
        {"unique_tree.cpp", 14,
         "step 14/144 unique_tree.cpp:17 node = std::unique_ptr<Node>(new Node{key, nullptr, "
         "nullptr});\n"
         "  main() root=&Node#1 key=3\n"
         "  insert(node=&Node#1, key=3)\n"
         "  insert(node=&Node#2, key=3) returns\n"
         "  Node#1 {key=5, left=&Node#2, right=nullptr}\n"
         "  Node#2 {key=3, left=nullptr, right=nullptr}\n"},
    });
}

// A return step shows the frame as it hands its value back: a vector
// filled through a reference on the call's last line, and no local whose
// destructor has run by then.
TEST(State, AReturnStepShowsTheFrameAsItReturns) {
    expectSteps({
        {"fills.cpp", 11,
         "step 11/24 fills.cpp:11 out.push_back(n);\n"
         "  main() values={1}\n"
         "  fill(out={1}, n=2)\n"
         "  fill(out={1}, n=1) returns\n"},
        // The new node is held by the value handed back alone, and shown.
        {"search_tree.cpp", 15,
         "step 15/158 search_tree.cpp:13 return new Node{key, nullptr, nullptr};\n"
         "  main() root=&Node#1 keys={4, 2, 6, 1, 3} key=2\n"
         "  insert(node=&Node#1, key=2)\n"
         "  insert(node=nullptr, key=2) returns &Node#2\n"
         "  Node#1 {key=4, left=nullptr, right=nullptr}\n"
         "  Node#2 {key=2, left=nullptr, right=nullptr}\n"},
        {"fills.cpp", 23,
         "step 23/24 fills.cpp:20 return sum;\n"
         "  main() values={1, 2}\n"
         "  count(n=2) sum=2 returns 2\n"},
        {"fills.cpp", 24,
         "step 24/24 fills.cpp:26 std::printf(\"%zu %d\\n\", values.size(), count(2));\n"
         "  main() returns 0\n"},
    });
}

// A local is ? until its first write, in an outer frame too; never the
// bytes the trace build fills a fresh local with.
TEST(State, UnwrittenLocalsReadAsQuestionMarks) {
    expectSteps({
        {"unset_local.cpp", 2,
         "step 2/29 unset_local.cpp:18 answer = power(2, 4);\n"
         "  main() answer=?\n"},
        {"unset_local.cpp", 4,
         "step 4/29 unset_local.cpp:8 if (exponent == 0) {\n"
         "  main() answer=?\n"
         "  power(base=2, exponent=4) result=?\n"},
        {"unset_local.cpp", 18,
         "step 18/29 unset_local.cpp:13 return result;\n"
         "  main() answer=?\n"
         "  power(base=2, exponent=4) result=?\n"
         "  power(base=2, exponent=3) result=?\n"
         "  power(base=2, exponent=2) result=?\n"
         "  power(base=2, exponent=1) result=?\n"
         "  power(base=2, exponent=0) result=1\n"},
        {"unset_local.cpp", 26,
         "step 26/29 unset_local.cpp:13 return result;\n"
         "  main() answer=?\n"
         "  power(base=2, exponent=4) result=16\n"},
        {"unset_local.cpp", 28,
         "step 28/29 unset_local.cpp:19 std::printf(\"2^4 = %d\\n\", answer);\n"
         "  main() answer=16\n"},
        // A pointer to text never set is no text, not even an empty one.
        {"unset_text.cpp", 2,
         "step 2/10 unset_text.cpp:11 word = \"ab\";\n"
         "  main() word=?\n"},
    });
    const auto run = trace({"--steps", fixture("unset_local.cpp")});
    // 0xFEFEFEFE, the fill pattern, as an int.
    EXPECT_EQ(run.out.find("-16843010"), std::string::npos);
}

TEST(State, ALostObjectIsShownOnceWhereItWasLost) {
    const auto run = trace({"--steps", fixture("lost.cpp")});
    ASSERT_EQ(run.status, 0);
    const auto steps = stateBlocks(run.out);
    ASSERT_EQ(steps.size(), 22U) << run.out;
    EXPECT_EQ(steps[2],
              "step 3/22 lost.cpp:25 head->next = new Node{3, nullptr};  // the node holding 2 is "
              "now out of reach\n"
              "  main() head=&Node#1\n"
              "  Node#1 {value=1, next=&Node#2}\n"
              "  Node#2 {value=2, next=nullptr}\n");
    EXPECT_EQ(steps[3],
              "step 4/22 lost.cpp:26 std::printf(\"length %d\\n\", length(head));\n"
              "  main() head=&Node#1\n"
              "  Node#1 {value=1, next=&Node#3}\n"
              "  Node#2 (lost)\n"
              "  Node#3 {value=3, next=nullptr}\n");
    // Made, pointed at, lost; and named once more in the memory line.
    EXPECT_EQ(occurrences(run.out, "Node#2"), 4U) << run.out;
    EXPECT_EQ(occurrences(run.out, "Node#2 (lost)"), 1U);
    EXPECT_EQ(lastLine(run.out), "memory: 3 objects made, 2 freed, 1 never freed: Node#2");
}

// Twenty objects a step, then how many more there are.
TEST(State, ObjectLinesStopAtTwenty) {
    const struct {
        std::string file;
        std::size_t step;
        std::string header;
        int made;  // nodes, Node#1 holding this value and each next one one less
    } cases[] = {
        {"long_list.cpp", 3, "step 3/1007 long_list.cpp:20 std::printf(\"sum %d\\n\", sum(head));",
         500},
        {"many_objects.cpp", 203, "step 203/1825 many_objects.cpp:27 for (int k : {2, 3, 5, 7}) {",
         100},
    };
    Steps steps;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string block = c.header + "\n  main() head=&Node#" + std::to_string(c.made) + "\n";
        for (int i = 1; i <= 20; ++i) {
            const std::string next = i == 1 ? "nullptr" : "&Node#" + std::to_string(i - 1);
            block += "  Node#" + std::to_string(i) + " {value=" + std::to_string(c.made + 1 - i) +
                     ", next=" + next + "}\n";
        }
        block += "  ... and " + std::to_string(c.made - 20) + " more objects\n";
        const auto& all = steps.of(c.file);
        ASSERT_GE(all.size(), c.step);
        EXPECT_EQ(all[c.step - 1], block);
    }
}

// A hundred objects that go in one step go in the same order on every run:
// the page of a run is the same each time it is made.
TEST(State, APageIsTheSameOnEveryRun) {
    std::vector<std::string> pages;
    for (const char* name : {"first.html", "second.html"}) {
        const auto page = scratch(name);
        const auto run = trace({"--html", page.string(), fixture("many_objects.cpp")});
        EXPECT_EQ(run.status, 0) << run.err;
        pages.push_back(contents(page));
        std::filesystem::remove(page);
    }
    EXPECT_FALSE(pages[0].empty());
    EXPECT_EQ(pages[0], pages[1]);
}

// A global memo table comes first in every step, before main's frame.
TEST(State, GlobalsComeFirstInEachStep) {
    const auto run = trace({"--steps", fixture("memo_global.cpp")});
    ASSERT_EQ(run.status, 0);
    const auto steps = stateBlocks(run.out);
    ASSERT_EQ(steps.size(), 81U) << run.out;
    // C(0, k) is an edge of the triangle: row 0 of the memo is never written.
    const std::string globals = "  globals memo={{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {";
    for (const auto& step : steps) {
        const auto first = step.find('\n') + 1;
        EXPECT_EQ(step.substr(first, globals.size()), globals) << step;
        EXPECT_EQ(occurrences(step, "  globals "), 1U) << step;
        const auto second = step.find('\n', first) + 1;
        EXPECT_EQ(step.substr(second, 8), "  main()") << step;
    }
}

// The variables that live for the whole run, static ones of the file and of
// a function too, as they change; not the constants. A static local is one
// variable for all the calls, in the globals line, not one in each frame.
TEST(State, GlobalsHoldWhatLivesForTheWholeRun) {
    const std::string body =
        "counters.cpp:18 const int result = n == 0 ? 0 : 1 + countDown(n - step);\n";
    expectSteps({
        {"counters.cpp", 2,
         "step 2/31 counters.cpp:14 ++calls;\n"
         "  globals calls=0 lowest=10 countDown::returned=0\n"
         "  main()\n"
         "  countDown(n=3)\n"},
        {"counters.cpp", 5,
         "step 5/31 " + body +
             "  globals calls=1 lowest=3 countDown::returned=0\n"
             "  main()\n"
             "  countDown(n=3)\n"},
        {"counters.cpp", 19,
         "step 19/31 counters.cpp:20 return result;\n"
         "  globals calls=4 lowest=0 countDown::returned=1\n"
         "  main()\n"
         "  countDown(n=3)\n"
         "  countDown(n=2)\n"
         "  countDown(n=1)\n"
         "  countDown(n=0) result=0\n"},
        {"counters.cpp", 31,
         "step 31/31 counters.cpp:25 std::printf(\"%d steps in %d calls\\n\", steps, calls);\n"
         "  globals calls=4 lowest=0 countDown::returned=4\n"
         "  main() steps=3 returns 0\n"},
    });
}

// The labels of the grey nodes of a Graphviz picture, each after its id.
std::vector<std::string> greyNodes(const std::string& svg) {
    std::vector<std::string> grey;
    for (auto at = svg.find("<g id=\""); at != std::string::npos;
         at = svg.find("<g id=\"", at + 1)) {
        const auto end = svg.find("</g>", at);
        const auto node = svg.substr(at, end - at);
        if (node.find("class=\"node\"") == std::string::npos ||
            node.find("fill=\"lightgrey\"") == std::string::npos) {
            continue;
        }
        const auto id = node.substr(7, node.find('"', 7) - 7);
        const auto text = node.find('>', node.find("<text")) + 1;
        grey.push_back(id + " " + node.substr(text, node.find("</text>", text) - text));
    }
    return grey;
}

// Grey marks a call that did again the work of an earlier one: the memo's
// hits. Not a namesake in another namespace, not a call made for its effect.
TEST(State, RepeatsAreGreyOnlyWhenTheCallIsTheSame) {
    const struct {
        std::string file;
        std::size_t nodes;
        std::vector<std::string> grey;
    } cases[] = {
        // The same arguments, but the memo table has changed since: none.
        {"memo_global.cpp", 19, {}},
        // Calls in call order: the second count is the first again, with the
        // same global; the third is not, after a place was taken.
        {"reads_global.cpp",
         12,
         {"c5 freePlaces(3) = 3", "c6 freePlaces(2) = 2", "c7 freePlaces(1) = 1",
          "c8 freePlaces(0) = 0"}},
        // up::count(0) = 0 after twice::count(0) = 0.
        {"namesakes.cpp", 6, {}},
        {"void_repeat.cpp", 12, {}},
        // Two words alike as far as a value is shown, and unlike after.
        {"long_args.cpp", 4, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto svg = scratch("state.svg");
        const auto run = trace({"--svg", svg.string(), fixture(c.file)});
        EXPECT_EQ(run.status, 0) << run.err;
        const auto picture = contents(svg);
        std::filesystem::remove(svg);
        EXPECT_EQ(occurrences(picture, "class=\"node\""), c.nodes);
        EXPECT_EQ(greyNodes(picture), c.grey);
        EXPECT_EQ(occurrences(picture, "fill=\"lightgrey\""), c.grey.size());
    }
}

// A throw leaves the calls between it and its catch without a value; the
// next call is a call of its own, not the one that threw.
TEST(State, AnExceptionLeavesTheCallsItCrosses) {
    expectClean(trace({fixture("thrown.cpp")}),
                "9 is not there\n"
                "1\n"
                "find({4, 5}, 0, 9) = ?\n"
                "  find({4, 5}, 1, 9) = ?\n"
                "    find({4, 5}, 2, 9) = ?\n"
                "find({4, 5}, 0, 5) = 1\n"
                "  find({4, 5}, 1, 5) = 1\n"
                "find: 5 calls, deepest at depth 2\n");
}

// A reference names the object itself, a pointer may name one of its
// fields, and a local hides an outer one of its name only while it lasts.
TEST(State, ReferencesFieldsAndShadowsShowWhatTheyName) {
    const std::string frame =
        "  main() head=&Node#1 first={value=2, next=&Node#2} second=&Node#2.value\n";
    const std::string list = "  Node#1 {value=2, next=&Node#2}\n  Node#2 {value=7, next=nullptr}\n";
    expectSteps({
        // The inner total, set to 1, hides the outer one, still 0.
        {"alias.cpp", 12,
         "step 12/27 alias.cpp:15 total += count(node->next);\n" + frame +
             "  count(node=&Node#1) total=1\n" + list},
        {"alias.cpp", 21,
         "step 21/27 alias.cpp:16 return total;\n" + frame +
             "  count(node=&Node#1) total=1\n  count(node=&Node#2) total=1\n" + list},
        {"alias.cpp", 26,
         "step 26/27 alias.cpp:33 delete &first;\n"
         "  main() head=&Node#1 first={value=2, next=&Node#2 (freed)} second=&Node#2.value "
         "(freed)\n"
         "  Node#1 {value=2, next=&Node#2 (freed)}\n  Node#2 (freed)\n"},
        // What a reference names is never read once it is freed.
        {"alias.cpp", 27,
         "step 27/27 alias.cpp:33 delete &first;\n"
         "  main() head=&Node#1 (freed) first=Node#1 (freed) second=&Node#2.value (freed) returns "
         "0\n"
         "  Node#1 (freed)\n  Node#2 (freed)\n"},
    });
}

// Two functions of one name in two namespaces are named in full, each
// with its own calls.
TEST(State, NamespacedNamesakesAndVoidCallsKeepTheirResults) {
    const struct {
        std::string file;
        std::string out;
    } cases[] = {
        {"namesakes.cpp",
         "twice::count(2) = 4, up::count(2) = 2\n"
         "twice::count(2) = 4\n"
         "  twice::count(1) = 2\n"
         "    twice::count(0) = 0\n"
         "up::count(2) = 2\n"
         "  up::count(1) = 1\n"
         "    up::count(0) = 0\n"
         "twice::count: 3 calls, deepest at depth 2\n"
         "up::count: 3 calls, deepest at depth 2\n"},
        {"void_repeat.cpp",
         "***\n***\n***\n"
         "row(3)\n  row(2)\n    row(1)\n      row(0)\n"
         "row(3)\n  row(2)\n    row(1)\n      row(0)\n"
         "row(3)\n  row(2)\n    row(1)\n      row(0)\n"
         "row: 12 calls, deepest at depth 3\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        expectClean(trace({fixture(c.file)}), c.out);
    }
}

// A pointer to a local of a call that has returned names it as gone, in
// the tree and in the frame that kept the pointer.
TEST(State, APointerToAReturnedCallsLocalIsGone) {
    expectClean(trace({fixture("dangling.cpp")}),
                "an address\nlarger(3, 7) = &bigger (gone)\nlarger: 1 call, deepest at depth 0\n");
    expectSteps(
        {{"dangling.cpp", 6,
          "step 6/7 dangling.cpp:13 std::printf(\"%s\\n\", answer == nullptr ? \"none\" : \"an "
          "address\");\n  main() answer=&bigger (gone)\n"}});
}

// A member function's frame shows its object first, so a list that counts
// itself shows which node each call stands at.
TEST(State, AMemberFunctionShowsItsObject) {
    expectSteps({{"methods.cpp", 4,
                  "step 4/9 methods.cpp:10 return next == nullptr ? 1 : 1 + next->length();\n"
                  "  main() head=&Node#1\n"
                  "  length(this=&Node#1)\n"
                  "  length(this=&Node#2)\n"
                  "  Node#1 {value=1, next=&Node#2}\n"
                  "  Node#2 {value=2, next=nullptr}\n"}});
}

// An iterator reads as where it stands: an element, end(), or a place in a
// vector; never the bytes of the tree's head as if they were an element.
TEST(State, IteratorsReadAsWhereTheyStand) {
    const auto run = trace({"--steps", fixture("iterators.cpp")});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const std::string line : {"  look(memo={2: 1, 5: 7}, n=3) it=end() returns -1\n",
                                   "  look(memo={2: 1, 5: 7}, n=5) it=&{5, 7} returns 7\n",
                                   "  main() memo={2: 1, 5: 7} v={1, 2, 3} at=&v[1]\n"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
    }
}

// A function handed over reads as the function: by its name, or as a lambda,
// whether held by a std::function or a plain pointer; the lambda called is
// named by where it stands.
TEST(State, FunctionsHandedOverReadAsTheirNames) {
    const struct {
        std::string file;
        std::string out;
    } cases[] = {
        {"callback.cpp",
         "total 6\n"
         "3 2 1 \n"
         "countDown(3, lambda)\n"
         "  lambda at callback.cpp:21(3)\n"
         "  countDown(2, lambda)\n"
         "    lambda at callback.cpp:21(2)\n"
         "    countDown(1, lambda)\n"
         "      lambda at callback.cpp:21(1)\n"
         "      countDown(0, lambda)\n"
         "countDown(3, &printNumber)\n"
         "  printNumber(3)\n"
         "  countDown(2, &printNumber)\n"
         "    printNumber(2)\n"
         "    countDown(1, &printNumber)\n"
         "      printNumber(1)\n"
         "      countDown(0, &printNumber)\n"
         "countDown: 8 calls, deepest at depth 3\n"
         "lambda at callback.cpp:21: 3 calls, deepest at depth 0\n"
         "printNumber: 3 calls, deepest at depth 0\n"},
        // Not the function the compiler makes for the lambda to be called through.
        {"function_pointer.cpp",
         "cubes 9\n"
         "squares 5\n"
         "sumOf(&cube, 2) = 9\n"
         "  cube(2) = 8\n"
         "  sumOf(&cube, 1) = 1\n"
         "    cube(1) = 1\n"
         "    sumOf(&cube, 0) = 0\n"
         "sumOf(&lambda, 2) = 5\n"
         "  lambda at function_pointer.cpp:19(2) = 4\n"
         "  sumOf(&lambda, 1) = 1\n"
         "    lambda at function_pointer.cpp:19(1) = 1\n"
         "    sumOf(&lambda, 0) = 0\n"
         "sumOf: 6 calls, deepest at depth 2\n"
         "cube: 2 calls, deepest at depth 0\n"
         "lambda at function_pointer.cpp:19: 2 calls, deepest at depth 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        expectClean(trace({fixture(c.file)}), c.out);
    }
}

// A std::function reads as what it holds, a unique_ptr as the raw pointer it
// holds, a vector<bool> as true and false, and nothing of the library's
// insides shows in any view.
TEST(State, LibraryTypesReadAsTheSourceWroteThem) {
    expectSteps({
        {"callback.cpp", 6,
         "step 6/48 callback.cpp:21 countDown(3, [&total](int n) { total += n; });\n"
         "  main() total=3\n"
         "  countDown(n=3, action=lambda)\n"
         "  lambda at callback.cpp:21(n=3) total=3 returns\n"},
        {"callback.cpp", 28,
         "step 28/48 callback.cpp:16 std::printf(\"%d \", n);\n"
         "  main() total=6\n"
         "  countDown(n=3, action=&printNumber)\n"
         "  printNumber(n=3)\n"},
        // The nodes own their children through unique_ptr fields.
        {"unique_tree.cpp", 143,
         "step 143/144 unique_tree.cpp:35 return 1 + std::max(left, right);\n"
         "  main() root=&Node#1 nodes=6\n"
         "  height(node=&Node#1) left=2 right=2 returns 3\n"
         "  Node#1 {key=5, left=&Node#2, right=&Node#3}\n"
         "  Node#2 {key=3, left=&Node#4, right=&Node#5}\n"
         "  Node#3 {key=8, left=nullptr, right=&Node#6}\n"
         "  Node#4 {key=1, left=nullptr, right=nullptr}\n"
         "  Node#5 {key=4, left=nullptr, right=nullptr}\n"
         "  Node#6 {key=9, left=nullptr, right=nullptr}\n"},
        {"dfs.cpp", 3,
         "step 3/49 dfs.cpp:21 visit(graph, visited, 0);\n"
         "  main() graph={{1, 2}, {0, 3}, {0, 3}, {1, 2, 4}, {3}, {}} visited={false, false, "
         "false, false, false, false}\n"},
    });
    for (const std::string& file :
         std::vector<std::string>{"callback.cpp", "function_pointer.cpp", "dfs.cpp",
                                  "quick_sort.cpp", "unique_tree.cpp"}) {
        SCOPED_TRACE(file);
        for (const auto& view : {std::vector<std::string>{fixture(file)},
                                 std::vector<std::string>{"--steps", fixture(file)}}) {
            const auto run = trace(view);
            EXPECT_EQ(run.status, 0);
            for (const std::string& inside : std::vector<std::string>{
                     "_M_", "_FUN", "True", "False", "=,", "=)", "=\n", ", )"}) {
                EXPECT_EQ(run.out.find(inside), std::string::npos) << inside << "\n" << run.out;
            }
        }
    }
}

// A pointer into an object names the field or element it points at, counted
// from where the object lies in its memory, and the object takes its type
// from where it was made, whatever pointer was seen first: the same in the
// tree and the steps.
TEST(State, APointerIntoAnObjectNamesWhatItPointsAt) {
    expectClean(trace({fixture("inside.cpp")}),
                "7\n6\n3\n"
                "depthOf(&Node#1.value, 1) = 7\n"
                "  depthOf(&Node#1.value, 0) = 7\n"
                "sumTo(&Node[3]#2[2], &Node[3]#2[0]) = 6\n"
                "  sumTo(&Node[3]#2[1], &Node[3]#2[0]) = 3\n"
                "    sumTo(&Node[3]#2[0], &Node[3]#2[0]) = 1\n"
                "depthOf(&Node[3]#2[2].value, 0) = 3\n"
                "depthOf: 3 calls, deepest at depth 1\n"
                "sumTo: 3 calls, deepest at depth 2\n"
                "memory: 2 objects made, 2 freed\n");
    const auto steps = trace({"--steps", fixture("inside.cpp")});
    for (const auto* call : {"main() calls depthOf(&Node#1.value, 1) at line 24\n",
                             "main() calls sumTo(&Node[3]#2[2], &Node[3]#2[0]) at line 26\n",
                             "main() calls depthOf(&Node[3]#2[2].value, 0) at line 27\n"}) {
        EXPECT_NE(steps.out.find(call), std::string::npos) << call;
    }
    EXPECT_NE(steps.out.find("  Node#1 {value=7, label=\"x\"}\n"), std::string::npos);
    EXPECT_EQ(steps.status, 0);
}

// What comes back in a register, read there at the return instruction:
// each width of integer, signed or not, a float and a double, a bool, an
// enum and a pointer.
TEST(State, ValuesReturnedInRegistersReadAsTheirValues) {
    expectClean(trace({fixture("scalar_returns.cpp")}),
                "b 200 -7 -3000000000 1.5 0.333333 1 1 5\n"
                "next('a') = 'b'\n"
                "byte(200) = '\\xc8'\n"
                "negative(7) = -7\n"
                "big(-3) = -3000000000\n"
                "half(3.0) = 1.5\n"
                "third(1.0) = 0.3333333333333333\n"
                "odd(3) = true\n"
                "after(red) = green\n"
                "second(&values) = &values[1]\n"
                "next: 1 call, deepest at depth 0\n"
                "byte: 1 call, deepest at depth 0\n"
                "negative: 1 call, deepest at depth 0\n"
                "big: 1 call, deepest at depth 0\n"
                "half: 1 call, deepest at depth 0\n"
                "third: 1 call, deepest at depth 0\n"
                "odd: 1 call, deepest at depth 0\n"
                "after: 1 call, deepest at depth 0\n"
                "second: 1 call, deepest at depth 0\n");
}

// A string and a struct, as a call returns them.
TEST(State, ReturnedStringsAndStructsReadAsTheirValues) {
    expectClean(trace({fixture("returns.cpp")}),
                "ababab 2\n"
                "repeat(\"ab\", 3) = \"ababab\"\n"
                "  repeat(\"ab\", 2) = \"abab\"\n"
                "    repeat(\"ab\", 1) = \"ab\"\n"
                "      repeat(\"ab\", 0) = \"\"\n"
                "range(2) = {low=-2, high=2}\n"
                "repeat: 4 calls, deepest at depth 3\n"
                "range: 1 call, deepest at depth 0\n");
}

// Names as the source writes them: a template's calls without its
// arguments, one function in the summary; a node of a template class by its
// own name; a static local by its function's.
TEST(State, NamesReadAsTheSourceWritesThem) {
    expectClean(trace({fixture("names.cpp")}),
                "9 7\n2\n6\n"
                "largest(&longs[0], 2) = 9\n"
                "  largest(&longs[1], 1) = 9\n"
                "largest(&ints[0], 2) = 7\n"
                "  largest(&ints[1], 1) = 2\n"
                "depth(&bst_node#1) = 2\n"
                "  depth(&bst_node#2) = 1\n"
                "    depth(nullptr) = 0\n"
                "gcd(12, 18) = 6\n"
                "  gcd(18, 12) = 6\n"
                "    gcd(12, 6) = 6\n"
                "      gcd(6, 0) = 6\n"
                "largest: 4 calls, deepest at depth 1\n"
                "depth: 3 calls, deepest at depth 2\n"
                "gcd: 4 calls, deepest at depth 3\n"
                "memory: 2 objects made, 2 freed\n");
    const auto steps = trace({"--steps", fixture("names.cpp")});
    EXPECT_NE(steps.out.find("  globals gcd::totalCalls=4\n"), std::string::npos);
    EXPECT_NE(steps.out.find("  bst_node#1 {key=5, left=&bst_node#2}\n"), std::string::npos);
    EXPECT_EQ(steps.status, 0);
}

// At the last step every object still allocated is marked, and the memory
// line follows the steps, as it follows the tree.
TEST(State, ALeakIsMarkedAtTheLastStep) {
    const std::string memory =
        "memory: 3 objects made, 1 freed, 2 never freed: Person#2, Person#3\n";
    const auto tree = trace({fixture("family.cpp")});
    EXPECT_EQ(lastLine(tree.out) + "\n", memory);
    const auto steps = trace({"--steps", fixture("family.cpp")});
    const auto all = stateBlocks(steps.out.substr(0, steps.out.size() - memory.size()));
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(),
              "step 15/15 family.cpp:20 mum->parent = nullptr;\n"
              "  main() grandma=&Person#1 (freed) mum=&Person#2 me=&Person#3 returns 0\n"
              "  Person#1 (freed)\n"
              "  Person#2 {name=\"Bea\", parent=nullptr} (never freed)\n"
              "  Person#3 {name=\"Cy\", parent=&Person#2} (never freed)\n");
    EXPECT_EQ(steps.out.substr(steps.out.size() - memory.size()), memory);
    // Only the end knows what was never freed.
    EXPECT_EQ(occurrences(steps.out, "(never freed)"), 2U);
}

// A range-for by reference names each element in turn; what main's end
// destroys is gone from its return step.
TEST(State, ARangeForsReferenceNamesEachElementInTurn) {
    const auto steps = trace({"--steps", fixture("range_for.cpp")});
    for (const auto* held : {" s={3}\n", " s={2}\n", " s={2, 3}\n", " w=\"ab\"\n", " w=\"cd\"\n"}) {
        EXPECT_NE(steps.out.find(held), std::string::npos) << held;
    }
    EXPECT_EQ(blocks(steps.out).back(),
              "step 32/32 range_for.cpp:25 std::printf(\"%d %zu\\n\", sum, counts.size());\n"
              "    main() returns 0, and the run ends\n"
              "  main() sum=14 returns 0\n");
    EXPECT_EQ(steps.status, 0);
}

// A pointer read from freed memory points at nothing the program has: it
// reads so, not as a value never written.
TEST(State, APointerReadFromFreedMemoryIsInvalid) {
    const auto run = trace({fixture("use_after_free.cpp")});
    EXPECT_EQ(run.out.substr(0, run.out.find("freeList: ")),
              "freeList(&Node#3) (never returned)\n"
              "  freeList((invalid pointer)) (never returned)\n");
    EXPECT_EQ(run.status, 1);
}

// An iterator of any container reads as the element it stands at, or end();
// a vector's as the pointer it holds, one past the last element at its end.
TEST(State, IteratorsOfEveryContainerReadAsWhereTheyStand) {
    expectClean(trace({fixture("iterators_all.cpp")}),
                "done\n"
                "look(&{6, 36}, 0) = 0\n"
                "look(end(), 0) = 0\n"
                "look(&5, 0) = 0\n"
                "look(end(), 0) = 0\n"
                "look(&4, 0) = 0\n"
                "look(end(), 0) = 0\n"
                "look(&values[1], 0) = 0\n"
                "look(&values[2], 0) = 0\n"
                "look(&{\"apple\", 5}, 0) = 0\n"
                "look(end(), 0) = 0\n"
                "look: 10 calls, deepest at depth 0\n");
}

// As a call returns, its locals show as its last line left them, in a
// one-line function and a lambda too, captures included; a bool declared
// without a value reads as never written until it is set; a lambda reads as
// a lambda, whatever it captured.
TEST(State, AReturnShowsWhatItsLastLineLeft) {
    const auto steps = trace({"--steps", fixture("at_return.cpp")});
    for (const auto* held :
         {"  twice(n=3) doubled=6 returns 6\n", "  add(n=6) result={6} returns", " size=1 seen=?\n",
          " size=1 seen=true\n", "  main() result={} add=lambda\n"}) {
        EXPECT_NE(steps.out.find(held), std::string::npos) << held;
    }
    EXPECT_EQ(occurrences(steps.out, "__"), 0U);
    EXPECT_EQ(steps.status, 0);
}

// Two lambdas are two functions to the repeats too: twice(2) = 4 after
// square(2) = 4 is no repeat, square(2) again is.
TEST(State, ALambdaRepeatsOnlyItself) {
    const auto svg = scratch("lambdas.svg");
    const auto run = trace({"--svg", svg.string(), fixture("twin_lambdas.cpp")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(greyNodes(contents(svg)), std::vector<std::string>{"c3 square(2) = 4"});
    std::filesystem::remove(svg);
}

}  // namespace
