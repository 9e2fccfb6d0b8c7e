"""The views of a run recorded by a debugger: the program's own output,
then its calls as a tree (with --svg or --png also drawn by Graphviz),
every step of the run (--steps), or a page that plays the steps (--html)."""
import os
import signal
import subprocess
import sys

import views
from build import DEBUGGER, HERE, files_read, need_debugger, subject_and_binary
from count import Counter, end_line, exit_line
from debugger import CPU_SECONDS, LIMITS, record
from ends import runaway_line, signal_line
from tool import Refusal, check_not_source, check_writable, lost_reader, need, put, say, work_folder
from words import counted, signature


def c_lines(text):
    """Lines as g++ counts them: a form feed or U+2028 ends none. The text
    was read with \r\n and a lone \r made \n, as g++ also reads them."""
    lines = text.split("\n")
    if lines[-1] == "":
        lines.pop()
    return lines


def source_files(own, names):
    files = []
    for path, name in zip(own, names):
        with open(path, encoding="utf-8", errors="replace") as text:
            files.append({"name": name, "lines": c_lines(text.read())})
    return files


def call_path(calls):
    """The calls still open at a stop, outermost first; a long chain keeps
    its first three and its innermost."""
    shown = [signature(name, args) for name, args in calls]
    if len(shown) > 4:
        shown = shown[:3] + ["...", shown[-1]]
    return " \u2192 ".join(shown)


def draw(dot_text, form, work):
    path = os.path.join(work, "calls.dot")
    with open(path, "w", encoding="utf-8") as out:
        out.write(dot_text)
    picture = os.path.join(work, "calls." + form)
    done = subprocess.run(["dot", "-T" + form, "-o", picture, path], capture_output=True, text=True)
    if done.returncode != 0:
        say(done.stderr, sys.stderr)
        raise Refusal("Graphviz could not draw the tree")
    return picture




def show(view, target, subject, binary, work, parts=None, compare=None):
    """One view of a run; parts, where given, takes the page's data and
    the tree's drawing, for a page served live; compare, where given, is
    handed the run and the whole run's counts, and returns where it parts
    from another (against.py)."""
    steps = view in ("steps", "html")
    run_record = record(binary, subject, work, steps)
    for path in run_record.get("files", [])[len(subject.own):]:
        subject.own.append(path)
        subject.names.append(os.path.relpath(path, subject.folder))
    lost = run_record.get("stdout_error")
    if lost:
        if lost.startswith("EPIPE:"):
            lost_reader()
        raise Refusal("write error: " + lost.split(":", 1)[1])
    run = views.Run(run_record)
    # What the terminal shows now: the output, and the input where it was
    # typed on it. A line left open is ended before anything follows.
    typed = not subject.numbers and sys.stdin is not None and sys.stdin.isatty()
    shown = run.stream({"out", "in"} if typed else {"out"})
    end = run_record["end"] or {"kind": "exit", "code": 1}
    limit = whole = past = None
    if end["kind"] == "limit":
        # Every view still shows what it recorded, and what a counting run
        # of the same program and input finds of the whole run.
        whole, rest = count_whole(subject, run, work)
        differ = whole is not None and rest is None
        limit = limit_line(subject, end, whole, differ=differ)
        ended = whole_end(subject, whole)
        if whole and whole.overflow:
            limit = runaway_line(subject, *whole.overflow)
        elif ended:
            limit += "\ntrace/run: past the limit, " + ended
        if rest:
            # The part of the whole run's output the recorded run never reached.
            say(rest)
            shown += rest
            past = {"text": rest, "differ": False}
        elif differ:
            past = {"text": whole.output.decode("utf-8", "replace"), "differ": True}
    if shown and not shown.endswith("\n"):
        say("\n")
    if end["kind"] == "threads":
        raise Refusal("%s started a second thread and was stopped; one thread's calls are all "
                      "trace/run can show" % subject.name)
    nodes = any(run.is_node(i) for i in range(len(run.calls)))
    if end["kind"] == "exit" and end["code"] == 0 and not nodes and not (steps and run.steps):
        if subject.seven:
            raise Refusal("recorded no calls of %s's own functions; is %s/ a trace build?"
                          % (subject.name, DEBUGGER[0].tree))
        raise Refusal("recorded no calls of %s's own functions but main; none was called"
                      % subject.name)
    counts = past_limit(run, whole, view == "steps") if limit else None
    if view == "steps":
        lines = run.step_text(source_files(subject.own, subject.names)) + (counts or [])
    else:
        lines = run.tree_lines(counts)
    if lines:
        say("\n".join(lines) + "\n")
    parting = compare(run, whole) if compare else None
    marked = None
    if view in ("svg", "png", "html"):
        marked = run.dot(parting.index, parting.legend) if parting else run.dot()
    if view in ("svg", "png"):
        with open(draw(marked, view, work), "rb") as picture:
            put(target, picture.read())
    message = signal_line(subject, end) if end["kind"] == "signal" else limit
    if view == "html":
        svg_path = draw(marked, "svg", work)
        with open(svg_path, encoding="utf-8") as text:
            svg = text.read()
        with open(os.path.join(HERE, "page.html"), encoding="utf-8") as text:
            template = text.read()
        title = " ".join([subject.name] + subject.numbers + subject.args)
        data = run.page_data(title, source_files(subject.own, subject.names),
                             message and "trace/run: " + message,
                             end["code"] if end["kind"] == "exit" else None, counts, past)
        if parting:
            parting.onto_page(data)
        put(target, views.page(template, data, svg).encode("utf-8"))
        if parts is not None:
            parts.update(run=data, svg=svg)
    say(run.stream({"err"}), sys.stderr)
    for line in ended_by_exit(subject, run, run_record.get("exited")) + [
            "the child process (%d) was not traced" % pid for pid in run_record.get("children", [])]:
        say("trace/run: %s\n" % line, sys.stderr)
    if message:
        raise Refusal(message)
    return end["code"]


def ended_by_exit(subject, run, exited):
    """The line for exit() called in the middle of a recursion: where, and
    how many calls it left open; the status stays the program's own."""
    if not exited or not run.never:
        return []
    innermost = run.calls[run.never[-1]]
    at = " at %s:%d" % (subject.names[exited["where"][0]], exited["where"][1]) if exited["where"] else ""
    count = len(run.never)
    return ["exit(%d)%s in %s ended the run; %s never returned" % (
        exited["status"], at, signature(innermost["name"], innermost["args"]), counted(count, "call"))]


def past_limit(run, whole, steps=False):
    """What a view of a run stopped at a limit ends with in place of its
    own counts, which would be of a part: those of the whole run, where a
    counting run could have them. The steps count only the calls they
    show: a call stopped before its first step is in no step's frames."""
    shows = "the steps show" if steps else "the tree shows"
    stepped = {step[1] for step in run.steps} if steps else None
    drawn = format(sum(run.is_node(i) and (not steps or i in stepped) for i in range(len(run.calls))), ",")
    if whole is None:
        return ["%s the first %s calls" % (shows, drawn)]
    if not whole.calls:
        return []
    return ["%s the first %s of %s calls" % (shows, drawn, format(whole.total(), ","))] + whole.summary()


def count_whole(subject, run, work):
    """A counting run of the whole program, with the input the recorded run
    read: its result (None where it could not be had), and the part of its
    output past the recorded run's, or None where the two differ where
    both have some."""
    try:
        counter = Counter(subject.name, subject.numbers if subject.seven else subject.args, work, quiet=True)
        stdin = None if subject.numbers else run.stream({"in"})
        whole = counter.run(stdin=stdin, cpu=CPU_SECONDS)
    except Refusal:
        return None, None
    if whole.signal == signal.SIGXCPU:
        return None, None  # too long to count: no counts rather than a part of them
    recorded, output = run.stream({"out"}), whole.output.decode("utf-8", "replace")
    return whole, output[len(recorded):] if output.startswith(recorded) else None


def whole_end(subject, whole):
    """How the whole run ended, where it did not end as a run should: by
    exit() inside a recursion, a status not 0, or a signal; None else."""
    if whole is None:
        return None
    if whole.signal is not None:
        return end_line(subject, whole)
    exited = exit_line(whole, "the whole run")
    if exited is None and whole.status:
        return "the whole run ended with exit status %d" % whole.status
    return exited


def limit_line(subject, end, whole=None, differ=False):
    """The one line of a run stopped at a limit; a learner's also names the
    calls it was in, which shows a recursion that does not end."""
    if end["what"] == "calls":
        text = "%s made more than %d traced calls and was stopped at call %d" % (
            subject.name, end["limit"], end["limit"] + 1)
    else:
        text = "%s took more than %d steps and was stopped at step %d" % (
            subject.name, end["limit"], end["limit"] + 1)
    if not subject.seven and end["open"]:
        text += ", in " + call_path(end["open"])
    if differ:
        text += "; run without the debugger it wrote other output (does it read the clock or random numbers?)"
    # Only a view that shows the whole run is worth a hint.
    if end["what"] == "steps" and whole is not None and 0 < whole.total() <= LIMITS["calls"]:
        text += "; %s shows all its calls without the steps" % subject.again()
    return text


def main(view, target, program, numbers, parts=None, compare=None):
    need_debugger()
    option = "--" + view
    if view in ("svg", "png", "html"):
        need("dot", "Graphviz", "graphviz")
        check_not_source(option, target, files_read(program, numbers))
        check_writable(target)
    work = work_folder()
    subject, binary = subject_and_binary(program, numbers, work)
    if target:
        # A learner's headers are known for certain once it is built.
        check_not_source(option, target, subject.read)
    if compare:
        compare.ready(subject)
    return show(view, target, subject, binary, work, parts, compare)
