// What the tests of trace/run share: running it, and reading what it wrote.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/run_program.hpp"

namespace trace_support {

inline std::filesystem::path scratch(const std::string& name) {
    return std::filesystem::temp_directory_path() / (std::to_string(getpid()) + "-" + name);
}

// A run builds the trace tree first, which may take a while on a busy machine.
inline constexpr std::chrono::seconds build_deadline{180};

// trace/run with args, from the tree at root, with only the tools in path
// when one is given, and input on its standard input.
inline testing_support::Run trace(const std::vector<std::string>& args,
                                  const std::string& path = "", const std::string& root = "",
                                  testing_support::Stdout out = testing_support::Stdout::captured,
                                  const std::string& input = "") {
    std::vector<std::string> argv;
    if (!path.empty()) {
        argv = {"/usr/bin/env", "PATH=" + path};
    }
    argv.emplace_back(root.empty() ? std::string(TRACE_RUN) : root + "/trace/run");
    argv.insert(argv.end(), args.begin(), args.end());
    return testing_support::runCommand(argv, input, {.out = out, .deadline = build_deadline});
}

// One of the examples a learner starts from.
inline std::string example(const std::string& name) {
    return std::string(EXAMPLES) + "/" + name;
}

// The count's lines as every other view gives them: without the steps.
inline std::string withoutSteps(const std::string& text) {
    static const std::regex steps(R"((: \d+ calls?), \d+ steps?(, deepest))");
    return std::regex_replace(text, steps, "$1$2");
}

// A run that went as it should: the output wanted, no message, status 0.
inline void expectClean(const testing_support::Run& run, const std::string& out) {
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

inline std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& arg : args) {
        text += " " + arg;
    }
    return text;
}

// The last line of text that ends with a newline, without it.
inline std::string lastLine(const std::string& text) {
    if (text.size() < 2) {
        return "";
    }
    const auto before = text.rfind('\n', text.size() - 2);
    const auto start = before == std::string::npos ? 0 : before + 1;
    return text.substr(start, text.size() - 1 - start);
}

inline std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The steps' blocks, each a header line and its indented lines: a frame
// a line, and the objects. The memory line after the last step is none.
inline std::vector<std::string> blocks(const std::string& steps) {
    std::vector<std::string> found;
    std::istringstream lines(steps);
    bool in_block = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("step ", 0) == 0) {
            found.push_back(line + "\n");
            in_block = true;
        } else if (in_block && line.rfind(' ', 0) == 0) {
            found.back() += line + "\n";
        } else {
            in_block = false;
        }
    }
    return found;
}

}  // namespace trace_support
