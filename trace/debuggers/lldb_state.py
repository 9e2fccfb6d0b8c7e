"""What the lldb adapter's modules share: lldb's debugger, the program's
target and process, and what is known at the stop the program is at. They
are set once the program is loaded and started, so the other modules read
them here (state.PROCESS), where a name imported early would stay None."""


class Error(RuntimeError):
    """What lldb could not do."""


class MemoryError(Error):  # noqa: A001  (the name the recorder catches, as gdb's)
    """Memory that cannot be read."""


class Fault(Exception):
    """A fault of the program given, said in one line."""


DEBUGGER = TARGET = PROCESS = None


# What was read at this stop, in spans of some size, so that a value read
# after the step's look at the stack, the globals and the heap costs no
# further trip to lldb's server; forgotten whenever the program moves or is
# written to.
READ = []  # (start, bytes)


MEMORY = []  # the program's memory as a file, where the system gives one (Linux)


# What this stop's newest frame and registers are, once asked for: forgotten,
# as READ is, whenever the program moves.
STOP = {}


def moved():
    READ.clear()
    STOP.clear()
