"""Growth runs: the program counted once for each n of a range or list,
its own functions' calls laid out as a table while the runs go on, then
how each function's calls grow with n, named by the shape of the counts
that fits them best. numpy and matplotlib are imported only here, and
only when a growth run needs them."""
import importlib.util
import io
import math
import os
import re
import subprocess
import sys

from tool import Refusal, put, say

NUMBER = r"\s*(-?\d+)\s*"
MEASURABLE = 0.05  # seconds; a shorter run is mostly the start of a process
FEW = 8  # points; with no more, any two shapes can pass for each other
# A sum of powers whose leading term is less than this share of its value at
# the largest n, and which meets not every count, is the lower terms bent to
# the small n: the shape nested in it again.
LEADS = 0.25
NUMPY_MISSING = ("numpy is missing; install it with: sudo apt-get install python3-numpy "
                 "(or pip install numpy)")
MATPLOTLIB_MISSING = ("matplotlib is missing; install it with: sudo apt-get install "
                      "python3-matplotlib (or pip install matplotlib)")


def parse_ns(text):
    """The n of FROM..TO or of a comma list, in increasing order."""
    both = "write FROM..TO (such as 1..25) or a comma list (such as 1,2,4,8,16)"
    span = re.fullmatch(NUMBER + r"\.\." + NUMBER, text)
    if span:
        low, high = int(span.group(1)), int(span.group(2))
        if low > high:
            raise Refusal("the range %s runs backwards; write it as %d..%d" % (text, high, low))
        if low == high:
            raise Refusal("the range %s holds one n; a growth needs at least 2" % text)
        return range(low, high + 1)
    if re.fullmatch(NUMBER, text):
        raise Refusal("%s is a single n; a growth needs at least 2: %s" % (text.strip(), both))
    if not re.fullmatch(NUMBER + r"(," + NUMBER + r")+", text):
        raise Refusal("%r is neither a range nor a list of n: %s" % (text, both))
    values = [int(item) for item in text.split(",")]
    for before, after in zip(values, values[1:]):
        if after == before:
            raise Refusal("the list %s holds %d twice; give each n once" % (text, after))
        if after < before:
            raise Refusal("the list %s goes down from %d to %d; list n in increasing order"
                          % (text, before, after))
    return values


def unescape(text):
    # A shell argument cannot easily hold a newline, so TEXT spells it \n.
    return re.sub(r"\\(n|\\)", lambda m: "\n" if m.group(1) == "n" else "\\", text)


def fill(args, stdin_text, n):
    """The arguments and the text to feed for one n."""
    stdin = None if stdin_text is None else unescape(stdin_text).replace("{}", str(n))
    return [arg.replace("{}", str(n)) for arg in args], stdin


def need(module, missing):
    if importlib.util.find_spec(module) is None:
        raise Refusal(missing)


def python_with_numpy():
    """A Python that has numpy and matplotlib: this one, or another python3
    on this machine (Debian's often has them where a pyenv one has not)."""
    if importlib.util.find_spec("numpy") and importlib.util.find_spec("matplotlib"):
        return sys.executable
    seen = {os.path.realpath(sys.executable)}
    folders = os.environ.get("PATH", "").split(os.pathsep)
    for python in ["/usr/bin/python3"] + [os.path.join(f, "python3") for f in folders if f]:
        if os.path.realpath(python) in seen or not os.access(python, os.X_OK):
            continue
        seen.add(os.path.realpath(python))
        try:
            done = subprocess.run([python, "-c", "import numpy, matplotlib"], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        except (OSError, subprocess.SubprocessError):
            continue
        if done.returncode == 0:
            return python
    return None


# ------------------------------------------------------------ shapes

def number(x):
    """At most 3 significant digits, but never a big count cut short."""
    if abs(x) >= 100:
        return "%d" % round(x)
    if x == 0:
        return "0"
    decimals = max(0, 2 - math.floor(math.log10(abs(x))))
    text = "%.*f" % (decimals, x)
    return text.rstrip("0").rstrip(".") if "." in text else text


def base(x):
    return ("%.3f" % x).rstrip("0").rstrip(".")


# Each sum of powers of n, fitted with all its terms (leading term first)
# and a constant, as the line shows them. A shape whose terms hold all of
# another's has that one nested in it; the constant is nested in every one.
SUMS = [("logarithmic", ["log2(n)"]), ("linear", ["n"]), ("n log n", ["n log2(n)"]),
        ("quadratic", ["n^2", "n"]), ("cubic", ["n^3", "n^2", "n"])]


def term(shown, x):
    import numpy as np
    x = np.asarray(x, dtype=float)
    if shown == "log2(n)":
        return np.log2(x)
    if shown == "n log2(n)":
        return x * np.log2(x)
    return x ** {"n": 1, "n^2": 2, "n^3": 3}[shown]


class Shape:
    """One shape fitted to the counts: its name, the formula it came to,
    its terms, and its curve for any n; then how far it is from the counts
    and whether it meets every one of them."""

    def __init__(self, name, formula, curve, terms=None, leading=None):
        self.name, self.formula, self.curve = name, formula, curve
        self.terms = None if terms is None else set(terms)  # None: no sum of powers
        self.shown, self.leading = terms, leading
        self.error = None
        self.exact = False

    def bent(self, n):
        """Whether this sum of powers owes its fit to its lower terms: its
        leading term is a small share of its value at the largest n."""
        if not self.shown or len(self.shown) < 2:
            return False
        at_top = n[-1:]
        return self.leading * float(term(self.shown[0], at_top)[0]) < LEADS * float(self.curve(at_top)[0])

    def nests(self, other):
        """Whether other is this shape with some of its terms left out."""
        if other is self:
            return False
        return other.name == "constant" or None not in (self.terms, other.terms) and other.terms < self.terms


class Growth:
    """How one function's calls grow: the best shape, and whether it can be
    trusted (points is how many counts it rests on)."""

    def __init__(self, best, runner_up, points, doubt, band=None, unit="calls"):
        self.best, self.runner_up, self.points, self.doubt = best, runner_up, points, doubt
        self.band = band  # the fewest and most counted, for counts that stay within a band
        self.unit = unit

    def about(self):
        if self.best.name == "constant" and self.band and self.band[0] != self.band[1]:
            return "%d to %d %s" % (self.band + (self.unit,))
        return "%s about %s" % (self.unit, self.best.formula)

    def describe(self):
        if self.best is None:
            # Only n of 1 and above are fitted: a range of negative n has none.
            return "too few n of 1 or more with %s to name a growth" % self.unit
        few = "only %d points" % self.points if self.points <= FEW else None
        if self.doubt == "tie":
            # A comma, as in the other forms: "; " parts the calls from the steps.
            return "uncertain, %s or %s%s, %s" % (
                self.best.name, self.runner_up.name, " (%s)" % few if few else "", self.about())
        if self.doubt == "poor":
            return "uncertain, no shape fits well (closest: %s), %s" % (self.best.name, self.about())
        if few:
            return "%s (uncertain: %s), %s" % (self.best.name, few, self.about())
        return "%s, %s" % (self.best.name, self.about())

    def label(self):
        if self.best is None:
            return "too few points"
        return "%s%s, %s" % (self.best.name, " (uncertain)" if self.doubt or self.points <= FEW else "",
                             self.about())


def matters(value, top):
    # Less than half a call, or a thousandth of the counts, is no part of the growth.
    return not (abs(value) < 0.5 or abs(value) < top / 1000 or number(abs(value)) == "0")


def sum_formula(coefficients, terms, b, n, top):
    """The leading term, then the lower terms and the constant that matter
    at the largest n."""
    parts = ["%s * %s" % (number(coefficients[0]), terms[0])]
    for a, shown in zip(coefficients[1:], terms[1:]):
        if matters(a * term(shown, n[-1]), top):
            parts.append("%s %s * %s" % ("-" if a < 0 else "+", number(abs(a)), shown))
    if matters(b, top):
        parts.append("%s %s" % ("-" if b < 0 else "+", number(abs(b))))
    return " ".join(parts)


def fit_sum(n, calls, rows, terms):
    """The coefficients of the terms and the constant, by least squares
    over the weighted rows; each column scaled to 1 first, since n^3 and
    1 differ by many orders."""
    import numpy as np
    columns = np.vstack([term(shown, n) for shown in terms] + [np.ones_like(n)]).T * rows[:, None]
    scale = np.linalg.norm(columns, axis=0)
    scale[scale == 0] = 1
    solved = np.linalg.lstsq(columns / scale, rows * calls, rcond=None)[0] / scale
    return list(solved[:-1]), solved[-1]


def exponential(n, calls, weight, slope, offset, top):
    """a * B^n + b, with B as the line in log space gives it, and a and b
    by least squares, as the sums have their constant; a * B^n alone where
    that meets the counts no better."""
    import numpy as np
    rows = np.sqrt(weight) / calls
    column = np.exp(slope * (n - n[-1]))  # 1 at the largest n: no overflow
    columns = np.vstack([column, np.ones_like(n)]).T * rows[:, None]
    a, b = np.linalg.lstsq(columns, rows * calls, rcond=None)[0]

    def off(guess):
        return float(np.sum(weight * np.log(np.maximum(guess, 0.5) / calls) ** 2))

    if a > 0 and off(a * column + b) < off(np.exp(offset + slope * n)):
        offset = math.log(a) - slope * n[-1]
    else:
        b = 0.0
    formula = "%s * %s^n" % (number(math.exp(offset)), base(math.exp(slope)))
    if matters(b, top):
        formula += " %s %s" % ("-" if b < 0 else "+", number(abs(b)))
    return Shape("exponential", formula,
                 lambda x, s=slope, o=offset, b=b: np.exp(o + s * np.asarray(x, float)) + b)


def candidates(n, calls):
    """Every shape fitted to counts over n (numpy arrays, n >= 1, calls > 0),
    later n weighing more: growth is about where n is large. A shape that
    does no better than one nested in it is that shape again, and left out."""
    import numpy as np
    weight = np.arange(1, len(n) + 1, dtype=float)
    top = calls.max()
    shapes = []
    # Relative error, so that a count of 3 weighs as much as one of 3 million.
    rows = np.sqrt(weight) / calls
    b = fit_sum(n, calls, rows, [])[1]
    shapes.append(Shape("constant", number(b), lambda x, b=b: np.full_like(np.asarray(x, float), b), []))
    for name, terms in SUMS:
        if len(n) <= FEW:
            terms = terms[:1]  # so few counts that lower terms would follow any of them
        coefficients, b = fit_sum(n, calls, rows, terms)
        if coefficients[0] > 0:
            shapes.append(Shape(name, sum_formula(coefficients, terms, b, n, top),
                                lambda x, c=coefficients, t=terms, b=b: sum(
                                    a * term(shown, x) for a, shown in zip(c, t)) + b, terms,
                                coefficients[0]))
    # In log space, where a * B^n is a line; the small counts, which hold
    # most of the lower terms (the - 1 of 2^n - 1), weigh least.
    logs = np.log(calls)
    heavy = np.sqrt(calls / top)
    matrix = np.vstack([n, np.ones_like(n)]).T * heavy[:, None]
    slope, offset = np.linalg.lstsq(matrix, logs * heavy, rcond=None)[0]
    if slope > 0:
        shapes.append(exponential(n, calls, weight, slope, offset, top))
    factorials = np.array([math.lgamma(k + 1) for k in n])
    if factorials.max() < 700:  # beyond, n! is no float, and no count comes near it
        offset = np.sum((logs - factorials) * heavy ** 2) / np.sum(heavy ** 2)
        shapes.append(Shape("factorial", "%s * n!" % number(math.exp(offset)),
                            lambda x, o=offset: np.exp(o + np.array([math.lgamma(k + 1) for k in
                                                                      np.atleast_1d(x)]))))
    kept = []
    for shape in shapes:
        guess = shape.curve(n)
        # A shape that hardly rises over the range is the constant again.
        if shape.name != "constant" and guess[-1] - guess[0] < 0.01 * abs(guess[-1]):
            continue
        off = np.log(np.maximum(guess, 0.5) / calls)  # half a call is as low as a guess counts
        shape.error = math.sqrt(np.sum(weight * off ** 2) / np.sum(weight))
        # Within rounding of every count, as a float can hold it.
        shape.exact = bool(np.all(np.abs(guess - calls) <= 0.5 + 1e-9 * calls))
        kept.append(shape)
    kept = [shape for shape in kept if not any(
        shape.nests(inner) and (inner.exact or inner.error <= 2 * shape.error
                                or not shape.exact and shape.bent(n))
        for inner in kept)]
    return sorted(kept, key=lambda shape: (not shape.exact, shape.error))


def growth(ns, counts, unit="calls"):
    """The growth of one function's counts (of calls or of steps) at the n of ns."""
    import numpy as np
    points = [(n, c) for n, c in zip(ns, counts) if n >= 1 and c > 0]
    if len(points) < 2:
        return Growth(None, None, len(points), None, unit=unit)
    n, calls = (np.array(column, dtype=float) for column in zip(*points))
    shapes = candidates(n, calls)
    best, runner_up = shapes[0], shapes[1] if len(shapes) > 1 else None
    doubt = None
    # Counts within a factor of two, whatever n is, are bounded: constant.
    bounded = best.name == "constant" and calls.max() <= 2 * calls.min()
    if best.exact or bounded:
        # Meeting every count is doubted only by another shape that does too.
        if runner_up and runner_up.exact:
            doubt = "tie"
    elif best.error > 0.3:  # about a third off at a typical n
        doubt = "poor"
    elif runner_up and runner_up.error < 2 * best.error:
        doubt = "tie"
    return Growth(best, runner_up, len(points), doubt, (int(calls.min()), int(calls.max())), unit)


# ------------------------------------------------------------ the table

class Table:
    """The rows printed so far, two columns per function in the order they
    were first called: its calls, under its name, and its steps. A table
    not shown keeps its rows for a table of two programs."""

    def __init__(self, values, shown=True):
        self.width = max(len("n"), len(str(values[0])), len(str(values[-1])))
        self.shown = shown
        self.names, self.ns, self.calls, self.steps, self.seconds = [], [], {}, {}, []

    def header(self):
        cells = ["n".rjust(self.width)]
        for name in self.names:
            cells += [name.rjust(max(len(name), 10)), "steps".rjust(10)]
        return "  ".join(cells + ["seconds"]) + "\n"

    def add(self, n, result):
        fresh = [name for name in result.calls if name not in self.calls]
        for name in fresh:
            self.names.append(name)
            self.calls[name] = [0] * len(self.ns)
            self.steps[name] = [0] * len(self.ns)
        for name in self.names:
            self.calls[name].append(result.calls.get(name, 0))
            self.steps[name].append(result.steps.get(name, 0))
        self.ns.append(n)
        self.seconds.append(result.seconds)
        text = self.header() if fresh or len(self.ns) == 1 else ""
        cells = [str(n).rjust(self.width)]
        for name in self.names:
            cells += [str(self.calls[name][-1]).rjust(max(len(name), 10)),
                      str(self.steps[name][-1]).rjust(10)]
        if self.shown:
            say(text + "  ".join(cells + [("%.2f" % result.seconds).rjust(len("seconds"))]) + "\n")

    def predict(self, n):
        """How long a run at n would take, from the latest run long enough to
        time and the growth of all the calls so far; None when unknown."""
        timed = [i for i, seconds in enumerate(self.seconds) if seconds >= MEASURABLE]
        if not timed:
            return None
        totals = [sum(self.calls[name][i] for name in self.names) for i in range(len(self.ns))]
        if sum(1 for k, c in zip(self.ns, totals) if k >= 1 and c > 0) < 3 or totals[timed[-1]] == 0:
            return None
        fit = growth(self.ns, totals).best
        expected = float(fit.curve([n])[0])
        return self.seconds[timed[-1]] * expected / totals[timed[-1]]


def picture_form(picture, form):
    """svg or png, as asked or as the picture's name ends; None for no picture."""
    if picture is None:
        return None
    form = form or os.path.splitext(picture)[1].lstrip(".").lower()
    if form not in ("svg", "png"):
        raise Refusal("cannot tell the picture's form from %s; end its name in .svg or .png" % picture)
    need("matplotlib", MATPLOTLIB_MISSING)
    return form


def budget_text(budget):
    return "the %g s budget per run (--budget S sets it)" % budget


def main(ns, stdin_text, budget, picture, form, args, counter, who=None):
    """Counts the program's calls and steps for each n of ns (FROM..TO or a
    list) and names how they grow; counter(args, stdin, timeout) runs it
    once. The runs together may take 10 budgets. Returns the exit status:
    130 for a range stopped by Ctrl-C. Given who, the program's name in its
    messages, it shows nothing and returns the table, the growths of the
    calls and of the steps, and the status."""
    values = parse_ns(ns)
    if not any("{}" in arg for arg in args) and "{}" not in (stdin_text or ""):
        raise Refusal("nothing to put n in: write {} in an argument or in --stdin TEXT")
    if not budget > 0 or math.isinf(budget):
        raise Refusal("--budget takes seconds above 0, not %g" % budget)
    need("numpy", NUMPY_MISSING)
    form = picture_form(picture, form)
    table = Table(values, shown=who is None)
    whose = "" if who is None else who + ": "
    status = 0
    try:
        measure(values, stdin_text, budget, args, counter, table, whose)
    except KeyboardInterrupt:
        if not table.ns:
            raise
        say("trace/run: %sstopped by Ctrl-C after n=%d\n" % (whose, table.ns[-1]), sys.stderr)
        status = 130
    if not table.names:
        raise Refusal("%snone of the program's own functions was called at any n" % whose)
    growths = {name: growth(table.ns, table.calls[name]) for name in table.names}
    steps = {name: growth(table.ns, table.steps[name], "steps") for name in table.names}
    if who is not None:
        return table, growths, steps, status
    say(growth_lines(table.names, growths, steps, table.steps))
    if picture is not None:
        put(picture, draw(table.ns, table.calls, growths, form, (table.steps, steps)))
    return status


def growth_lines(names, growths, steps, counted):
    """A line a function: how its calls grow, then its steps where it has any."""
    return "".join("%s: %s%s\n" % (name, growths[name].describe(),
                                   "; " + steps[name].describe() if any(counted[name]) else "")
                   for name in names)


def measure(values, stdin_text, budget, args, counter, table, whose=""):
    """Adds a row to the table for each n, until a run would pass the
    budget or the runs together have taken 10 budgets."""
    limit = 10 * budget
    for n in values:
        if sum(table.seconds) >= limit:
            say("trace/run: %sstopped after n=%d: the runs took %.1f s in all, past the %g s a range "
                "may take (10 times the budget)\n" % (whose, table.ns[-1], sum(table.seconds), limit),
                sys.stderr)
            return
        expected = table.predict(n)
        if expected is not None and expected > budget:
            say("trace/run: %sstopped before n=%d: it would take about %.2f s, past %s\n"
                % (whose, n, expected, budget_text(budget)), sys.stderr)
            return
        try:
            result = counter(*fill(args, stdin_text, n), timeout=budget)
        except TimeoutError:
            if not table.ns:
                raise Refusal("%sat n=%d: the first run passed %s" % (whose, n, budget_text(budget))) from None
            say("trace/run: %sstopped at n=%d: its run passed %s\n" % (whose, n, budget_text(budget)),
                sys.stderr)
            return
        except Refusal as failure:
            raise Refusal("%sat n=%d: %s" % (whose, n, failure)) from None
        table.add(n, result)


# ------------------------------------------------------------ the picture

def draw(ns, calls, growths, form, steps=None):
    """Calls against n for every function, its points and its fitted
    curve, and its steps (steps: their counts and growths) in a panel
    beside, each function one colour in both, as the bytes of an SVG or a
    PNG; None is a count not made."""
    try:
        import numpy as np
        from matplotlib import rc_context
        from matplotlib.backends.backend_agg import FigureCanvasAgg
        from matplotlib.figure import Figure
        from matplotlib.lines import Line2D
    except ImportError:
        raise Refusal(MATPLOTLIB_MISSING) from None
    series = [("calls", calls, growths)] + ([("steps",) + tuple(steps)] if steps else [])
    # No pyplot: its global figures and chosen backend are not wanted here.
    with rc_context({"svg.fonttype": "none"}):
        figure = Figure(figsize=(8 * len(series), 5 + 0.25 * len(calls)), dpi=100)
        FigureCanvasAgg(figure)
        log_x = ns[0] >= 1 and ns[-1] > 100 * ns[0]
        for place, (what, counts, fits) in enumerate(series):
            axes = figure.add_subplot(1, len(series), place + 1)
            counted = [c for name in counts for c in counts[name] if c is not None and c > 0]
            log_y = bool(counted) and max(counted) > 100 * min(counted)
            handles = []
            for index, name in enumerate(calls):
                colour = "C%d" % (index % 10)
                made = [(n, c) for n, c in zip(ns, counts[name]) if c is not None]
                shown = [(n, c) for n, c in made if c > 0 or not log_y]
                if shown:
                    axes.plot(*zip(*shown), linestyle="none", marker="o", color=colour)
                fit = fits[name].best
                used = [n for n, c in made if n >= 1 and c > 0]
                if fit is not None:
                    spread = np.geomspace if log_x else np.linspace
                    x = spread(used[0], used[-1], 200)
                    axes.plot(x, fit.curve(x), color=colour)
                handles.append(Line2D([], [], color=colour, marker="o",
                                      label="%s: %s" % (name, fits[name].label())))
            if log_y:
                axes.set_yscale("log")
            if log_x:
                axes.set_xscale("log", base=2)
            axes.set_xlabel("n")
            axes.set_ylabel(what)
            axes.set_title("%s against n" % what)
            axes.grid(True, which="major", alpha=0.3)
            # Below the axes, where no point can be.
            axes.legend(handles=handles, loc="upper center", bbox_to_anchor=(0.5, -0.12))
        figure.tight_layout()
        image = io.BytesIO()
        figure.savefig(image, format=form)
    return image.getvalue()
