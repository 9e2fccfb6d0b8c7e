# Runs inside a debugger, through its adapter in debuggers/ (dbg), and
# records one run of PROGRAM: each call of the program's own functions with
# its arguments, each return with its value, and, when asked for steps, every
# line the program's own code stands on, with the innermost frame's
# variables. The program's output and the input it reads are recorded in
# their places among them, so that a view can show them as a terminal did.
#
# TRACE_CONFIG names a JSON file of settings, written by trace/run:
#   own        the program's own source files, absolute paths
#   own_folder where any other file is the program's own too, or null
#   left_out   own functions to step over, by qualified name
#   steps      true to record lines as well as calls
#   limits     {"calls": N, "steps": N}
#   cpu        seconds of processor time the program may use
#   input      lines to feed the program, or null to pass on ours
#   relay      descriptor that shows the program's output as it comes
#   work       a folder of the run's own, for the program's files
#   record     where the record goes, as JSON
#   env        variables to give the program as they were, or to unset (null)
#   args       the program's own arguments
#   name       what the program is called in its argv[0]
#   fill       the bytes the compiler fills a fresh integer and float with
#   list       true to record only the own functions, for a counting run
import bisect
import codecs
import errno
import fcntl
import hashlib
import json
import os
import re
import struct
import termios

import dbg
import memory
from names import short_name
import values
from values import Shower, elements_of, places_in

config_path = os.environ["TRACE_CONFIG"]
with open(config_path, encoding="utf-8") as config_file:
    config = json.load(config_file)
values.use_fill(*config.get("fill", (values.PATTERN, values.FLOAT_PATTERN)))

# The most bytes of globals read at every call to tell a repeat.
GLOBALS_READ_AT_A_CALL = 1 << 16
# A file's static initialisers, which no line of it calls.
MADE_BY_THE_COMPILER = ("_GLOBAL__", "__static_initialization_and_destruction")


def is_main(symbol):
    return symbol.name.split("(")[0] == "main"


# ---------------------------------------------------------------- frames


class Frame:
    """One open call of the program's own code, as the record sees it."""

    def __init__(self, frame, function):
        self.frame = frame
        self.function = function
        self.line = None
        self.pc = None
        self.index = None  # the own file it stands in
        self.source = None  # a line of that file's text, by its number
        self.state = {}  # (name, line) -> "pending" or "set"
        self.scope = None  # (places that stay, vectors) since it last ran
        self.shown = []  # the variables it shows: its parameters, then the locals set
        self.values = None  # [parameters, locals] as last shown
        self.params = None  # the parameters as the views last heard of them
        self.this = None  # the object of a member function, once the parameters are read
        self.sp = None  # the stack pointer in its body: deeper calls lie below it
        self.vars = {}  # symbol -> Var
        # What showing it read: stack words, heap blocks, and the learner's
        # objects its pointers reach.
        self.words, self.blocks, self.refs = [], set(), set()

    def symbols(self, arguments):
        """The function's parameters, or every local in scope, the innermost
        block's first."""
        found = []
        seen = set()
        for symbol in dbg.scope(self.frame):  # innermost block first, so that a name shadows
            # A lambda's own object, which clang names this, is no object of
            # the source's.
            if symbol.name == "this" and symbol.is_argument and short_name(self.function.name) != "lambda":
                self.this = symbol
            if symbol.is_argument != arguments or not symbol.is_variable and not symbol.is_argument:
                continue
            # this, and what the compiler names for itself (__for_range),
            # are no variables of the source.
            if symbol.name == "this" or symbol.name.startswith("__"):
                continue
            # A local shadowed by an inner one of its name is still kept
            # track of: it shows again once the inner block is left.
            if arguments and symbol.name in seen:
                continue
            seen.add(symbol.name)
            # A static local is one variable for all the calls: the
            # globals line shows it, once.
            if not dbg.is_static(symbol):
                found.append(symbol)
        return found

    def places(self):
        """(name, address, size, element size) of each variable in scope
        here. Which are in scope is read again once the frame has run; where
        a vector's elements are, each time, as inner calls may move them."""
        if self.scope is None:
            fixed, vectors = [], []
            for symbol in self.symbols(True) + self.symbols(False):
                try:
                    value = symbol.value(self.frame)
                    kind = value.type.strip_typedefs()
                    # A reference is another name for a place, not one of its own.
                    if value.address is None or kind.code in (dbg.TYPE_CODE_REF,
                                                              dbg.TYPE_CODE_RVALUE_REF):
                        continue
                    more, moving = places_in(symbol.name, value, kind)
                    fixed += more
                    vectors += moving
                except (dbg.Error, RuntimeError):
                    pass
            self.scope = (fixed, vectors)
        fixed, vectors = self.scope
        found = list(fixed)
        for vector in vectors:
            try:
                found.append(elements_of(*vector))
            except (dbg.Error, RuntimeError):
                pass
        return found

    def arguments(self, shower):
        return [[s.name, shower.show(s.value(self.frame))] for s in self.symbols(True)]

    def read(self, shower, returning=False):
        """[parameters, locals] as they are now, read where they live: an
        outer frame's too, without looking the frame up again. As a call
        returns, its locals of class type are gone: their destructors ran."""
        params, local_values = [], []
        for var in self.shown:
            if returning and var.is_object():
                continue
            (params if var.argument else local_values).append([var.name, shower.show(var.value())])
        return [params, local_values]

    def ranges(self, returning=False):
        return [(v.address, v.address + v.size) for v in self.shown
                if v.address is not None and not (returning and v.is_object())]

    def run_to(self, line, text, returning=False):
        """Notes which locals are set once the frame stands on line, whose
        source is text; returning, the line has run to its end."""
        symbols = self.symbols(True) + self.locals_at(line, text, returning)
        # A member function's object shows too, first: which node's
        # length() this is.
        if self.this is not None:
            symbols.insert(0, self.this)
        self.shown = [self.var(s) for s in symbols]

    def var(self, symbol):
        """The variable a symbol names in this frame, where it lives: found
        once, as it stays there for the frame's whole life; but a
        reference, which a range-for binds anew each turn, each time."""
        try:
            found = self.vars.get(symbol)
            if found is None:
                found = Var(symbol, self.frame)
                if not found.reference:
                    self.vars[symbol] = found
            return found
        except TypeError:  # a symbol the debugger cannot hash
            return Var(symbol, self.frame)

    def declared(self, symbol, state):
        """A local whose declaration has run. A bool declared without a
        value is marked unwritten, as a fresh local of any other type is:
        g++'s fill writes it false at its declaration, clang's a pattern."""
        self.state[(symbol.name, symbol.line)] = "set"
        if state == "set" or self.source is None:
            return
        try:
            kind = symbol.type.strip_typedefs()
            if kind.code != dbg.TYPE_CODE_BOOL or kind.sizeof != 1:
                return
            if not re.search(r"\bbool\b[^;=({]*?\b%s\s*[;,]" % re.escape(symbol.name), self.source(symbol.line)):
                return
            var = self.var(symbol)
            if var.address is not None and dbg.read_memory(var.address, 1) == b"\0":
                dbg.write_memory(var.address, bytes([values.PATTERN]))
        except (dbg.Error, RuntimeError):
            pass

    def locals_at(self, line, text, returning=False):
        """The locals whose declarations have run: this frame stood on the
        declaration's line and has moved past it, or, as it returns, ran
        that line to its end (a function on one line, a lambda). Before that
        a local holds whatever the stack held. A range-for's variable is
        made anew each turn: back at the loop's header, the last turn's has
        ended."""
        shown, visible, named = [], set(), set()
        for symbol in self.symbols(False):  # innermost first
            key = (symbol.name, symbol.line)
            visible.add(key)
            state = self.state.get(key)
            if returning and symbol.line <= line:
                self.declared(symbol, state)
            elif symbol.line == line:
                if state != "set" or made_each_turn(symbol.name, text):
                    self.state[key] = "pending"
            elif state == "pending":
                self.declared(symbol, state)
            elif state is None and symbol.line < line:
                # Declared on a line the frame has left, without being seen
                # there: one that runs no code, or whose scope began partway
                # through its line, as a range-for's variable does under
                # clang. No jump leads past an initialiser into its scope.
                self.declared(symbol, state)
            # Of two of one name, the inner hides the outer once it is set.
            if self.state.get(key) == "set" and symbol.name not in named:
                named.add(symbol.name)
                shown.append(symbol)
        for key in list(self.state):
            if key not in visible:
                del self.state[key]  # out of scope: a new declaration starts afresh
        return sorted(shown, key=lambda s: s.line)


GONE = 16  # the returned calls whose locals a dangling pointer may still name
BRACES = re.compile(r"\}(\s*else\s*\{)?$")  # a line that only closes a block, or opens an else
RANGE_FOR = re.compile(r"\bfor\s*\(([^;=?]*?[^:]):(?!:)")  # a range-for's header, up to its colon
DESTRUCTORS = {}  # a class's name -> whether it has a destructor of its own


def made_each_turn(name, text):
    """Whether a line's range-for declares name, the variable of each turn."""
    found = RANGE_FOR.search(text)
    return found is not None and re.search(r"\b%s\b" % re.escape(name), found.group(1)) is not None


def destroyed(kind):
    """Whether a value of this type has a destructor that runs at its end:
    a std::vector's does, a plain struct of ints has none."""
    kind = kind.strip_typedefs()
    if kind.code not in (dbg.TYPE_CODE_STRUCT, dbg.TYPE_CODE_UNION) or not kind.name:
        return False
    if kind.name not in DESTRUCTORS:
        base = re.sub(r"<.*", "", kind.name).rsplit("::", 1)[-1]
        DESTRUCTORS[kind.name] = dbg.has_function(kind.name + "::~" + base)
    return DESTRUCTORS[kind.name]


class Globals:
    """The own files' variables that live for the whole run: at namespace
    scope, or static, static locals too; not those that cannot change."""

    def __init__(self):
        self.vars, self.spans, self.values = [], [], None
        self.words, self.blocks, self.refs = [], set(), set()

    def find(self, program, own_file, functions):
        seen = {}
        for symbol, function in program.variables(functions):
            if (not symbol.is_variable or symbol.symtab is None or symbol.name.startswith("_")
                    or own_file(symbol.symtab.fullname()) is None or unchanging(symbol.type)):
                continue
            var = Var(symbol, None)
            if var.address is None:
                continue
            if function is not None:
                # A static local is its function's: gcd::totalCalls.
                var.name = "%s::%s" % (short_name(function.name), var.name)
            if var.address in seen:
                # The same variable found as a global too keeps its function's name.
                if function is not None:
                    seen[var.address].name = var.name
                continue
            seen[var.address] = var
            self.vars.append(var)
        self.vars.sort(key=lambda v: (v.symbol.symtab.filename, v.symbol.line))
        self.spans = memory.merged(self.ranges())

    def ranges(self):
        return [(v.address, v.address + v.size) for v in self.vars]

    def read(self, shower):
        """[NAME, VALUE, PARTS]: an array's or a struct's parts too, for a
        box that shows a whole memo table."""
        found = []
        for var in self.vars:
            value = var.value()
            code = value.type.strip_typedefs().code
            parts = shower.parts(value) if code in (dbg.TYPE_CODE_ARRAY, dbg.TYPE_CODE_STRUCT) else None
            found.append([var.name, shower.show(value), parts])
        return found


def unchanging(kind):
    """Whether a type is const all through: const int, const int[3]."""
    while True:
        if kind.const() == kind and kind != kind.unqualified():
            return True
        stripped = kind.strip_typedefs()
        if stripped.code != dbg.TYPE_CODE_ARRAY:
            return False
        kind = stripped.target()


class Thing:
    """One of the learner's objects on the heap, as last shown."""

    def __init__(self, block):
        self.block = block
        self.text, self.fields = "", []
        self.words, self.blocks, self.refs = [], set(), set()

    def read(self, shower):
        block = self.block
        if block.type is None:
            self.text, self.fields = "", []
            return
        value = dbg.value_at(block.at, block.object_type())
        self.text, self.fields = shower.show(value), shower.parts(value)


class Var:
    """A variable where it lives, so that it can be read at any step: a
    reference by the place it names."""

    __slots__ = ("name", "argument", "address", "kind", "size", "symbol", "frame", "reference")

    def __init__(self, symbol, frame):
        self.name, self.argument, self.symbol, self.frame = symbol.name, symbol.is_argument, symbol, frame
        self.address = None
        self.reference = False
        try:
            value = symbol.value(frame) if frame is not None else symbol.value()
            if value.type.strip_typedefs().code in (dbg.TYPE_CODE_REF, dbg.TYPE_CODE_RVALUE_REF):
                self.reference = True
                value = value.referenced_value()
            if value.address is not None:
                self.address = int(value.address)
                self.kind = value.type
                self.size = value.type.strip_typedefs().sizeof
        except (dbg.Error, RuntimeError):
            pass

    def is_object(self):
        """Whether it is a local that a destructor ends as its call returns:
        not a reference, whose object lives on."""
        return self.address is not None and not self.argument and not self.reference and destroyed(self.kind)

    def value(self):
        if self.address is None:
            return self.symbol.value(self.frame)
        return dbg.value_at(self.address, self.kind)


# ---------------------------------------------------------------- the run


class Recorder:
    def __init__(self):
        self.events = []
        self.stack = []
        self.calls = 0
        self.steps = 0
        self.end = None
        self.stdout_error = None
        self.relay = config.get("relay")
        # pc -> ("line" | "end", file index, line, function)
        self.breakpoints = {}
        self.files = list(config["own"])
        self.own_index = {os.path.realpath(f): i for i, f in enumerate(self.files)}
        self.sources = {}
        self.buffered_by_line = False
        self.lambdas = set()  # where the bodies of lambdas start
        self.decoders = {}
        self.offsets = {}
        self.code = []  # (start, end) of the source's own functions, sorted
        self.gone = []  # the places of calls that returned a pointer, latest first
        self.heap = None
        self.globals = Globals()
        # What the last step read, and who read which word or block of it.
        self.snapshot = self.heap_snapshot = None
        self.readers = {}  # word or Block -> the frames and objects that read it
        self.objects = {}  # Block -> Thing, for the learner's objects shown
        self.reached = set()  # the learner's blocks that something reaches
        self.shown = {}  # Block -> [name, text, fields, state] as last shown
        self.graph_changed = True  # whether what the frames reach may have changed
        self.lost_shown = set()
        self.stack_top = None
        self.exited = None  # where exit() was called, if it was
        self.children, self.fork_returns = [], set()

    # The program's files: output into files of the run's own, and input
    # through a pipe that gets a line each time the program asks for one.
    def launch(self):
        work = config["work"]
        self.out_path = os.path.join(work, "stdout")
        self.err_path = os.path.join(work, "stderr")
        fifo = os.path.join(work, "stdin")
        os.mkfifo(fifo)
        # Opened for reading too, so that the program's open does not wait
        # for a writer; once closed, the program reads the end of input.
        self.input_fd = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
        self.pending_input = b""
        self.input_closed = False
        self.own_input = b""
        for stream in ("out", "err"):
            self.decoders[stream] = codecs.getincrementaldecoder("utf-8")(errors="replace")
            self.offsets[stream] = 0
        env = dict(config.get("env", {}), TRACE_CONFIG=None)
        dbg.launch(config.get("args", []), config.get("name"), env,
                   (fifo, self.out_path, self.err_path), config.get("cpu"))

    def start(self):
        self.launch()
        self.place_breakpoints()
        self.heap = memory.Heap(self.own_code, self.source_at)
        self.heap.place()
        catch = dbg.plt_entry("__cxa_begin_catch")
        if catch is not None:
            dbg.watch(catch, self.caught)
        for name, noted in (("exit", self.exiting), ("fork", self.forking)):
            address = dbg.plt_entry(name)
            if address is not None:
                dbg.watch(address, noted)
        dbg.watch_input()

    def exiting(self):
        """exit() called: with what status, and where in the calls still open."""
        status = dbg.arguments(1)[0] & 0xFFFFFFFF
        where = None
        for path, line, function in dbg.callers():
            index = self.own_index.get(os.path.realpath(path))
            if index is not None:
                where = [index, line]
                break
        self.exited = {"status": status - (1 << 32) if status >= 1 << 31 else status, "where": where}

    def forking(self):
        """fork() called: its child is not followed; the parent learns its pid
        where the call returns."""
        back, _ = dbg.return_address()
        if back not in self.fork_returns:
            self.fork_returns.add(back)
            dbg.watch(back, self.forked)

    def forked(self):
        # The parent's side of fork; a debugger may see the stop twice.
        pid = dbg.result() & 0xFFFFFFFF
        if pid not in self.children:
            self.children.append(pid)

    def own_functions(self, program):
        """Every function with a line in the own files, lambdas and members
        of local classes too, with its entries; but those the source does
        not write: start -> (function, file index, its entries)."""
        functions = {}
        rejected = set()
        for index, body, entry in program.line_entries(self.own_file):
            if body.start in rejected or entry.line <= 0:
                continue
            if body.start not in functions:
                if not self.written(body.function, index, entry.line):
                    rejected.add(body.start)
                    continue
                functions[body.start] = (body, index, [])
            functions[body.start][2].append(entry)
        return functions

    def place_breakpoints(self):
        program = dbg.Program()
        functions = self.own_functions(program)
        self.code = sorted((body.start, body.end) for body, _, _ in functions.values())
        self.globals.find(program, self.own_file, functions.values())
        for start, (body, index, entries) in functions.items():
            symbol = body.function
            entries.sort(key=lambda e: e.pc)
            if len(entries) < 2:
                continue
            # A closing brace's line holds no step: the return is one; nor
            # does "} else {", whose only code is the jump past the else; nor
            # the brace of "} else if (...) {", where a compiler that gives
            # columns may put that jump: its step is where its condition is.
            # (A catch's code is all at its brace.) Only where the call
            # begins stays, to see the call of an empty body.
            begins = next(e for e in entries if e.pc != start)
            braces = {e.pc for e in entries if self.at_brace(index, e)}
            beyond = {e.line for e in entries if e.pc not in braces}
            entries = [e for e in entries
                       if e is begins or not (BRACES.match(self.source_line(index, e.line))
                                              or (e.pc in braces and e.line in beyond))]
            # A stop where a line begins: the first entry of a run of entries
            # of one line is where control arrives at it, from above or from
            # a jump back; the others only continue it. The first entry past
            # the start is where the parameters are in place, whatever its
            # line: a function on one line has only that one.
            inside = [e for i, e in enumerate(entries)
                      if e.pc != start and
                      (i == 0 or entries[i - 1].line != e.line or entries[i - 1].pc == start)]
            if not config.get("steps"):
                inside = inside[:1]  # where the call begins, its parameters in place
            for entry in inside:
                self.breakpoints.setdefault(entry.pc, ("line", index, entry.line, symbol))
            # A call ends at its return instruction, where its frame is still whole.
            for pc in program.returns(body):
                self.breakpoints[pc] = ("end", index, 0, symbol)
        for pc in self.breakpoints:
            dbg.break_at(pc)

    def own_file(self, path):
        """The index of one of the program's own files, or None: those named,
        and any in the own folder or below it."""
        path = os.path.realpath(path)
        index = self.own_index.get(path)
        folder = config.get("own_folder")
        if index is None and folder and path.startswith(os.path.realpath(folder) + os.sep):
            index = self.own_index[path] = len(self.files)
            self.files.append(path)
        return index

    def written(self, symbol, index, line):
        """Whether the source itself defines this function: not one left
        out, nor one the compiler makes, such as a static initialiser or a
        destructor no line declares."""
        name = symbol.name.split("(")[0]
        if name in set(config.get("left_out", [])) or name.startswith(MADE_BY_THE_COMPILER):
            return False
        # The deleting destructor, that delete calls: the compiler's, to run
        # the destructor the source wrote and free the object. Likewise what
        # turns a lambda into a function pointer: g++'s _FUN, clang's __invoke.
        if re.search(r"D0E", getattr(symbol, "linkage_name", "") or ""):
            return False
        if re.search(r"::(_FUN|__invoke)\(", symbol.name) and short_name(symbol.name) == "lambda":
            return False
        short = short_name(self.full_name(symbol, index))
        # A lambda's body knows no line of its own: that of its code serves.
        declared = self.source_line(index, symbol.line or line)
        if short in ("lambda", "operator()") and re.search(r"\]\s*[({]", declared):
            self.lambdas.add(dbg.function_address(symbol))  # a lambda's body
            return True
        return re.search(r"(^|[^\w~])" + re.escape(short) + r"\s*\(", declared) is not None

    def name(self, symbol):
        """A function as every view names it."""
        if dbg.function_address(symbol) in self.lambdas:
            return "lambda"
        if symbol.name.startswith("_Z") and symbol.symtab is not None:
            return short_name(self.full_name(symbol, self.own_file(symbol.symtab.fullname())))
        return short_name(symbol.name)

    def full_name(self, symbol, index):
        """A debugger leaves a name too long for its demangler mangled: then the
        name is the one its declaration writes that the mangled name holds."""
        if not symbol.name.startswith("_Z") or index is None:
            return symbol.name
        for written in re.findall(r"([A-Za-z_]\w*)\s*[(<]", self.source_line(index, symbol.line)):
            if "%d%s" % (len(written), written) in symbol.name:
                return written
        return symbol.name

    def source_at(self, address):
        """The text of the line of the program's own files that address is in."""
        place = dbg.line_at(address)
        index = self.own_file(place[0]) if place is not None else None
        return self.source_line(index, place[1]) if index is not None else ""

    def lines_of(self, index):
        if index not in self.sources:
            try:
                with open(self.files[index], encoding="utf-8", errors="replace") as text:
                    # Lines as g++ counts them: a form feed or U+2028 ends none.
                    self.sources[index] = text.read().split("\n")
            except OSError:
                self.sources[index] = []
        return self.sources[index]

    def source_line(self, index, line):
        lines = self.lines_of(index)
        return lines[line - 1].strip() if 0 < line <= len(lines) else ""

    def at_brace(self, index, entry):
        """Whether a line entry's column, where the debugger gives one (gdb
        does not), is a closing brace: counted in bytes from 1."""
        column = getattr(entry, "column", 0)
        if not column:
            return False
        lines = self.lines_of(index)
        if not 0 < entry.line <= len(lines):
            return False
        text = lines[entry.line - 1].encode("utf-8", "surrogateescape")
        return text[column - 1:column] == b"}"

    # ------------------------------------------------------------ output

    def collect(self):
        """What the program wrote since the last look, in its place."""
        for stream, path in (("out", self.out_path), ("err", self.err_path)):
            try:
                with open(path, "rb") as f:
                    f.seek(self.offsets[stream])
                    data = f.read()
            except FileNotFoundError:
                continue
            if not data:
                continue
            self.offsets[stream] += len(data)
            if stream == "out":
                self.show_live(data)
            text = self.decoders[stream].decode(data)
            if text:
                self.events.append([stream, text])

    def show_live(self, data):
        if self.relay is None or self.stdout_error:
            return
        try:
            while data:
                data = data[os.write(self.relay, data):]
        except OSError as error:
            self.stdout_error = errno.errorcode.get(error.errno, "") + ":" + os.strerror(error.errno)

    def next_line(self):
        """The next line of input: one of those given, or ours."""
        given = config.get("input")
        if given is not None:
            return given.pop(0).encode() if given else None
        while b"\n" not in self.own_input:
            try:
                chunk = os.read(0, 4096)
            except OSError:
                chunk = b""
            if not chunk:
                rest, self.own_input = self.own_input, b""
                return rest or None
            self.own_input += chunk
        line, _, self.own_input = self.own_input.partition(b"\n")
        return line + b"\n"

    def wants_input(self):
        """At a read of standard input with nothing waiting in the pipe,
        hand over one line, or the end of the input."""
        if dbg.arguments(1)[0] != 0 or self.input_closed:
            return
        waiting = struct.unpack("i", fcntl.ioctl(self.input_fd, termios.FIONREAD, b"\0" * 4))[0]
        if waiting or self.pending_input:
            self.pending_input = self.pending_input[self.write_input(self.pending_input):]
            return
        self.collect()  # the prompt, before the wait for an answer
        line = self.next_line()
        if line is None:
            os.close(self.input_fd)
            self.input_closed = True
            return
        self.events.append(["in", line.decode("utf-8", errors="replace")])
        self.pending_input = line[self.write_input(line):]

    def write_input(self, data):
        try:
            return os.write(self.input_fd, data)
        except BlockingIOError:
            return 0

    # ------------------------------------------------------------ calls and steps

    def shower(self):
        return Shower(self.stack, self.heap, self.gone)

    def own_code(self, address):
        i = bisect.bisect_right(self.code, (address, float("inf"))) - 1
        return i >= 0 and self.code[i][0] <= address < self.code[i][1]

    def sync(self, frame):
        """Drops calls that left without passing their end, as an exception
        or a jump out of them does; their result is unknown."""
        while self.stack and self.stack[-1].frame != frame and not self.stack[-1].frame.is_valid():
            self.leave()
            self.events.append(["thrown"])

    def caught(self):
        """At a catch of the source's own: the calls below the one that
        catches were left by the exception, without a value."""
        after = dbg.return_address()[1]
        while self.stack and self.stack[-1].sp < after:
            self.leave()
            self.events.append(["thrown"])

    def leave(self):
        frame = self.stack.pop()
        if frame.refs:
            self.graph_changed = True
        self.unread(frame)

    def enter(self, frame, symbol):
        if is_main(symbol) and not self.buffered_by_line:
            # On a terminal a line shows as soon as it ends; here standard
            # output is a file, which the C library would hold until exit.
            self.buffered_by_line = True
            dbg.buffer_output_by_line()
        if self.stack_top is None:
            # Where the stack of the source's own frames ends: the first
            # frame's own start, above which lie only the C library's.
            self.stack_top = dbg.frame_top(frame)
        self.stack.append(Frame(frame, symbol))
        self.stack[-1].sp = dbg.frame_sp(frame)
        if not is_main(symbol):
            self.calls += 1
            # Steps have a limit of their own, which a run of calls reaches first.
            if not config.get("steps") and self.calls > config["limits"]["calls"]:
                self.stop_at_limit("calls")
                return False
        arguments = self.stack[-1].arguments(self.shower())
        self.stack[-1].params = arguments
        self.events.append(["call", self.name(symbol), arguments, self.identity(symbol, frame),
                            self.globals_at_call()])
        return True

    def globals_at_call(self):
        """What the globals and statics hold as a call begins, as a digest
        of how they read (a vector by its elements, not its pointers): a
        call that reads them is the same call again only if they are the
        same. None where a value is cut for width or too big to read at
        every call: then no call is taken for a repeat."""
        spans = self.globals.spans
        if not spans:
            return ""
        if sum(end - start for start, end in spans) > GLOBALS_READ_AT_A_CALL:
            return None
        digest = hashlib.sha256()
        for name, value, parts in self.globals.read(self.shower()):
            if value.endswith("...") or any(v.endswith("...") for _, v in parts or []):
                return None
            digest.update(json.dumps([name, value, parts]).encode("utf-8", "surrogateescape"))
        return digest.hexdigest()[:16]

    def identity(self, symbol, frame):
        """What makes two calls the same call: the function, and the object
        of a member function."""
        this = self.stack[-1].this
        try:
            this = int(this.value(frame)) if this is not None else None
        except dbg.Error:
            this = None
        return [symbol.name, this]

    def count_step(self):
        self.steps += 1
        if config.get("steps") and self.steps > config["limits"]["steps"]:
            self.stop_at_limit("steps")
            return False
        return True

    def at_line(self, pc, index, line, symbol):
        frame = dbg.newest_frame()
        self.sync(frame)
        if self.stack:
            # The caller of a new call, or this frame: it ran up to here, and
            # what it has in scope may have changed.
            self.stack[-1].scope = None
        top = self.stack[-1] if self.stack else None
        if top is None or top.frame != frame:
            if not self.enter(frame, symbol):
                return False
            top = self.stack[-1]
        elif line == top.line:
            # Still the same line: after a call made on it, or in a loop
            # written on it, which is one step, as a line is.
            top.pc = pc
            return True
        top.line, top.pc, top.index = line, pc, index
        top.source = lambda number: self.source_line(index, number)
        if not config.get("steps"):
            return True
        if not self.count_step():
            return False
        top.run_to(line, self.source_line(index, line))
        values, changes = self.observe(top)
        self.events.append(["step", index, line, values[1], changes])
        return True

    def at_end(self, symbol):
        frame = dbg.newest_frame()
        self.sync(frame)
        if not self.stack or self.stack[-1].frame != frame:
            return True  # an end whose beginning was never seen
        if config.get("steps") and not self.count_step():
            return False
        # The frame as it hands its value back: what it holds now, its last
        # line run to its end.
        seen = None
        if config.get("steps"):
            top = self.stack[-1]
            if top.line is not None and top.index is not None:
                top.run_to(top.line, self.source_line(top.index, top.line), returning=True)
            seen = self.observe(top, returning=True)
        result = symbol.type.target() if symbol.type is not None else None
        if is_main(symbol):
            # main hands its value to the C library, as the exit status.
            self.events.append(["ret", "main"] + self.returning(seen))
            self.leave()
            return True
        if result is None or result.code != dbg.TYPE_CODE_VOID:
            if result is not None and result.strip_typedefs().code == dbg.TYPE_CODE_PTR:
                # A pointer handed back may point at a local of the call: it
                # is named, as gone, once the call is.
                self.gone = [list(self.stack[-1].places())] + self.gone[:GONE - 1]
            value = dbg.finish(self.stack[-1].frame)
            self.leave()
            shown = self.shower().show(value) if value is not None else "?"
            self.events.append(["ret", shown] + self.returning(seen))
            # The caller may go on right where finish left it, at a stop
            # of its own that no continue will report.
            return self.at(dbg.frame_pc(dbg.newest_frame())) if dbg.alive() else True
        self.leave()
        self.events.append(["ret", None] + self.returning(seen))
        return True

    @staticmethod
    def returning(seen):
        return [] if seen is None else [seen[0][1], seen[1]]

    # ------------------------------------------------------------ state

    def observe(self, top, returning=False):
        """The innermost frame as it is now, and what changed since the last
        step: outer frames, globals and the learner's objects. Only what
        read bytes that changed is read again."""
        shower = self.shower()
        sp = dbg.frame_sp(top.frame)
        spans = [(sp - 128 - sp % memory.WORD, self.stack_top or sp)] + self.globals.spans
        snapshot = memory.Snapshot(memory.merged(spans, 0))
        heap_snapshot = memory.Snapshot(self.heap.spans())
        first = self.snapshot is None
        dirty = set()
        if not first:
            for word in memory.changed_words(self.snapshot, snapshot):
                dirty |= self.readers.get(word, set())
            for block in self.changed_blocks(heap_snapshot):
                dirty |= self.readers.get(block, set())
                if block in self.objects:
                    dirty.add(self.objects[block])
        changed_heap, self.heap.changes = self.heap.changes, set()
        if changed_heap:
            self.graph_changed = True
        for block in changed_heap:
            # Made, freed or named: whatever pointed at it reads it anew.
            dirty |= self.readers.get(("points", block), set())
            if block in self.objects:
                dirty.add(self.objects[block])
        self.snapshot, self.heap_snapshot = snapshot, heap_snapshot
        changes = {}
        values = top.read(shower, returning)
        if values[0] != top.params:
            changes["p"] = top.params = values[0]
        top.values = values
        self.reread(top, top.ranges(returning), self.handed_back(top) if returning else ())
        for depth, frame in enumerate(self.stack[:-1]):
            if first or frame in dirty:
                now = frame.read(shower)
                if now != frame.values:
                    changes.setdefault("f", []).append([depth] + now)
                    frame.values, frame.params = now, now[0]
                self.reread(frame, frame.ranges())
        if self.globals.vars and (first or self.globals in dirty):
            now = self.globals.read(shower)
            if now != self.globals.values:
                changes["g"] = now
                self.globals.values = now
            self.reread(self.globals, self.globals.ranges())
        changed, gone = self.reach(shower, dirty, changed_heap)
        if changed:
            changes["o"] = changed
        if gone:
            changes["x"] = gone
        return values, changes

    def handed_back(self, top):
        """The pointer a returning call hands back, still in its register:
        what it points at is held, though no variable holds it."""
        kind = top.function.type.target() if top.function.type is not None else None
        if kind is None or kind.strip_typedefs().code != dbg.TYPE_CODE_PTR:
            return ()
        return (dbg.result(),)

    def changed_blocks(self, now):
        found = set()
        for word in memory.changed_words(self.heap_snapshot, now):
            block = self.heap.find(word)
            if block is not None:
                found.add(block)
        return found

    def reread(self, thing, ranges, pointers=()):
        """Notes what showing thing read, so that a change there shows it
        anew; pointers are values it holds outside memory."""
        before = thing.refs
        self.unread(thing)
        thing.words, thing.blocks, thing.refs = self.scan(ranges)
        for pointer in pointers:
            block = self.heap.find(pointer)
            if block is not None and block.learner:
                thing.refs.add(block)
        # What the objects reached are changes only where a pointer to one
        # went, or one to an object not reached yet came.
        if not self.graph_changed and (before - thing.refs or thing.refs - self.reached):
            self.graph_changed = True
        for key in thing.words:
            self.readers.setdefault(key, set()).add(thing)
        for block in thing.blocks:
            self.readers.setdefault(block, set()).add(thing)
        for block in thing.refs:
            self.readers.setdefault(("points", block), set()).add(thing)

    def unread(self, thing):
        for key in list(thing.words) + list(thing.blocks) + [("points", b) for b in thing.refs]:
            readers = self.readers.get(key)
            if readers is not None:
                readers.discard(thing)
                if not readers:
                    del self.readers[key]
        thing.words, thing.blocks, thing.refs = [], set(), set()

    def scan(self, ranges):
        """The words and blocks that ranges cover, and every block that a
        pointer in them reaches: a container's storage is read on through,
        the learner's objects are noted as reached."""
        heap = self.heap
        low, high = heap.bounds()
        words, blocks, refs = [], set(), set()
        todo = list(ranges)
        while todo:
            start, end = todo.pop()
            block = heap.find(start) if low <= start < high else None
            if block is not None:
                blocks.add(block)
                if block.learner:
                    refs.add(block)  # a reference to one of the learner's objects holds it
                data = self.heap_snapshot.get(start, end)
            else:
                words.extend(range(start - start % memory.WORD, end, memory.WORD))
                data = self.snapshot.get(start, end)
            if not data:
                continue
            skip = (-start) % memory.WORD
            usable = (len(data) - skip) // memory.WORD * memory.WORD
            for (word,) in struct.iter_unpack("<Q", data[skip:skip + usable]):
                if not low <= word < high:
                    continue
                found = heap.find(word)
                if found is None:
                    continue
                if found.learner:
                    refs.add(found)
                elif found not in blocks:
                    blocks.add(found)
                    todo.append((found.start, found.end))
        return words, blocks, refs

    def refresh(self, thing, shower, dirty, reread):
        """Reads an object again, and notes that it was."""
        thing.read(shower)
        self.reread(thing, [(thing.block.start, thing.block.end)])
        dirty.discard(thing)
        reread.add(thing.block)

    def reach(self, shower, dirty, changed_heap):
        """The learner's objects that the frames and globals reach, as the
        entries [name, text, fields, state] that changed and the names of
        those no longer shown. One no longer reached that was never freed
        is shown once, as lost."""
        reached, reread = self.reached, set()
        # The objects whose bytes changed first: a pointer of theirs that
        # moved changes what is reached, at this step.
        for thing in [t for t in dirty if isinstance(t, Thing) and t.block in reached and not t.block.freed]:
            self.refresh(thing, shower, dirty, reread)
        if self.graph_changed:
            roots = set()
            for frame in self.stack:
                roots |= frame.refs
            roots |= self.globals.refs
            reached, frontier, objects = set(), roots, self.objects
            while frontier:
                reached |= frontier
                ahead = set()
                for block in frontier:
                    if block.freed:
                        continue
                    thing = objects.get(block)
                    if thing is None:
                        thing = objects[block] = Thing(block)
                        dirty.add(thing)
                    if thing in dirty:
                        self.refresh(thing, shower, dirty, reread)
                    ahead |= thing.refs
                frontier = ahead - reached
            self.graph_changed = False
        touched = set(reread)
        if reached is not self.reached:
            touched |= reached ^ self.reached
        touched |= {b for b in changed_heap if b in reached}
        lost = [b for b in self.reached - reached if not b.freed]
        for block in touched:
            if (block not in reached or block.freed) and block in self.objects:
                self.unread(self.objects.pop(block))
        self.reached = reached
        # Shown once: a lost object leaves the view at the step after.
        touched |= self.lost_shown
        self.lost_shown = set(lost)
        # In the order the objects were made, so that every run of the
        # program records the same, whatever the recorder's own addresses.
        changed, gone = [], []
        for block in sorted(touched, key=lambda b: (b.number or 0, b.start)):
            if block in self.lost_shown:
                entry = [block.name, "", [], "lost"]
            elif block not in reached:
                if self.shown.pop(block, None) is not None:
                    gone.append(block.name)
                continue
            elif block.freed:
                entry = [block.name, "", [], "freed"]
            else:
                thing = self.objects[block]
                entry = [block.name, thing.text, thing.fields, ""]
            if self.shown.get(block) != entry:
                self.shown[block] = entry
                changed.append(entry)
        return changed, gone

    def stop_at_limit(self, what):
        self.end = {"kind": "limit", "what": what, "limit": config["limits"][what],
                    "open": [[self.name(f.function), f.arguments(self.shower())]
                             for f in self.stack if not is_main(f.function)]}
        if what == "calls":
            self.end["open"][-1:] = []  # the call past the limit was never shown
        dbg.kill()

    def at(self, pc):
        """Handles a stop at pc, if it is one of ours; False ends the run."""
        place = self.breakpoints.get(pc)
        if place is None:
            return True
        self.collect()
        kind, index, line, symbol = place
        if kind == "line":
            return self.at_line(pc, index, line, symbol)
        return self.at_end(symbol)

    # ------------------------------------------------------------ main loop

    def list_functions(self):
        """For a run that counts its calls at native speed: the functions
        that are nodes of the tree, each by where it starts, counted from
        the counter's anchor, with its name in the views and in full."""
        self.launch()
        anchor = dbg.symbol_address("trace_count_anchor")
        if anchor is None:
            raise dbg.Fault("has no call counter built in")
        functions = [[body.start - anchor, self.name(body.function), body.function.name]
                     for body, _, _ in self.own_functions(dbg.Program()).values()
                     if not is_main(body.function)]
        dbg.kill()
        with open(config["record"] + ".part", "w", encoding="utf-8") as out:
            json.dump({"functions": functions}, out)
        os.replace(config["record"] + ".part", config["record"])

    def run(self):
        if config.get("list"):
            self.list_functions()
            return
        self.start()
        while self.end is None:
            stop = dbg.resume()
            kind = stop[0]
            if kind == "exit":
                self.collect()
                for event in self.events:
                    if event[0] == "ret" and event[1] == "main":
                        event[1] = str(stop[1])
                self.end = {"kind": "exit", "code": stop[1]}
                break
            if kind == "killed":
                # Killed outright, as SIGKILL does: no status of its own.
                self.collect()
                self.end = {"kind": "signal", "signal": stop[1], "where": None,
                            "description": dbg.described(stop[1])}
                break
            if kind == "signal":
                self.collect()
                self.stopped_by(stop[1])
                break
            if kind == "input":
                self.wants_input()
                continue
            if kind == "threads":
                # One stack of calls is all a view can show.
                self.end = {"kind": "threads"}
                dbg.kill()
                break
            if not self.at(stop[1]):
                break
        if self.end is None or self.end["kind"] != "exit":
            self.collect()
        self.write()

    def stopped_by(self, name):
        where = None
        for path, line, function in dbg.callers():
            index = self.own_index.get(os.path.realpath(path))
            if index is not None:
                where = [index, line, self.name(function)]
                break
        self.end = {"kind": "signal", "signal": name, "description": dbg.described(name),
                    "where": where}
        dbg.kill()

    def write(self):
        record = {"events": self.events, "end": self.end, "stdout_error": self.stdout_error,
                  "exited": self.exited, "children": [c for c in self.children if 0 < c < 1 << 31],
                  "files": self.files, "memory": self.heap.summary() if self.heap else None,
                  "globals": [v.name for v in self.globals.vars]}
        partial = config["record"] + ".part"
        with open(partial, "w", encoding="utf-8") as out:
            json.dump(record, out)
        os.replace(partial, config["record"])


def main():
    try:
        Recorder().run()
    except dbg.Fault as error:
        # A fault of the program given, not of the recorder: said in a line.
        with open(os.path.join(config["work"], "error"), "w", encoding="utf-8") as out:
            out.write(str(error))
