"""The lldb adapter's values and memory: types and values that speak the
protocol the value display reads, the program's memory, and the library's
containers by their elements."""
import os
import struct

import lldb

from debuggers import lldb_state as state
from debuggers.lldb_state import Error, MemoryError  # noqa: A004

TYPE_CODE_PTR, TYPE_CODE_ARRAY, TYPE_CODE_STRUCT, TYPE_CODE_UNION, TYPE_CODE_ENUM = 1, 2, 3, 4, 5
TYPE_CODE_FLT, TYPE_CODE_INT, TYPE_CODE_CHAR, TYPE_CODE_BOOL, TYPE_CODE_REF = 6, 7, 8, 9, 10
TYPE_CODE_RVALUE_REF, TYPE_CODE_FUNC, TYPE_CODE_VOID, TYPE_CODE_OTHER = 11, 12, 13, 14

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
    """An lldb type as the value display reads a type. A type never changes,
    so what is asked of it is kept: the display asks the same of a
    variable's type at every step."""

    __slots__ = ("sb", "full", "known_code", "stripped", "size", "plain")

    def __init__(self, sb):
        self.sb = sb
        self.full = self.known_code = self.stripped = self.size = self.plain = None

    def full_name(self):
        if self.full is None:
            self.full = self.sb.GetName() or ""
        return self.full

    def __eq__(self, other):
        return isinstance(other, Type) and self.full_name() == other.full_name()

    def __hash__(self):
        return hash(self.full_name())

    def __str__(self):
        return plain_name(self.full_name())

    @property
    def code(self):
        if self.known_code is None:
            name = self.full_name()
            if not name or "anonymous" in name:
                self.known_code = self.kind()  # no name to know it by again
            else:
                code = CODES.get(name)
                if code is None:
                    code = CODES[name] = self.kind()
                self.known_code = code
        return self.known_code

    def kind(self):
        sb = self.strip_typedefs().sb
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
        if self.plain is None:
            # As gdb names types: a pointer, an array or a reference has no
            # name; nor const or volatile.
            if self.sb.GetTypeClass() in (lldb.eTypeClassPointer, lldb.eTypeClassArray,
                                          lldb.eTypeClassReference, lldb.eTypeClassFunction):
                self.plain = ""
            else:
                self.plain = plain_name(self.sb.GetUnqualifiedType().GetName() or "")
        return self.plain or None

    @property
    def sizeof(self):
        if self.size is None:
            self.size = self.sb.GetByteSize()
        return self.size

    def strip_typedefs(self):
        if self.stripped is None:
            self.stripped = Type(self.sb.GetCanonicalType())
        return self.stripped

    def target(self):
        sb = self.strip_typedefs().sb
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
        sb = self.strip_typedefs().sb
        found = [Field(sb.GetDirectBaseClassAtIndex(i), True)
                 for i in range(sb.GetNumberOfDirectBaseClasses())]
        found += [Field(sb.GetFieldAtIndex(i), False) for i in range(sb.GetNumberOfFields())]
        return found

    def range(self):
        element = self.strip_typedefs().sb.GetArrayElementType().GetByteSize()
        return 0, (self.sizeof // element if element else 0) - 1

    def template_argument(self, index):
        sb = self.strip_typedefs().sb.GetTemplateArgumentType(index)
        if not sb.IsValid():
            raise Error("no template argument %d" % index)
        return Type(sb)

    def pointer(self):
        return Type(self.sb.GetPointerType())

    def array(self, last):
        return Type(self.sb.GetArrayType(last + 1))

    def const(self):
        # As gdb answers whether a type is const: it is its own const type.
        return self if self.full_name().startswith("const ") else None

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
                made = state.TARGET.CreateValueFromData("r", data, self.kind.sb)
            else:
                made = state.TARGET.CreateValueFromAddress("*", state.TARGET.ResolveLoadAddress(self.at), self.kind.sb)
            self.made = made.GetNonSyntheticValue() if made.IsSynthetic() else made
        return self.made

    @property
    def type(self):
        if self.kind is None:
            self.kind = Type(self.sb.GetType())  # kept: it is asked for often
        return self.kind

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
                kind = Type(self.type.strip_typedefs().sb.GetArrayElementType())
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



def read_memory(address, size):
    if size <= 0:
        return b""
    for start, data in state.READ:
        if start <= address and address + size <= start + len(data):
            return data[address - start:address - start + size]
    data = None
    if state.MEMORY:
        # Read here, with no round trip to lldb's server: a deep stack is
        # many of its packets. Code is never read this way, as the file
        # shows the breakpoints' bytes that lldb hides.
        try:
            data = os.pread(state.MEMORY[0], size, address)
        except (OSError, OverflowError):
            data = None
        if data is not None and len(data) != size:
            data = None
    if data is None:
        data = read_from_lldb(address, size)
    if size >= 256:
        state.READ.append((address, data))
    return data


def read_from_lldb(address, size):
    error = lldb.SBError()
    data = state.PROCESS.ReadMemory(address, size, error)
    if error.Fail() or data is None:
        raise MemoryError("cannot read memory at 0x%x" % address)
    return bytes(data)


def write_memory(address, data):
    state.READ.clear()
    error = lldb.SBError()
    state.PROCESS.WriteMemory(address, data, error)


def value_at(address, kind):
    return Value(at=address, kind=kind)


SIGNEDNESS = {}  # a type's name -> whether it is signed


def signed(kind):
    name = kind.full_name()
    if name not in SIGNEDNESS:
        sb = kind.strip_typedefs().sb
        if sb.GetTypeClass() == lldb.eTypeClassEnumeration:
            sb = sb.GetEnumerationIntegerType()
        SIGNEDNESS[name] = sb.GetTypeClass() == lldb.eTypeClassBuiltin and sb.GetBasicType() in SIGNED
    return SIGNEDNESS[name]


def null_pointer(kind):
    data = lldb.SBData.CreateDataFromUInt64Array(lldb.eByteOrderLittle, 8, [0])
    return Value(state.TARGET.CreateValueFromData("p", data, kind.sb.GetPointerType()))


def lookup_type(name):
    sb = state.TARGET.FindFirstType(name)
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
            synthetic = state.TARGET.CreateValueFromAddress("v", state.TARGET.ResolveLoadAddress(value.address),
                                                      value.sb.GetType())
        else:
            synthetic = state.TARGET.CreateValueFromData("v", value.sb.GetData(), value.sb.GetType())
        synthetic.SetPreferSyntheticValue(True)
        if synthetic.IsValid() and synthetic.IsSynthetic():
            return ChildrenPrinter(synthetic, name.startswith(MAPS))
    return None

