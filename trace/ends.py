"""How a run that did not end by itself is told: in one line, the same
whichever run saw it, the debugger's or the counting one."""
from debugger import CPU_SECONDS


def runaway_line(subject, function, depth):
    """A stack overflow, where it was: one of the seven ends, but nests
    deeper than a build without tail calls holds; a learner's may have lost
    its base case."""
    if subject.seven:
        return "%s's %s nests deeper than the stack holds: the stack overflowed at depth %s" % (
            subject.name, function, format(depth, ","))
    return "%s calls itself without end: the stack overflowed at depth %s (is a base case missing?)" % (
        function, format(depth, ","))


def signal_line(subject, end):
    if end["signal"] == "SIGXCPU":
        text = "%s was stopped after %d s of processor time" % (subject.name, CPU_SECONDS)
    else:
        text = "%s was stopped by %s (%s)" % (subject.name, end["signal"], end["description"])
    if end.get("where"):
        index, line, function = end["where"]
        text += " at %s:%d in %s" % (subject.names[index], line, function)
    elif end.get("in"):
        text += " in %s" % end["in"]  # a counting run knows the call, not the line
    return text
