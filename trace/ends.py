"""How a run that did not end by itself is told: in one line, the same
whichever run saw it, the debugger's or the counting one."""
from debugger import CPU_SECONDS


def stack_size(limit):
    """A stack's limit as a person reads it: "24 MiB"."""
    if limit % (1 << 20) == 0:
        return "%d MiB" % (limit >> 20)
    return "%d KiB" % (limit >> 10)


def runaway_line(subject, function, depth, stack):
    """A stack overflow, where it was, with the stack the run had (0 for no
    limit). One of the seven ends, but nests deeper than a build without
    tail calls holds; a learner's may have lost its base case, or have one
    that lies too deep."""
    held = "the stack (%s)" % stack_size(stack) if stack else "the stack"
    where = "the stack overflowed at depth %s in %s" % (format(depth, ","), function)
    if subject.seven:
        return "%s: %s's recursion goes deeper than %s allows" % (where, subject.name, held)
    return "%s: a base case is missing, or the recursion goes deeper than %s allows" % (where, held)


def signal_line(subject, end):
    if end["signal"] == "SIGXCPU":
        text = "%s was stopped after %d s of processor time" % (subject.name, CPU_SECONDS)
    else:
        text = "%s was stopped by %s (%s)" % (subject.name, end["signal"], end["description"])
    if end.get("where"):
        index, line, function = end["where"]
        text += " at %s:%d in %s" % (subject.names[index], line, function)
    elif end.get("in"):
        text += " in %s" % end["in"]  # no line found for it: the call alone
    return text
