"""The lldb adapter's process and its stops: the program started under
lldb, its breakpoints and watches, each stop it comes to and how it ends."""
import os
import resource
import runpy
import signal
import struct
import subprocess
import sys

import lldb

from debuggers import lldb_state as state
from debuggers import lldb_values as values
from debuggers.calls import register_of
from debuggers.lldb_frames import CALLS, Function, Program, address_of, plt_entry, register, result
from debuggers.lldb_state import Fault, MemoryError, moved  # noqa: A004
from debuggers.lldb_values import Type, Value, read_memory, write_memory

GUARD = None  # the pipe to the program's guard, while it is alive
BREAKS = set()  # where the recorder stops
WATCHES = {}  # where only a note is taken: pc -> [what notes it]
INPUT = set()  # where a read of input begins
INPUT_BREAKPOINTS = []  # which find it, once the C library is loaded


# ---------------------------------------------------------------- running


def break_at(pc):
    state.TARGET.BreakpointCreateByAddress(pc)
    BREAKS.add(pc)


def watch(address, noted):
    if address not in WATCHES and address not in BREAKS:
        state.TARGET.BreakpointCreateByAddress(address)
    WATCHES.setdefault(address, []).append(noted)



def launch(args, name, env, files, cpu):
    info = lldb.SBLaunchInfo([])
    # lldb-server passes the program's path as argv[0] whatever is asked:
    # own_name below writes the name over it.
    info.SetExecutableFile(state.TARGET.GetExecutable(), not name)
    info.SetArguments(([name] if name else []) + list(args), True)
    environment = dict(os.environ)
    for variable, value in env.items():
        if value is None:
            environment.pop(variable, None)
        else:
            environment[variable] = value
    info.SetEnvironmentEntries(["%s=%s" % item for item in environment.items()], False)
    for fd, path, reading in ((0, files[0], True), (1, files[1], False), (2, files[2], False)):
        info.AddOpenFileAction(fd, path, reading, not reading)
    info.SetLaunchFlags(lldb.eLaunchFlagStopAtEntry | lldb.eLaunchFlagDisableASLR)
    error = lldb.SBError()
    process = state.TARGET.Launch(info, error)
    if error.Fail() or not process.IsValid():
        raise Fault("could not be started by lldb: %s" % error.GetCString())
    state.PROCESS = process
    guard(process.GetProcessID())
    try:
        state.MEMORY.append(os.open("/proc/%d/mem" % process.GetProcessID(), os.O_RDONLY))
    except OSError:
        pass
    if name:
        own_name(name)
    watch_ending()
    if cpu and hasattr(resource, "prlimit"):
        resource.prlimit(process.GetProcessID(), resource.RLIMIT_CPU, (cpu, cpu + 1))
    CALLS.arm = state.TARGET.GetTriple().startswith(("arm64", "aarch64"))


def guard(pid):
    """lldb-server runs the program in a session of its own, where no signal
    to this process group reaches it, and leaves it running when this
    process is killed. A shell outside the group too kills it as this
    process ends, however it ends, unless told first that it has ended."""
    global GUARD
    read, GUARD = os.pipe()
    subprocess.Popen(["/bin/sh", "-c", 'read -r ended || kill -KILL "$0"', str(pid)], stdin=read,
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    os.close(read)


def own_name(name):
    """Gives the program its own name in argv[0], as a shell would, where
    lldb gives it the path of the copy run here: written over that path,
    which is longer, before the program's first instruction."""
    sp = register("sp")
    # At the first instruction the stack holds argc and then argv; on a Mac
    # the program's header comes first.
    at = sp + (16 if sys.platform == "darwin" else 8)
    try:
        pointer = struct.unpack("<Q", read_memory(at, 8))[0]
        old = b""
        while b"\0" not in old and len(old) < 4096:  # a byte at a time: the stack ends close by
            old += read_memory(pointer + len(old), 1)
    except MemoryError:
        return
    old = old.split(b"\0", 1)[0]
    new = os.fsencode(name)
    if len(new) <= len(old):
        write_memory(pointer, new + b"\0")


ENDED = []  # whether main returned or exit was called: the status is the program's


def watch_ending():
    ended = lambda: ENDED.append(True)  # noqa: E731
    for name in ("exit", "_exit", "_Exit", "quick_exit"):
        address = plt_entry(name)
        if address is not None:
            watch(address, ended)
    functions = state.TARGET.FindFunctions("main")
    for i in range(functions.GetSize()):
        function = functions.GetContextAtIndex(i).GetFunction()
        if function.IsValid():
            for pc in Program.returns(Function(function)):
                watch(pc, ended)


def watch_input():
    # Where the C library reads a file: its read, on Linux and on a Mac.
    for name in ("read", "read$NOCANCEL"):
        breakpoint = state.TARGET.BreakpointCreateByName(name)
        for i in range(breakpoint.GetNumLocations()):
            INPUT.add(address_of(breakpoint.GetLocationAtIndex(i).GetAddress()))
        INPUT_BREAKPOINTS.append(breakpoint)


def input_addresses():
    """Where read begins, once the C library is loaded: looked for again
    only while it is not found."""
    if not INPUT:
        for breakpoint in INPUT_BREAKPOINTS:
            for i in range(breakpoint.GetNumLocations()):
                INPUT.add(address_of(breakpoint.GetLocationAtIndex(i).GetAddress()))
    return INPUT


def buffer_output_by_line():
    """setvbuf(stdout, 0, _IOLBF, 0), called in the program."""
    stream = None
    for name in ("stdout", "__stdoutp"):
        symbols = state.TARGET.FindSymbols(name, lldb.eSymbolTypeData)
        for i in range(symbols.GetSize()):
            symbol = symbols.GetContextAtIndex(i).GetSymbol()
            if symbol.IsValid():
                stream = address_of(symbol.GetStartAddress())
                break
        if stream is not None:
            break
    functions = state.TARGET.FindSymbols("setvbuf", lldb.eSymbolTypeCode)
    if stream is None or not functions.GetSize():
        return
    setvbuf = address_of(functions.GetContextAtIndex(0).GetSymbol().GetStartAddress())
    handle = struct.unpack("<Q", read_memory(stream, 8))[0]
    options = lldb.SBExpressionOptions()
    options.SetIgnoreBreakpoints(True)
    options.SetTryAllThreads(False)
    moved()
    frame = state.PROCESS.GetSelectedThread().GetFrameAtIndex(0)
    frame.EvaluateExpression("((int (*)(void *, char *, int, unsigned long))%d)((void *)%d, (char *)0, 1, 0)"
                             % (setvbuf, handle), options)


def handle_inside(must_stop, at):
    """lldb reports every stop to the recorder's own loop."""


def needs_finish(function):
    return True


def finish(frame, _pc):
    """The value the newest frame returns, at its return instruction: a
    number or a pointer read from its register, as the ABI puts it there;
    any other by running to the return, where lldb reads it."""
    kind = Type(frame.sb.GetFunction().GetType().GetFunctionReturnType())
    size = kind.sizeof
    where = register_of(kind.code, size, values)
    if where == "int":
        return Value(kind=kind, raw=result().to_bytes(8, "little")[:size])
    if where == "float":
        vector = frame.sb.FindRegister("v0" if CALLS.arm else "xmm0")
        data = vector.GetData()
        error = lldb.SBError()
        raw = data.ReadRawData(error, 0, size) if data.GetByteSize() >= size else None
        if raw is not None and not error.Fail():
            return Value(kind=kind, raw=bytes(raw))
    moved()
    thread = state.PROCESS.GetSelectedThread()
    thread.StepOut()
    value = thread.GetStopReturnValue()
    return Value(value) if value.IsValid() else None


def alive():
    return state.PROCESS is not None and state.PROCESS.GetState() in (lldb.eStateStopped, lldb.eStateRunning,
                                                           lldb.eStateStepping, lldb.eStateSuspended)


def kill():
    state.PROCESS.Kill()


def resume():
    while True:
        moved()
        state.PROCESS.Continue()
        now = state.PROCESS.GetState()
        if now == lldb.eStateExited:
            status = state.PROCESS.GetExitStatus()
            # lldb gives a signal's number as the status of a program it
            # killed; a status of the program's own came from main or exit.
            if not ENDED and 0 < status < 65:
                return "killed", signal_name(status)
            return "exit", status
        if now != lldb.eStateStopped:
            return "killed", "SIGKILL"
        if state.PROCESS.GetNumThreads() > 1:
            return ("threads",)
        thread = state.PROCESS.GetSelectedThread()
        reason = thread.GetStopReason()
        if reason == lldb.eStopReasonSignal:
            return "signal", signal_name(thread.GetStopReasonDataAtIndex(0))
        if reason == lldb.eStopReasonException:
            # A Mac reports a fault as a Mach exception: its Unix signal.
            return "signal", exception_signal(thread.GetStopDescription(256) or "")
        pc = thread.GetFrameAtIndex(0).GetPC()
        for noted in WATCHES.get(pc, ()):
            noted()
        if pc in input_addresses():
            return ("input",)
        if pc in BREAKS:
            return "stop", pc


def exception_signal(description):
    for kind, name in (("EXC_BAD_ACCESS", "SIGSEGV"), ("EXC_ARITHMETIC", "SIGFPE"),
                       ("EXC_BAD_INSTRUCTION", "SIGILL"), ("EXC_BREAKPOINT", "SIGTRAP")):
        if kind in description:
            return name
    return "SIGSEGV"


def signal_name(number):
    try:
        return signal.Signals(number).name
    except ValueError:
        return "SIG%d" % number


# gdb's words for the signals that end a program, so that every view reads
# the same under either debugger.
WORDS = {"SIGHUP": "Hangup", "SIGINT": "Interrupt", "SIGQUIT": "Quit",
         "SIGILL": "Illegal instruction", "SIGTRAP": "Trace/breakpoint trap", "SIGABRT": "Aborted",
         "SIGBUS": "Bus error", "SIGFPE": "Arithmetic exception", "SIGKILL": "Killed",
         "SIGUSR1": "User defined signal 1", "SIGSEGV": "Segmentation fault",
         "SIGUSR2": "User defined signal 2", "SIGPIPE": "Broken pipe", "SIGALRM": "Alarm clock",
         "SIGTERM": "Terminated", "SIGXCPU": "CPU time limit exceeded",
         "SIGXFSZ": "File size limit exceeded", "SIGSYS": "Bad system call"}


def described(name):
    return WORDS.get(name, "")


def main():
    lldb.SBDebugger.Initialize()
    state.DEBUGGER = lldb.SBDebugger.Create(False)
    state.DEBUGGER.SetAsync(False)
    for setting in ("target.process.thread.step-avoid-regexp ''",
                    "target.max-children-count 4096"):
        state.DEBUGGER.HandleCommand("settings set " + setting)
    state.TARGET = state.DEBUGGER.CreateTarget(sys.argv[1])
    if not state.TARGET.IsValid():
        raise SystemExit("lldb cannot read " + sys.argv[1])
    try:
        if os.environ.get("TRACE_BARE"):
            # bench/trace-views times the debugger's own loop over the same stops.
            runpy.run_path(os.environ["TRACE_BARE"])
        else:
            import record  # noqa: E402

            record.main()
    finally:
        if state.PROCESS is not None and alive():
            state.PROCESS.Kill()
        if GUARD is not None:
            try:
                os.write(GUARD, b"\n")
            except OSError:
                pass  # the guard is gone already
        lldb.SBDebugger.Destroy(state.DEBUGGER)

