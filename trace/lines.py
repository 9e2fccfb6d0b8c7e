"""The lines of a counting run: how often each line of the program's own
functions ran, as the compiler's own line counters counted it, read with
the compiler's own reader: gcov's JSON for g++, llvm-cov gcov's
intermediate form for clang++. Plain text work, but for those tools and
the binutils that say which function holds a line."""
import gzip
import json
import os
import re
import shutil
import subprocess
import sys

from tool import Refusal

# A line that only closes a block (a lambda's or a class's too, "};"), or
# opens an else, holds no step.
BRACES = re.compile(r"\}(;|\s*else\s*\{)?$")
PLACE = re.compile(r"^(.+):(\d+)(?: \(discriminator \d+\))?$")
SYMBOL = re.compile(r"^[0-9a-f]+ <([^>]+)>:$")


def reader(compiler):
    """The command that reads the counts the compiler's counters wrote."""
    if compiler == "g++":
        found = shutil.which("gcov")
        if not found:
            raise Refusal("gcov is missing; install it with: sudo apt-get install gcc")
        return [found, "--json-format", "--stdout"]
    from build import versioned
    found = versioned("llvm-cov")
    if not found:
        if sys.platform == "darwin":
            raise Refusal("llvm-cov is missing; install Xcode's command line tools with: "
                          "xcode-select --install")
        raise Refusal("llvm-cov is missing; install it with: sudo apt-get install llvm")
    return [found, "gcov", "--intermediate-format"]


def binutil(name, *args):
    found = shutil.which(name)
    if not found:
        raise Refusal("%s is missing; install it with: sudo apt-get install binutils" % name)
    done = subprocess.run([found, *args], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, errors="surrogateescape")
    if done.returncode != 0:
        raise Refusal("%s cannot read the counting build: %s" % (name, done.stderr.strip()))
    return done.stdout


def symbols(binary):
    """Each function's mangled name and its start, from the binary's own table."""
    found = {}
    for line in binutil("nm", "--defined-only", binary).splitlines():
        words = line.split(" ", 2)
        if len(words) == 3 and words[1] in "tTwW":
            found.setdefault(words[2], int(words[0], 16))
    return found


def owners(binary):
    """The functions each (file, line) of the binary holds code of, by mangled
    name: for clang++, whose counts come by line alone."""
    held, function = {}, None
    for line in binutil("objdump", "--disassemble", "--line-numbers", "--no-show-raw-insn",
                        binary).splitlines():
        symbol = SYMBOL.match(line)
        if symbol:
            function = symbol.group(1)
            continue
        place = PLACE.match(line)
        if place and function and place.group(1).startswith("/"):
            key = (os.path.normpath(place.group(1)), int(place.group(2)))
            if function not in held.setdefault(key, []):
                held[key].append(function)
    return held


class Notes:
    """Where a counting build's counters write, and how they are read."""

    def __init__(self, notes, counts, folder, compiler):
        self.command = reader(compiler)
        self.compiler = compiler
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        # The counts land in the run's own folder under their own name, beside
        # the notes, with no part of the path the build gave them.
        self.counts = os.path.join(folder, os.path.basename(counts))
        self.strip = len([part for part in os.path.dirname(counts).split(os.sep) if part])
        shutil.copy2(notes, os.path.splitext(self.counts)[0] + ".gcno")

    def environment(self):
        return {"GCOV_PREFIX": self.folder, "GCOV_PREFIX_STRIP": str(self.strip)}

    def clear(self):
        if os.path.exists(self.counts):
            os.remove(self.counts)

    def read(self):
        """Every counted line as (function or None, file, line, count), or
        None when the program wrote no counts."""
        if not os.path.exists(self.counts):
            return None
        done = subprocess.run(self.command + [os.path.basename(self.counts)], cwd=self.folder,
                              stdin=subprocess.DEVNULL, capture_output=True)
        if done.returncode != 0:
            raise Refusal("%s cannot read the line counts: %s" % (
                os.path.basename(self.command[0]), done.stderr.decode("utf-8", "replace").strip()))
        if self.compiler == "g++":
            return from_json(done.stdout)
        written = os.path.join(self.folder, os.path.basename(self.counts) + ".gcov")
        with open(written, encoding="utf-8", errors="surrogateescape") as text:
            return from_intermediate(text.read())


def from_json(data):
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    report = json.loads(data)
    here = report.get("current_working_directory", "")
    lines = []
    for entry in report["files"]:
        path = os.path.normpath(os.path.join(here, entry["file"]))
        for line in entry["lines"]:
            if line["count"]:
                lines.append((line.get("function_name"), path, line["line_number"], line["count"]))
    return lines


def from_intermediate(text):
    lines, path = [], None
    for row in text.splitlines():
        kind, _, rest = row.partition(":")
        if kind == "file":
            path = rest
        elif kind == "lcount":
            number, count = rest.split(",")[:2]
            if int(count):
                lines.append((None, path, int(number), int(count)))
    return lines


class Attribution:
    """Which counted function each counted line belongs to: as the counts
    say under g++, or by the code the binary holds at the line under
    clang++. group_of takes a function's mangled name to its group."""

    def __init__(self, group_of, held=None):
        self.group_of, self.held = group_of, held
        self.texts = {}
        # A line two functions hold (a lambda on its caller's line) is the
        # inner one's: the function that begins latest.
        first = {}
        for (path, line), functions in (held or {}).items():
            for function in functions:
                first[function] = min(first.get(function, line), line)
        self.first = first
        self.files = sorted({path for path, _ in held or {}})

    def steps(self, records):
        """Each group's steps: the runs of its lines that hold a step."""
        counted = {}
        for function, path, line, count in records:
            if function is None and self.held is not None:
                path, function = self.owner(path, line)
            group = self.group_of.get(function)
            if group is None or BRACES.match(self.text(path, line)):
                continue
            counted[group] = counted.get(group, 0) + count
        return counted

    def owner(self, path, line):
        if not os.path.isabs(path):
            ends = os.sep + os.path.normpath(path)
            path = next((f for f in self.files if f.endswith(ends)), path)
        functions = [f for f in self.held.get((path, line), []) if f in self.group_of]
        return path, max(functions, key=lambda f: self.first[f], default=None)

    def text(self, path, line):
        if path not in self.texts:
            try:
                with open(path, encoding="utf-8", errors="replace") as text:
                    self.texts[path] = text.read().split("\n")
            except OSError:
                self.texts[path] = []
        lines = self.texts[path]
        return lines[line - 1].strip() if 0 < line <= len(lines) else ""
