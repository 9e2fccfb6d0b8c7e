"""Each step of a run told in one plain sentence, for --steps and the page
alike: who calls whom and where, what a call hands back to whom, or the
line that runs. The sentences take the run and its files as they are
given, and know nothing of the views that show them."""


def signature(name, args):
    """A call by its argument values: rec(2, 0)."""
    return "%s(%s)" % (name, ", ".join(value for _, value in args))


def counted(number, thing):
    """A number and what it counts, as the views write it: 1 call, 3 calls."""
    return "%d %s%s" % (number, thing, "" if number == 1 else "s")


def summary_line(name, count, deepest, steps=None):
    """How often a function was called and how deeply it nested within
    itself: the line every view and the count end with; the count gives
    its steps too."""
    steps = "" if steps is None else ", " + counted(steps, "step")
    return "%s: %s%s, deepest at depth %d" % (name, counted(count, "call"), steps, deepest)


def where(files, file, line, here):
    """A line as the sentence names it: by its number in the file the step
    stands in, with the file's name in any other."""
    if line is None:
        return None
    if file == here:
        return "line %d" % line
    return "%s:%d" % (files[file]["name"] if 0 <= file < len(files) else "?", line)


def source_text(files, file, line):
    lines = files[file]["lines"] if 0 <= file < len(files) else []
    return lines[line - 1].strip() if 0 < line <= len(lines) else ""


def sentences(run, files):
    """One (sentence, sentence without the returned value) a step; the
    second is what a page that asks for the value says first."""
    said = []
    at = {}  # call -> (file, line) of its latest step so far
    for kind, index, file, line, *_ in run.steps:
        call = run.calls[index]
        me = signature(call["name"], call["args"])
        parent = call["parent"]
        caller = run.calls[parent] if parent is not None else None
        waits = where(files, *at.get(parent, (file, None)), file)
        if kind == "c" and caller is not None:
            text = "%s calls %s" % (signature(caller["name"], caller["args"]), me)
            text += " at " + waits if waits else ""
            said.append((text, text))
        elif kind == "c" or kind == "l":
            code = source_text(files, file, line)
            text = "line %d" % line + (": " + code if code else "")
            if kind == "c":
                text = "%s starts at %s" % (me, text)
            said.append((text, text))
        else:
            value = "" if call["void"] else " " + (call["result"] or "?")
            hidden = "" if call["void"] else " ?"
            if caller is None:
                to = "" if run.is_node(index) else ", and the run ends"
            else:
                to = " to " + signature(caller["name"], caller["args"])
                to += ", which waits at " + waits if waits else ""
            said.append(("%s returns%s%s" % (me, value, to), "%s returns%s%s" % (me, hidden, to)))
        at[index] = (file, line)
    return said
