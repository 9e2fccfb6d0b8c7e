#!/usr/bin/python3
"""The growth mode of trace/run without a program: counts from closed
forms stand in for the counter, so that every shape's name is known."""
import contextlib
import io
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

TRACE = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.path.insert(0, TRACE)

import grow  # noqa: E402
from tool import Refusal  # noqa: E402

PHI = (1 + math.sqrt(5)) / 2


def fibonacci(n):
    a, b = 0, 1
    for _ in range(n):
        a, b = b, a + b
    return a


def merge_sort_calls(n):
    # Calls of a merge that recurses once per element it places, over a
    # top-down merge sort of n elements.
    return 0 if n <= 1 else merge_sort_calls(n // 2) + merge_sort_calls(n - n // 2) + n


def permutation_calls(n):
    # One call per prefix of every permutation: n!/k! prefixes of length n-k.
    return sum(math.factorial(n) // math.factorial(k) for k in range(n + 1))


def euclid_calls(a, b):
    # Calls of Euclid's recursive greatest common divisor.
    return 1 if b == 0 else 1 + euclid_calls(b, a % b)


def tetrahedral(n):
    return n * (n + 1) * (n + 2) // 6


ONE_TO_30 = range(1, 31)
SHAPES = [
    ("naive fib", ONE_TO_30, lambda n: 2 * fibonacci(n + 1) - 1, "exponential",
     "%s^n" % grow.base(PHI)),
    ("memo fib", ONE_TO_30, lambda n: 2 * n - 1, "linear", "2 * n - 1"),
    # Over a short range the - 1 is a large part of the counts: with no
    # constant of its own, the exponential passes for a cubic with lower terms.
    ("naive fib over 1..12", range(1, 13), lambda n: 2 * fibonacci(n + 1) - 1, "exponential", "^n - "),
    ("hanoi", range(1, 21), lambda n: 2 ** n - 1, "exponential", " * 2^n"),
    ("binary search", [2 ** k for k in range(21)], lambda n: int(math.log2(n)) + 1,
     "logarithmic", "1 * log2(n) + 1"),
    ("merge sort", ONE_TO_30, merge_sort_calls, "n log n", "n log2(n)"),
    ("merge sort at powers of 2", [2 ** k for k in range(1, 15)], merge_sort_calls, "n log n",
     "1 * n log2(n)"),
    ("permutations", range(1, 11), permutation_calls, "factorial", "%s * n!" % grow.number(math.e)),
    ("pairs", ONE_TO_30, lambda n: n * (n - 1) // 2, "quadratic", "n^2"),
    ("triples", ONE_TO_30, lambda n: n * (n - 1) * (n - 2) // 6, "cubic", "n^3"),
    ("constant", ONE_TO_30, lambda n: 7, "constant", "7"),
    # Memo fib's steps: 9n - 8 but at its first two n. A square's lower
    # terms bent to those two are no quadratic.
    ("memo fib's steps", range(1, 13), lambda n: {1: 3, 2: 11}.get(n, 9 * n - 8), "linear", " * n - "),
]

# Counts that one shape meets exactly, lower terms and all, over short and
# long ranges and lists: the formula as the line shows it.
EXACT = [
    ("3n + 9 over 1..2000", range(1, 2001), lambda n: 3 * n + 9, "linear", "3 * n + 9"),
    ("5n - 4 over 1..12", range(1, 13), lambda n: 5 * n - 4, "linear", "5 * n - 4"),
    # The + 1 is less than a thousandth of the counts, so not shown.
    ("n + 1 over a list 500..6000", range(500, 6001, 500), lambda n: n + 1, "linear", "1 * n"),
    ("tetrahedral over 1..30", ONE_TO_30, tetrahedral, "cubic", "0.167 * n^3 + 0.5 * n^2 + 0.333 * n"),
    ("tetrahedral over 1..2000", range(1, 2001), tetrahedral, "cubic", "0.167 * n^3 + 0.5 * n^2"),
    ("pairs plus 40 over 10..200", range(10, 201), lambda n: n * (n - 1) // 2 + 40, "quadratic",
     "0.5 * n^2 - 0.5 * n + 40"),
    ("quadratic over a doubling list", [2 ** k for k in range(9)], lambda n: 2 * n * n + 3 * n + 1,
     "quadratic", "2 * n^2 + 3 * n"),
    ("log plus 5 over powers of 2", [2 ** k for k in range(21)], lambda n: n.bit_length() + 4,
     "logarithmic", "1 * log2(n) + 5"),
    ("merge sort over powers of 2 to 2^20", [2 ** k for k in range(1, 21)], merge_sort_calls, "n log n",
     "1 * n log2(n)"),
]

# Counts that stay within a band, whatever n is.
BOUNDED = [
    ("gcd by 6 over 1..40", range(1, 41), lambda n: euclid_calls(n, 6), "2 to 4 calls"),
    ("gcd by 6 over powers of 3 and 10", [1, 3, 10, 30, 100, 300, 1000, 3000, 10000, 30000, 100000],
     lambda n: euclid_calls(n, 6), "2 to 4 calls"),
    ("gcd by 6 over powers of 2", [2 ** k for k in range(16)], lambda n: euclid_calls(n, 6), "3 to 4 calls"),
    ("one call, then two", range(1, 31), lambda n: 1 if n == 1 else 2, "1 to 2 calls"),
    ("5 and 6 in turn over 1..200", range(1, 201), lambda n: 5 + n % 2, "5 to 6 calls"),
]


class Result:
    def __init__(self, calls, seconds=0.001, steps=None):
        self.calls, self.seconds, self.steps = calls, seconds, steps or {}


class FakeCounter:
    """Counts from closed forms: shapes maps a function's name to its count
    at n; seconds(n) is the run's time; fail maps an n to what it raises."""

    def __init__(self, shapes, seconds=lambda n: 0.001, fail=None):
        self.shapes, self.seconds, self.fail = shapes, seconds, fail or {}
        self.runs = []

    def __call__(self, args, stdin, timeout):
        n = int(args[-1]) if "{}" not in args[-1] else None
        self.runs.append((args, stdin, timeout))
        if n in self.fail:
            raise self.fail[n]
        calls = {name: count(n) for name, count in self.shapes.items() if count(n)}
        return Result(calls, self.seconds(n))


def run(ns, counter, budget=2.0, args=("{}",), stdin_text=None, picture=None, form=None):
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        status = grow.main(ns, stdin_text, budget, picture, form, list(args), counter)
    return status, out.getvalue(), err.getvalue()


def table_rows(out):
    """The n of the table's rows, and its headers, from the printed text."""
    rows, headers = [], []
    for line in out.splitlines():
        cells = line.split()
        if cells and cells[0] == "n":
            headers.append(cells)
        elif cells and re.fullmatch(r"-?\d+", cells[0]):
            rows.append(int(cells[0]))
    return rows, headers


class Shapes(unittest.TestCase):
    def test_each_shape_is_named(self):
        for label, ns, count, shape, formula in SHAPES:
            with self.subTest(label):
                found = grow.growth(list(ns), [count(n) for n in ns])
                self.assertEqual(found.best.name, shape, found.describe())
                self.assertIsNone(found.doubt, found.describe())
                self.assertIn(formula, found.best.formula)
                self.assertEqual(found.describe(), "%s, calls about %s" % (shape, found.best.formula))

    def test_the_fitted_curve_follows_the_counts_at_large_n(self):
        for label, ns, count, shape, _ in SHAPES:
            with self.subTest(label):
                found = grow.growth(list(ns), [count(n) for n in ns])
                last = list(ns)[-1]
                self.assertAlmostEqual(found.best.curve([last])[0] / count(last), 1, delta=0.1)

    def test_a_shape_met_exactly_is_named_without_doubt(self):
        for label, ns, count, shape, formula in EXACT:
            with self.subTest(label):
                counts = [count(n) for n in ns]
                found = grow.growth(list(ns), counts)
                self.assertEqual(found.describe(), "%s, calls about %s" % (shape, formula))
                # Its curve meets every count, the small n too.
                for n, curve, counted in zip(ns, found.best.curve(list(ns)), counts):
                    self.assertAlmostEqual(curve, counted, delta=0.5, msg="n=%d" % n)

    def test_counts_within_a_band_are_constant(self):
        for label, ns, count, band in BOUNDED:
            with self.subTest(label):
                found = grow.growth(list(ns), [count(n) for n in ns])
                self.assertEqual(found.describe(), "constant, " + band)
                self.assertEqual(found.label(), "constant, " + band)

    def test_shapes_met_alike_are_uncertain(self):
        # At 1..4, n and 0.385 * n log2(n) + 1.07 both round to every count.
        found = grow.growth([1, 2, 3, 4], [1, 2, 3, 4])
        self.assertEqual(found.describe(), "uncertain, linear or n log n (only 4 points), calls about 1 * n")

    def test_few_points_are_uncertain(self):
        for label, ns, count in [("fib at six n", range(1, 7), lambda n: 2 * fibonacci(n + 1) - 1),
                                 ("linear at eight n", range(1, 9), lambda n: 3 * n + 2)]:
            with self.subTest(label):
                text = grow.growth(list(ns), [count(n) for n in ns]).describe()
                self.assertIn("uncertain", text)
                self.assertIn("only %d points" % len(ns), text)

    def test_counts_of_zero_and_n_of_zero_are_left_out(self):
        ns = range(0, 31)
        found = grow.growth(list(ns), [merge_sort_calls(n) for n in ns])
        self.assertEqual(found.best.name, "n log n")
        self.assertEqual(found.points, len([n for n in ns if n >= 1 and merge_sort_calls(n) > 0]))

    def test_counts_no_shape_follows_are_uncertain(self):
        ns = list(range(1, 31))
        text = grow.growth(ns, [1000 if n % 2 else 1 for n in ns]).describe()
        self.assertTrue(text.startswith("uncertain"), text)

    def test_one_point_names_no_growth(self):
        for ns, counts in [([1, 2, 3], [0, 0, 5]), ([-5, -4, -3, -2, -1], [1, 1, 1, 1, 1])]:
            with self.subTest(ns=ns):
                self.assertEqual(grow.growth(ns, counts).describe(),
                                 "too few n of 1 or more with calls to name a growth")

    def test_numbers_keep_three_digits_at_most(self):
        for x, shown in [(2.0, "2"), (-1.0, "-1"), (1.4472, "1.45"), (0.16667, "0.167"),
                         (0.0012345, "0.00123"), (1447.2, "1447"), (99.94, "99.9"), (0, "0")]:
            with self.subTest(x=x):
                self.assertEqual(grow.number(x), shown)


class Values(unittest.TestCase):
    def test_ranges_and_lists(self):
        for ns, values in [("1..5", [1, 2, 3, 4, 5]), ("-2..1", [-2, -1, 0, 1]),
                             ("1,2,4,8,16", [1, 2, 4, 8, 16]), (" 3 , 5,9 ", [3, 5, 9]),
                             ("0..1", [0, 1]), ("-8,-1", [-8, -1])]:
            with self.subTest(ns):
                self.assertEqual(list(grow.parse_ns(ns)), values)

    def test_bad_values(self):
        for ns, words in [("9..3", "runs backwards; write it as 3..9"), ("5..5", "holds one n"),
                            ("5", "single n"), ("1,2,2,4", "holds 2 twice"),
                            ("1,4,2", "goes down from 4 to 2"), ("abc", "neither"),
                            ("1..", "neither"), ("1-5", "neither"), ("", "neither"),
                            ("1.5..3", "neither"), ("1,,2", "neither")]:
            with self.subTest(ns):
                with self.assertRaises(Refusal) as refused:
                    grow.parse_ns(ns)
                self.assertIn(words, str(refused.exception))
                self.assertNotIn("\n", str(refused.exception))
                if words == "neither":
                    self.assertIn("FROM..TO", str(refused.exception))
                    self.assertIn("1,2,4,8,16", str(refused.exception))


class Filling(unittest.TestCase):
    def test_n_goes_into_every_brace_pair(self):
        for args, text, n, want_args, want_text in [
                (["-n", "{}", "x{}y{}"], None, 7, ["-n", "7", "x7y7"], None),
                (["a"], "{}\\n{} {}\\n", 12, ["a"], "12\n12 12\n"),
                (["{}"], "a\\\\nb\\n", -3, ["-3"], "a\\nb\n"),
                (["{}"], "tab\\t stays", 1, ["1"], "tab\\t stays")]:
            with self.subTest(args=args, text=text):
                self.assertEqual(grow.fill(args, text, n), (want_args, want_text))

    def test_the_counter_is_given_each_n(self):
        counter = FakeCounter({"f": lambda n: n})
        run("2..4", counter, budget=3.5, args=["-k", "{}"], stdin_text="{}\\n")
        self.assertEqual(counter.runs, [(["-k", str(n)], "%d\n" % n, 3.5) for n in (2, 3, 4)])

    def test_nothing_to_put_n_in(self):
        for args, text in [(["5"], None), ([], "5\\n"), (["{ }"], "{x}")]:
            with self.subTest(args=args, text=text):
                counter = FakeCounter({"f": lambda n: 1})
                with self.assertRaises(Refusal) as refused:
                    run("1..3", counter, args=args, stdin_text=text)
                self.assertIn("nothing to put n in", str(refused.exception))
                self.assertEqual(counter.runs, [])


class Table(unittest.TestCase):
    def test_rows_line_up_under_the_header(self):
        shapes = {"fib": lambda n: 2 * fibonacci(n + 1) - 1, "a_long_function_name": lambda n: n}
        status, out, _ = run("1..12", FakeCounter(shapes))
        self.assertEqual(status, 0)
        lines = out.splitlines()
        header = lines[0]
        self.assertEqual(header.split(), ["n", "fib", "steps", "a_long_function_name", "steps", "seconds"])
        # Right-aligned: every cell ends where its column's name ends.
        ends = [m.end() for m in re.finditer(r"\S+", header)]
        # Room for a count of 10 digits under a short name.
        self.assertGreaterEqual(ends[1] - ends[0], 2 + 10)
        for n, line in zip(range(1, 13), lines[1:13]):
            self.assertEqual([m.end() for m in re.finditer(r"\S+", line)], ends)
            cells = line.split()
            self.assertEqual(cells[:4], [str(n), str(shapes["fib"](n)), "0", str(n)])
            self.assertRegex(cells[5], r"^\d+\.\d\d$")
        self.assertEqual(lines[13:], ["%s: %s" % (name, grow.growth(range(1, 13), [
            count(n) for n in range(1, 13)]).describe()) for name, count in shapes.items()])

    def test_a_function_called_later_brings_a_new_header(self):
        counter = FakeCounter({"f": lambda n: n, "late": lambda n: n * n if n >= 4 else 0})
        _, out, _ = run("1..6", counter)
        rows, headers = table_rows(out)
        self.assertEqual(rows, [1, 2, 3, 4, 5, 6])
        self.assertEqual(headers, [["n", "f", "steps", "seconds"],
                                   ["n", "f", "steps", "late", "steps", "seconds"]])
        lines = out.splitlines()
        self.assertEqual(lines[4].split(), ["n", "f", "steps", "late", "steps", "seconds"])
        self.assertEqual(lines[5].split()[:4], ["4", "4", "0", "16"])

    def test_a_function_not_called_at_some_n_counts_zero(self):
        counter = FakeCounter({"f": lambda n: n, "odd": lambda n: n % 2})
        _, out, _ = run("1..4", counter)
        self.assertEqual([line.split()[3] for line in out.splitlines()[1:5]], ["1", "0", "1", "0"])

    def test_no_function_called_at_all(self):
        with self.assertRaises(Refusal) as refused:
            run("1..4", FakeCounter({}))
        self.assertIn("none of the program's own functions was called", str(refused.exception))


def doubling(n):
    return 0.0001 * 2 ** n


class Budget(unittest.TestCase):
    def test_the_budget_stops_before_a_run_that_would_pass_it(self):
        for budget in (2.0, 0.5, 9.0):
            with self.subTest(budget=budget):
                counter = FakeCounter({"hanoi": lambda n: 2 ** n - 1}, seconds=doubling)
                status, out, err = run("1..30", counter, budget=budget)
                last = max(n for n in range(1, 31) if doubling(n) <= budget)
                self.assertEqual(status, 0)
                self.assertEqual([int(args[0]) for args, _, _ in counter.runs], list(range(1, last + 1)))
                self.assertEqual(table_rows(out)[0], list(range(1, last + 1)))
                self.assertEqual(len(err.splitlines()), 1)
                self.assertRegex(err, r"^trace/run: stopped before n=%d: .*%g s budget per run "
                                      r"\(--budget S sets it\)\n$" % (last + 1, budget))
                self.assertIn("hanoi: exponential", out)

    def test_runs_too_short_to_time_are_not_predicted_from(self):
        counter = FakeCounter({"f": lambda n: 10 ** n}, seconds=lambda n: 0.001)
        status, out, err = run("1..12", counter, budget=0.01)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(table_rows(out)[0], list(range(1, 13)))

    def test_a_run_past_the_budget_stops(self):
        counter = FakeCounter({"f": lambda n: n}, fail={5: TimeoutError()})
        status, out, err = run("1..9", counter)
        self.assertEqual(status, 0)
        self.assertEqual(table_rows(out)[0], [1, 2, 3, 4])
        self.assertEqual(err, "trace/run: stopped at n=5: its run passed the 2 s budget per run "
                              "(--budget S sets it)\n")
        self.assertIn("f: uncertain, linear or n log n (only 4 points), calls about 1 * n\n", out)

    def test_the_range_as_a_whole_stops_at_its_limit(self):
        # Half a second a run: 10 budgets of 1 s are spent after 20 runs, of 0.6 s after 12.
        for budget, last in [(1.0, 20), (0.6, 12)]:
            with self.subTest(budget=budget):
                counter = FakeCounter({"f": lambda n: 5}, seconds=lambda n: 0.5)
                status, out, err = run("1..100", counter, budget=budget)
                self.assertEqual(status, 0)
                self.assertEqual(table_rows(out)[0], list(range(1, last + 1)))
                self.assertEqual(err, "trace/run: stopped after n=%d: the runs took %.1f s in all, "
                                      "past the %g s a range may take (10 times the budget)\n"
                                 % (last, last * 0.5, 10 * budget))
                self.assertIn("f: constant, calls about 5\n", out)

    def test_a_first_run_past_the_budget_is_refused(self):
        counter = FakeCounter({"f": lambda n: n}, fail={3: TimeoutError()})
        with self.assertRaises(Refusal) as refused:
            run("3..9", counter, budget=1.5)
        self.assertEqual(str(refused.exception), "at n=3: the first run passed the 1.5 s budget per run "
                                                 "(--budget S sets it)")

    def test_a_budget_must_be_above_zero(self):
        for budget in (0.0, -1.0, float("inf"), float("nan")):
            with self.subTest(budget=budget):
                with self.assertRaises(Refusal):
                    run("1..3", FakeCounter({"f": lambda n: n}), budget=budget)


class Failures(unittest.TestCase):
    def test_a_failed_run_names_its_n_after_the_rows_before_it(self):
        counter = FakeCounter({"f": lambda n: n}, fail={4: Refusal("the program crashed (SIGSEGV)")})
        out = io.StringIO()
        with contextlib.redirect_stdout(out), self.assertRaises(Refusal) as refused:
            grow.main("1..9", None, 2.0, None, None, ["{}"], counter)
        self.assertEqual(str(refused.exception), "at n=4: the program crashed (SIGSEGV)")
        self.assertEqual(table_rows(out.getvalue())[0], [1, 2, 3])

    def test_ctrl_c_names_the_growth_of_the_rows_measured(self):
        path = os.path.join(tempfile.mkdtemp(prefix="grow-test-"), "calls.svg")
        self.addCleanup(shutil.rmtree, os.path.dirname(path))
        counter = FakeCounter({"f": lambda n: 3 * n + 1}, fail={13: KeyboardInterrupt()})
        status, out, err = run("1..30", counter, picture=path)
        self.assertEqual(status, 130)
        self.assertEqual(table_rows(out)[0], list(range(1, 13)))
        self.assertTrue(out.endswith("\nf: linear, calls about 3 * n + 1\n"), out)
        self.assertEqual(err, "trace/run: stopped by Ctrl-C after n=12\n")
        with open(path, "rb") as picture:
            self.assertTrue(picture.read().startswith(b"<?xml"))
        # With no row yet, there is no growth to name: it stops at once.
        with self.assertRaises(KeyboardInterrupt):
            run("1..30", FakeCounter({"f": lambda n: n}, fail={1: KeyboardInterrupt()}))

    def test_a_picture_of_no_known_form(self):
        with self.assertRaises(Refusal) as refused:
            run("1..3", FakeCounter({"f": lambda n: n}), picture="calls.jpg")
        self.assertIn("end its name in .svg or .png", str(refused.exception))

    def test_missing_numpy_or_matplotlib_is_one_line(self):
        for missing, picture in [("numpy", None), ("matplotlib", "calls.svg")]:
            with self.subTest(missing):
                real = grow.importlib.util.find_spec
                with mock.patch.object(grow.importlib.util, "find_spec",
                                       lambda name: None if name == missing else real(name)):
                    with self.assertRaises(Refusal) as refused:
                        run("1..3", FakeCounter({"f": lambda n: n}), picture=picture)
                self.assertTrue(str(refused.exception).startswith(missing + " is missing; install it"))


class Pictures(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="grow-test-")
        self.addCleanup(shutil.rmtree, self.folder)

    def test_the_picture_is_written_in_its_form(self):
        for name, form, start in [("calls.png", None, b"\x89PNG"), ("calls.svg", None, b"<?xml"),
                                  ("calls", "svg", b"<?xml"), ("calls.out", "png", b"\x89PNG")]:
            with self.subTest(name=name, form=form):
                path = os.path.join(self.folder, name)
                run("1..10", FakeCounter({"f": lambda n: n}), picture=path, form=form)
                with open(path, "rb") as picture:
                    self.assertTrue(picture.read().startswith(start))


class Interrupted(unittest.TestCase):
    def test_ctrl_c_in_a_real_range_names_the_growth_so_far(self):
        # As a terminal sends it: to the whole group, the program's run with it.
        process = subprocess.Popen(
            [os.path.join(TRACE, "run"), "--grow", "1..60", "--budget", "60",
             os.path.join(os.path.dirname(TRACE), "examples", "fib.cpp"), "{}"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            start_new_session=True)
        try:
            rows = []
            for line in process.stdout:
                rows.append(line)
                if line.split()[:1] == ["25"]:
                    break
            os.killpg(process.pid, signal.SIGINT)
            rest, err = process.communicate(timeout=120)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        out = "".join(rows) + rest
        self.assertEqual(process.returncode, 130, err)
        stopped = re.fullmatch(r"trace/run: stopped by Ctrl-C after n=(\d+)\n", err)
        self.assertTrue(stopped, err)
        self.assertEqual(table_rows(out)[0], list(range(1, int(stopped.group(1)) + 1)))
        self.assertRegex(out, r"\nfib: exponential, calls about [\d.]+ \* 1\.618\^n; exponential, steps about [\d.]+ \* 1\.618\^n\n$")

    def test_no_python_runs_between_fork_and_exec_of_a_counted_run(self):
        # Python there would meet a Ctrl-C with a traceback of its own.
        import build
        import count
        build.choose_debugger(None)
        folder = tempfile.mkdtemp(prefix="grow-test-")
        self.addCleanup(shutil.rmtree, folder)
        marks = os.path.join(folder, "forked")
        os.register_at_fork(after_in_child=lambda: os.close(os.open(marks, os.O_CREAT | os.O_WRONLY)))
        fib = os.path.join(os.path.dirname(TRACE), "examples", "fib.cpp")
        self.assertEqual(count.for_each_n(fib, ["{}"])(["5"], None, 60).calls, {"fib": 15})
        self.assertFalse(os.path.exists(marks), "a run of --grow")
        counter = count.Counter(fib, ["5"], folder)
        self.assertEqual(counter.run(cpu=count.CPU_SECONDS).calls, {"fib": 15})
        self.assertFalse(os.path.exists(marks), "a run of --count")


class OtherPython(unittest.TestCase):
    def test_another_python3_on_the_path_is_tried(self):
        folder = tempfile.mkdtemp(prefix="grow-test-")
        self.addCleanup(shutil.rmtree, folder)
        fake = os.path.join(folder, "python3")
        for status, found in [(0, fake), (1, None)]:
            with self.subTest(status=status):
                with open(fake, "w") as script:
                    script.write("#!/bin/sh\nexit %d\n" % status)
                os.chmod(fake, 0o755)
                # This Python stands for one without numpy; Debian's python3, if it is
                # this one, is then passed over as already tried.
                with mock.patch.object(grow.importlib.util, "find_spec", lambda name: None), \
                        mock.patch.object(grow.sys, "executable", os.path.realpath("/usr/bin/python3")), \
                        mock.patch.dict(os.environ, {"PATH": folder}):
                    self.assertEqual(grow.python_with_numpy(), found)

    def test_this_python_is_enough_when_it_has_numpy(self):
        self.assertEqual(grow.python_with_numpy(), sys.executable)


class StepsCounter(FakeCounter):
    """Steps beside the calls, from closed forms of their own."""

    def __init__(self, shapes, steps):
        super().__init__(shapes)
        self.steps = steps

    def __call__(self, args, stdin, timeout):
        result = super().__call__(args, stdin, timeout)
        n = int(args[-1])
        result.steps = {name: count(n) for name, count in self.steps.items() if name in result.calls}
        return result


class Steps(unittest.TestCase):
    # A selection sort: n calls, and a loop of n - k steps in the call at k.
    COUNTER = {"calls": {"sort": lambda n: n}, "steps": {"sort": lambda n: n * (n + 1) // 2}}

    def test_each_row_gives_the_steps_beside_the_calls(self):
        status, out, _ = run("1..12", StepsCounter(self.COUNTER["calls"], self.COUNTER["steps"]))
        self.assertEqual(status, 0)
        self.assertEqual(out.splitlines()[0].split(), ["n", "sort", "steps", "seconds"])
        self.assertEqual(out.splitlines()[12].split()[:3], ["12", "12", "78"])

    def test_the_growth_of_the_steps_is_named_beside_that_of_the_calls(self):
        _, out, _ = run("1..12", StepsCounter(self.COUNTER["calls"], self.COUNTER["steps"]))
        calls = grow.growth(range(1, 13), [n for n in range(1, 13)]).describe()
        steps = grow.growth(range(1, 13), [n * (n + 1) // 2 for n in range(1, 13)]).describe()
        self.assertIn("\nsort: %s; %s\n" % (calls, steps.replace("calls", "steps")), out)
        self.assertIn("linear, calls about", out)
        self.assertIn("quadratic, steps about", out)

    def test_one_semicolon_parts_the_calls_growth_from_the_steps(self):
        # Over 1..4 the calls fit two shapes alike; no shape fits the steps well.
        counter = StepsCounter({"f": lambda n: n}, {"f": lambda n: [5, 1, 40, 2][n - 1]})
        _, out, _ = run("1..4", counter)
        line = out.splitlines()[-1]
        self.assertEqual(line.count("; "), 1, line)
        calls, steps = line.split("; ")
        self.assertRegex(calls, r"^f: uncertain, linear or n log n \(only 4 points\), calls about [^;]+$")
        self.assertRegex(steps, r"^uncertain, no shape fits well \(closest: constant\), 1 to 40 steps$")


if __name__ == "__main__":
    unittest.main()
