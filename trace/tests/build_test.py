#!/usr/bin/python3
"""The trace build of one of the seven, with a cmake of the test's own on
the path: asked again only when a file it may read, or the binary, changed."""
import os
import shutil
import sys
import tempfile
import unittest
from unittest import mock

TRACE = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.path.insert(0, TRACE)

import build  # noqa: E402

# Notes each call, and builds as cmake would: the tree configured, the
# target's binary written anew.
CMAKE = """#!/bin/sh
echo "$*" >> "$CMAKE_LOG"
if [ "$1" = --preset ]; then
    mkdir -p build-trace && touch build-trace/CMakeCache.txt build-trace/Makefile
else
    mkdir -p build-trace/bin && date +%s%N > "build-trace/bin/$5"
fi
"""


class BuildCheck(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="trace build test ")
        self.addCleanup(shutil.rmtree, self.root)
        tools = os.path.join(self.root, "tools")
        os.makedirs(tools)
        with open(os.path.join(tools, "cmake"), "w", encoding="utf-8") as out:
            out.write(CMAKE)
        os.chmod(os.path.join(tools, "cmake"), 0o755)
        self.project = os.path.join(self.root, "project")
        os.makedirs(os.path.join(self.project, "calculators"))
        self.source = os.path.join(self.project, "calculators", "lcmcalc.cpp")
        self.write(self.source, "int main() {}\n")
        self.log = os.path.join(self.root, "cmake.log")
        self.work = os.path.join(self.root, "work")
        os.makedirs(self.work)
        for patch in (mock.patch.object(build, "ROOT", self.project),
                      mock.patch.object(build, "DEBUGGER", [build.DEBUGGERS["gdb"]]),
                      mock.patch.dict(os.environ, {"CMAKE_LOG": self.log,
                                                   "PATH": tools + os.pathsep + os.environ["PATH"]})):
            patch.start()
            self.addCleanup(patch.stop)

    @staticmethod
    def write(path, text):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)

    def calls(self):
        """The cmake commands since the last look."""
        try:
            with open(self.log, encoding="utf-8") as text:
                found = text.read().split("\n")[:-1]
        except FileNotFoundError:
            found = []
        if os.path.exists(self.log):
            os.remove(self.log)
        return found

    def test_asks_cmake_only_when_an_input_changed(self):
        build.build("lcmcalc", self.work)
        self.assertEqual(self.calls(), ["--preset trace", "--build --preset trace --target lcmcalc"])
        binary = os.path.join(self.project, "build-trace", "bin", "lcmcalc")
        later = os.stat(self.source).st_mtime_ns + 10 ** 9
        # (what changes, whether cmake is asked again)
        cases = [("nothing", lambda: None, False),
                 ("a source's text", lambda: self.write(self.source, "int main() { return 0; }\n"), True),
                 ("a source's time", lambda: os.utime(self.source, ns=(later, later)), True),
                 ("a new file", lambda: self.write(os.path.join(self.project, "common", "new.hpp"), ""),
                  True),
                 ("the binary, built by another", lambda: self.write(binary, "other"), True),
                 ("a file of a build tree", lambda: self.write(
                     os.path.join(self.project, "build-trace-clang", "x"), "x"), False)]
        for what, change, asked in cases:
            with self.subTest(what):
                change()
                copy = build.build("lcmcalc", self.work)
                self.assertEqual(self.calls(), ["--build --preset trace --target lcmcalc"] if asked else [])
                with open(copy, encoding="utf-8") as got, open(binary, encoding="utf-8") as built:
                    self.assertEqual(got.read(), built.read())

    def test_each_target_is_checked_on_its_own(self):
        build.build("lcmcalc", self.work)
        build.build("divcount", self.work)
        self.calls()
        build.build("lcmcalc", self.work)
        self.assertEqual(self.calls(), [])


if __name__ == "__main__":
    unittest.main()
