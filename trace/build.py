"""What a run of trace/run runs: one of the seven, from a build tree of the
project's, or a learner's own file, compiled here into a cache of its own.
Each is built either for a debugger to record (the trace build) or with
the call counter in it (the counting build), with the same flags, so that
both make the same calls."""
import fcntl
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys

from tool import Refusal, need, say

HERE = os.path.dirname(os.path.realpath(__file__))
ROOT = os.path.dirname(HERE)
PROGRAMS = {"lcmcalc": "calculators", "divcount": "calculators", "prodrec": "demonstrations",
            "evensum": "demonstrations", "doubling": "demonstrations",
            "fibrow": "demonstrations", "letterstep": "demonstrations"}
CALCULATORS = {"lcmcalc", "divcount"}
# main's guard against inputs that never end computes no part of the result.
LEFT_OUT = {"divcount": ["divcount::endless"]}
# What keeps every call the source writes, and lets the record tell a fresh
# array element from one written.
LEARNER_FLAGS = ["-std=c++20", "-O0", "-g", "-fno-inline", "-fno-optimize-sibling-calls",
                 "-ftrivial-auto-var-init=pattern", "-Wall", "-Wextra"]
# The counting build: every call of the program's own code enters the
# counter, which is built apart, optimised and not counting itself; the
# compiler's own line counters count the lines that run. Clang
# instruments after inlining, so that libstdc++'s always-inline members
# (std::allocator<char>::allocate) are inlined as in the plain build and
# need no definition of their own; at -O0 -fno-inline none of the
# program's own functions is.
COUNT_FLAGS = {"g++": ["-finstrument-functions", "--coverage"],
               "clang++": ["-finstrument-functions-after-inlining", "--coverage"]}
# On Linux the counter runs the program's main on a stack of its own. It
# writes the line counts too when the program dies of a signal, with the
# line counters' own writer, which the link must keep.
COUNT_LINK = (["-pthread", "--coverage", "-Wl,--undefined=__gcov_dump"]
              + (["-Wl,--wrap=main"] if sys.platform.startswith("linux") else []))
# A program that starts threads updates the line counters atomically, which
# keeps them exact but costs several times a plain update.
ATOMIC_LINES = ["-fprofile-update=atomic"]
STARTS_THREADS = re.compile(r"\b(pthread_create|thrd_create|_ZNSt6thread15_M_start_thread\w*)$", re.M)
COUNTER = os.path.join(HERE, "counter", "runtime.cpp")
COUNTER_FLAGS = ["-std=c++20", "-O2", "-pthread"]


class Debugger:
    """A debugger and the compiler that goes with it, as on the systems that
    have it: gdb with g++, lldb with clang++. fill is what the compiler's
    pattern puts in a fresh integer or pointer, and in a fresh float."""

    def __init__(self, name, compiler, tree, preset, flags, fill):
        self.name, self.compiler, self.tree, self.preset = name, compiler, tree, preset
        self.flags, self.fill = LEARNER_FLAGS + flags, fill


DEBUGGERS = {
    "gdb": Debugger("gdb", "g++", "build-trace", "trace", [], [0xFE, 0xFE]),
    # clang leaves out the library's types that libstdc++ has no debug
    # information for, unless told to keep them.
    "lldb": Debugger("lldb", "clang++", "build-trace-clang", "trace-clang", ["-fstandalone-debug"],
                     [0xAA, 0xFF]),
}
DEBUGGER = [DEBUGGERS["gdb"]]  # the one in use
FOUND = [True]  # whether it was asked for or found, rather than fallen back to


def choose_debugger(name):
    """The debugger asked for, or by default gdb where it is installed and
    lldb otherwise; a Mac has no gdb, so there lldb is the one to name
    when neither is found."""
    if name is not None and name not in DEBUGGERS:
        raise Refusal("TRACE_DEBUGGER is gdb or lldb, not '%s'" % name)
    fallback = "lldb" if sys.platform == "darwin" else "gdb"
    found = "gdb" if shutil.which("gdb") else "lldb" if lldb_program() else None
    DEBUGGER[0] = DEBUGGERS[name or found or fallback]
    FOUND[0] = bool(name or found)


def versioned(tool):
    """A tool of LLVM's by its own name, or with its version, as Debian names it."""
    for name in [tool] + ["%s-%d" % (tool, version) for version in range(30, 9, -1)]:
        found = shutil.which(name)
        if found:
            return found
    return None


def lldb_program():
    """lldb's own program."""
    return versioned("lldb")


def need_debugger():
    if not FOUND[0]:
        # Neither is installed: name both, and the way this system gets one.
        if sys.platform == "darwin":
            raise Refusal("neither gdb nor lldb is installed; get lldb with Xcode's command line "
                          "tools: xcode-select --install")
        raise Refusal("neither gdb nor lldb is installed; install one with: sudo apt-get install gdb "
                      "(or: sudo apt-get install lldb python3-lldb)")
    if DEBUGGER[0].name == "gdb":
        need("gdb", "gdb", "gdb")
    elif lldb_program() is None:
        if sys.platform == "darwin":
            raise Refusal("lldb is missing; install Xcode's command line tools with: xcode-select --install")
        raise Refusal("lldb is missing; install it with: sudo apt-get install lldb python3-lldb")


def check_program(program, numbers):
    """Refuses a program that is neither one of the seven nor a C++ file,
    and arguments it cannot take."""
    if program.endswith(".cpp"):
        if any("\n" in a for a in numbers):
            raise Refusal("an argument for %s holds a line break, which the program cannot be "
                          "given here" % program)
        return
    if program not in PROGRAMS:
        raise Refusal("unknown program '%s'; one of %s, or a C++ file SOURCE.cpp"
                      % (program, " ".join(PROGRAMS)))
    if program in CALCULATORS:
        if len(numbers) not in (0, 2):
            raise Refusal("%s takes two numbers or none, not %d" % (program, len(numbers)))
        for number in numbers:
            if not re.fullmatch(r"[+-]?[0-9]+", number):
                raise Refusal("%s: '%s' is not an integer" % (program, number))
    elif numbers:
        raise Refusal("%s reads no numbers" % program)


def program_name(source):
    """How a learner runs what source builds: ./hanoi for hanoi.cpp."""
    return "./" + os.path.splitext(os.path.basename(source))[0]


class Subject:
    """What is run: its name in messages, its own files (absolute, and as
    views name them), and how it gets its input."""

    def __init__(self, name, own, names, numbers=(), args=(), left_out=(), seven=True,
                 folder=None):
        self.name, self.own, self.names, self.folder = name, own, names, folder
        self.numbers, self.args, self.left_out, self.seven = list(numbers), list(args), list(left_out), seven
        # As a plain run of it names it: ./hanoi for hanoi.cpp.
        self.argv0 = program_name(name)
        self.read = list(own)  # every file the build read, as far as known
        # A counting build's: the copy of its line counters' notes, and where
        # the program writes their counts.
        self.lines = None

    def again(self, *options):
        """The command that runs it again, with options of another view."""
        return " ".join(["trace/run", *options, self.name] + self.numbers + self.args)


def seven(program, numbers):
    folder = PROGRAMS[program]
    names = ["%s/%s.hpp" % (folder, program), "%s/%s.cpp" % (folder, program)]
    subject = Subject(program, [os.path.join(ROOT, n) for n in names], names, numbers=numbers,
                      left_out=LEFT_OUT.get(program, []))
    common = os.path.join(ROOT, "common")
    subject.read += [os.path.join(common, n) for n in sorted(os.listdir(common)) if n.endswith(".hpp")]
    return subject


def files_read(program, numbers):
    """The files a program is built from, as far as known before it is built."""
    if program.endswith(".cpp"):
        path = os.path.abspath(program)
        try:
            with open(os.path.join(cache_of(path), "files.json"), encoding="utf-8") as text:
                return [path] + list(json.load(text)["files"])
        except (OSError, ValueError, KeyError, TypeError):
            return [path]
    return seven(program, numbers).read


def subject_and_binary(program, numbers, work, counting=False, quiet=False):
    """The program built for a run, and a copy of its binary that no later
    build can touch; quiet, the compiler's warnings are not shown again."""
    if program.endswith(".cpp"):
        return learner(program, numbers, work, counting, quiet)
    need("cmake", "CMake", "cmake")
    subject = seven(program, numbers)
    if not counting:
        return subject, build(program, work)
    target = program + "-count"
    # Where CMake keeps the object's line counters' notes, and where the
    # program writes their counts.
    object_file = os.path.join(ROOT, DEBUGGER[0].tree, "CMakeFiles", target + ".dir",
                               PROGRAMS[program], program + ".cpp")
    binary = build(target, work, object_file + ".gcno")
    subject.lines = (binary + ".gcno", object_file + ".gcda")
    return subject, binary


def cache_of(path):
    return os.path.join(ROOT, DEBUGGER[0].tree, "own", hashlib.sha256(os.fsencode(path)).hexdigest()[:16])


def build(target, work, notes=None):
    """Brings the trace build of a target up to date and takes a copy of it,
    and of its line counters' notes when given. Runs one at a time: parallel
    runs would configure the tree together or record a binary being relinked."""
    tree = os.path.join(ROOT, DEBUGGER[0].tree)
    os.makedirs(tree, exist_ok=True)
    log = os.path.join(work, "build.log")
    with open(os.path.join(tree, ".trace-run.lock"), "w") as lock, open(log, "w") as out:
        fcntl.flock(lock, fcntl.LOCK_EX)
        configured = os.path.exists(os.path.join(tree, "CMakeCache.txt")) and any(
            os.path.exists(os.path.join(tree, f)) for f in ("Makefile", "build.ninja"))
        preset = DEBUGGER[0].preset
        commands = [] if configured else [["cmake", "--preset", preset]]
        commands.append(["cmake", "--build", "--preset", preset, "--target", target])
        # What the last build of the target saw: while no input changed,
        # asking the build tool again only costs its check.
        stamp_path = os.path.join(tree, ".trace-run-%s.stamp" % target)
        stamp = inputs_stamp(os.path.join(tree, "bin", target))
        try:
            with open(stamp_path, encoding="utf-8") as text:
                if configured and text.read() == stamp:
                    commands = []
        except OSError:
            pass
        for command in commands:
            if subprocess.run(command, cwd=ROOT, stdout=out, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL).returncode != 0:
                out.close()
                with open(log, encoding="utf-8", errors="replace") as text:
                    say(text.read(), sys.stderr)
                raise Refusal("the trace build failed")
        if commands:
            with open(stamp_path, "w", encoding="utf-8") as text:
                text.write(inputs_stamp(os.path.join(tree, "bin", target)))
        binary = os.path.join(work, target)
        shutil.copy2(os.path.join(tree, "bin", target), binary)
        if notes:
            shutil.copy2(notes, binary + ".gcno")
    return binary


def inputs_stamp(binary):
    """Every file of the project a build may read, by its size and time,
    and the binary built: outside the build trees and git's own folder."""
    digest = hashlib.sha256()
    for folder, folders, files in os.walk(ROOT):
        folders[:] = sorted(f for f in folders if not f.startswith(("build", ".git")))
        for name in sorted(files):
            path = os.path.join(folder, name)
            try:
                info = os.stat(path)
            except OSError:
                continue
            digest.update(("%s %d %d\n" % (path, info.st_size, info.st_mtime_ns)).encode("utf-8", "surrogateescape"))
    try:
        info = os.stat(binary)
        digest.update(("%d %d" % (info.st_size, info.st_mtime_ns)).encode())
    except OSError:
        return ""
    return digest.hexdigest()


def read_source(path, shown):
    """A learner's file as text, or a refusal that says why not."""
    if os.path.isdir(path):
        raise Refusal("%s is a folder, not a C++ source file" % shown)
    try:
        with open(path, encoding="utf-8", errors="replace") as text:
            return text.read()
    except OSError as error:
        raise Refusal("cannot read %s: %s" % (shown, os.strerror(error.errno))) from None


def has_main(source):
    """Whether the text defines main, leaving comments and strings aside."""
    code = re.sub(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', " ", source,
                  flags=re.DOTALL)
    return re.search(r"\bmain\s*\(", code) is not None


def dependencies(rule):
    """The files that a make rule written by g++ -MMD depends on, with
    their escaped spaces, hashes and dollars read back."""
    words, word, i = [], "", 0
    rule = rule.replace("\\\n", " ")
    while i < len(rule):
        pair = rule[i:i + 2]
        if pair in ("\\ ", "\\#", "\\\\", "$$"):
            word, i = word + pair[1], i + 2
            continue
        if rule[i].isspace():
            words.append(word)
            word = ""
        else:
            word += rule[i]
        i += 1
    words = [w for w in words + [word] if w]
    # The target comes first, up to its colon.
    target = next((n for n, w in enumerate(words) if w.endswith(":")), -1)
    return words[target + 1:]


def learner(path, args, work, counting=False, quiet=False):
    """A learner's own file, compiled into a cache folder of its own in the
    trace tree: again only when the file or a header of its changed."""
    shown = path
    path = os.path.abspath(path)
    try:
        os.fsencode(path).decode("utf-8")
    except UnicodeDecodeError:
        # The debuggers hand their debug information's paths over as UTF-8 text only.
        raise Refusal("%s: a path that is not UTF-8 text cannot be traced" % shown) from None
    if not has_main(read_source(path, shown)):
        raise Refusal("%s has no main function to run" % shown)
    compiler = DEBUGGER[0].compiler
    need(compiler, compiler, "clang" if compiler == "clang++" else compiler)
    folder = os.path.dirname(path)
    try:
        return build_own(path, shown, folder, args, work, counting, quiet)
    except OSError as error:  # a trace tree that cannot be written, say
        raise Refusal("cannot build %s in %s: %s" % (
            shown, os.path.join(ROOT, DEBUGGER[0].tree), os.strerror(error.errno))) from None


def fingerprint(flags, files):
    digest = hashlib.sha256(json.dumps(flags).encode())
    for name in files:
        digest.update(os.fsencode(name) + b"\0")
        try:
            with open(name, "rb") as content:
                digest.update(content.read())
        except OSError:
            digest.update(b"\1missing")
    return digest.hexdigest()


def counter_object():
    """The call counter, compiled once for the trace tree's compiler."""
    folder = os.path.join(ROOT, DEBUGGER[0].tree, "counter")
    os.makedirs(folder, exist_ok=True)
    command = [DEBUGGER[0].compiler] + COUNTER_FLAGS + ["-c", COUNTER]
    stamp = fingerprint(command, [COUNTER])
    made = os.path.join(folder, "runtime-%s.o" % stamp[:16])
    with open(os.path.join(folder, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(made):
            done = subprocess.run(command + ["-o", made + ".partial"], stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True)
            if done.returncode != 0:
                say(done.stdout + done.stderr, sys.stderr)
                raise Refusal("the call counter does not compile")
            os.replace(made + ".partial", made)
    return made


def build_own(path, shown, folder, args, work, counting, quiet):
    cache = cache_of(path)
    os.makedirs(cache, exist_ok=True)
    kind = "count" if counting else "program"
    binary = os.path.join(cache, kind)
    meta_path = os.path.join(cache, "files.json" if not counting else "count-files.json")
    flags = DEBUGGER[0].flags + (COUNT_FLAGS[DEBUGGER[0].compiler] if counting else [])
    extra = [counter_object()] + COUNT_LINK if counting else []

    with open(os.path.join(cache, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            with open(meta_path, encoding="utf-8") as text:
                meta = json.load(text)
        except (OSError, ValueError):
            meta = None
        if not (meta and os.path.exists(binary) and "files" in meta
                and fingerprint(flags + extra, meta["files"]) == meta["fingerprint"]):
            deps = os.path.join(work, "deps.d")
            partial = binary + ".partial"
            # The compiler speaks in its own words and colours; it is given the
            # path as the learner wrote it, to name it so.
            given = shown if not shown.startswith("-") else os.path.join(".", shown)
            compile_ = [DEBUGGER[0].compiler] + flags + ["-I" + folder, "-MMD", "-MF", deps]
            if counting:
                # Compiled apart from its link, so that the line counters' notes
                # and counts are named after the object, in the cache.
                obj = os.path.join(cache, "count.o")
                run_compiler(compile_ + ["-c", "-o", obj, given], shown, quiet)
                if starts_threads(obj):
                    run_compiler(compile_ + ATOMIC_LINES + ["-c", "-o", obj, given], shown, True)
                run_compiler([DEBUGGER[0].compiler, "-o", partial, obj] + extra,
                             shown, quiet)
            else:
                run_compiler(compile_ + ["-o", partial, given], shown, quiet)
            with open(deps, encoding="utf-8", errors="surrogateescape") as text:
                files = dependencies(text.read())
            # Every file the build read decides whether to build again.
            built_from = [path] + [os.path.abspath(f) for f in files if os.path.abspath(f) != path]
            meta = {"files": built_from, "fingerprint": fingerprint(flags + extra, built_from)}
            os.replace(partial, binary)
            with open(meta_path + ".partial", "w", encoding="utf-8") as out:
                json.dump(meta, out)
            os.replace(meta_path + ".partial", meta_path)
        # Named as the program, in a folder of its own: under lldb its path
        # is where the program's own name is written in argv[0].
        private = os.path.join(work, kind, os.path.basename(program_name(shown)))
        os.mkdir(os.path.dirname(private))
        shutil.copy2(binary, private)
        if counting:
            shutil.copy2(os.path.join(cache, "count.gcno"), private + ".gcno")
    # The file's own headers, those of its folder and below, are found by
    # the recorder in what the program was built from.
    subject = Subject(shown, [path], [os.path.basename(path)], args=args, seven=False,
                      folder=folder)
    subject.read = meta["files"]
    if counting:
        subject.lines = (private + ".gcno", os.path.join(cache, "count.gcda"))
    return subject, private


def run_compiler(command, shown, quiet):
    """The compiler speaks to the learner directly, unless quiet."""
    compiled = subprocess.run(command, stdin=subprocess.DEVNULL,
                              **({"capture_output": True} if quiet else {"stdout": sys.stderr}))
    if compiled.returncode != 0:
        if quiet:
            say((compiled.stdout + compiled.stderr).decode("utf-8", "surrogateescape"), sys.stderr)
        raise Refusal("%s does not compile" % shown)


def starts_threads(obj):
    """Whether an object calls what starts a thread."""
    listed = subprocess.run(["nm", "-u", obj], stdin=subprocess.DEVNULL, capture_output=True, text=True)
    return listed.returncode != 0 or STARTS_THREADS.search(listed.stdout) is not None
