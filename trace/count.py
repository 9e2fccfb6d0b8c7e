"""Counting runs: the program built with the call counter in it
(counter/runtime.cpp) and the compiler's line counters, run at native
speed, every call of its own functions counted and its deepest nesting
kept, and the steps of each (lines.py), with nothing written per call.
The functions counted are those the tree shows, by the names it gives
them, as the debugger finds them once for each build."""
import contextlib
import hashlib
import json
import os
import resource
import select
import signal
import subprocess
import sys
import tempfile
import time

import lines
import names
from build import DEBUGGER, HERE, ROOT, files_read, need_debugger, subject_and_binary
from debugger import CPU_SECONDS, record
from ends import runaway_line, signal_line
from tool import Refusal, check_not_source, check_writable, say, work_folder
from words import summary_line


class Result:
    """One counting run: each function's calls, steps and deepest nesting,
    in the order they were first called, and how the run ended."""

    def __init__(self):
        self.calls, self.deepest, self.steps = {}, {}, {}
        self.status = self.signal = self.overflow = self.innermost = None
        self.places = []  # the code of each frame a fatal signal found, innermost first
        self.where = None  # the first of them in the program's own files, as the tree names it
        self.seconds = 0.0
        self.output = b""

    def summary(self, steps=False):
        """The lines the tree ends with, for every call of the run; with
        steps, the count's own, which give each function its steps too
        (without them where the run left no counts of its lines)."""
        return [summary_line(name, count, self.deepest[name], self.steps.get(name) if steps else None)
                for name, count in self.calls.items()]

    def total(self):
        return sum(self.calls.values())


class Counter:
    """A program built for counting, ready to run as often as asked."""

    def __init__(self, program, numbers, work, quiet=False):
        # The debugger finds the functions to count.
        need_debugger()
        # A folder of its own, beside any debugger's run of the same program.
        work = tempfile.mkdtemp(prefix="count-", dir=work)
        self.subject, self.binary = subject_and_binary(program, numbers, work, True, quiet)
        self.work = work
        functions = listing(self.binary, self.subject, work)
        self.groups = []  # a name a group, as the views show it
        shown = names.as_shown([(name, full) for _, name, full in functions])
        self.map = os.path.join(work, "count.map")
        entries = []
        for (offset, _, _), name in zip(functions, shown):
            if name not in self.groups:
                self.groups.append(name)
            entries.append("%d %d\n" % (offset, self.groups.index(name)))
        with open(self.map, "w", encoding="utf-8") as out:
            out.write("groups %d\n" % len(self.groups) + "".join(entries))
        starts = lines.symbols(self.binary)
        # Where the counter's anchor lies: every offset the counter writes is from it.
        self.anchor = starts.get("trace_count_anchor")
        if self.anchor is None:
            raise Refusal("the counting build has no call counter in it")
        self.lines = line_counting(self.subject, starts, self.anchor, self.binary, work, functions,
                                   shown)

    def run(self, args=None, stdin=None, relay=False, timeout=None, cpu=None, errors=None):
        """Runs the program once: with args (the subject's own by default),
        stdin the text it reads (or ours, None), its output relayed to ours
        as it comes or kept, its stderr ours or the file errors. A run past
        timeout raises TimeoutError."""
        result = Result()
        out_path = os.path.join(self.work, "counts")
        if os.path.exists(out_path):
            os.remove(out_path)
        env = dict(os.environ, TRACE_COUNT_MAP=self.map, TRACE_COUNT_OUT=out_path,
                   **self.lines[0].environment())
        self.lines[0].clear()
        if stdin is None and self.subject.numbers:
            stdin = "".join(n + "\n" for n in self.subject.numbers)
        args = self.subject.args if args is None else args

        def limits():
            resource.setrlimit(resource.RLIMIT_CPU, (cpu, cpu + 1))

        # Python run between fork and exec would take a Ctrl-C there as a
        # traceback of its own: the limit is set from outside where it can be.
        outside = hasattr(resource, "prlimit")
        start = time.monotonic()
        process = subprocess.Popen([self.subject.argv0] + list(args), executable=self.binary,
                                   stdin=subprocess.PIPE if stdin is not None else None,
                                   stdout=subprocess.PIPE, stderr=errors, env=env,
                                   preexec_fn=limits if cpu and not outside else None)
        try:
            if cpu and outside:
                with contextlib.suppress(ProcessLookupError):  # ended already
                    resource.prlimit(process.pid, resource.RLIMIT_CPU, (cpu, cpu + 1))
            if stdin is not None:
                feed(process, stdin)
            result.output = relay_output(process, relay, timeout and start + timeout)
            process.wait()
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            process.stdout.close()
        result.seconds = time.monotonic() - start
        if process.returncode < 0:
            result.signal = -process.returncode
        else:
            result.status = process.returncode
        read_counts(out_path, self.groups, result)
        counted = self.lines[0].read()
        if counted is not None:
            steps = self.lines[1].steps(counted)
            result.steps = {name: steps.get(name, 0) for name in result.calls}
        elif result.signal != signal.SIGKILL:  # as for the calls, only SIGKILL leaves none
            raise Refusal("the line counters wrote no counts")
        if result.signal is not None and result.places:
            result.where = self.place(result)
        return result

    def place(self, result):
        """[file index, line, function] of the innermost frame in the
        program's own files, as the tree names a crash; None for none."""
        try:
            addresses = ["%x" % (self.anchor + offset) for offset in result.places
                         if self.anchor + offset > 0]
            found = subprocess.run(["addr2line", "-f", "-C", "-e", self.binary] + addresses,
                                   capture_output=True, text=True, stdin=subprocess.DEVNULL,
                                   errors="replace")
        except OSError:  # binutils missing: the call is named without its line
            return None
        own = {os.path.realpath(path): index for index, path in enumerate(self.subject.own)}
        lines = found.stdout.splitlines()
        for function, spot in zip(lines[0::2], lines[1::2]):
            path, _, line = spot.rpartition(":")
            line = line.split()[0] if line.split() else ""
            index = own.get(os.path.realpath(path)) if path != "??" else None
            if index is not None and line.isdigit() and int(line) > 0:
                return [index, int(line), result.innermost or function.split("(")[0]]
        return None


def line_counting(subject, starts, anchor, binary, work, functions, shown):
    """Where the program's line counters write, and which group each line
    they count belongs to: the functions by their mangled names, from the
    binary's own table (starts), at the offsets from the anchor the
    debugger listed."""
    notes = lines.Notes(*subject.lines, os.path.join(work, "lines"), DEBUGGER[0].compiler)
    by_offset = {offset: name for (offset, _, _), name in zip(functions, shown)}
    group_of = {symbol: by_offset[at - anchor] for symbol, at in starts.items()
                if at - anchor in by_offset}
    held = lines.owners(binary) if DEBUGGER[0].compiler != "g++" else None
    return notes, lines.Attribution(group_of, held)


def feed(process, text):
    """Hands a program its input whole; one that stops reading early has
    simply read what it wanted."""
    try:
        process.stdin.write(text.encode("utf-8", "surrogateescape"))
        process.stdin.close()
    except BrokenPipeError:
        pass


def relay_output(process, relay, deadline):
    """The program's output, shown as it comes when relayed, and all of it
    kept; past the deadline the program is stopped."""
    kept, fd = [], process.stdout.fileno()
    os.set_blocking(fd, deadline is None)
    while True:
        if deadline is not None:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError
            if not select.select([fd], [], [], left)[0]:
                continue
        try:
            chunk = os.read(fd, 65536)
        except BlockingIOError:
            continue
        if not chunk:
            break
        kept.append(chunk)
        if relay:
            say(chunk.decode("utf-8", "surrogateescape"))
    return b"".join(kept)


def read_counts(path, groups, result):
    try:
        with open(path, encoding="utf-8") as text:
            lines = [line.split() for line in text]
    except OSError:
        lines = []
    if not lines or lines[-1] != ["end"]:
        # Only SIGKILL leaves no chance to write.
        if result.signal == signal.SIGKILL:
            return
        raise Refusal("the call counter wrote no counts")
    for words in lines:
        if words[0] == "calls":
            name = groups[int(words[1])]
            result.calls[name] = int(words[2])
            result.deepest[name] = int(words[3])
        elif words[0] == "open":
            result.innermost = groups[int(words[1])]
        elif words[0] == "overflow":
            # The function, its depth, and the stack the run had (0 for no limit).
            result.overflow = (groups[int(words[1])], int(words[2]), int(words[3]))
        elif words[0] == "at":
            # An offset from the counter's anchor, in two's complement.
            offset = int(words[1])
            result.places.append(offset - (1 << 64) if offset >= 1 << 63 else offset)


def listing(binary, subject, work):
    """The functions the views show, where each starts in the counting
    build, and its names: asked of the debugger once for each build."""
    digest = hashlib.sha256(DEBUGGER[0].name.encode())
    # The names come from the recorder's own code too: a change there is a new list.
    for path in (binary, os.path.join(HERE, "names.py"), os.path.join(HERE, "steps.py")):
        with open(path, "rb") as content:
            digest.update(content.read())
    key = digest.hexdigest()[:24]
    folder = os.path.join(ROOT, DEBUGGER[0].tree, "count-lists")
    path = os.path.join(folder, key + ".json")
    try:
        with open(path, encoding="utf-8") as text:
            return json.load(text)
    except (OSError, ValueError):
        pass
    functions = record(binary, subject, work, listing=True)["functions"]
    os.makedirs(folder, exist_ok=True)
    with open(path + ".%d" % os.getpid(), "w", encoding="utf-8") as out:
        json.dump(functions, out)
    os.replace(path + ".%d" % os.getpid(), path)
    return functions


def end_line(subject, result):
    """The one line for a run that did not end by itself, or None."""
    if result.overflow:
        return runaway_line(subject, *result.overflow)
    if result.signal is None:
        return None
    name = signal.Signals(result.signal).name
    end = {"signal": name, "description": signal.strsignal(result.signal), "in": result.innermost,
           "where": result.where}
    return signal_line(subject, end)


def main(program, numbers):
    work = work_folder()
    counter = Counter(program, numbers, work)
    result = counter.run(relay=True, cpu=CPU_SECONDS)
    if result.output and not result.output.endswith(b"\n"):
        say("\n")
    if result.calls:
        say("\n".join(result.summary(steps=True)) + "\n")
    elif result.status == 0 and result.signal is None:
        raise Refusal("counted no calls of %s's own functions but main; none was called"
                      % counter.subject.name)
    message = end_line(counter.subject, result)
    if message:
        raise Refusal(message)
    ended = exit_line(result)
    if ended:
        # Told as the tree tells it; the status stays the program's own.
        say("trace/run: %s\n" % ended, sys.stderr)
    return result.status


def exit_line(result, run="the run"):
    """exit() made with calls open, in a run that ended by itself; None for none."""
    if result.signal is not None or result.innermost is None:
        return None
    return "exit(%d) in %s ended %s" % (result.status, result.innermost, run)


def for_each_n(program, numbers, picture=None, option=None):
    """What --grow runs for each n: the program built for counting at its
    first run, then run with the arguments and input of that n. A run that
    does not end by itself, or ends with a status other than 0, fails."""
    if picture is not None:
        check_not_source(option, picture, files_read(program, numbers))
        check_writable(picture)
    built = []

    def run_once(args, stdin, timeout):
        if not built:
            built.append(Counter(program, [a.replace("{}", "0") for a in numbers], work_folder()))
        counter = built[0]
        if counter.subject.seven:
            # A calculator reads its two numbers.
            stdin, args = "".join(a + "\n" for a in args), []
        # Never the terminal: a run that waits there would only pass its budget.
        with tempfile.TemporaryFile(dir=counter.work) as errors:
            result = counter.run(args=args, stdin="" if stdin is None else stdin, timeout=timeout,
                                 errors=errors)
            message = end_line(counter.subject, result)
            if message is None and result.status != 0:
                message = "%s ended with exit status %d" % (counter.subject.name, result.status)
            if message:
                errors.seek(max(0, errors.seek(0, os.SEEK_END) - 4096))
                told = errors.read().decode("utf-8", "surrogateescape").strip().splitlines()
                raise Refusal(message + (", its last line on stderr: %s" % told[-1].strip() if told else ""))
        return result

    return run_once
