#!/usr/bin/python3
"""The reader of the compilers' line counts without a program: gcov's JSON
and llvm-cov gcov's intermediate form as those tools write them, and each
counted line given to the function that holds it."""
import gzip
import json
import os
import shutil
import sys
import tempfile
import unittest
from unittest import mock

TRACE = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.path.insert(0, TRACE)

import build  # noqa: E402
import lines  # noqa: E402
from tool import Refusal  # noqa: E402

SOURCE = """int down(int n) {
    if (n == 0) {
        return 0;
    } else {
        return down(n - 1);
    }
}
int main() {
    const auto twice = [](int n) {
        return 2 * n;
    };
    return down(twice(1));
}
"""


class Readers(unittest.TestCase):
    def test_gcovs_json_gives_each_line_its_function(self):
        report = {"current_working_directory": "/work/here", "files": [
            {"file": "own.cpp", "lines": [
                {"line_number": 1, "count": 3, "function_name": "_Z4downi"},
                {"line_number": 5, "count": 0, "function_name": "_Z4downi"}]},
            {"file": "/usr/include/c++/12/bits/move.h", "lines": [
                {"line_number": 49, "count": 2, "function_name": "_ZSt11__addressofIcEPT_RS0_"}]}]}
        for name, data in [("plain", json.dumps(report).encode()),
                           ("compressed", gzip.compress(json.dumps(report).encode()))]:
            with self.subTest(name):
                self.assertEqual(lines.from_json(data), [
                    ("_Z4downi", "/work/here/own.cpp", 1, 3),
                    ("_ZSt11__addressofIcEPT_RS0_", "/usr/include/c++/12/bits/move.h", 49, 2)])

    def test_llvm_covs_intermediate_form_gives_lines_by_file(self):
        text = ("file:own.cpp\nfunction:1,3,_Z4downi\nlcount:1,3\nlcount:2,0\nlcount:7,3\n"
                "file:/usr/include/c++/12/bits/move.h\nfunction:49,2,_ZSt4moveIRiEONSt16remove_"
                "referenceIT_E4typeEOS2_\nlcount:49,2\n")
        self.assertEqual(lines.from_intermediate(text), [
            (None, "own.cpp", 1, 3), (None, "own.cpp", 7, 3),
            (None, "/usr/include/c++/12/bits/move.h", 49, 2)])

    def test_a_missing_reader_is_named_with_what_installs_it(self):
        cases = [("g++", "gcov is missing; install it with: sudo apt-get install gcc"),
                 ("clang++", "llvm-cov is missing; install it with: sudo apt-get install llvm")]
        for compiler, message in cases:
            with self.subTest(compiler), mock.patch.object(lines.shutil, "which", lambda name: None), \
                    mock.patch.object(build, "versioned", lambda name: None), \
                    mock.patch.object(lines.sys, "platform", "linux"):
                with self.assertRaises(Refusal) as refused:
                    lines.reader(compiler)
                self.assertEqual(str(refused.exception), message)

    def test_llvm_cov_is_found_by_its_versioned_name(self):
        with mock.patch.object(build, "versioned", lambda name: "/usr/bin/%s-14" % name):
            self.assertEqual(lines.reader("clang++")[0], "/usr/bin/llvm-cov-14")


class Attribution(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="lines-test-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.source = os.path.join(self.folder, "own.cpp")
        with open(self.source, "w", encoding="utf-8") as out:
            out.write(SOURCE)

    def test_lines_count_for_their_functions_group_but_braces(self):
        group_of = {"_Z4downi": "down", "_ZZ4mainENKUliE_clEi": "lambda"}
        records = [("_Z4downi", self.source, line, count)
                   for line, count in [(1, 4), (2, 4), (3, 1), (4, 3), (5, 3), (6, 3), (7, 4)]]
        records += [("_ZZ4mainENKUliE_clEi", self.source, line, 1) for line in (9, 10, 11)]
        records += [("main", self.source, 12, 1)]
        # Lines 4 ("} else {"), 6 and 7 ("}") and the lambda's 11 ("};") hold
        # no step; main is no group.
        self.assertEqual(lines.Attribution(group_of).steps(records), {"down": 12, "lambda": 2})

    def test_a_line_two_functions_hold_is_the_inner_ones(self):
        # Its caller, main here, as a function of the tree would be.
        group_of = {"_Z4downi": "down", "main": "main", "_ZZ4mainENK3$_0clEi": "lambda"}
        held = {(self.source, 1): ["_Z4downi"], (self.source, 8): ["main"],
                (self.source, 9): ["main", "_ZZ4mainENK3$_0clEi"],
                (self.source, 10): ["_ZZ4mainENK3$_0clEi"], (self.source, 12): ["main"]}
        # As llvm-cov names the file: relative to where it was compiled; a
        # file of another folder holds none of the functions.
        records = [(None, "own.cpp", 1, 4), (None, "own.cpp", 9, 2), (None, "own.cpp", 10, 1),
                   (None, "own.cpp", 12, 1), (None, "elsewhere.cpp", 10, 5)]
        self.assertEqual(lines.Attribution(group_of, held).steps(records),
                         {"down": 4, "lambda": 3, "main": 1})


if __name__ == "__main__":
    unittest.main()
