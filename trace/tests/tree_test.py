#!/usr/bin/python3
"""The tree's closing lines, from records made by hand: how often each
function was called, and how deeply it nested within itself, counted
along the calls still open, whatever was called and returned before."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.realpath(__file__))))

from views import Run  # noqa: E402


def record(shape):
    """A record of nested calls: shape is (name, [inner shapes])."""
    events = [["call", "main", [], ["main", None], ""]]

    def made(name, inner):
        events.append(["call", name, [], [name, None], ""])
        for each in inner:
            made(*each)
        events.append(["ret", "0"])

    for each in shape:
        made(*each)
    events.append(["ret", "0"])
    return {"events": events, "end": {"kind": "exit", "code": 0}}


def chain(name, length, then=()):
    return (name, [chain(name, length - 1, then)] if length > 1 else list(then))


CASES = [
    ("one call", [("f", [])], ["f: 1 call, deepest at depth 0"]),
    ("a chain", [chain("f", 4)], ["f: 4 calls, deepest at depth 3"]),
    # The calls of a chain that returned are no callers of the next.
    ("a chain, then a call of its own", [chain("f", 4), ("f", [])], ["f: 5 calls, deepest at depth 3"]),
    ("two branches", [("f", [chain("f", 3), chain("f", 2)])], ["f: 6 calls, deepest at depth 3"]),
    ("siblings under main", [chain("f", 2), chain("f", 2), chain("f", 2)],
     ["f: 6 calls, deepest at depth 1"]),
    # Each counts only the callers of its own name.
    ("mutual recursion", [("even", [("odd", [("even", [("odd", [])])])])],
     ["even: 2 calls, deepest at depth 1", "odd: 2 calls, deepest at depth 1"]),
    ("nested in another", [chain("g", 3, [chain("f", 2)]), chain("f", 1)],
     ["g: 3 calls, deepest at depth 2", "f: 3 calls, deepest at depth 1"]),
]


class Summary(unittest.TestCase):
    def test_each_shape(self):
        for name, shape, expected in CASES:
            with self.subTest(name):
                lines = Run(record(shape)).tree_lines()
                self.assertEqual(lines[-len(expected):], expected)
                self.assertFalse(any(": " in line and "deepest" in line for line in lines[:-len(expected)]))


if __name__ == "__main__":
    unittest.main()
