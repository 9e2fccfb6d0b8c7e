"""The lldb adapter's frames and symbols: the program's functions, lines
and variables, the frames of a stop and what is in scope there, and where
its code calls and returns."""
import os
import re
import struct

import lldb

from debuggers import lldb_state as state
from debuggers.calls import Convention
from debuggers.lldb_state import Error, Fault
from debuggers.lldb_values import Type, Value, read_from_lldb, read_memory, value_at
from names import short_name


# ---------------------------------------------------------------- symbols


def address_of(sbaddress):
    return sbaddress.GetLoadAddress(state.TARGET)


def function_at(address):
    function = state.TARGET.ResolveLoadAddress(address).GetFunction()
    return function.GetName() if function.IsValid() else None


def function_address(symbol):
    return symbol.start


def has_function(name):
    if state.TARGET.FindFunctions(name).GetSize() > 0:
        return True
    # lldb spells a function's class as the demangler does ("int const"),
    # and its type as the compiler did ("const int"): the class's own
    # members name it too.
    owner, _, member = name.rpartition("::")
    kind = state.TARGET.FindFirstType(owner) if owner else None
    if kind is None or not kind.IsValid():
        return False
    if member.startswith("~"):
        return destructs(kind)
    return any(kind.GetMemberFunctionAtIndex(i).GetName() == member for i in range(kind.GetNumberOfMemberFunctions()))


def destructs(kind):
    """Whether a class has a destructor: its own, or the one the compiler
    writes where a base or a member has one (std::unordered_map's), which
    lldb lists nowhere."""
    kind = kind.GetCanonicalType()
    while kind.GetTypeClass() == lldb.eTypeClassArray:
        kind = kind.GetArrayElementType().GetCanonicalType()
    if kind.GetTypeClass() not in (lldb.eTypeClassStruct, lldb.eTypeClassClass, lldb.eTypeClassUnion):
        return False
    if any(kind.GetMemberFunctionAtIndex(i).GetName().startswith("~")
           for i in range(kind.GetNumberOfMemberFunctions())):
        return True
    if kind.GetTypeClass() == lldb.eTypeClassUnion:
        return False  # a union's members are never destroyed for it
    parts = [kind.GetDirectBaseClassAtIndex(i).GetType() for i in range(kind.GetNumberOfDirectBaseClasses())]
    parts += [kind.GetFieldAtIndex(i).GetType() for i in range(kind.GetNumberOfFields())]
    return any(destructs(part) for part in parts)


def data_symbol(address):
    symbol = state.TARGET.ResolveLoadAddress(address).GetSymbol()
    if not symbol.IsValid() or symbol.GetType() != lldb.eSymbolTypeData:
        return None
    return symbol.GetName(), address - address_of(symbol.GetStartAddress())


def element_size(name):
    variable = state.TARGET.FindFirstGlobalVariable(name)
    kind = variable.GetType().GetCanonicalType() if variable.IsValid() else None
    if kind is None or kind.GetTypeClass() != lldb.eTypeClassArray:
        return 0
    return kind.GetArrayElementType().GetByteSize()


def path_of(file):
    """A source file's path, if lldb knows where it is: the C library's own
    debug information may name its files relative to a folder it does not."""
    path = file.fullpath if file.IsValid() else None
    return path if path and os.path.isabs(path) else None


def line_at(address):
    entry = state.TARGET.ResolveLoadAddress(address).GetLineEntry()
    if not entry.IsValid() or not entry.GetFileSpec().IsValid():
        return None
    path = path_of(entry.GetFileSpec())
    return (path, entry.GetLine()) if path else None


class Symtab:
    __slots__ = ("path",)

    def __init__(self, path):
        self.path = path

    def fullname(self):
        return self.path

    @property
    def filename(self):
        return self.path


class Function:
    """A function with debug information, as the recorder reads one."""

    __slots__ = ("sb", "name", "start", "end", "line", "symtab", "linkage_name")
    is_function, is_variable, is_argument = True, False, False

    def __init__(self, sb):
        self.sb = sb
        self.name = without_return_type(sb.GetName())
        self.start, self.end = address_of(sb.GetStartAddress()), address_of(sb.GetEndAddress())
        entry = sb.GetStartAddress().GetLineEntry()
        path = path_of(entry.GetFileSpec()) if entry.IsValid() else None
        self.line = declared_at(path, entry.GetLine(), short_name(self.name)) if path else entry.GetLine()
        self.symtab = Symtab(path) if path else None
        self.linkage_name = sb.GetMangledName() or ""

    @property
    def type(self):
        return Type(self.sb.GetType())

    @property
    def function(self):
        return self

    def __eq__(self, other):
        return isinstance(other, Function) and other.start == self.start

    def __hash__(self):
        return self.start


def without_return_type(name):
    """A function's name as gdb gives it: lldb's demangler writes a function
    template's return type first, int place<4>(...), as its mangled name
    holds it."""
    depth, cut = 0, None
    for i, ch in enumerate(name):
        if ch in "<[":
            depth += 1
        elif ch in ">]":
            depth -= 1
        elif ch == "(" and depth == 0:
            if not name[:i].rstrip().endswith("operator"):
                break
        elif ch == " " and depth == 0 and not name[:i].endswith("operator"):
            cut = i + 1
    return name[cut:] if cut is not None else name


FUNCTIONS = {}  # start -> Function
SOURCES = {}  # path -> its lines


def declared_at(path, line, name):
    """The line where a function's name stands: lldb knows where its code
    starts, which clang puts at the opening brace of a signature that spans
    several lines. The lines above are read back to the name, within the
    signature."""
    if path not in SOURCES:
        try:
            with open(path, encoding="utf-8", errors="replace") as text:
                SOURCES[path] = text.read().split("\n")
        except OSError:
            SOURCES[path] = []
    lines = SOURCES[path]
    called = re.compile(r"(^|[^\w~])" + re.escape(name) + r"\s*\(")
    for at in range(line, max(line - 12, 0), -1):
        text = lines[at - 1] if at <= len(lines) else ""
        if called.search(text):
            return at
        if at < line and text.rstrip().endswith((";", "}", "{")):
            break  # the end of what came before
    return line


def function_of(sbfunction):
    start = address_of(sbfunction.GetStartAddress())
    if start not in FUNCTIONS:
        FUNCTIONS[start] = Function(sbfunction)
    return FUNCTIONS[start]


class About:
    """What a variable is, the same in every frame: read once for all the
    calls of its function."""

    __slots__ = ("name", "is_argument", "static", "line", "symtab", "type")

    def __init__(self, sb):
        self.name = sb.GetName().lstrip(":")  # lldb's ::calls, at file scope, is calls
        kind = sb.GetValueType()
        self.is_argument = kind == lldb.eValueTypeVariableArgument
        self.static = kind in (lldb.eValueTypeVariableGlobal, lldb.eValueTypeVariableStatic)
        declaration = sb.GetDeclaration()
        self.line = declaration.GetLine()
        path = path_of(declaration.GetFileSpec()) if declaration.IsValid() else None
        self.symtab = Symtab(path) if path else None
        self.type = Type(sb.GetType())


class Symbol:
    """A variable: a parameter, a local or one that lives for the run."""

    __slots__ = ("sb", "name", "is_argument", "line", "static", "symtab", "type", "address")
    is_variable, is_function = True, False

    def __init__(self, sb, about=None):
        self.sb = sb
        about = about or About(sb)
        self.name, self.is_argument, self.static = about.name, about.is_argument, about.static
        self.line, self.symtab, self.type = about.line, about.symtab, about.type
        # Where it lies, read while the frame is whole: clang finds a local
        # through the frame pointer, which the call has already given back
        # at its return instruction.
        address = sb.GetLoadAddress()
        self.address = None if address == lldb.LLDB_INVALID_ADDRESS else address

    def value(self, frame=None):
        if self.address is not None and frame is not None and returning(frame):
            return value_at(self.address, self.type)
        return Value(self.sb, kind=self.type)


RETURNS = {}  # pc -> whether a return instruction is there


def returning(frame):
    pc = frame.sb.GetPC()
    if pc not in RETURNS:
        instruction = state.TARGET.ReadInstructions(state.TARGET.ResolveLoadAddress(pc), 1)
        RETURNS[pc] = instruction.GetSize() > 0 and \
            instruction.GetInstructionAtIndex(0).GetMnemonic(state.TARGET).startswith("ret")
    return RETURNS[pc]


def is_static(symbol):
    return symbol.static


class Entry:
    __slots__ = ("pc", "line", "column")

    def __init__(self, pc, line, column):
        self.pc, self.line, self.column = pc, line, column


def blocks_of(body):
    """A function's blocks, its own and those within it."""
    todo = [body.sb.GetBlock()]
    while todo:
        block = todo.pop()
        if not block.IsValid():
            continue
        yield block
        todo += [block.GetFirstChild(), block.GetSibling()] if block != body.sb.GetBlock() \
            else [block.GetFirstChild()]


class Program:
    def __init__(self):
        functions = state.TARGET.FindFunctions("main")
        found = [functions.GetContextAtIndex(i).GetFunction() for i in range(functions.GetSize())]
        if not any(f.IsValid() for f in found):
            raise Fault("has no debug information for main")
        self.module = state.TARGET.GetModuleAtIndex(0)

    def line_entries(self, own_file):
        for unit in self.module.compile_units:
            for i in range(unit.GetNumLineEntries()):
                entry = unit.GetLineEntryAtIndex(i)
                path = path_of(entry.GetFileSpec())
                index = own_file(path) if path else None
                if index is None:
                    continue
                function = entry.GetStartAddress().GetFunction()
                if function.IsValid():
                    yield index, function_of(function), Entry(address_of(entry.GetStartAddress()),
                                                              entry.GetLine(), entry.GetColumn())

    def variables(self, functions):
        """The variables that live for the whole run, each with the function
        it is a static local of, or None: at namespace scope, and the static
        locals of functions (function, index, entries)."""
        found = state.TARGET.FindGlobalVariables(".", 1 << 20, lldb.eMatchTypeRegex)
        symbols = [(Symbol(found.GetValueAtIndex(i)), None) for i in range(found.GetSize())]
        for body, _, _ in functions:
            for block in blocks_of(body):
                statics = block.GetVariables(state.TARGET, False, False, True)
                symbols += [(Symbol(statics.GetValueAtIndex(i)), body.function)
                            for i in range(statics.GetSize())]
        return symbols

    @staticmethod
    def locals(functions):
        """(name, path, line, type name) of each local of the functions, to
        find the variable a lambda is bound to."""
        found = []
        for body, _, _ in functions:
            for block in blocks_of(body):
                values = block.GetVariables(state.TARGET, False, True, False)
                found += [(s.name, s.symtab.fullname(), s.line, s.type.sb.GetName() or "")
                          for s in (Symbol(values.GetValueAtIndex(i)) for i in range(values.GetSize()))
                          if s.symtab is not None and s.line > 0]
        return found

    @staticmethod
    def returns(body):
        instructions = body.sb.GetInstructions(state.TARGET)
        return [address_of(i.GetAddress()) for i in instructions
                if i.GetMnemonic(state.TARGET).startswith("ret")]

    @staticmethod
    def jumps(body):
        """(pc -> where an unconditional jump there goes, where jumps land)
        in a function's code."""
        _, jumped, going = instructions_of(body.sb)
        return going, jumped



# ---------------------------------------------------------------- frames


class Frame:
    """A frame, told apart from others by where it lies and its function."""

    __slots__ = ("sb", "cfa", "start", "blocks")

    def __init__(self, sb):
        self.sb = sb
        self.cfa = sb.GetCFA()
        self.start = address_of(sb.GetFunction().GetStartAddress()) if sb.GetFunction().IsValid() else 0
        self.blocks = {}  # block's start -> its variables

    def __eq__(self, other):
        return isinstance(other, Frame) and other.cfa == self.cfa and other.start == self.start

    def __ne__(self, other):
        return not self == other

    def __hash__(self):
        return hash((self.cfa, self.start))

    def is_valid(self):
        newest = newest_frame()
        return self.cfa > newest.cfa or self == newest



def newest_frame():
    if "frame" not in state.STOP:
        state.STOP["frame"] = Frame(state.PROCESS.GetSelectedThread().GetFrameAtIndex(0))
    return state.STOP["frame"]



def frame_pc(frame):
    return frame.sb.GetPC()


def frame_sp(frame):
    return frame.sb.GetSP()


def frame_top(frame):
    return frame.cfa


def returning_is(frame):
    """Whether frame is the call ending at this stop: the newest frame
    costs lldb little."""
    return frame == newest_frame()


def scope(frame):
    """The symbols of frame's blocks, the innermost block's first: each
    block's read once for the frame, and the whole walk once for each place
    the frame stands."""
    pc = frame.sb.GetPC()
    found = frame.blocks.get(("at", pc))
    if found is None:
        found = frame.blocks[("at", pc)] = list(walk_scope(frame))
    return found


KNOWN = {}  # (function's start, block's start, its count of variables) -> [About, or None if unnamed]


def walk_scope(frame):
    block = frame.sb.GetBlock()
    while block.IsValid():
        start = address_of(block.GetRangeStartAddress(0)) if block.GetNumRanges() else 0
        found = frame.blocks.get(start)
        if found is None:
            variables = block.GetVariables(frame.sb, True, True, True, lldb.eNoDynamicValues)
            key = (frame.start, start, variables.GetSize())
            known = KNOWN.get(key)
            if known is None:
                # An unnamed parameter is no variable of the source.
                known = KNOWN[key] = [About(variables.GetValueAtIndex(i))
                                      if variables.GetValueAtIndex(i).GetName() else None
                                      for i in range(variables.GetSize())]
            found = frame.blocks[start] = [Symbol(variables.GetValueAtIndex(i), about)
                                           for i, about in enumerate(known) if about is not None]
        yield from found
        if block.GetParent().IsValid() and block != frame.sb.GetFunction().GetBlock():
            block = block.GetParent()
        else:
            yield from captures(frame, found)
            break


def captures(frame, variables):
    """What a lambda captured, as its locals: clang keeps them as the fields
    of the lambda's object, where g++ names them as variables of its body."""
    if "captures" not in frame.blocks:
        found = []
        this = next((v for v in variables if v.name == "this" and v.is_argument), None)
        if this is not None and short_name(frame.sb.GetFunction().GetName() or "") == "lambda":
            try:
                closure = this.value()
                kind = closure.type.strip_typedefs().target()
                for field in kind.fields():
                    if field.name and field.name != "this" and not field.is_base_class:
                        found.append(Captured(field.name, int(closure) + field.bitpos // 8, field.type))
            except Error:
                pass
        frame.blocks["captures"] = found
    return frame.blocks["captures"]


class Captured:
    """A variable a lambda captured: one of its object's fields."""

    __slots__ = ("name", "address", "type")
    is_variable, is_function, is_argument, static, line, symtab = True, False, False, False, 0, None

    def __init__(self, name, address, kind):
        self.name, self.address, self.type = name, address, kind

    def value(self, frame=None):
        return value_at(self.address, self.type)


def callers():
    thread = state.PROCESS.GetSelectedThread()
    for i in range(thread.GetNumFrames()):
        frame = thread.GetFrameAtIndex(i)
        entry = frame.GetLineEntry()
        path = path_of(entry.GetFileSpec()) if entry.IsValid() else None
        if path and frame.GetFunction().IsValid():
            yield path, entry.GetLine(), function_of(frame.GetFunction())


def register(name):
    key = "register " + name
    if key not in state.STOP:
        state.STOP[key] = newest_frame().sb.FindRegister(name).GetValueAsUnsigned()
    return state.STOP[key]


CALLS = Convention(register, read_memory)
arguments, return_address, result, stack_pointer = (
    CALLS.arguments, CALLS.return_address, CALLS.result, CALLS.stack_pointer)


# ---------------------------------------------------------------- code


def symbol_address(name):
    """Where a symbol of the program's lies, debug information or not."""
    for symbol in state.TARGET.GetModuleAtIndex(0).symbols:
        if symbol.GetType() == lldb.eSymbolTypeCode and symbol.GetName() == name:
            return address_of(symbol.GetStartAddress())
    return None


def plt_entry(name):
    """Where the program's own calls of a library function go: its PLT
    entry on Linux, its stub on a Mac."""
    module = state.TARGET.GetModuleAtIndex(0)
    for symbol in module.symbols:
        if symbol.GetType() == lldb.eSymbolTypeTrampoline and name in (symbol.GetName(),
                                                                       symbol.GetMangledName()):
            return address_of(symbol.GetStartAddress())
    return None


# x86-64's direct call and jump, and its relative jumps: opcode -> bytes of
# the offset that follows it.
CALL, JUMP = 0xE8, 0xE9
JUMPS = {0xE9: 4, 0xEB: 1, **{0x70 + c: 1 for c in range(16)}}


def call_sites(targets):
    """Where the program's own code calls each of targets: target -> [(the
    call, where it returns, its first argument where a constant sets it
    just before the call)]. None where that cannot be told for sure (not
    x86-64 Linux, a jump to a target, code lldb cannot read): then the
    caller watches the targets themselves."""
    triple = state.TARGET.GetTriple()
    if not triple.startswith("x86_64") or "linux" not in triple:
        return None
    wanted = set(targets)
    found = {target: [] for target in targets}
    candidates = []
    sections = list(state.TARGET.GetModuleAtIndex(0).sections)
    while sections:
        section = sections.pop()
        sections += [section.GetSubSectionAtIndex(i) for i in range(section.GetNumSubSections())]
        if section.GetSectionType() != lldb.eSectionTypeCode or not section.GetByteSize():
            continue
        start = section.GetLoadAddress(state.TARGET)
        code = read_from_lldb(start, section.GetByteSize())
        for opcode in (CALL, JUMP):
            at = code.find(bytes([opcode]))
            while 0 <= at <= len(code) - 5:
                offset = struct.unpack_from("<i", code, at + 1)[0]
                if start + at + 5 + offset in wanted:
                    candidates.append((start + at, opcode, start + at + 5 + offset))
                at = code.find(bytes([opcode]), at + 1)
    # A byte that looks like a call may lie inside another instruction: only
    # one where the function's own instructions begin is a call.
    functions = {}
    for pc, opcode, target in candidates:
        symbol = state.TARGET.ResolveLoadAddress(pc).GetSymbol()
        if not symbol.IsValid():
            return None
        begins = address_of(symbol.GetStartAddress())
        if begins not in functions:
            functions[begins] = instructions_of(symbol)
            if not functions[begins][0]:
                return None
        listed, jumped, _ = functions[begins]
        length, before = listed.get(pc, (0, None))
        if length != 5:
            continue  # inside another instruction
        if opcode == JUMP:
            return None  # a tail call: its return is not the program's own
        size = None
        if pc not in jumped and before is not None and pc + 5 not in jumped:
            constant = re.match(r"movl\s+\$(0x[0-9a-f]+|\d+), %edi$", before)
            size = int(constant.group(1), 0) if constant else None
        found[target].append((pc, pc + 5, size))
    return found


def instructions_of(symbol):
    """A function's instructions, pc -> (its size, the one before as text),
    where its jumps land, and pc -> where an unconditional jump goes."""
    listed, jumped, going, before = {}, set(), {}, None
    for instruction in symbol.GetInstructions(state.TARGET):
        pc, size = address_of(instruction.GetAddress()), instruction.GetByteSize()
        listed[pc] = (size, before)
        before = "%s %s" % (instruction.GetMnemonic(state.TARGET), instruction.GetOperands(state.TARGET))
        error = lldb.SBError()
        data = instruction.GetData(state.TARGET)
        raw = data.ReadRawData(error, 0, size) if size else b""
        if raw and not error.Fail():
            if raw[0] == 0x0F and len(raw) == 6 and 0x80 <= raw[1] <= 0x8F:
                jumped.add(pc + 6 + struct.unpack_from("<i", raw, 2)[0])
            elif raw[0] in JUMPS and len(raw) == 1 + JUMPS[raw[0]]:
                jumped.add(pc + size + int.from_bytes(raw[1:], "little", signed=True))
                if raw[0] in (JUMP, 0xEB):
                    going[pc] = pc + size + int.from_bytes(raw[1:], "little", signed=True)
    return listed, jumped, going
