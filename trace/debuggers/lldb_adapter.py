# lldb's adapter for the recorder, for where gdb is missing (a Mac): run as
# python3 lldb_adapter.py PROGRAM by a Python that can import lldb. It gives
# the recorder the same stops, frames, variables, memory and breakpoints as
# gdb's adapter, through lldb's SB API; values are wrapped to speak the
# protocol the value display reads, which is modelled on gdb's. The work is
# in four modules beside it: lldb_state (what they share), lldb_values,
# lldb_frames and lldb_process; this one gives the recorder the names it uses.
import os
import sys

# The recorder and the adapter's modules, beside this folder.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
from debuggers.lldb_frames import (  # noqa: E402,F401
    Program, arguments, call_sites, callers, data_symbol, element_size, frame_pc, frame_sp, frame_top,
    function_address, function_at, has_function, is_static, line_at, newest_frame, plt_entry, result,
    return_address, returning_is, scope, stack_pointer, symbol_address)
from debuggers.lldb_process import (  # noqa: E402,F401
    alive, break_at, buffer_output_by_line, described, finish, handle_inside, kill, launch, main,
    needs_finish, resume, watch, watch_input)
from debuggers.lldb_state import Error, Fault, MemoryError  # noqa: E402,F401,A004
from debuggers.lldb_values import (  # noqa: E402,F401
    TYPE_CODE_ARRAY, TYPE_CODE_BOOL, TYPE_CODE_CHAR, TYPE_CODE_ENUM, TYPE_CODE_FLT, TYPE_CODE_FUNC,
    TYPE_CODE_INT, TYPE_CODE_PTR, TYPE_CODE_REF, TYPE_CODE_RVALUE_REF, TYPE_CODE_STRUCT, TYPE_CODE_UNION,
    TYPE_CODE_VOID, Value, lookup_type, null_pointer, read_memory, value_at, visualizer, write_memory)

if __name__ == "__main__":
    # The recorder finds its debugger as dbg.
    sys.modules["dbg"] = sys.modules[__name__]
    main()
