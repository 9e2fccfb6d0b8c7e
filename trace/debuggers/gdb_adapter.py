# gdb's adapter for the recorder: runs inside gdb
# (gdb -batch -x gdb_adapter.py --args PROGRAM) and gives the recorder its
# stops, frames, variables, memory and breakpoints through gdb's Python API.
# The recorder imports it as dbg; values are gdb's own, which already speak
# the protocol the value display reads (type codes, fields, dereference).
import os
import re
import resource
import runpy
import shlex
import signal
import sys

import gdb

# The recorder, beside this folder, and the calling convention, in it.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
from debuggers.calls import Convention, register_of  # noqa: E402

TYPE_CODE_PTR, TYPE_CODE_ARRAY, TYPE_CODE_STRUCT = gdb.TYPE_CODE_PTR, gdb.TYPE_CODE_ARRAY, gdb.TYPE_CODE_STRUCT
TYPE_CODE_UNION, TYPE_CODE_ENUM, TYPE_CODE_FLT = gdb.TYPE_CODE_UNION, gdb.TYPE_CODE_ENUM, gdb.TYPE_CODE_FLT
TYPE_CODE_INT, TYPE_CODE_CHAR, TYPE_CODE_BOOL = gdb.TYPE_CODE_INT, gdb.TYPE_CODE_CHAR, gdb.TYPE_CODE_BOOL
TYPE_CODE_REF, TYPE_CODE_RVALUE_REF = gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF
TYPE_CODE_FUNC, TYPE_CODE_VOID = gdb.TYPE_CODE_FUNC, gdb.TYPE_CODE_VOID
Error, MemoryError, Value, Fault = gdb.error, gdb.MemoryError, gdb.Value, gdb.GdbError  # noqa: A001


# ---------------------------------------------------------------- memory and values


def read_memory(address, size):
    return bytes(gdb.selected_inferior().read_memory(address, size))


def write_memory(address, data):
    gdb.selected_inferior().write_memory(address, data)


def value_at(address, kind):
    return gdb.Value(address).cast(kind.pointer()).dereference()


def null_pointer(kind):
    return gdb.Value(0).cast(kind.pointer())


def visualizer(value):
    return gdb.default_visualizer(value)


def lookup_type(name):
    try:
        return gdb.lookup_type(name)
    except gdb.error:
        return None


def function_at(address):
    """The name of the function whose code holds address, or None."""
    block = gdb.block_for_pc(address)
    while block is not None and block.function is None:
        block = block.superblock
    return block.function.name if block is not None else None


def function_address(symbol):
    try:
        return int(symbol.value().address)
    except gdb.error:
        return None


def has_function(name):
    try:
        return gdb.lookup_symbol(name)[0] is not None
    except gdb.error:
        return True


def data_symbol(address):
    """(name, offset) of the static variable address lies in, or None."""
    symbol = gdb.execute("info symbol %d" % address, to_string=True)
    if " in section " not in symbol or symbol.split()[0] == "No":
        return None
    name, _, rest = symbol.partition(" in section ")[0].partition(" + ")
    return name.strip(), int(rest) if rest else 0


def element_size(name):
    """The size of an element of the global array name, or 0."""
    try:
        symbol = gdb.lookup_global_symbol(name)
        return symbol.type.strip_typedefs().target().sizeof if symbol else 0
    except (gdb.error, RuntimeError):
        return 0


def line_at(address):
    """(file, line) of the source line address is in, or None."""
    line = gdb.find_pc_line(address)
    return (line.symtab.fullname(), line.line) if line.symtab is not None else None


# ---------------------------------------------------------------- registers


def register(name):
    # The recorder never selects a frame: the selected one is the newest.
    # Where it was not asked for at this stop, the register is read without
    # it: gdb finds the newest frame's identity by unwinding it.
    if NEWEST:
        return int(NEWEST[0].read_register(name))
    return int(gdb.parse_and_eval("$" + name))


CALLS = Convention(register, read_memory)
arguments, return_address, result, stack_pointer = (
    CALLS.arguments, CALLS.return_address, CALLS.result, CALLS.stack_pointer)


# ---------------------------------------------------------------- frames and symbols


NEWEST = []  # the newest frame, once asked for at this stop


def newest_frame():
    if not NEWEST:
        NEWEST.append(gdb.newest_frame())
    return NEWEST[0]


def moved():
    """The program ran on: the newest frame is asked for again."""
    NEWEST.clear()


def frame_pc(frame):
    return int(frame.pc())


def frame_sp(frame):
    return int(frame.read_register("sp"))


def frame_top(frame):
    """Where frame's own part of the stack begins: its canonical frame
    address, the stack address of the identity gdb gives it, which its text
    shows ({stack=0x7ffe...,code=...})."""
    found = re.match(r"\{stack=(0x[0-9a-f]+),", str(frame))
    if found is None and frame == newest_frame():
        found = re.search(r"frame at (0x[0-9a-f]+)", gdb.execute("info frame", to_string=True))
    return int(found.group(1), 16) if found else frame_sp(frame)


def returning_is(frame):
    """Whether frame is the call that the return instruction the program
    stands at ends: told by where the return leaves the stack, without the
    newest frame."""
    return CALLS.top_at_return() == frame_top(frame)


# gdb's symbols are the same in every frame: each block's are listed once,
# so that a variable is one Symbol wherever the frame stands.
SCOPES = {}  # pc -> the symbols in scope there
BLOCKS = {}  # (start, end) of a block -> its symbols


def scope(frame):
    """The symbols of frame's blocks, the innermost block's first, up to its
    function's: walked once for each place the program stops."""
    pc = int(frame.pc())
    found = SCOPES.get(pc)
    if found is None:
        found = []
        block = frame.block()
        while block is not None:
            key = (block.start, block.end)
            if key not in BLOCKS:
                BLOCKS[key] = list(block)
            found += BLOCKS[key]
            if block.function is not None:
                break
            block = block.superblock
        SCOPES[pc] = found
    return found


def is_static(symbol):
    return symbol.addr_class == gdb.SYMBOL_LOC_STATIC


def callers():
    """(file, line, function) of each frame with a source line, innermost first."""
    frame = gdb.newest_frame()
    while frame is not None:
        sal = frame.find_sal()
        if sal.symtab is not None and frame.function() is not None:
            yield sal.symtab.fullname(), sal.line, frame.function()
        frame = frame.older()


def blocks_of(functions):
    """The blocks of the functions (function's block, index, its entries),
    each with the function it is in."""
    blocks = {}
    for body, _, entries in functions:
        for entry in entries:
            block = gdb.block_for_pc(entry.pc)
            while block is not None and block not in blocks and block.function is None:
                blocks[block] = body.function
                block = block.superblock
        blocks[body] = body.function
    return blocks


class Program:
    """The program's functions, lines and variables, read from its debug
    information."""

    def __init__(self):
        main = gdb.lookup_global_symbol("main")
        if main is None or not main.is_function:
            raise gdb.GdbError("has no debug information for main")
        self.unit = gdb.block_for_pc(int(main.value().address))

    def line_entries(self, own_file):
        """(file index, function's block, entry) for each line entry of the
        own files, found through the functions they define."""
        symtabs = {}
        for block in (self.unit.global_block, self.unit.static_block):
            for symbol in block:
                if symbol.is_function and symbol.symtab is not None:
                    index = own_file(symbol.symtab.fullname())
                    if index is not None:
                        symtabs.setdefault(index, symbol.symtab)
        for index, symtab in symtabs.items():
            for entry in symtab.linetable():
                body = gdb.block_for_pc(entry.pc)
                while body is not None and body.function is None:
                    body = body.superblock
                if body is not None:
                    yield index, body, entry

    def variables(self, functions):
        """The variables that live for the whole run, each with the function
        it is a static local of, or None: the unit's, and the static locals
        of functions (function's block, index, its entries)."""
        symbols = [(s, None) for block in (self.unit.global_block, self.unit.static_block) for s in block]
        for block, function in blocks_of(functions).items():
            symbols += [(s, function) for s in block if s.addr_class == gdb.SYMBOL_LOC_STATIC]
        return symbols

    @staticmethod
    def locals(functions):
        """(name, path, line, type name) of each local of the functions, to
        find the variable a lambda is bound to."""
        return [(s.name, s.symtab.fullname(), s.line, str(s.type)) for block in blocks_of(functions)
                for s in block if s.is_variable and s.line > 0 and s.symtab is not None
                and s.addr_class != gdb.SYMBOL_LOC_STATIC]

    @staticmethod
    def returns(body):
        """The addresses of a function's return instructions."""
        architecture = gdb.newest_frame().architecture()
        return [i["addr"] for i in architecture.disassemble(body.start, body.end - 1)
                if i["asm"].split()[0].startswith("ret")]

    @staticmethod
    def jumps(body):
        """(pc -> where an unconditional jump there goes, where jumps land)
        in a function's code."""
        going, jumped = {}, set()
        for i in gdb.newest_frame().architecture().disassemble(body.start, body.end - 1):
            words = i["asm"].split()
            if len(words) > 1 and words[0].startswith("j") and words[1].startswith("0x"):
                target = int(words[1], 16)
                jumped.add(target)
                if words[0] == "jmp":
                    going[i["addr"]] = target
        return going, jumped


# ---------------------------------------------------------------- running


class Watch(gdb.Breakpoint):
    """A breakpoint that only takes note: the program never stops there."""

    def __init__(self, address, noted):
        super().__init__("*%d" % address, internal=True)
        self.noted = noted

    def stop(self):
        moved()
        self.noted()
        return False


def watch(address, noted):
    Watch(address, noted)


class Inside:
    """The recorder's handling of its stops, run inside the breakpoints'
    stop() callbacks: the program goes on at once, without a stop of gdb's,
    except where a command must run (finish, a call of the program's own,
    kill), which a callback may not do."""

    def __init__(self):
        self.recorder = None  # (must_stop(pc), at(pc)) once the run begins
        self.running = False  # inside a callback now
        self.ended = False  # the recorder ended the run inside one
        self.error = None  # what the recorder raised inside one, raised again by resume()

    def stop(self, pc):
        if self.recorder is None or self.ended or STOPS and STOPS[0].threads > 1:
            return True
        must_stop, at = self.recorder
        moved()
        if must_stop(pc):
            return True  # resume() hands this stop to the recorder
        self.running = True
        try:
            go_on = at(pc)
        except Exception as error:  # noqa: BLE001  (gdb would only print it)
            self.error = error
            return True
        finally:
            self.running = False
        if not go_on:
            self.ended = True
            return True
        return False


INSIDE = Inside()


class Stop(gdb.Breakpoint):
    """A breakpoint of the recorder's, handled where gdb meets it."""

    def __init__(self, pc):
        super().__init__("*%d" % pc, internal=True)
        self.pc = pc

    def stop(self):
        return INSIDE.stop(self.pc)


def handle_inside(must_stop, at):
    """Hands the recorder's stops to it inside gdb's callbacks from now on."""
    INSIDE.recorder = (must_stop, at)


def break_at(pc):
    Stop(pc)


def call_sites(targets):
    """Where the program's own code calls targets: not looked for under
    gdb, whose stops cost little, so the targets themselves are watched."""
    return None


def symbol_address(name):
    """Where a symbol of the program's lies, debug information or not."""
    try:
        return int(gdb.parse_and_eval("(long) &'%s'" % name))
    except gdb.error:
        return None


def plt_entry(name):
    try:
        return int(gdb.parse_and_eval("(long) &'%s@plt'" % name))
    except gdb.error:
        return None


def launch(args, name, env, files, cpu):
    """Starts the program, stopped at its first instruction, with
    standard input, output and error from and to files."""
    for variable, value in env.items():
        if value is None:
            gdb.execute("unset environment " + variable)
        else:
            gdb.execute("set environment %s=%s" % (variable, value))
    if name and os.path.exists("/bin/bash"):
        # The program sees itself under its own name, not as the copy run here.
        gdb.execute("set exec-wrapper /bin/bash -c 'exec -a \"$0\" \"$@\"' " + shlex.quote(name))
    stdin, stdout, stderr = (shlex.quote(f) for f in files)
    gdb.execute("starti %s < %s > %s 2> %s" % (" ".join(shlex.quote(a) for a in args),
                                               stdin, stdout, stderr), to_string=True)
    if cpu:
        pid = gdb.selected_inferior().pid
        resource.prlimit(pid, resource.RLIMIT_CPU, (cpu, cpu + 1))
    CALLS.arm = "aarch64" in gdb.newest_frame().architecture().name()


def watch_input():
    gdb.execute("catch syscall read", to_string=True)


def buffer_output_by_line():
    try:
        gdb.execute("call (int) setvbuf(*(void **) &stdout, (char *) 0, 1, 0)", to_string=True)
    except gdb.error:
        pass
    moved()


def returned_in(function):
    """Where a call of function hands back its value: "int" or "float" for
    a register read at the return instruction, "none" for void, or None
    where only finish can read it."""
    kind = function.type.target() if function.type is not None else None
    if kind is None:
        return None
    stripped = kind.strip_typedefs()
    if stripped.code == gdb.TYPE_CODE_VOID:
        return "none"
    return None if CALLS.arm else register_of(stripped.code, stripped.sizeof, sys.modules[__name__])


FINISHED = {}  # id of a function's symbol -> (symbol, whether only finish reads its value)


def needs_finish(function):
    found = FINISHED.get(id(function))
    if found is None or found[0] is not function:
        found = FINISHED[id(function)] = function, returned_in(function) is None
    return found[1]


RETURNS = {}  # pc -> how the function whose code holds it returns: (where, type, size)


def finish(frame, pc):
    """The value the newest frame returns, standing at pc: at its return
    instruction, read from its register where the ABI puts it there; any
    other by running to the return, where gdb reads it. None if it cannot be
    read."""
    if pc not in RETURNS:
        function = frame.function()
        where = returned_in(function) if function is not None else None
        kind = function.type.target() if where in ("int", "float") else None
        RETURNS[pc] = where, kind, kind.strip_typedefs().sizeof if kind is not None else 0
    where, kind, size = RETURNS[pc]
    if where in ("int", "float"):
        if where == "int":
            raw = (result() & 0xFFFFFFFFFFFFFFFF).to_bytes(8, "little")[:size]
        else:
            # A float or a double is the register's low bytes.
            low = int(frame.read_register("xmm0")["v2_int64"][0])
            raw = (low & 0xFFFFFFFFFFFFFFFF).to_bytes(8, "little")[:size]
        return gdb.Value(raw, kind)
    # finish leaves the value in the history, if it could read it: right
    # after the marker that is put there first.
    marker = int(gdb.execute("print 0", to_string=True).split()[0][1:])
    gdb.execute("finish", to_string=True)
    moved()
    try:
        return gdb.history(marker + 1)
    except gdb.error:
        return None


def alive():
    return gdb.selected_inferior().pid != 0


def kill():
    # Inside a callback the kill waits for the stop the callback asks for.
    if not INSIDE.running:
        gdb.execute("kill", to_string=True)
        moved()


class Stops:
    """What gdb's events said of the last continue."""

    def __init__(self):
        self.signal = self.exit_code = None
        self.caught = self.in_syscall = False
        self.threads = 0
        gdb.events.stop.connect(self.stopped)
        gdb.events.exited.connect(self.exited)
        gdb.events.new_thread.connect(self.new_thread)

    def stopped(self, event):
        self.signal = getattr(event, "stop_signal", None)
        self.caught = any(b.type == gdb.BP_CATCHPOINT for b in getattr(event, "breakpoints", ()))

    def exited(self, event):
        self.exit_code = getattr(event, "exit_code", None)

    def new_thread(self, _):
        self.threads += 1


STOPS = []


def resume():
    """Lets the program run to its next stop, and says what it was:
    ("stop", pc), ("input",) as a read of standard input may begin,
    ("exit", status), ("signal", name), ("killed", name) or ("threads",)."""
    if not STOPS:
        STOPS.append(Stops())
    stops = STOPS[0]
    while True:
        stops.signal, stops.caught = None, False
        moved()
        gdb.execute("continue", to_string=True)
        moved()
        if INSIDE.error is not None:
            error, INSIDE.error = INSIDE.error, None
            raise error
        if INSIDE.ended:
            if alive():
                kill()
            return ("ended",)
        if not alive():
            if stops.exit_code is None:
                return "killed", killed_by()
            return "exit", stops.exit_code
        if stops.signal is not None:
            return "signal", stops.signal
        if stops.caught:
            # Entries and returns of the one system call caught alternate.
            stops.in_syscall = not stops.in_syscall
            if stops.in_syscall:
                return ("input",)
            continue
        if stops.threads > 1:
            return ("threads",)
        return "stop", frame_pc(gdb.newest_frame())


def killed_by():
    """The signal that ended the program where gdb could not stop it."""
    try:
        return signal.Signals(int(gdb.parse_and_eval("$_exitsignal"))).name
    except (gdb.error, ValueError):
        return "SIGKILL"


def described(name):
    """What a signal means, in the words of gdb's table of signals."""
    for row in gdb.execute("info signals " + name, to_string=True).splitlines():
        if row.startswith(name + " "):
            return row.split("\t")[-1].strip() or row.split(None, 4)[-1]
    return ""


if __name__ == "__main__":
    for setting in ("pagination off", "confirm off", "startup-with-shell on", "debuginfod enabled off",
                    "print pretty off", "breakpoint pending off", "print inferior-events off",
                    "print thread-events off", "disable-randomization on",
                    "breakpoint always-inserted on", "width unlimited", "host-charset UTF-8"):
        gdb.execute("set " + setting)
    # The recorder finds its debugger as dbg.
    sys.modules["dbg"] = sys.modules[__name__]
    if os.environ.get("TRACE_BARE"):
        # bench/trace-views times the debugger's own loop over the same stops.
        runpy.run_path(os.environ["TRACE_BARE"])
    else:
        import record  # noqa: E402

        record.main()
