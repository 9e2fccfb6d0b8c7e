"""How every view shows a value, read from the running program through
the debugger's adapter (dbg: gdb's or lldb's): in its declared type, a
letter as 'c', an array by its elements, a pointer by the name of what it points at (a variable, an element, an
object on the heap), never by an address. The recorder calls it; nothing
else decides how a value reads."""
import math
import re
import struct
import unicodedata

import dbg

from names import short_name

WIDTH = 60  # the longest value shown; a longer one is cut, ending in "..."
# What -ftrivial-auto-var-init=pattern fills a fresh integer or pointer
# with, and a fresh float: g++'s, until the recorder says which compiler
# built the program (clang's are 0xAA and 0xFF).
PATTERN = FLOAT_PATTERN = 0xFE


# What shows no glyph, or acts on the text around it: controls, bidi and
# zero-width format characters, line and paragraph separators.
UNSEEN = ("Cc", "Cf", "Zl", "Zp")


def cut(text):
    return text if len(text) <= WIDTH else text[:WIDTH - 3] + "..."


def quoted_char(code, quote):
    escapes = {0: "\\0", 7: "\\a", 8: "\\b", 9: "\\t", 10: "\\n", 11: "\\v", 12: "\\f", 13: "\\r",
               ord("\\"): "\\\\", ord(quote): "\\" + quote}
    if code in escapes:
        return escapes[code]
    if 32 <= code < 127:
        return chr(code)
    if code < 256:
        return "\\x%02x" % code
    return "\\u%04x" % code if code < 0x10000 else "\\U%08x" % code


def quoted_text(data):
    if isinstance(data, bytes):
        try:
            data = data.decode("utf-8")
        except UnicodeDecodeError:
            return '"' + "".join(quoted_char(b, '"') for b in data) + '"'
    text = "".join(quoted_char(ord(c), '"') if ord(c) < 128 else
                   "\\u%04x" % ord(c) if unicodedata.category(c) in UNSEEN else c for c in data)
    return '"' + text + '"'


def shortest_float(number, size):
    if not math.isfinite(number):
        return repr(number)  # nan, inf, -inf
    text = repr(number)
    if size == 4:
        packed = struct.pack("f", number)
        for digits in range(1, 10):
            candidate = "%.*g" % (digits, number)
            if struct.pack("f", float(candidate)) == packed:
                text = repr(float(candidate))
                break
    return text


def c_string(address):
    """The bytes of a C string, as far as can be shown and read."""
    data = b""
    while len(data) <= WIDTH:
        try:
            chunk = dbg.read_memory(address + len(data), 16)
        except dbg.MemoryError:
            break
        if b"\0" in chunk:
            return data + chunk[:chunk.index(b"\0")]
        data += chunk
    return data


CHAR_NAMES = {"char", "signed char", "unsigned char", "char8_t", "wchar_t", "char16_t", "char32_t"}


def is_char(kind):
    return kind.code == dbg.TYPE_CODE_CHAR or (
        kind.code == dbg.TYPE_CODE_INT and kind.name in CHAR_NAMES)


def type_name(kind):
    """A type as the source names it: Node, int, Tree<int>."""
    kind = kind.strip_typedefs() if kind.name is None else kind
    return kind.name or str(kind)


SHORT_NAMES = {}  # a type's last name -> the first type named by it in this run


def shortest_name(kind):
    """A type by its shortest name that no other type of the run has taken:
    bst_node for binary_search_tree<int>::bst_node, whose template and class
    the source's own code names it without."""
    depth, cut = 0, 0
    for i, ch in enumerate(kind):
        depth += {"<": 1, ">": -1, "(": 1, ")": -1}.get(ch, 0)
        if depth == 0 and kind.startswith("::", i):
            cut = i + 2
    short = kind[cut:]
    # The library's own types keep the name the source writes them by.
    if kind.startswith("std::"):
        return kind
    return short if SHORT_NAMES.setdefault(short, kind) == kind else kind


def is_lambda(type_name):
    """Whether a type is a lambda's: g++ names it main()::{lambda(int)#1} or
    <lambda(int)>, clang main::$_0 or (lambda at FILE:LINE)."""
    return ("{lambda(" in type_name or "<lambda(" in type_name or "(lambda at " in type_name
            or re.search(r"(^|::)\$_\d+$", type_name) is not None)


def is_closure(kind):
    """Whether an unnamed class is a lambda's: clang calls it an unnamed
    class (a struct of the source's is an unnamed struct), g++ leaves it
    nameless and names what it captured __name, as no source does."""
    name = kind.name or ""
    if name == "(unnamed class)":
        return True
    return name == "" and all((f.name or "").startswith("__") for f in kind.fields())


def object_name(block):
    """An object on the heap as every view names it: its type, # and its
    number in order of making, Node#1, int[8]#3; object#4 while no type is
    known."""
    if block.type is None:
        return "object#%d" % block.number
    kind = shortest_name(type_name(block.type))
    if block.count is not None:
        kind += "[%d]" % block.count
    return "%s#%d" % (kind, block.number)


def field_path(kind, offset, target):
    """.value or .left.key: the field of a struct at offset, of the
    pointer's type where fields share an address."""
    kind = kind.strip_typedefs()
    if kind.code != dbg.TYPE_CODE_STRUCT:
        return None
    for field in kind.fields():
        if not hasattr(field, "bitpos") or field.is_base_class or not field.name:
            continue
        start, size = field.bitpos // 8, field.type.strip_typedefs().sizeof
        if start <= offset < start + max(size, 1):
            if offset == start and size == target.sizeof:
                return "." + field.name
            inner = field_path(field.type, offset - start, target)
            if inner:
                return "." + field.name + inner
            return "." + field.name if offset == start else None
    return None


def is_fresh(number, size):
    """Whether an integer's bytes are the trace build's fill pattern, so
    that the program never wrote them."""
    return size > 0 and number & ((1 << (8 * size)) - 1) == int.from_bytes(bytes([PATTERN]) * size, "little")


FRESH_FLOATS = {}


def use_fill(integer, floating):
    global PATTERN, FLOAT_PATTERN
    PATTERN, FLOAT_PATTERN = integer, floating
    FRESH_FLOATS.update({4: struct.unpack("f", bytes([floating]) * 4)[0],
                         8: struct.unpack("d", bytes([floating]) * 8)[0]})


use_fill(PATTERN, FLOAT_PATTERN)
PARTS = 32  # the fields or elements an object's box shows
TREE_ITERATORS = ("std::_Rb_tree_iterator<", "std::_Rb_tree_const_iterator<")
LIST_ITERATORS = ("std::_List_iterator<", "std::_List_const_iterator<")
HASH_ITERATORS = ("std::__detail::_Node_iterator<", "std::__detail::_Node_const_iterator<")
SMART = ("std::unique_ptr<", "std::shared_ptr<", "std::weak_ptr<")


class Shower:
    """Shows values as the tools show them everywhere: in the declared type,
    and a pointer by the name of what it points at, never by an address."""

    def __init__(self, frames, heap=None, gone=()):
        self.frames = frames  # the frames whose variables a pointer may name
        self.heap = heap  # the objects made on the heap, which a pointer names too
        self.gone = gone  # the places of calls that have returned

    def show(self, value):
        try:
            text = self.freed(value) or self.text(value, 0)
        except Exception:  # noqa: BLE001  (whatever fails to read, the record goes on)
            text = "?"
        return cut(text)

    def freed(self, value):
        """Node#1 (freed) for what a reference still names after delete:
        its bytes are no longer the program's."""
        if self.heap is None or value.address is None:
            return None
        block = self.heap.find(int(value.address))
        if block is None or not block.learner or not block.freed:
            return None
        return object_name(block) + " (freed)"

    def text(self, value, depth):
        kind = value.type.strip_typedefs()
        code = kind.code
        if code in (dbg.TYPE_CODE_REF, dbg.TYPE_CODE_RVALUE_REF):
            return self.text(value.referenced_value(), depth)
        if code == dbg.TYPE_CODE_BOOL:
            number = int(value)
            if is_fresh(number, kind.sizeof):
                return "?"
            return "true" if number else "false"
        if is_char(kind):
            number = int(value)
            if kind.sizeof == 1:
                number &= 0xFF
            if is_fresh(number, kind.sizeof):
                return "?"
            return "'" + quoted_char(number, "'") + "'"
        if code == dbg.TYPE_CODE_INT:
            number = int(value)
            return "?" if is_fresh(number, kind.sizeof) else str(number)
        if code == dbg.TYPE_CODE_FLT:
            number = float(value)
            if kind.sizeof in FRESH_FLOATS and struct.pack("d", number) == struct.pack(
                    "d", FRESH_FLOATS[kind.sizeof]):
                return "?"
            return shortest_float(number, kind.sizeof)
        if code == dbg.TYPE_CODE_PTR:
            return self.pointer(value, kind, depth)
        if code == dbg.TYPE_CODE_ARRAY:
            return self.array(value, kind, depth)
        if code in (dbg.TYPE_CODE_STRUCT, dbg.TYPE_CODE_UNION):
            return self.record(value, kind, depth)
        if code == dbg.TYPE_CODE_ENUM:
            return str(value).rsplit("::", 1)[-1]
        return str(value)

    def items(self, values, depth):
        """Braced elements, read only as far as can be shown."""
        parts, length = [], 0
        for item in values:
            parts.append(item if isinstance(item, str) else self.text(item, depth + 1))
            length += len(parts[-1]) + 2
            if length > WIDTH:
                parts.append("...")
                break
        return "{" + ", ".join(parts) + "}"

    def array(self, value, kind, depth):
        low, high = kind.range()
        count = high - low + 1
        element = kind.target().strip_typedefs()
        if is_char(element) and element.sizeof == 1 and value.address is not None and count > 0:
            # Letters up to a terminating zero are a string.
            raw = dbg.read_memory(int(value.address), min(count, WIDTH))
            if b"\0" in raw:
                return quoted_text(raw[:raw.index(b"\0")])
        # An element never written reads ?, as any value does.
        return self.items((value[low + i] for i in range(count)), depth)

    def pointer(self, value, kind, depth):
        address = int(value)
        if address == 0:
            return "nullptr"
        if is_fresh(address, kind.sizeof):
            return "?"  # a pointer never set
        target = kind.target().strip_typedefs()
        if is_char(target) and target.sizeof == 1:
            # A string reads as its text, unless the text is freed.
            block = self.heap.holding(address, target) if self.heap is not None else None
            if block is not None and block.freed:
                return self.heap_name(address, target)
            return quoted_text(c_string(address))
        if target.code == dbg.TYPE_CODE_FUNC:
            named = function_at(address)
            if named:
                return named
        # The learner's objects first: no local lies inside one.
        named = self.heap_name(address, target)
        if named:
            return named
        named = self.name_of(address, target.sizeof)
        if named:
            return named
        if depth >= 2 or target.code == dbg.TYPE_CODE_VOID:
            return "&..."
        try:
            return "&" + self.text(value.dereference(), depth + 1)
        except dbg.MemoryError:
            return "(invalid pointer)"  # it points at nothing the program has

    def heap_name(self, address, target):
        """&Node#1, &int[8]#3[2], &Node#1.value or &Node#3 (freed) for an
        address in one of the learner's objects; None for any other."""
        block = self.heap.holding(address, target) if self.heap is not None else None
        if block is None:
            return None
        named = "&" + object_name(block)
        offset, kind = address - block.at, block.type
        if kind is not None and block.count is not None:
            size = kind.sizeof
            if size and 0 <= offset // size <= block.count:
                named += "[%d]" % (offset // size)
                offset %= size
        # A field, the first one too where the pointer's type says so.
        if kind is not None and (offset or target.sizeof != kind.sizeof):
            path = field_path(kind, offset, target)
            named += path if path else "+%d" % offset if offset else ""
        return named + " (freed)" if block.freed else named

    def name_of(self, address, size):
        """&name or &name[i] for an address inside a variable of a frame."""
        for frame in reversed(self.frames):
            named = place_name(frame.places(), address, size)
            if named:
                return named
        for places in self.gone:
            # A local of a call that has returned: what it held is gone.
            named = place_name(places, address, size)
            if named:
                return named + " (gone)"
        symbol = dbg.data_symbol(address)
        if symbol is not None:
            name, offset = symbol
            name = short_name(name) if "(" in name else name
            if not offset:
                return "&" + name
            element = dbg.element_size(name)
            if element and offset % element == 0:
                return "&%s[%d]" % (name, offset // element)
        return None

    def record(self, value, kind, depth):
        name = kind.name or ""
        if name.startswith(SMART):
            return self.smart(value, depth)
        if name.startswith("std::function<"):
            return self.function(value)
        if name.startswith(TREE_ITERATORS):
            return self.tree_iterator(value, depth)
        if name.startswith(LIST_ITERATORS):
            return self.list_iterator(value, depth)
        if name.startswith(HASH_ITERATORS):
            return self.hash_iterator(value, depth)
        if is_lambda(name) or is_closure(kind):
            # A lambda reads as a std::function holding one does; what it
            # captured by reference may be gone while it lives on.
            return "lambda"
        if name.startswith("__gnu_cxx::__normal_iterator<"):
            # An iterator into a vector reads as the pointer it holds: &v[2].
            current = value["_M_current"]
            return self.pointer(current, current.type.strip_typedefs(), depth)
        printer = dbg.visualizer(value)
        if printer is not None:
            return self.printed(printer, depth)
        if name.startswith("std::array<"):
            return self.text(value["_M_elems"], depth)
        return self.items(self.fields(value, kind, depth), depth)

    def fields(self, value, kind, depth):
        """NAME=VALUE for each field the source declares, bases' first."""
        fields = []
        for field in kind.fields():
            if getattr(field, "artificial", False) or not hasattr(field, "bitpos"):
                continue  # a vtable pointer or a static member
            if field.is_base_class:
                fields += self.fields(value[field], field.type.strip_typedefs(), depth)
                continue
            fields.append((field.name or "") + "=" + self.text(value[field], depth + 1))
        # The library's insides are no part of what the source wrote.
        if (kind.name or "").startswith("std::") and any(f.startswith("_") for f in fields):
            return ["..."]
        return fields

    def parts(self, value):
        """[NAME, VALUE] for each field of a struct, [INDEX, VALUE] for each
        element of an array (as many as a box can hold), or ["", VALUE]."""
        kind = value.type.strip_typedefs()
        try:
            if kind.code == dbg.TYPE_CODE_ARRAY:
                low, high = kind.range()
                return [[str(i), self.show(value[low + i])] for i in range(min(high - low + 1, PARTS))]
            if kind.code == dbg.TYPE_CODE_STRUCT and not (kind.name or "").startswith("std::"):
                found = []
                self.named_fields(value, kind, found)
                return found[:PARTS]
        except dbg.Error:
            return [["", "?"]]
        return [["", self.show(value)]]

    def named_fields(self, value, kind, found):
        for field in kind.fields():
            if getattr(field, "artificial", False) or not hasattr(field, "bitpos"):
                continue
            if field.is_base_class:
                self.named_fields(value[field], field.type.strip_typedefs(), found)
            else:
                found.append([field.name or "", self.show(value[field])])

    def tree_iterator(self, value, depth):
        """A std::map's or std::set's iterator by the element it stands at,
        or end(): the tree's head, which is red and its root's parent."""
        node = value["_M_node"]
        if int(node) == 0:
            return "?"
        parent = node["_M_parent"]
        if int(parent) == 0 or (int(parent["_M_parent"]) == int(node) and int(node["_M_color"]) == 0):
            return "end()"
        element = value.type.strip_typedefs().template_argument(0)
        stored = dbg.value_at(int(node) + node.type.strip_typedefs().target().sizeof, element)
        return "&" + self.text(stored, depth + 1)

    def list_iterator(self, value, depth):
        """A std::list's iterator by the element it stands at, or end(): the
        list's own head, which lies in the list, where no node was made."""
        node = value["_M_node"]
        address = int(node)
        if address == 0:
            return "?"
        made = self.heap.find(address) if self.heap is not None else None
        if made is None or made.start != address:
            return "end()"
        element = value.type.strip_typedefs().template_argument(0)
        stored = dbg.value_at(address + node.type.strip_typedefs().target().sizeof, element)
        return "&" + self.text(stored, depth + 1)

    def hash_iterator(self, value, depth):
        """An unordered container's iterator by the element it stands at, or
        end(), where it stands at no node; the element follows the node's
        link to the next."""
        node = value["_M_cur"]
        if int(node) == 0:
            return "end()"
        element = value.type.strip_typedefs().template_argument(0)
        stored = dbg.value_at(int(node) + node.type.strip_typedefs().sizeof, element)
        return "&" + self.text(stored, depth + 1)

    def smart(self, value, depth):
        """A smart pointer reads like the raw pointer it holds."""
        kind = value.type.strip_typedefs()
        pointer = dbg.null_pointer(kind.template_argument(0))
        printer = dbg.visualizer(value)
        if printer is not None and hasattr(printer, "children"):
            for _, child in printer.children():
                if isinstance(child, dbg.Value) and child.type.strip_typedefs().code == dbg.TYPE_CODE_PTR:
                    pointer = child
                    break
        return self.pointer(pointer, pointer.type.strip_typedefs(), depth)

    def function(self, value):
        """A std::function by what it holds: a function, a lambda or nothing."""
        try:
            if int(value["_M_manager"]) == 0:
                return "nullptr"
            handler = dbg.function_at(int(value["_M_invoker"])) or ""
        except dbg.Error:
            return "?"
        # gdb names a lambda's type main()::<lambda(int)>, its demangler main::{lambda(int)#1}.
        if "{lambda(" in handler or "<lambda(" in handler:
            return "lambda"
        if "(*)(" in handler:
            named = function_at(int(value["_M_functor"]["_M_unused"]["_M_function_pointer"]))
            if named:
                return named
        held = re.search(r"_Function_handler<[^,]*,\s*(.*)>::_M_invoke", handler)
        return short_name(held.group(1)) if held else "?"

    def printed(self, printer, depth):
        hint = printer.display_hint() if hasattr(printer, "display_hint") else None
        head = printer.to_string() if hasattr(printer, "to_string") else None
        if hint == "string":
            if hasattr(head, "length") and not isinstance(head, dbg.Value):  # a lazy string
                # Its bytes as they are, and only as many as can be shown.
                count = head.length if head.length >= 0 else WIDTH + 1
                if head.type.strip_typedefs().target().sizeof == 1:
                    return quoted_text(dbg.read_memory(head.address, min(count, WIDTH + 1)))
                head = head.value().string(length=min(count, WIDTH + 1), errors="replace")
            elif isinstance(head, dbg.Value):
                head = head.string(errors="replace")
            return quoted_text(str(head))
        if not hasattr(printer, "children"):
            if isinstance(head, dbg.Value):
                return self.text(head, depth)
            return str(head)
        children = (child for _, child in printer.children())
        if hint == "map":
            def pairs():
                for key in children:
                    key = plain(key)
                    shown = key if isinstance(key, str) else self.text(key, depth + 1)
                    item = plain(next(children))
                    yield shown + ": " + (item if isinstance(item, str) else
                                          self.text(item, depth + 1))
            return self.items(pairs(), depth)
        return self.items((plain(c) for c in children), depth)


def function_at(address):
    """&name for a pointer to a function; &lambda for one to the function
    the compiler makes when a lambda turns into a function pointer, _FUN, a
    name reserved to the compiler."""
    name = dbg.function_at(address)
    if name is None:
        return None
    name = short_name(name)
    return "&lambda" if name == "_FUN" else "&" + name


def plain(child):
    """A child of a printer that is not a value of the program: a bool in
    a std::vector<bool>, say."""
    if isinstance(child, dbg.Value):
        return child
    if isinstance(child, bool):
        return "true" if child else "false"
    return str(child)


def place_name(places, address, size):
    """&name or &name[i] for an address among a frame's places."""
    found = []
    for name, start, length, element in places:
        # An array's end, just past its last element, is a place too.
        if element and start <= address <= start + length and (address - start) % element == 0:
            found.append(("&%s[%d]" % (name, (address - start) // element), element))
        elif address == start:
            found.append(("&" + name, length))
    # A struct and its first field share an address: the pointer's type
    # tells which it means.
    for named, length in found:
        if length == size:
            return named
    return found[0][0] if found else None


def places_in(name, value, kind):
    """A variable's places, as (name, address, size, element size): itself,
    its fields (t, t.x, t.y), and the elements of a std::array. Then the
    std::vectors among them, as (name, address, type, element size): their
    elements lie elsewhere, and move as a vector grows."""
    address = int(value.address)
    element = kind.target().strip_typedefs().sizeof if kind.code == dbg.TYPE_CODE_ARRAY else 0
    found, vectors = [(name, address, kind.sizeof, element)], []
    library = (kind.name or "").startswith("std::")
    if library and kind.name.startswith(("std::vector<", "std::array<")):
        try:
            size = kind.template_argument(0).strip_typedefs().sizeof
            if kind.name.startswith("std::vector<"):
                vectors.append((name, address, kind, size))
            else:
                found[0] = (name, address, kind.sizeof, size)
        except (dbg.Error, RuntimeError, ValueError):
            pass
    # The fields of the program's own structs, not the library's insides.
    if kind.code == dbg.TYPE_CODE_STRUCT and not library:
        for field in kind.fields():
            if hasattr(field, "bitpos") and field.name and not field.is_base_class:
                more, moving = places_in(name + "." + field.name, value[field],
                                         field.type.strip_typedefs())
                found += more
                vectors += moving
    return found, vectors


def elements_of(name, address, kind, size):
    """Where a std::vector's elements are now, read afresh."""
    impl = dbg.value_at(address, kind)["_M_impl"]
    start = int(impl["_M_start"])
    return name, start, int(impl["_M_finish"]) - start, size
