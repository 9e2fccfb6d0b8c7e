# lldb's adapter for the recorder, for where gdb is missing (a Mac): run as
# python3 lldb_adapter.py PROGRAM by a Python that can import lldb. It gives
# the recorder the same stops, frames, variables, memory and breakpoints as
# gdb's adapter, through lldb's SB API; values are wrapped to speak the
# protocol the value display reads, which is modelled on gdb's.
import os
import re
import resource
import runpy
import signal
import struct
import subprocess
import sys

import lldb

# The recorder, beside this folder, and the calling convention, in it.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
from debuggers.calls import Convention, register_of  # noqa: E402
from names import short_name  # noqa: E402

TYPE_CODE_PTR, TYPE_CODE_ARRAY, TYPE_CODE_STRUCT, TYPE_CODE_UNION, TYPE_CODE_ENUM = 1, 2, 3, 4, 5
TYPE_CODE_FLT, TYPE_CODE_INT, TYPE_CODE_CHAR, TYPE_CODE_BOOL, TYPE_CODE_REF = 6, 7, 8, 9, 10
TYPE_CODE_RVALUE_REF, TYPE_CODE_FUNC, TYPE_CODE_VOID, TYPE_CODE_OTHER = 11, 12, 13, 14


class Error(RuntimeError):
    """What lldb could not do."""


class MemoryError(Error):  # noqa: A001  (the name the recorder catches, as gdb's)
    """Memory that cannot be read."""


class Fault(Exception):
    """A fault of the program given, said in one line."""


DEBUGGER = TARGET = PROCESS = None
GUARD = None  # the pipe to the program's guard, while it is alive
BREAKS = set()  # where the recorder stops
WATCHES = {}  # where only a note is taken: pc -> [what notes it]
INPUT = set()  # where a read of input begins
INPUT_BREAKPOINTS = []  # which find it, once the C library is loaded

SIGNED = {lldb.eBasicTypeChar, lldb.eBasicTypeSignedChar, lldb.eBasicTypeShort, lldb.eBasicTypeInt,
          lldb.eBasicTypeLong, lldb.eBasicTypeLongLong, lldb.eBasicTypeInt128,
          lldb.eBasicTypeSignedWChar, lldb.eBasicTypeWChar}
FLOATS = {lldb.eBasicTypeFloat, lldb.eBasicTypeDouble, lldb.eBasicTypeLongDouble}


def plain_name(name):
    """libc++, as on a Mac, names its types std::__1::vector: the value
    display reads them by the names it knows, std::vector."""
    return name.replace("std::__1::", "std::")


# ---------------------------------------------------------------- types


CODES = {}  # a type's name -> its code


class Type:
    """An lldb type as the value display reads a type."""

    __slots__ = ("sb",)

    def __init__(self, sb):
        self.sb = sb

    def __eq__(self, other):
        return isinstance(other, Type) and self.sb.GetName() == other.sb.GetName()

    def __hash__(self):
        return hash(self.sb.GetName())

    def __str__(self):
        return plain_name(self.sb.GetName() or "")

    @property
    def code(self):
        name = self.sb.GetName()
        if not name or "anonymous" in name:
            return self.kind()  # no name to know it by again
        code = CODES.get(name)
        if code is None:
            code = CODES[name] = self.kind()
        return code

    def kind(self):
        sb = self.sb.GetCanonicalType()
        kind = sb.GetTypeClass()
        if kind == lldb.eTypeClassPointer:
            return TYPE_CODE_PTR
        if kind == lldb.eTypeClassReference:
            return TYPE_CODE_RVALUE_REF if sb.GetName().endswith("&&") else TYPE_CODE_REF
        if kind == lldb.eTypeClassArray:
            return TYPE_CODE_ARRAY
        if kind in (lldb.eTypeClassStruct, lldb.eTypeClassClass):
            return TYPE_CODE_STRUCT
        if kind == lldb.eTypeClassUnion:
            return TYPE_CODE_UNION
        if kind == lldb.eTypeClassEnumeration:
            return TYPE_CODE_ENUM
        if kind == lldb.eTypeClassFunction:
            return TYPE_CODE_FUNC
        if kind == lldb.eTypeClassBuiltin:
            basic = sb.GetBasicType()
            if basic == lldb.eBasicTypeVoid:
                return TYPE_CODE_VOID
            if basic == lldb.eBasicTypeBool:
                return TYPE_CODE_BOOL
            if basic in FLOATS:
                return TYPE_CODE_FLT
            return TYPE_CODE_INT
        return TYPE_CODE_OTHER

    @property
    def name(self):
        # As gdb names types: a pointer, an array or a reference has no name.
        if self.sb.GetTypeClass() in (lldb.eTypeClassPointer, lldb.eTypeClassArray,
                                      lldb.eTypeClassReference, lldb.eTypeClassFunction):
            return None
        # As gdb names them too, without const or volatile.
        name = self.sb.GetUnqualifiedType().GetName()
        return plain_name(name) if name else None

    @property
    def sizeof(self):
        return self.sb.GetByteSize()

    def strip_typedefs(self):
        return Type(self.sb.GetCanonicalType())

    def target(self):
        sb = self.sb.GetCanonicalType()
        kind = sb.GetTypeClass()
        if kind == lldb.eTypeClassPointer:
            return Type(sb.GetPointeeType())
        if kind == lldb.eTypeClassArray:
            return Type(sb.GetArrayElementType())
        if kind == lldb.eTypeClassReference:
            return Type(sb.GetDereferencedType())
        if kind == lldb.eTypeClassFunction:
            return Type(sb.GetFunctionReturnType())
        raise Error("no target type")

    def fields(self):
        sb = self.sb.GetCanonicalType()
        found = [Field(sb.GetDirectBaseClassAtIndex(i), True)
                 for i in range(sb.GetNumberOfDirectBaseClasses())]
        found += [Field(sb.GetFieldAtIndex(i), False) for i in range(sb.GetNumberOfFields())]
        return found

    def range(self):
        element = self.sb.GetCanonicalType().GetArrayElementType().GetByteSize()
        return 0, (self.sizeof // element if element else 0) - 1

    def template_argument(self, index):
        sb = self.sb.GetCanonicalType().GetTemplateArgumentType(index)
        if not sb.IsValid():
            raise Error("no template argument %d" % index)
        return Type(sb)

    def pointer(self):
        return Type(self.sb.GetPointerType())

    def array(self, last):
        return Type(self.sb.GetArrayType(last + 1))

    def const(self):
        # As gdb answers whether a type is const: it is its own const type.
        return self if self.sb.GetName().startswith("const ") else None

    def unqualified(self):
        return Type(self.sb.GetUnqualifiedType())


class Field:
    __slots__ = ("name", "type", "bitpos", "is_base_class", "artificial", "bitfield")

    def __init__(self, member, base):
        self.bitfield = not base and member.IsBitfield()
        self.name = member.GetName() if not base else None
        self.type = Type(member.GetType())
        self.bitpos = member.GetOffsetInBits()
        self.is_base_class = base
        # The vtable pointer is the compiler's, no field of the source.
        self.artificial = bool(self.name and self.name.startswith("_vptr"))


# ---------------------------------------------------------------- values


class Value:
    """An lldb value as the value display reads a value: int(), [field],
    dereference(), address."""

    __slots__ = ("made", "at", "kind", "raw")

    def __init__(self, sb=None, at=None, kind=None, raw=None):
        # A value at an address of a known type is read from memory itself,
        # and made an lldb value only when its parts are asked for; one
        # handed back in a register is its bytes.
        if sb is not None and sb.IsSynthetic():
            sb = sb.GetNonSyntheticValue()
        self.made, self.at, self.kind, self.raw = sb, at, kind, raw

    @property
    def sb(self):
        if self.made is None:
            if self.raw is not None:
                data = lldb.SBData()
                data.SetData(lldb.SBError(), self.raw, lldb.eByteOrderLittle, 8)
                made = TARGET.CreateValueFromData("r", data, self.kind.sb)
            else:
                made = TARGET.CreateValueFromAddress("*", TARGET.ResolveLoadAddress(self.at), self.kind.sb)
            self.made = made.GetNonSyntheticValue() if made.IsSynthetic() else made
        return self.made

    @property
    def type(self):
        return self.kind if self.kind is not None else Type(self.sb.GetType())

    @property
    def dynamic_type(self):
        return Type(self.sb.GetDynamicValue(lldb.eDynamicDontRunTarget).GetType())

    @property
    def address(self):
        if self.at is not None or self.raw is not None:
            return self.at
        address = self.sb.GetLoadAddress()
        return None if address == lldb.LLDB_INVALID_ADDRESS else address

    def data(self):
        if self.raw is not None:
            return self.raw
        if self.made is None:
            return read_memory(self.at, self.kind.sizeof)
        error = lldb.SBError()
        if self.sb.GetError().Fail():
            raise MemoryError("cannot read %s" % self.sb.GetName())
        data = self.sb.GetData()
        raw = data.ReadRawData(error, 0, data.GetByteSize()) if data.GetByteSize() else b""
        if error.Fail() or len(raw) < self.sb.GetByteSize():
            raise MemoryError("cannot read %s" % self.sb.GetName())
        return raw

    def __int__(self):
        if self.made is not None and self.raw is None:
            # lldb's own reading, which knows a bit-field's bits.
            error = lldb.SBError()
            sb = self.made
            number = sb.GetValueAsSigned(error) if signed(self.type) else sb.GetValueAsUnsigned(error)
            if error.Fail():
                raise MemoryError("cannot read %s" % sb.GetName())
            return number
        raw = self.data()
        return int.from_bytes(raw[:8] if len(raw) > 8 else raw, "little", signed=signed(self.type))

    def __index__(self):
        return int(self)

    def __float__(self):
        raw = self.data()
        if len(raw) == 4:
            return struct.unpack("<f", raw)[0]
        if len(raw) == 8:
            return struct.unpack("<d", raw)[0]
        return float(self.sb.GetValue())

    def __str__(self):
        return self.sb.GetValue() or ""

    def __getitem__(self, key):
        if isinstance(key, Field) and key.bitfield:
            # lldb finds a bit-field's bits by its name.
            return Value(self.sb.GetChildMemberWithName(key.name))
        if isinstance(key, (Field, int)):
            # A part lies where its value lies: in memory, or in the value's
            # own bytes. (lldb's children made at an offset may take the type
            # of another made there before: an empty base's, a field's.)
            if isinstance(key, Field):
                offset, kind = key.bitpos // 8, key.type
            else:
                kind = Type(self.type.sb.GetCanonicalType().GetArrayElementType())
                offset = key * kind.sizeof
            address = self.address
            if address is not None:
                return value_at(address + offset, kind)
            return Value(kind=kind, raw=self.data()[offset:offset + kind.sizeof])
        child = self.sb.GetChildMemberWithName(key)
        if not child.IsValid():
            # A member of a base class, found through the bases.
            for field in self.type.strip_typedefs().fields():
                if field.is_base_class:
                    try:
                        return self[field][key]
                    except Error:
                        pass
            raise Error("no member %s" % key)
        return Value(child)

    def dereference(self):
        return value_at(int(self), self.type.strip_typedefs().target())

    def referenced_value(self):
        return Value(self.sb.Dereference())


# What was read at this stop, in spans of some size, so that a value read
# after the step's look at the stack, the globals and the heap costs no
# further trip to lldb's server; forgotten whenever the program moves or is
# written to.
READ = []  # (start, bytes)


MEMORY = []  # the program's memory as a file, where the system gives one (Linux)


def read_memory(address, size):
    if size <= 0:
        return b""
    for start, data in READ:
        if start <= address and address + size <= start + len(data):
            return data[address - start:address - start + size]
    data = None
    if MEMORY:
        # Read here, with no round trip to lldb's server: a deep stack is
        # many of its packets. Code is never read this way, as the file
        # shows the breakpoints' bytes that lldb hides.
        try:
            data = os.pread(MEMORY[0], size, address)
        except (OSError, OverflowError):
            data = None
        if data is not None and len(data) != size:
            data = None
    if data is None:
        data = read_from_lldb(address, size)
    if size >= 256:
        READ.append((address, data))
    return data


def read_from_lldb(address, size):
    error = lldb.SBError()
    data = PROCESS.ReadMemory(address, size, error)
    if error.Fail() or data is None:
        raise MemoryError("cannot read memory at 0x%x" % address)
    return bytes(data)


def write_memory(address, data):
    READ.clear()
    error = lldb.SBError()
    PROCESS.WriteMemory(address, data, error)


def value_at(address, kind):
    return Value(at=address, kind=kind)


SIGNEDNESS = {}  # a type's name -> whether it is signed


def signed(kind):
    name = kind.sb.GetName()
    if name not in SIGNEDNESS:
        sb = kind.sb.GetCanonicalType()
        if sb.GetTypeClass() == lldb.eTypeClassEnumeration:
            sb = sb.GetEnumerationIntegerType()
        SIGNEDNESS[name] = sb.GetTypeClass() == lldb.eTypeClassBuiltin and sb.GetBasicType() in SIGNED
    return SIGNEDNESS[name]


def null_pointer(kind):
    data = lldb.SBData.CreateDataFromUInt64Array(lldb.eByteOrderLittle, 8, [0])
    return Value(TARGET.CreateValueFromData("p", data, kind.sb.GetPointerType()))


def lookup_type(name):
    sb = TARGET.FindFirstType(name)
    return Type(sb) if sb.IsValid() else None


# ---------------------------------------------------------------- the library's containers


class Text:
    """A string's bytes where they lie, as gdb's lazy strings give them."""

    def __init__(self, address, length, char):
        self.address, self.length, self.type = address, length, char.pointer()

    def value(self):
        return self

    def string(self, length, errors):
        """The text of a string of wide letters: UTF-16 or UTF-32."""
        size = self.type.target().sizeof
        raw = read_memory(self.address, length * size)
        return raw.decode("utf-16-le" if size == 2 else "utf-32-le", errors)


class StringPrinter:
    def __init__(self, address, length, char):
        self.text = Text(address, length, char)

    @staticmethod
    def display_hint():
        return "string"

    def to_string(self):
        return self.text


class ChildrenPrinter:
    """A container by the elements lldb's own formatters find in it."""

    def __init__(self, synthetic, pairs):
        self.synthetic, self.pairs = synthetic, pairs

    def display_hint(self):
        return "map" if self.pairs else None

    def children(self):
        for i in range(self.synthetic.GetNumChildren()):
            child = self.synthetic.GetChildAtIndex(i)
            if self.pairs:
                pair = Value(child)
                yield "key", pair["first"]
                yield "value", pair["second"]
            else:
                yield child.GetName(), Value(child)


class PairPrinter:
    """A std::pair by its two values, as gdb's printer shows it."""

    def __init__(self, value):
        self.value = value

    def children(self):
        yield "first", self.value["first"]
        yield "second", self.value["second"]


class ElementsPrinter:
    """A vector by its elements, read where they lie: far quicker than
    lldb's own formatter, which is Python too, and reads each anew."""

    def __init__(self, start, count, element):
        self.start, self.count, self.element = start, count, element

    @staticmethod
    def display_hint():
        return "array"

    def children(self):
        size = self.element.sizeof
        for i in range(self.count):
            yield "[%d]" % i, value_at(self.start + i * size, self.element)


def vector_elements(value):
    """(where the elements start, how many, their type) of a std::vector:
    libstdc++'s _M_impl._M_start and _M_finish, or libc++'s __begin_ and
    __end_; None for another layout."""
    element = value.type.strip_typedefs().template_argument(0)
    if not element.sizeof:
        return None
    try:
        impl = value["_M_impl"]
        start, end = int(impl["_M_start"]), int(impl["_M_finish"])
    except Error:
        try:
            start, end = int(value["__begin_"]), int(value["__end_"])
        except Error:
            return None
    if end < start or (end - start) % element.sizeof:
        return None
    return start, (end - start) // element.sizeof, element


# The library's types that gdb's printers show by their elements; any other
# is shown by its fields, as under gdb.
CONTAINERS = ("std::vector<", "std::list<", "std::forward_list<", "std::deque<", "std::set<",
              "std::multiset<", "std::unordered_set<", "std::unordered_multiset<", "std::stack<",
              "std::queue<", "std::priority_queue<", "std::unique_ptr<", "std::shared_ptr<",
              "std::weak_ptr<", "std::optional<", "std::tuple<", "std::bitset<")
MAPS = ("std::map<", "std::multimap<", "std::unordered_map<", "std::unordered_multimap<")


def visualizer(value):
    name = value.type.strip_typedefs().name or ""
    if name.startswith(("std::basic_string<", "std::__cxx11::basic_string<")):
        impl = value.sb
        pointer = impl.GetChildMemberWithName("_M_dataplus").GetChildMemberWithName("_M_p")
        length = impl.GetChildMemberWithName("_M_string_length")
        if pointer.IsValid() and length.IsValid():
            char = value.type.strip_typedefs().template_argument(0)
            return StringPrinter(pointer.GetValueAsUnsigned(), length.GetValueAsUnsigned(), char)
    if name.startswith("std::basic_string_view<"):
        pointer, length = value.sb.GetChildMemberWithName("_M_str"), value.sb.GetChildMemberWithName("_M_len")
        if pointer.IsValid() and length.IsValid():
            char = value.type.strip_typedefs().template_argument(0)
            return StringPrinter(pointer.GetValueAsUnsigned(), length.GetValueAsUnsigned(), char)
    if name.startswith("std::pair<"):
        return PairPrinter(value)
    if name.startswith("std::vector<") and not name.startswith("std::vector<bool"):
        found = vector_elements(value)
        if found is not None:
            return ElementsPrinter(*found)
    if name.startswith(CONTAINERS + MAPS):
        # lldb's formatters work on a value that prefers them, made afresh.
        if value.address is not None:
            synthetic = TARGET.CreateValueFromAddress("v", TARGET.ResolveLoadAddress(value.address),
                                                      value.sb.GetType())
        else:
            synthetic = TARGET.CreateValueFromData("v", value.sb.GetData(), value.sb.GetType())
        synthetic.SetPreferSyntheticValue(True)
        if synthetic.IsValid() and synthetic.IsSynthetic():
            return ChildrenPrinter(synthetic, name.startswith(MAPS))
    return None


# ---------------------------------------------------------------- symbols


def address_of(sbaddress):
    return sbaddress.GetLoadAddress(TARGET)


def function_at(address):
    function = TARGET.ResolveLoadAddress(address).GetFunction()
    return function.GetName() if function.IsValid() else None


def function_address(symbol):
    return symbol.start


def has_function(name):
    if TARGET.FindFunctions(name).GetSize() > 0:
        return True
    # lldb spells a function's class as the demangler does ("int const"),
    # and its type as the compiler did ("const int"): the class's own
    # members name it too.
    owner, _, member = name.rpartition("::")
    kind = TARGET.FindFirstType(owner) if owner else None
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
    symbol = TARGET.ResolveLoadAddress(address).GetSymbol()
    if not symbol.IsValid() or symbol.GetType() != lldb.eSymbolTypeData:
        return None
    return symbol.GetName(), address - address_of(symbol.GetStartAddress())


def element_size(name):
    variable = TARGET.FindFirstGlobalVariable(name)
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
    entry = TARGET.ResolveLoadAddress(address).GetLineEntry()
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


class Symbol:
    """A variable: a parameter, a local or one that lives for the run."""

    __slots__ = ("sb", "name", "is_argument", "line", "static", "symtab", "type", "address")
    is_variable, is_function = True, False

    def __init__(self, sb):
        self.sb = sb
        self.name = sb.GetName().lstrip(":")  # lldb's ::calls, at file scope, is calls
        kind = sb.GetValueType()
        self.is_argument = kind == lldb.eValueTypeVariableArgument
        self.static = kind in (lldb.eValueTypeVariableGlobal, lldb.eValueTypeVariableStatic)
        declaration = sb.GetDeclaration()
        self.line = declaration.GetLine()
        path = path_of(declaration.GetFileSpec()) if declaration.IsValid() else None
        self.symtab = Symtab(path) if path else None
        self.type = Type(sb.GetType())
        # Where it lies, read while the frame is whole: clang finds a local
        # through the frame pointer, which the call has already given back
        # at its return instruction.
        address = sb.GetLoadAddress()
        self.address = None if address == lldb.LLDB_INVALID_ADDRESS else address

    def value(self, frame=None):
        if self.address is not None and frame is not None and returning(frame):
            return value_at(self.address, self.type)
        return Value(self.sb)


RETURNS = {}  # pc -> whether a return instruction is there


def returning(frame):
    pc = frame.sb.GetPC()
    if pc not in RETURNS:
        instruction = TARGET.ReadInstructions(TARGET.ResolveLoadAddress(pc), 1)
        RETURNS[pc] = instruction.GetSize() > 0 and \
            instruction.GetInstructionAtIndex(0).GetMnemonic(TARGET).startswith("ret")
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
        functions = TARGET.FindFunctions("main")
        found = [functions.GetContextAtIndex(i).GetFunction() for i in range(functions.GetSize())]
        if not any(f.IsValid() for f in found):
            raise Fault("has no debug information for main")
        self.module = TARGET.GetModuleAtIndex(0)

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
        found = TARGET.FindGlobalVariables(".", 1 << 20, lldb.eMatchTypeRegex)
        symbols = [(Symbol(found.GetValueAtIndex(i)), None) for i in range(found.GetSize())]
        for body, _, _ in functions:
            for block in blocks_of(body):
                statics = block.GetVariables(TARGET, False, False, True)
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
                values = block.GetVariables(TARGET, False, True, False)
                found += [(s.name, s.symtab.fullname(), s.line, s.type.sb.GetName() or "")
                          for s in (Symbol(values.GetValueAtIndex(i)) for i in range(values.GetSize()))
                          if s.symtab is not None and s.line > 0]
        return found

    @staticmethod
    def returns(body):
        instructions = body.sb.GetInstructions(TARGET)
        return [address_of(i.GetAddress()) for i in instructions
                if i.GetMnemonic(TARGET).startswith("ret")]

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


# What this stop's newest frame and registers are, once asked for: forgotten,
# as READ is, whenever the program moves.
STOP = {}


def newest_frame():
    if "frame" not in STOP:
        STOP["frame"] = Frame(PROCESS.GetSelectedThread().GetFrameAtIndex(0))
    return STOP["frame"]


def moved():
    READ.clear()
    STOP.clear()


def frame_pc(frame):
    return frame.sb.GetPC()


def frame_sp(frame):
    return frame.sb.GetSP()


def frame_top(frame):
    return frame.cfa


def scope(frame):
    """The symbols of frame's blocks, the innermost block's first: each
    block's read once for the frame, and the whole walk once for each place
    the frame stands."""
    pc = frame.sb.GetPC()
    found = frame.blocks.get(("at", pc))
    if found is None:
        found = frame.blocks[("at", pc)] = list(walk_scope(frame))
    return found


def walk_scope(frame):
    block = frame.sb.GetBlock()
    while block.IsValid():
        start = address_of(block.GetRangeStartAddress(0)) if block.GetNumRanges() else 0
        found = frame.blocks.get(start)
        if found is None:
            variables = block.GetVariables(frame.sb, True, True, True, lldb.eNoDynamicValues)
            # An unnamed parameter is no variable of the source.
            found = frame.blocks[start] = [Symbol(variables.GetValueAtIndex(i))
                                           for i in range(variables.GetSize())
                                           if variables.GetValueAtIndex(i).GetName()]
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
    thread = PROCESS.GetSelectedThread()
    for i in range(thread.GetNumFrames()):
        frame = thread.GetFrameAtIndex(i)
        entry = frame.GetLineEntry()
        path = path_of(entry.GetFileSpec()) if entry.IsValid() else None
        if path and frame.GetFunction().IsValid():
            yield path, entry.GetLine(), function_of(frame.GetFunction())


def register(name):
    key = "register " + name
    if key not in STOP:
        STOP[key] = newest_frame().sb.FindRegister(name).GetValueAsUnsigned()
    return STOP[key]


CALLS = Convention(register, read_memory)
arguments, return_address, result, stack_pointer = (
    CALLS.arguments, CALLS.return_address, CALLS.result, CALLS.stack_pointer)


# ---------------------------------------------------------------- running


def break_at(pc):
    TARGET.BreakpointCreateByAddress(pc)
    BREAKS.add(pc)


def watch(address, noted):
    if address not in WATCHES and address not in BREAKS:
        TARGET.BreakpointCreateByAddress(address)
    WATCHES.setdefault(address, []).append(noted)


def symbol_address(name):
    """Where a symbol of the program's lies, debug information or not."""
    for symbol in TARGET.GetModuleAtIndex(0).symbols:
        if symbol.GetType() == lldb.eSymbolTypeCode and symbol.GetName() == name:
            return address_of(symbol.GetStartAddress())
    return None


def plt_entry(name):
    """Where the program's own calls of a library function go: its PLT
    entry on Linux, its stub on a Mac."""
    module = TARGET.GetModuleAtIndex(0)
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
    triple = TARGET.GetTriple()
    if not triple.startswith("x86_64") or "linux" not in triple:
        return None
    wanted = set(targets)
    found = {target: [] for target in targets}
    candidates = []
    sections = list(TARGET.GetModuleAtIndex(0).sections)
    while sections:
        section = sections.pop()
        sections += [section.GetSubSectionAtIndex(i) for i in range(section.GetNumSubSections())]
        if section.GetSectionType() != lldb.eSectionTypeCode or not section.GetByteSize():
            continue
        start = section.GetLoadAddress(TARGET)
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
        symbol = TARGET.ResolveLoadAddress(pc).GetSymbol()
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
    for instruction in symbol.GetInstructions(TARGET):
        pc, size = address_of(instruction.GetAddress()), instruction.GetByteSize()
        listed[pc] = (size, before)
        before = "%s %s" % (instruction.GetMnemonic(TARGET), instruction.GetOperands(TARGET))
        error = lldb.SBError()
        data = instruction.GetData(TARGET)
        raw = data.ReadRawData(error, 0, size) if size else b""
        if raw and not error.Fail():
            if raw[0] == 0x0F and len(raw) == 6 and 0x80 <= raw[1] <= 0x8F:
                jumped.add(pc + 6 + struct.unpack_from("<i", raw, 2)[0])
            elif raw[0] in JUMPS and len(raw) == 1 + JUMPS[raw[0]]:
                jumped.add(pc + size + int.from_bytes(raw[1:], "little", signed=True))
                if raw[0] in (JUMP, 0xEB):
                    going[pc] = pc + size + int.from_bytes(raw[1:], "little", signed=True)
    return listed, jumped, going


def launch(args, name, env, files, cpu):
    global PROCESS
    info = lldb.SBLaunchInfo([])
    # lldb-server passes the program's path as argv[0] whatever is asked:
    # own_name below writes the name over it.
    info.SetExecutableFile(TARGET.GetExecutable(), not name)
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
    process = TARGET.Launch(info, error)
    if error.Fail() or not process.IsValid():
        raise Fault("could not be started by lldb: %s" % error.GetCString())
    PROCESS = process
    guard(process.GetProcessID())
    try:
        MEMORY.append(os.open("/proc/%d/mem" % process.GetProcessID(), os.O_RDONLY))
    except OSError:
        pass
    if name:
        own_name(name)
    watch_ending()
    if cpu and hasattr(resource, "prlimit"):
        resource.prlimit(process.GetProcessID(), resource.RLIMIT_CPU, (cpu, cpu + 1))
    CALLS.arm = TARGET.GetTriple().startswith(("arm64", "aarch64"))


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
    functions = TARGET.FindFunctions("main")
    for i in range(functions.GetSize()):
        function = functions.GetContextAtIndex(i).GetFunction()
        if function.IsValid():
            for pc in Program.returns(Function(function)):
                watch(pc, ended)


def watch_input():
    # Where the C library reads a file: its read, on Linux and on a Mac.
    for name in ("read", "read$NOCANCEL"):
        breakpoint = TARGET.BreakpointCreateByName(name)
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
        symbols = TARGET.FindSymbols(name, lldb.eSymbolTypeData)
        for i in range(symbols.GetSize()):
            symbol = symbols.GetContextAtIndex(i).GetSymbol()
            if symbol.IsValid():
                stream = address_of(symbol.GetStartAddress())
                break
        if stream is not None:
            break
    functions = TARGET.FindSymbols("setvbuf", lldb.eSymbolTypeCode)
    if stream is None or not functions.GetSize():
        return
    setvbuf = address_of(functions.GetContextAtIndex(0).GetSymbol().GetStartAddress())
    handle = struct.unpack("<Q", read_memory(stream, 8))[0]
    options = lldb.SBExpressionOptions()
    options.SetIgnoreBreakpoints(True)
    options.SetTryAllThreads(False)
    moved()
    frame = PROCESS.GetSelectedThread().GetFrameAtIndex(0)
    frame.EvaluateExpression("((int (*)(void *, char *, int, unsigned long))%d)((void *)%d, (char *)0, 1, 0)"
                             % (setvbuf, handle), options)


def handle_inside(must_stop, at):
    """lldb reports every stop to the recorder's own loop."""


def needs_finish(function):
    return True


def finish(frame):
    """The value the newest frame returns, at its return instruction: a
    number or a pointer read from its register, as the ABI puts it there;
    any other by running to the return, where lldb reads it."""
    kind = Type(frame.sb.GetFunction().GetType().GetFunctionReturnType())
    size = kind.sizeof
    where = register_of(kind.code, size, sys.modules[__name__])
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
    thread = PROCESS.GetSelectedThread()
    thread.StepOut()
    value = thread.GetStopReturnValue()
    return Value(value) if value.IsValid() else None


def alive():
    return PROCESS is not None and PROCESS.GetState() in (lldb.eStateStopped, lldb.eStateRunning,
                                                           lldb.eStateStepping, lldb.eStateSuspended)


def kill():
    PROCESS.Kill()


def resume():
    while True:
        moved()
        PROCESS.Continue()
        state = PROCESS.GetState()
        if state == lldb.eStateExited:
            status = PROCESS.GetExitStatus()
            # lldb gives a signal's number as the status of a program it
            # killed; a status of the program's own came from main or exit.
            if not ENDED and 0 < status < 65:
                return "killed", signal_name(status)
            return "exit", status
        if state != lldb.eStateStopped:
            return "killed", "SIGKILL"
        if PROCESS.GetNumThreads() > 1:
            return ("threads",)
        thread = PROCESS.GetSelectedThread()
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
    global DEBUGGER, TARGET
    lldb.SBDebugger.Initialize()
    DEBUGGER = lldb.SBDebugger.Create(False)
    DEBUGGER.SetAsync(False)
    for setting in ("target.process.thread.step-avoid-regexp ''",
                    "target.max-children-count 4096"):
        DEBUGGER.HandleCommand("settings set " + setting)
    TARGET = DEBUGGER.CreateTarget(sys.argv[1])
    if not TARGET.IsValid():
        raise SystemExit("lldb cannot read " + sys.argv[1])
    # The recorder finds its debugger as dbg.
    sys.modules["dbg"] = sys.modules[__name__]
    try:
        if os.environ.get("TRACE_BARE"):
            # bench/trace-views times the debugger's own loop over the same stops.
            runpy.run_path(os.environ["TRACE_BARE"])
        else:
            import record  # noqa: E402

            record.main()
    finally:
        if PROCESS is not None and alive():
            PROCESS.Kill()
        if GUARD is not None:
            try:
                os.write(GUARD, b"\n")
            except OSError:
                pass  # the guard is gone already
        lldb.SBDebugger.Destroy(DEBUGGER)


if __name__ == "__main__":
    main()
