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
import hashlib
import json
import os
import re

import dbg
import memory
from names import short_name
from reading import Observer
from steps import Source, is_main
from terminal import Terminal
import values
from values import Shower, elements_of, places_in

config_path = os.environ["TRACE_CONFIG"]
with open(config_path, encoding="utf-8") as config_file:
    config = json.load(config_file)
values.use_fill(*config.get("fill", (values.PATTERN, values.FLOAT_PATTERN)))

# The most bytes of globals read at every call to tell a repeat.
GLOBALS_READ_AT_A_CALL = 1 << 16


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
        self.depth = None  # where it lies on the stack, main's at 0
        self.vars = {}  # id of a symbol -> Var
        # What showing it read: stack words, heap blocks, and the learner's
        # objects its pointers reach.
        self.words, self.blocks, self.refs = [], set(), set()

    def symbols(self, arguments):
        """The function's parameters, or every local in scope, the innermost
        block's first: sorted out once for each scope the debugger keeps."""
        scope = dbg.scope(self.frame)
        found = SORTED.get((id(scope), arguments))
        if found is None or found[0] is not scope:
            if len(SORTED) > SORTED_KEPT:
                SORTED.clear()  # scopes of a frame's own, as lldb keeps, are not kept for long
            found = SORTED[(id(scope), arguments)] = (scope,) + self.sorted_out(scope, arguments)
        if found[2] is not None:
            self.this = found[2]
        return found[1]

    def sorted_out(self, scope, arguments):
        """(the symbols, the object of a member function, or None)."""
        found, this = [], None
        seen = set()
        for symbol in scope:  # innermost block first, so that a name shadows
            # A lambda's own object, which clang names this, is no object of
            # the source's.
            if symbol.name == "this" and symbol.is_argument and short_name(self.function.name) != "lambda":
                this = symbol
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
        return found, this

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
        """The parameters as the call begins, read where they live: where
        its steps are recorded, the variables found here serve them too."""
        if not config.get("steps"):
            return [[symbol.name, shower.show(symbol.value(self.frame))] for symbol in self.symbols(True)]
        found = []
        for symbol in self.symbols(True):
            var = self.var(symbol)
            value = var.value() if var.address is not None and not var.reference else symbol.value(self.frame)
            found.append([symbol.name, shower.show(value)])
        return found

    def read(self, shower, returning=False, observer=None):
        """[parameters, locals] as they are now, read where they live: an
        outer frame's too, without looking the frame up again. As a call
        returns, its locals of class type are gone: their destructors ran.
        The observer of the steps keeps a number whose bytes did not change."""
        params, local_values = [], []
        for var in self.shown:
            if returning and var.is_object():
                continue
            text = observer.kept(var) if observer is not None else None
            if text is None:
                text = shower.show(var.value())
            if observer is not None:
                var.text, var.seen = text, observer.serial
            (params if var.argument else local_values).append([var.name, text])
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
        shown = [self.var(s) for s in symbols]
        for var in set(self.shown).difference(shown):
            var.text = None  # its bytes are no longer watched
        self.shown = shown

    def var(self, symbol):
        """The variable a symbol names in this frame, where it lives: found
        once, as it stays there for the frame's whole life; but a
        reference, which a range-for binds anew each turn, each time."""
        # By the symbol's identity, which the debugger's Symbol may not
        # hash: the Var holds its symbol, so the id is not reused.
        found = self.vars.get(id(symbol))
        if found is None or found.symbol is not symbol:
            found = Var(symbol, self.frame)
            if not found.reference:
                self.vars[id(symbol)] = found
        return found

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


# id of a scope the debugger keeps -> (scope, its symbols, the object of a
# member function), for the parameters and for the locals.
SORTED = {}
SORTED_KEPT = 4096
GONE = 16  # the returned calls whose locals a dangling pointer may still name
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

NUMBERS = (dbg.TYPE_CODE_INT, dbg.TYPE_CODE_BOOL, dbg.TYPE_CODE_CHAR, dbg.TYPE_CODE_FLT,
           dbg.TYPE_CODE_ENUM)


class Var:
    """A variable where it lives, so that it can be read at any step: a
    reference by the place it names."""

    __slots__ = ("name", "argument", "address", "kind", "size", "symbol", "frame", "reference",
                 "plain", "text", "seen")

    def __init__(self, symbol, frame):
        self.name, self.argument, self.symbol, self.frame = symbol.name, symbol.is_argument, symbol, frame
        self.address = None
        self.reference = self.plain = False
        self.text = self.seen = None  # as last shown, and at which step
        try:
            value = symbol.value(frame) if frame is not None else symbol.value()
            if value.type.strip_typedefs().code in (dbg.TYPE_CODE_REF, dbg.TYPE_CODE_RVALUE_REF):
                self.reference = True
                value = value.referenced_value()
            if value.address is not None:
                self.address = int(value.address)
                self.kind = value.type
                stripped = value.type.strip_typedefs()
                self.size = stripped.sizeof
                # A number's text is its bytes' alone.
                self.plain = stripped.code in NUMBERS and self.size > 0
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
        self.source = Source(config)
        self.terminal = Terminal(config, self.events)
        self.buffered_by_line = False
        self.gone = []  # the places of calls that returned a pointer, latest first
        self.heap = self.observer = None  # once the program is started
        self.globals = Globals()
        self.exited = None  # where exit() was called, if it was
        self.children, self.fork_returns = [], set()
        self.functions = {}  # id of a function's symbol -> what about() found

    def start(self):
        self.terminal.launch()
        self.source.place_breakpoints(self.globals)
        self.heap = memory.Heap(self.source.own_code, self.source.source_at)
        self.observer = Observer(self.stack, self.heap, self.globals)
        self.heap.place()
        catch = dbg.plt_entry("__cxa_begin_catch")
        if catch is not None:
            dbg.watch(catch, self.caught)
        for name, noted in (("exit", self.exiting), ("fork", self.forking)):
            address = dbg.plt_entry(name)
            if address is not None:
                dbg.watch(address, noted)
        dbg.watch_input()
        dbg.handle_inside(self.must_stop, self.at)

    def must_stop(self, pc):
        """Whether handling the stop at pc runs a command of the debugger's,
        which only a stop of its own allows: main's start, where its output
        is set to go by line, or a return whose value only finish reads."""
        place = self.source.breakpoints.get(pc)
        if place is None:
            return False
        kind, _, _, symbol = place
        main = self.about(symbol)[2]
        if kind == "line":
            return main and not self.buffered_by_line
        return not main and dbg.needs_finish(symbol)

    def exiting(self):
        """exit() called: with what status, and where in the calls still open."""
        status = dbg.arguments(1)[0] & 0xFFFFFFFF
        where = None
        for path, line, function in dbg.callers():
            index = self.source.own_index.get(os.path.realpath(path))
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

    # ------------------------------------------------------------ calls and steps

    def shower(self):
        return Shower(self.stack, self.heap, self.gone)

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
        self.observer.left(self.stack.pop())

    def enter(self, frame, symbol):
        _, name, main, _, _ = self.about(symbol)
        if main and not self.buffered_by_line:
            # On a terminal a line shows as soon as it ends; here standard
            # output is a file, which the C library would hold until exit.
            self.buffered_by_line = True
            dbg.buffer_output_by_line()
        if self.observer.stack_top is None:
            # Where the stack of the source's own frames ends: the first
            # frame's own start, above which lie only the C library's.
            self.observer.stack_top = dbg.frame_top(frame)
        self.stack.append(Frame(frame, symbol))
        self.stack[-1].sp = dbg.frame_sp(frame)
        self.stack[-1].depth = len(self.stack) - 1
        if not main:
            self.calls += 1
            # Steps have a limit of their own, which a run of calls reaches first.
            if not config.get("steps") and self.calls > config["limits"]["calls"]:
                self.stop_at_limit("calls")
                return False
        arguments = self.stack[-1].arguments(self.shower())
        self.stack[-1].params = arguments
        self.events.append(["call", name, arguments, self.identity(symbol, frame),
                            self.globals_at_call()])
        return True

    def about(self, symbol):
        """What the record asks of a function at each of its calls, found
        once for each of the breakpoints' symbols, which stay the same
        objects for the run: (symbol, its name in the views, whether it is
        main, whether it hands back a value, whether that is a pointer)."""
        found = self.functions.get(id(symbol))
        if found is None or found[0] is not symbol:
            result = symbol.type.target() if symbol.type is not None else None
            found = self.functions[id(symbol)] = (
                symbol, self.source.name(symbol), is_main(symbol),
                result is None or result.code != dbg.TYPE_CODE_VOID,
                result is not None and result.strip_typedefs().code == dbg.TYPE_CODE_PTR)
        return found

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
        top.source = lambda number: self.source.line(index, number)
        if not config.get("steps"):
            return True
        if not self.count_step():
            return False
        top.run_to(line, self.source.line(index, line))
        values, changes = self.observer.observe(top, self.shower())
        self.events.append(["step", index, line, values[1], changes])
        return True

    def at_end(self, pc, symbol):
        top = self.stack[-1] if self.stack else None
        # The newest call returning, as nearly always: known without
        # asking for the newest frame, which costs gdb.
        if top is None or top.function is not symbol or not dbg.returning_is(top.frame):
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
                top.run_to(top.line, self.source.line(top.index, top.line), returning=True)
            seen = self.observer.observe(top, self.shower(), returning=True)
        _, _, main, valued, pointer = self.about(symbol)
        if main:
            # main hands its value to the C library, as the exit status.
            self.events.append(["ret", "main"] + self.returning(seen))
            self.leave()
            return True
        if valued:
            if pointer:
                # A pointer handed back may point at a local of the call: it
                # is named, as gone, once the call is.
                self.gone = [list(self.stack[-1].places())] + self.gone[:GONE - 1]
            value = dbg.finish(self.stack[-1].frame, pc)
            self.leave()
            shown = self.shower().show(value) if value is not None else "?"
            self.events.append(["ret", shown] + self.returning(seen))
            # The caller may go on right where a finish left it, at a stop
            # of its own that no continue will report.
            if not dbg.needs_finish(symbol) or not dbg.alive():
                return True
            after = dbg.frame_pc(dbg.newest_frame())
            return self.at(after) if after != pc else True
        self.leave()
        self.events.append(["ret", None] + self.returning(seen))
        return True

    @staticmethod
    def returning(seen):
        return [] if seen is None else [seen[0][1], seen[1]]

    def stop_at_limit(self, what):
        self.end = {"kind": "limit", "what": what, "limit": config["limits"][what],
                    "open": [[self.source.name(f.function), f.arguments(self.shower())]
                             for f in self.stack if not is_main(f.function)]}
        if what == "calls":
            self.end["open"][-1:] = []  # the call past the limit was never shown
        dbg.kill()

    def at(self, pc):
        """Handles a stop at pc, if it is one of ours; False ends the run."""
        place = self.source.breakpoints.get(pc)
        if place is None:
            return True
        self.terminal.collect()
        kind, index, line, symbol = place
        if kind == "line":
            return self.at_line(pc, index, line, symbol)
        return self.at_end(pc, symbol)

    # ------------------------------------------------------------ main loop

    def list_functions(self):
        """For a run that counts its calls at native speed: records the
        functions that are nodes of the tree, and runs none of them."""
        self.terminal.launch()
        anchor = dbg.symbol_address("trace_count_anchor")
        if anchor is None:
            raise dbg.Fault("has no call counter built in")
        functions = self.source.counted(anchor)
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
                self.terminal.collect()
                for event in self.events:
                    if event[0] == "ret" and event[1] == "main":
                        event[1] = str(stop[1])
                self.end = {"kind": "exit", "code": stop[1]}
                break
            if kind == "killed":
                # Killed outright, as SIGKILL does: no status of its own.
                self.terminal.collect()
                self.end = {"kind": "signal", "signal": stop[1], "where": None,
                            "description": dbg.described(stop[1])}
                break
            if kind == "signal":
                self.terminal.collect()
                self.stopped_by(stop[1])
                break
            if kind == "input":
                self.terminal.wants_input()
                continue
            if kind == "ended":
                break  # at a limit, inside a stop the debugger did not report
            if kind == "threads":
                # One stack of calls is all a view can show.
                self.end = {"kind": "threads"}
                dbg.kill()
                break
            if not self.at(stop[1]):
                break
        if self.end is None or self.end["kind"] != "exit":
            self.terminal.collect()
        self.write()

    def stopped_by(self, name):
        where = None
        for path, line, function in dbg.callers():
            index = self.source.own_index.get(os.path.realpath(path))
            if index is not None:
                where = [index, line, self.source.name(function)]
                break
        self.end = {"kind": "signal", "signal": name, "description": dbg.described(name),
                    "where": where}
        dbg.kill()

    def write(self):
        record = {"events": self.events, "end": self.end, "stdout_error": self.terminal.stdout_error,
                  "exited": self.exited, "children": [c for c in self.children if 0 < c < 1 << 31],
                  "files": self.source.files, "memory": self.heap.summary() if self.heap else None,
                  "globals": [v.name for v in self.globals.vars]}
        partial = config["record"] + ".part"
        with open(partial, "w", encoding="utf-8") as out:
            # dumps, whose encoder is all C, where dump's is Python's
            out.write(json.dumps(record))
        os.replace(partial, config["record"])


def main():
    try:
        Recorder().run()
    except dbg.Fault as error:
        # A fault of the program given, not of the recorder: said in a line.
        with open(os.path.join(config["work"], "error"), "w", encoding="utf-8") as out:
            out.write(str(error))
