"""A learner's program against a reference: both run with the same
arguments and input, by the modes that run one program, and compared. The
tree names the first call where the two runs part (and --svg, --png and
--html mark it); --count sets both counts in one table; --grow sets both
growths in one table and one plot. The exit status is 0 where the runs
are the same, 1 where they part, 2 where they could not be compared."""
import os
import sys
import tempfile

import count
import grow
import show
import views
from build import PROGRAMS, check_program, subject_and_binary
from debugger import CPU_SECONDS, record
from ends import signal_line
from tool import Refusal, put, say, work_folder
from words import counted, signature

SAME, PART, CANNOT = 0, 1, 2
STOPPED = "stopped"  # the comparison reached the end of what a run recorded
LISTED = 4  # the calls a sentence names before it counts the rest


def cannot(text):
    """A refusal that says the two could not be compared."""
    refusal = Refusal(text)
    refusal.status = CANNOT
    return refusal


def check_reference(reference):
    if reference in PROGRAMS:
        return
    if not reference.endswith(".cpp"):
        raise cannot("the reference %s is neither a C++ file REFERENCE.cpp nor one of %s"
                     % (reference, " ".join(PROGRAMS)))
    if not os.path.exists(reference):
        raise cannot("the reference %s does not exist" % reference)


def fed(reference, program):
    """Whether the numbers are input rather than arguments: so where one
    of the two is one of the seven, which reads its numbers."""
    return reference in PROGRAMS or program in PROGRAMS


def built_with(name, numbers, as_input):
    """What a program is built with: the seven take their numbers, a
    learner's file its arguments, or none where the numbers are input."""
    if name in PROGRAMS:
        check_program(name, numbers)
        return numbers
    return [] if as_input else numbers


# ------------------------------------------------------------ matching

def matching(yours, theirs):
    """Which function of the reference each of yours stands for: the one of
    the same name, or where each program has exactly one function of its
    own besides main, that one, whatever its name."""
    yours, theirs = set(yours) - {"main"}, set(theirs) - {"main"}
    if len(yours) == 1 and len(theirs) == 1:
        pairs = {next(iter(yours)): next(iter(theirs))}
    else:
        pairs = {name: name for name in yours & theirs}
    pairs["main"] = "main"
    return pairs


def functions(run):
    names = [n for n in dict.fromkeys(c["name"] for c in run.calls) if n != "main"]
    return ", ".join(names) or "none called"


def parameters(run):
    """Each function's parameters by name, as its first call has them."""
    found = {}
    for call in run.calls:
        found.setdefault(call["name"], [name for name, _ in call["args"]])
    return found


def shared(mine, other):
    """The places of the parameters two matched functions are compared by:
    those both have by name, or with none in common, the first ones."""
    common = [name for name in mine if name in other]
    if common:
        return [mine.index(n) for n in common], [other.index(n) for n in common]
    places = list(range(min(len(mine), len(other))))
    return places, places


class Side:
    """One run as the comparison walks it: each call's calls, with any call
    of a function the other program lacks looked through."""

    def __init__(self, run, kept, places):
        self.run, self.kept, self.places = run, kept, places
        self.children = {}
        for index, call in enumerate(run.calls):
            self.children.setdefault(call["parent"], []).append(index)

    def calls(self, index):
        out = []
        for child in self.children.get(index, []):
            if self.run.calls[child]["name"] in self.kept:
                out.append(child)
            else:
                out += self.calls(child)
        return out

    def shown(self, index):
        """A call with only the arguments that are compared."""
        call = dict(self.run.calls[index])
        places = self.places.get(call["name"])
        if places is not None and call["name"] != "main":
            call["args"] = [call["args"][i] for i in places if i < len(call["args"])]
        return call

    def values(self, index):
        return [value for _, value in self.shown(index)["args"]]

    def returned(self, index):
        call = self.run.calls[index]
        return call["void"] or call["result"] is not None

    def stopped(self, index):
        """Still open where the record stopped at a limit: what it would
        have done is not known."""
        return index is not None and not self.run.ended and not self.returned(index)


class Comparison:
    """Your run and the reference's, and where they part: the first call,
    in call order, whose difference is its own."""

    def __init__(self, yours, theirs):
        pairs = matching([c["name"] for c in yours.calls], [c["name"] for c in theirs.calls])
        if len(pairs) == 1:
            raise cannot("no function of yours has a namesake in the reference (yours: %s; the reference's: %s)"
                         % (functions(yours), functions(theirs)))
        mine, other = parameters(yours), parameters(theirs)
        places_y, places_r = {}, {}
        for name, them in pairs.items():
            if name in mine and them in other:
                places_y[name], places_r[them] = shared(mine[name], other[them])
        self.pairs = pairs
        self.yours = Side(yours, set(pairs), places_y)
        self.theirs = Side(theirs, set(pairs.values()), places_r)
        sys.setrecursionlimit(max(sys.getrecursionlimit(), 20000))  # a runaway's 1,000 nested calls
        self.found = self.walk(None, None)

    def same_call(self, y, r):
        name_y, name_r = self.yours.run.calls[y]["name"], self.theirs.run.calls[r]["name"]
        if self.pairs.get(name_y) != name_r:
            return False
        return name_y == "main" or self.yours.values(y) == self.theirs.values(r)

    def walk(self, y, r):
        """None where the two calls do the same, STOPPED where a record ends
        before it is known, or the two calls (y, r, how) where they part."""
        mine, other = self.yours.calls(y), self.theirs.calls(r)
        for a, b in zip(mine, other):
            if not self.same_call(a, b):
                return y, r, "calls"
            found = self.walk(a, b)
            if found:
                return found
        if len(mine) != len(other):
            shorter = self.yours.stopped(y) if len(mine) < len(other) else self.theirs.stopped(r)
            return STOPPED if shorter else (y, r, "calls")
        if self.yours.stopped(y) or self.theirs.stopped(r):
            return STOPPED
        if y is None:
            return None
        call_y, call_r = self.yours.run.calls[y], self.theirs.run.calls[r]
        if call_y.get("never") or (call_y["result"], call_y["void"]) != (call_r["result"], call_r["void"]):
            return y, r, "value"
        return None


def listing(side, calls):
    names = [signature(c["name"], c["args"]) for c in map(side.shown, calls)]
    if len(names) > LISTED:
        names = names[:LISTED - 1] + ["%d more" % (len(names) - LISTED + 1)]
    return names[0] if len(names) == 1 else ", ".join(names[:-1]) + " and " + names[-1]


def what_it_did(side, index, how, other_returned):
    """A call at the parting, in the tree's words: its value, or the calls
    it makes; calling nothing is said where both calls returned, and
    so differ only in their calls."""
    if index is None:
        return "the run calls " + listing(side, side.calls(None))
    call = side.shown(index)
    calls = side.calls(index)
    if how == "calls" and calls:
        return "%s calls %s" % (signature(call["name"], call["args"]), listing(side, calls))
    text = views.label(call)
    if how == "calls" and other_returned and side.returned(index):
        text += ", calling nothing"
    return text


def path(run, index):
    """The calls from the first down to this one, as a stop names them."""
    chain = []
    while index is not None:
        if run.is_node(index):
            chain.append((run.calls[index]["name"], run.calls[index]["args"]))
        index = run.calls[index]["parent"]
    return show.call_path(chain[::-1]) or "main()"


def complete_lines(text, whole):
    lines = text.split("\n")
    if not whole or lines[-1] == "":
        lines.pop()  # after the last line break; a run stopped early may not have ended it
    return lines


def output_line(yours, theirs, whole=True):
    """The first line where the two outputs differ, or None. Of runs that
    stopped early, only the lines both wrote whole are compared."""
    mine, other = complete_lines(yours, whole), complete_lines(theirs, whole)
    for number, (a, b) in enumerate(zip(mine, other), 1):
        if a != b:
            return 'the output first differs at line %d: yours "%s", the reference "%s"' % (
                number, views.marked(a), views.marked(b))
    if whole and len(mine) != len(other):
        number = min(len(mine), len(other)) + 1
        longer = mine if len(mine) > len(other) else other
        return 'the output first differs at line %d: %s "%s", %s' % (
            number, "yours" if longer is mine else "the reference", views.marked(longer[number - 1]),
            "the reference's has no such line" if longer is mine else "yours has no such line")
    return None


def tally(run):
    """The calls of each function of a whole recorded run."""
    counted = {}
    for index, _ in run.nodes():
        name = run.calls[index]["name"]
        counted[name] = counted.get(name, 0) + 1
    return counted


def named(yours, theirs):
    """A function as a line of both runs names it: by your name, and the
    reference's too where it calls it otherwise."""
    if theirs in (None, yours):
        return yours
    return theirs if yours is None else "%s (the reference's %s)" % (yours, theirs)


def rows(pairs, mine, other):
    """The functions of both runs, yours first, each (yours, the reference's),
    None for one the program lacks."""
    found = [(name, pairs.get(name)) for name in mine if name != "main"]
    return found + [(None, name) for name in other if name != "main" and name not in pairs.values()]


def count_lines(pairs, mine, other):
    """The functions of both whose calls the two whole runs count
    differently; one the other program lacks was looked through."""
    lines = []
    for a, b in rows(pairs, mine, other):
        calls_a, calls_b = mine.get(a, 0), other.get(b, 0)
        if a is not None and b in other and calls_a != calls_b:
            lines.append("%s: yours %s, the reference %s" % (named(a, b), counted(calls_a, "call"),
                                                             counted(calls_b, "call")))
    return lines


class Parting:
    """What the learner's views say of the comparison: the block after the
    tree, the call marked and the legend that says so, the page's start."""

    def __init__(self, status, lines, index=None, said=None):
        self.status, self.lines, self.index, self.said = status, lines, index, said
        self.legend = ("red double border: where yours parts from the reference; " + said) if said else None
        self.title = ""

    def onto_page(self, data):
        data["title"] += self.title
        if self.index is None or not self.said:
            return
        start = next((k for k, step in enumerate(data["steps"]) if step[1] == self.index), None)
        if start is None:
            return
        data["start"] = start
        note = " (here yours parts from the reference: %s)" % self.said
        data["words"][start] = [text + note for text in data["words"][start]]


class Against:
    """The reference, built before the learner's run, then recorded with
    the input that run read and compared with it (show.py calls it)."""

    def __init__(self, reference, numbers, as_input, work):
        self.name, self.numbers, self.as_input = reference, numbers, as_input
        self.parting = None
        self.work = tempfile.mkdtemp(prefix="reference-", dir=work)
        self.subject, self.binary = subject_and_binary(
            reference, built_with(reference, numbers, as_input), self.work, quiet=True)

    def ready(self, subject):
        if self.as_input and not subject.seven:
            subject.numbers = list(self.numbers)

    def __call__(self, yours, whole):
        if not self.subject.numbers:
            # The input the learner's run read, or at least an empty line.
            self.subject.numbers = yours.stream({"in"}).splitlines() or [""]
        taken = record(self.binary, self.subject, self.work, quiet=True)
        end = taken["end"] or {"kind": "exit", "code": 1}
        if end["kind"] == "signal":
            raise cannot("the reference did not run to its end: " + signal_line(self.subject, end))
        if end["kind"] == "threads":
            raise cannot("the reference %s started a second thread" % self.name)
        theirs = views.Run(taken)
        parting = self.compare(yours, whole, theirs, end)
        parting.title = " against " + self.name
        say("".join(line + "\n" for line in parting.lines))
        self.parting = parting
        return parting

    def compare(self, yours, whole, theirs, end):
        comparison = Comparison(yours, theirs)
        found = comparison.found
        outputs = yours.stream({"out"}), theirs.stream({"out"})
        if found is None or found == STOPPED:
            differs = output_line(*outputs)
            if found == STOPPED:
                # What the counting runs of the whole programs found.
                other_whole = None if theirs.ended else self.whole(theirs)
                mine = tally(yours) if yours.ended else whole.calls if whole else None
                other = tally(theirs) if theirs.ended else other_whole.calls if other_whole else None
                if mine is None or other is None:
                    raise cannot("yours and the reference agree as far as both were recorded, and "
                                 "the whole runs could not be counted to compare the rest")
                differs = output_line(outputs[0] if yours.ended else decoded(whole),
                                      outputs[1] if theirs.ended else decoded(other_whole))
                counts = count_lines(comparison.pairs, mine, other)
                if counts:
                    return Parting(PART, ["yours and the reference agree as far as both were recorded; "
                                          "the whole runs count other calls:"] + counts + [differs] * bool(differs))
                same = "yours makes the same calls as the reference as far as both were recorded, and " \
                       "as many of each in the whole run"
            else:
                same = "yours makes the same calls as the reference, which return the same"
            if differs:
                return Parting(PART, [same + ", but " + differs])
            return Parting(SAME, [same + ", and writes the same output"])
        y, r, how = found
        mine, other = comparison.yours, comparison.theirs
        said = "yours: %s; the reference: %s" % (
            what_it_did(mine, y, how, r is None or other.returned(r)),
            what_it_did(other, r, how, y is None or mine.returned(y)))
        lines = ["where yours parts from the reference: " + path(yours, y), said]
        differs = output_line(*outputs, whole=yours.ended and theirs.ended)
        return Parting(PART, lines + [differs] * bool(differs), y, said)

    def whole(self, theirs):
        counted, _ = show.count_whole(self.subject, theirs, self.work)
        return counted if counted and not counted.overflow else None


def decoded(result):
    return result.output.decode("utf-8", "replace")


def main(view, target, reference, program, numbers):
    """The learner's tree, or its picture or page, against the reference."""
    check_reference(reference)
    as_input = fed(reference, program)
    work = work_folder()
    against = Against(reference, numbers, as_input, work)
    try:
        show.main(view, target, program, built_with(program, numbers, as_input), compare=against)
    except Refusal as refusal:
        # The learner's run stopped or ended early: still a parting, once named.
        if against.parting and not hasattr(refusal, "status"):
            refusal.status = against.parting.status
        raise
    return against.parting.status


# ------------------------------------------------------------ --count

def stdin_for_both(numbers, as_input):
    """The text both counting runs read: the numbers, or the input given
    to trace/run, read once (a terminal's is the learner's alone)."""
    if as_input:
        return "".join(n + "\n" for n in numbers)
    if sys.stdin is None or sys.stdin.isatty():
        return None
    return sys.stdin.read()


def count_main(reference, program, numbers):
    """Both counting runs, then each function's calls and deepest nesting
    for yours and for the reference, in one table."""
    check_reference(reference)
    as_input = fed(reference, program)
    work = work_folder()
    theirs = count.Counter(reference, built_with(reference, numbers, as_input), work, quiet=True)
    yours = count.Counter(program, built_with(program, numbers, as_input), work)
    text = stdin_for_both(numbers, as_input)
    # The processor limit of --count holds for both.
    mine = yours.run(stdin=text, relay=True, cpu=CPU_SECONDS)
    other = theirs.run(stdin="" if text is None else text, cpu=CPU_SECONDS)
    message = count.end_line(theirs.subject, other)
    if message:
        raise cannot("the reference did not run to its end: " + message)
    if mine.output and not mine.output.endswith(b"\n"):
        say("\n")
    both = rows(matching(mine.calls, other.calls), mine.calls, other.calls)
    say(count_table(both, mine, other))
    differs = output_line(decoded(mine), decoded(other))
    if differs:
        say(differs + "\n")
    message = count.end_line(yours.subject, mine)
    if message:
        refusal = Refusal(message)
        refusal.status = PART
        raise refusal
    same = all(a is not None and b is not None and mine.calls[a] == other.calls[b]
               and mine.deepest[a] == other.deepest[b] for a, b in both)
    return SAME if same and not differs else PART


def count_table(rows, mine, other):
    """A row a function: yours, then the reference's of the same function."""
    def cells(result, name):
        return ["-", "-"] if name is None else [str(result.calls[name]), str(result.deepest[name])]

    table = [["function", "yours", "deepest", "the reference", "deepest"]]
    for a, b in rows:
        table.append([named(a, b)] + cells(mine, a) + cells(other, b))
    widths = [max(len(row[i]) for row in table) for i in range(5)]
    return "".join("  ".join([row[0].ljust(widths[0])] + [c.rjust(w) for c, w in zip(row[1:], widths[1:])])
                   .rstrip() + "\n" for row in table)


# ------------------------------------------------------------ --grow

def tags(reference, program):
    """How a column names the program its function is of: its file's name,
    or the whole path where the two share a name, or whose it is where they
    are one file, whose columns would else be one."""
    short = [os.path.basename(p) for p in (program, reference)]
    if short[0] != short[1]:
        return short
    if os.path.realpath(program) == os.path.realpath(reference):
        return ["yours", "the reference"]
    return [program, reference]


def made_at(values, ns, counts):
    """A program's counts at each of values, None where it made none."""
    at = dict(zip(ns, counts))
    return [at.get(n) for n in values]


def shown_count(count):
    return "" if count is None else str(count)


def grow_main(ns, stdin_text, budget, picture, form, reference, program, args):
    """Both growths, each run on its own budget, in one table of a column
    a function, then each one's growth, and one plot of every curve."""
    check_reference(reference)
    as_input = fed(reference, program)
    option = "--svg" if form == "svg" else "--png"
    form = grow.picture_form(picture, form)
    grown = []
    for name, tag in zip((program, reference), tags(reference, program)):
        given, text = args, stdin_text
        if as_input and name not in PROGRAMS:
            # Where the other is one of the seven, its numbers are this one's input.
            given, text = [], "\\n".join(args) + "\\n"
        counter = count.for_each_n(name, given, picture, option)
        table, growths, steps, status = grow.main(ns, text, budget, None, None, given, counter, who=tag)
        grown.append((tag, table, growths, steps))
        if status:  # Ctrl-C: what was measured is shown, and no more is run
            break
    values = sorted(set(n for _, table, _, _ in grown for n in table.ns))
    calls, steps_of, growths, steps = {}, {}, {}, {}
    for tag, table, found, found_steps in grown:
        for name in table.names:
            heading = "%s (%s)" % (name, tag)
            calls[heading] = made_at(values, table.ns, table.calls[name])
            steps_of[heading] = made_at(values, table.ns, table.steps[name])
            growths[heading], steps[heading] = found[name], found_steps[name]
    width = max(len("n"), *(len(str(n)) for n in values))
    headings = [(h, max(len(h), 10)) for h in calls]
    rows = [["n".rjust(width)] + [cell for h, w in headings for cell in (h.rjust(w), "steps".rjust(10))]]
    for i, n in enumerate(values):
        rows.append([str(n).rjust(width)] + [
            cell for h, w in headings
            for cell in (shown_count(calls[h][i]).rjust(w), shown_count(steps_of[h][i]).rjust(10))])
    say("".join("  ".join(row).rstrip() + "\n" for row in rows))
    say(grow.growth_lines(calls, growths, steps, {h: [c or 0 for c in steps_of[h]] for h in calls}))
    if picture is not None:
        put(picture, grow.draw(values, calls, growths, form, (steps_of, steps)))
    return status
