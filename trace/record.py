# Runs inside gdb (gdb -batch -x record.py --args PROGRAM ...) and records
# one run of PROGRAM: each call of the program's own functions with its
# arguments, each return with its value, and, when asked for steps, every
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
import codecs
import errno
import fcntl
import json
import math
import os
import re
import resource
import shlex
import signal
import struct
import termios
import unicodedata

import gdb

config_path = os.environ["TRACE_CONFIG"]
with open(config_path, encoding="utf-8") as config_file:
    config = json.load(config_file)

# A file's static initialisers, which no line of it calls.
MADE_BY_THE_COMPILER = ("_GLOBAL__", "__static_initialization_and_destruction")
WIDTH = 60  # the longest value shown; a longer one is cut, ending in "..."
PATTERN = 0xFE  # what -ftrivial-auto-var-init=pattern fills a fresh array with


def short_name(qualified):
    """A function's name as the source calls it: no namespace, class,
    template arguments, ABI tag or parameter types. A lambda is a lambda."""
    if "{lambda(" in qualified:
        return "lambda"
    operator = re.search(r"\boperator\s*(\(\)|\[\]|[^\w\s(]+|\s+\w[\w:<> ]*?)\s*\(", qualified)
    if operator:
        return "operator" + operator.group(1).rstrip()
    # What may follow the parameters of a member function.
    name = re.sub(r"\)(\s*(const|volatile|noexcept|&&|&))+\s*$", ")", qualified)
    if name.endswith(")"):
        depth = 0
        for i in range(len(name) - 1, -1, -1):
            depth += {")": 1, "(": -1}.get(name[i], 0)
            if depth == 0:
                name = name[:i]
                break
    out, depth = [], 0
    for ch in name:
        if ch in "<[":
            depth += 1
        elif ch in ">]":
            depth -= 1
        elif depth == 0:
            out.append(ch)
    name = "".join(out)
    return name.rsplit("::", 1)[-1].strip()


def is_main(symbol):
    return symbol.name.split("(")[0] == "main"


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


# ---------------------------------------------------------------- values


# What shows no glyph, or acts on the text around it: controls, bidi and
# zero-width format characters, line and paragraph separators.
UNSEEN = ("Cc", "Cf", "Zl", "Zp")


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
    memory = gdb.selected_inferior()
    while len(data) <= WIDTH:
        try:
            chunk = bytes(memory.read_memory(address + len(data), 16))
        except gdb.MemoryError:
            break
        if b"\0" in chunk:
            return data + chunk[:chunk.index(b"\0")]
        data += chunk
    return data


CHAR_NAMES = {"char", "signed char", "unsigned char", "char8_t", "wchar_t", "char16_t", "char32_t"}


def is_char(kind):
    return kind.code == gdb.TYPE_CODE_CHAR or (
        kind.code == gdb.TYPE_CODE_INT and kind.name in CHAR_NAMES)


class Shower:
    """Shows values as the tools show them everywhere: in the declared type,
    and a pointer by the name of what it points at, never by an address."""

    def __init__(self, frames):
        self.frames = frames  # the frames whose variables a pointer may name

    def show(self, value):
        try:
            text = self.text(value, 0)
        except Exception:  # noqa: BLE001  (whatever fails to read, the record goes on)
            text = "?"
        return text if len(text) <= WIDTH else text[:WIDTH - 3] + "..."

    def text(self, value, depth):
        kind = value.type.strip_typedefs()
        code = kind.code
        if code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
            return self.text(value.referenced_value(), depth)
        if code == gdb.TYPE_CODE_BOOL:
            return "true" if bool(value) else "false"
        if is_char(kind):
            number = int(value)
            if kind.sizeof == 1:
                number &= 0xFF
            return "'" + quoted_char(number, "'") + "'"
        if code == gdb.TYPE_CODE_INT:
            return str(int(value))
        if code == gdb.TYPE_CODE_FLT:
            return shortest_float(float(value), kind.sizeof)
        if code == gdb.TYPE_CODE_PTR:
            return self.pointer(value, kind, depth)
        if code == gdb.TYPE_CODE_ARRAY:
            return self.array(value, kind, depth)
        if code in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION):
            return self.record(value, kind, depth)
        if code == gdb.TYPE_CODE_ENUM:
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
        size = element.sizeof
        raw = b""
        if value.address is not None and count > 0:
            shown = min(count, WIDTH)
            raw = bytes(gdb.selected_inferior().read_memory(int(value.address), size * shown))
        if is_char(element) and size == 1 and b"\0" in raw:
            return quoted_text(raw[:raw.index(b"\0")])

        def elements():
            for i in range(count):
                piece = raw[i * size:(i + 1) * size]
                if (element.code in (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_FLT) and size > 1 and
                        piece == bytes([PATTERN]) * size):
                    yield "?"  # never written since the array was made
                else:
                    yield value[low + i]
        return self.items(elements(), depth)

    def pointer(self, value, kind, depth):
        address = int(value)
        if address == 0:
            return "nullptr"
        target = kind.target().strip_typedefs()
        if is_char(target) and target.sizeof == 1:
            return quoted_text(c_string(address))
        if target.code == gdb.TYPE_CODE_FUNC:
            block = gdb.block_for_pc(address)
            if block is not None and block.function is not None:
                return "&" + short_name(block.function.name)
        named = self.name_of(address, target.sizeof)
        if named:
            return named
        if depth >= 2 or target.code == gdb.TYPE_CODE_VOID:
            return "?"
        return "&" + self.text(value.dereference(), depth + 1)

    def name_of(self, address, size):
        """&name or &name[i] for an address inside a variable of a frame."""
        for frame in reversed(self.frames):
            found = []
            for name, start, length, element in frame.places():
                # An array's end, just past its last element, is a place too.
                if element and start <= address <= start + length and (address - start) % element == 0:
                    found.append(("&%s[%d]" % (name, (address - start) // element), element))
                elif address == start:
                    found.append(("&" + name, length))
            # A struct and its first field share an address: the pointer's
            # type tells which it means.
            for named, length in found:
                if length == size:
                    return named
            if found:
                return found[0][0]
        symbol = gdb.execute("info symbol %d" % address, to_string=True)
        if " in section " in symbol and symbol.split()[0] != "No":
            name, _, rest = symbol.partition(" in section ")[0].partition(" + ")
            name = short_name(name.strip()) if "(" in name else name.strip()
            if not rest:
                return "&" + name
            try:
                element = gdb.lookup_global_symbol(name)
                element = element.type.strip_typedefs().target().sizeof if element else 0
            except (gdb.error, RuntimeError):
                element = 0
            if element and int(rest) % element == 0:
                return "&%s[%d]" % (name, int(rest) // element)
        return None

    def record(self, value, kind, depth):
        printer = gdb.default_visualizer(value)
        if printer is not None:
            return self.printed(printer, depth)
        fields = []
        for field in kind.fields():
            if getattr(field, "artificial", False) or not hasattr(field, "bitpos"):
                continue  # a vtable pointer or a static member
            if field.is_base_class:
                inner = self.record(value[field], field.type.strip_typedefs(), depth)
                if inner != "{}":
                    fields.append(inner[1:-1])
                continue
            fields.append((field.name or "") + "=" + self.text(value[field], depth + 1))
        # std::array and the like hold just one array: show its elements.
        if (len(fields) == 1 and (kind.name or "").startswith("std::") and
                fields[0].startswith("_M_elems=")):
            return fields[0][len("_M_elems="):]
        return self.items(fields, depth)

    def printed(self, printer, depth):
        hint = printer.display_hint() if hasattr(printer, "display_hint") else None
        head = printer.to_string() if hasattr(printer, "to_string") else None
        if hint == "string":
            if hasattr(head, "length") and not isinstance(head, gdb.Value):  # a lazy string
                # Its bytes as they are, and only as many as can be shown.
                count = head.length if head.length >= 0 else WIDTH + 1
                if head.type.strip_typedefs().target().sizeof == 1:
                    return quoted_text(bytes(gdb.selected_inferior().read_memory(
                        head.address, min(count, WIDTH + 1))))
                head = head.value().string(length=min(count, WIDTH + 1), errors="replace")
            elif isinstance(head, gdb.Value):
                head = head.string(errors="replace")
            return quoted_text(str(head))
        if not hasattr(printer, "children"):
            if isinstance(head, gdb.Value):
                return self.text(head, depth)
            return str(head)
        children = (child for _, child in printer.children())
        if hint == "map":
            def pairs():
                for key in children:
                    shown = key if isinstance(key, str) else self.text(key, depth + 1)
                    item = next(children)
                    yield shown + ": " + (item if isinstance(item, str) else
                                          self.text(item, depth + 1))
            return self.items(pairs(), depth)
        return self.items((c if isinstance(c, gdb.Value) else str(c) for c in children), depth)


# ---------------------------------------------------------------- frames


def places_in(name, value, kind):
    """A variable's places, as (name, address, size, element size): itself,
    its fields (t, t.x, t.y), and the elements of a std::array. Then the
    std::vectors among them, as (name, address, type, element size): their
    elements lie elsewhere, and move as a vector grows."""
    address = int(value.address)
    element = kind.target().strip_typedefs().sizeof if kind.code == gdb.TYPE_CODE_ARRAY else 0
    found, vectors = [(name, address, kind.sizeof, element)], []
    library = (kind.name or "").startswith("std::")
    if library and kind.name.startswith(("std::vector<", "std::array<")):
        try:
            size = kind.template_argument(0).strip_typedefs().sizeof
            if kind.name.startswith("std::vector<"):
                vectors.append((name, address, kind, size))
            else:
                found[0] = (name, address, kind.sizeof, size)
        except (gdb.error, RuntimeError, ValueError):
            pass
    # The fields of the program's own structs, not the library's insides.
    if kind.code == gdb.TYPE_CODE_STRUCT and not library:
        for field in kind.fields():
            if hasattr(field, "bitpos") and field.name and not field.is_base_class:
                more, moving = places_in(name + "." + field.name, value[field],
                                         field.type.strip_typedefs())
                found += more
                vectors += moving
    return found, vectors


def elements_of(name, address, kind, size):
    """Where a std::vector's elements are now, read afresh."""
    impl = gdb.Value(address).cast(kind.pointer()).dereference()["_M_impl"]
    start = int(impl["_M_start"])
    return name, start, int(impl["_M_finish"]) - start, size


class Frame:
    """One open call of the program's own code, as the record sees it."""

    def __init__(self, frame, function):
        self.frame = frame
        self.function = function
        self.line = None
        self.pc = None
        self.state = {}  # (name, line) -> "pending" or "set"
        self.scope = None  # (places that stay, vectors) since it last ran

    def symbols(self, arguments):
        """The function's parameters, or the locals in scope, outer first."""
        found = []
        block = self.frame.block()
        chain = []
        while block is not None:
            chain.append(block)
            if block.function is not None:
                break
            block = block.superblock
        seen = set()
        for block in chain:  # innermost first, so that a name shadows
            for symbol in block:
                if symbol.is_argument != arguments or not symbol.is_variable and not symbol.is_argument:
                    continue
                # this, and what the compiler names for itself (__for_range),
                # are no variables of the source.
                if symbol.name in seen or symbol.name == "this" or symbol.name.startswith("__"):
                    continue
                seen.add(symbol.name)
                found.append(symbol)
        if not arguments:
            found.sort(key=lambda s: s.line)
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
                    if value.address is None or kind.code in (gdb.TYPE_CODE_REF,
                                                              gdb.TYPE_CODE_RVALUE_REF):
                        continue
                    more, moving = places_in(symbol.name, value, kind)
                    fixed += more
                    vectors += moving
                except (gdb.error, RuntimeError):
                    pass
            self.scope = (fixed, vectors)
        fixed, vectors = self.scope
        found = list(fixed)
        for vector in vectors:
            try:
                found.append(elements_of(*vector))
            except (gdb.error, RuntimeError):
                pass
        return found

    def arguments(self, shower):
        return [[s.name, shower.show(s.value(self.frame))] for s in self.symbols(True)]

    def locals_at(self, line, code_lines, shower):
        """The locals whose declarations have run: this frame stood on the
        declaration's line and has moved past it. Before that a local holds
        whatever the stack held."""
        shown, visible = [], set()
        for symbol in self.symbols(False):
            key = (symbol.name, symbol.line)
            visible.add(key)
            state = self.state.get(key)
            if symbol.line == line:
                if state != "set":
                    self.state[key] = "pending"
            elif state == "pending":
                self.state[key] = "set"
            elif state is None and symbol.line < line and symbol.line not in code_lines:
                self.state[key] = "set"  # a declaration that runs no code
            if self.state.get(key) == "set":
                shown.append([symbol.name, shower.show(symbol.value(self.frame))])
        for key in list(self.state):
            if key not in visible:
                del self.state[key]  # out of scope: a new declaration starts afresh
        return shown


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
        # pc -> ("line" | "end", file index, line, function, its lines with code)
        self.breakpoints = {}
        self.files = list(config["own"])
        self.own_index = {os.path.realpath(f): i for i, f in enumerate(self.files)}
        self.sources = {}
        self.buffered_by_line = False
        self.lambdas = set()  # where the bodies of lambdas start
        self.decoders = {}
        self.offsets = {}

    # The program's files: output into files of the run's own, and input
    # through a pipe that gets a line each time the program asks for one.
    def start(self):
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
        for name, value in config.get("env", {}).items():
            if value is None:
                gdb.execute("unset environment " + name)
            else:
                gdb.execute("set environment %s=%s" % (name, value))
        gdb.execute("unset environment TRACE_CONFIG")
        if config.get("name") and os.path.exists("/bin/bash"):
            # The program sees itself under its own name, not as the copy run here.
            gdb.execute("set exec-wrapper /bin/bash -c 'exec -a \"$0\" \"$@\"' "
                        + shlex.quote(config["name"]))
        arguments = " ".join(shlex.quote(a) for a in config.get("args", []))
        gdb.execute("starti %s < %s > %s 2> %s" % (
            arguments, shlex.quote(fifo), shlex.quote(self.out_path), shlex.quote(self.err_path)),
            to_string=True)
        pid = gdb.selected_inferior().pid
        cpu = config.get("cpu")
        if cpu:
            resource.prlimit(pid, resource.RLIMIT_CPU, (cpu, cpu + 1))
        self.place_breakpoints()
        gdb.execute("catch syscall read", to_string=True)

    def place_breakpoints(self):
        main = gdb.lookup_global_symbol("main")
        if main is None or not main.is_function:
            raise gdb.GdbError("has no debug information for main")
        unit = gdb.block_for_pc(int(main.value().address))
        # The own files' line tables, found through the functions they define.
        symtabs = {}
        for block in (unit.global_block, unit.static_block):
            for symbol in block:
                if symbol.is_function and symbol.symtab is not None:
                    index = self.own_file(symbol.symtab.fullname())
                    if index is not None:
                        symtabs.setdefault(index, symbol.symtab)
        # Every function with a line in them, lambdas and members of local
        # classes too, with its entries; but those the source does not write.
        architecture = gdb.newest_frame().architecture()
        functions = {}  # start -> (function's block, file index, its entries)
        rejected = set()
        for index, symtab in symtabs.items():
            for entry in symtab.linetable():
                body = gdb.block_for_pc(entry.pc)
                while body is not None and body.function is None:
                    body = body.superblock
                if body is None or body.start in rejected or entry.line <= 0:
                    continue
                if body.start not in functions:
                    if not self.written(body.function, index, entry.line):
                        rejected.add(body.start)
                        continue
                    functions[body.start] = (body, index, [])
                functions[body.start][2].append(entry)
        for start, (body, index, entries) in functions.items():
            symbol = body.function
            entries.sort(key=lambda e: e.pc)
            if len(entries) < 2:
                continue
            code_lines = {e.line for e in entries}
            # A closing brace's line holds no step: the return is one. Only
            # where the call begins stays, to see the call of an empty body.
            begins = next(e for e in entries if e.pc != start)
            entries = [e for e in entries
                       if e is begins or self.source_line(index, e.line) != "}"]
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
                self.breakpoints.setdefault(entry.pc, ("line", index, entry.line, symbol, code_lines))
            # A call ends at its return instruction, where its frame is still whole.
            for instruction in architecture.disassemble(body.start, body.end - 1):
                if instruction["asm"].split()[0].startswith("ret"):
                    self.breakpoints[instruction["addr"]] = ("end", index, 0, symbol, code_lines)
        for pc in self.breakpoints:
            gdb.Breakpoint("*%d" % pc, internal=True)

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
        short = short_name(self.full_name(symbol, index))
        # A lambda's body knows no line of its own: that of its code serves.
        declared = self.source_line(index, symbol.line or line)
        if short in ("lambda", "operator()") and re.search(r"\]\s*[({]", declared):
            self.lambdas.add(int(symbol.value().address))  # a lambda's body
            return True
        return re.search(r"(^|[^\w~])" + re.escape(short) + r"\s*\(", declared) is not None

    def name(self, symbol):
        """A function as every view names it."""
        try:
            if int(symbol.value().address) in self.lambdas:
                return "lambda"
        except gdb.error:
            pass
        if symbol.name.startswith("_Z") and symbol.symtab is not None:
            return short_name(self.full_name(symbol, self.own_file(symbol.symtab.fullname())))
        return short_name(symbol.name)

    def full_name(self, symbol, index):
        """gdb leaves a name too long for its demangler mangled: then the
        name is the one its declaration writes that the mangled name holds."""
        if not symbol.name.startswith("_Z") or index is None:
            return symbol.name
        for written in re.findall(r"([A-Za-z_]\w*)\s*[(<]", self.source_line(index, symbol.line)):
            if "%d%s" % (len(written), written) in symbol.name:
                return written
        return symbol.name

    def source_line(self, index, line):
        if index not in self.sources:
            try:
                with open(self.files[index], encoding="utf-8", errors="replace") as text:
                    # Lines as g++ counts them: a form feed or U+2028 ends none.
                    self.sources[index] = text.read().split("\n")
            except OSError:
                self.sources[index] = []
        lines = self.sources[index]
        return lines[line - 1].strip() if 0 < line <= len(lines) else ""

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
        arch = gdb.newest_frame().architecture().name()
        register = "$x0" if "aarch64" in arch else "$rdi"
        if int(gdb.parse_and_eval(register)) != 0 or self.input_closed:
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
        return Shower(self.stack)

    def sync(self, frame):
        """Drops calls that left without passing their end, as an exception
        or a jump out of them does; their result is unknown."""
        while self.stack and self.stack[-1].frame != frame and not self.stack[-1].frame.is_valid():
            self.stack.pop()
            self.events.append(["ret", "?"])

    def enter(self, frame, symbol):
        if is_main(symbol) and not self.buffered_by_line:
            # On a terminal a line shows as soon as it ends; here standard
            # output is a file, which the C library would hold until exit.
            self.buffered_by_line = True
            try:
                gdb.execute("call (int) setvbuf(*(void **) &stdout, (char *) 0, 1, 0)",
                            to_string=True)
            except gdb.error:
                pass
        self.stack.append(Frame(frame, symbol))
        if not is_main(symbol):
            self.calls += 1
            # Steps have a limit of their own, which a run of calls reaches first.
            if not config.get("steps") and self.calls > config["limits"]["calls"]:
                self.stop_at_limit("calls")
                return False
        self.events.append(["call", self.name(symbol),
                            self.stack[-1].arguments(self.shower())])
        return True

    def count_step(self):
        self.steps += 1
        if config.get("steps") and self.steps > config["limits"]["steps"]:
            self.stop_at_limit("steps")
            return False
        return True

    def at_line(self, pc, index, line, symbol, code_lines):
        frame = gdb.newest_frame()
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
        elif line == top.line and pc > top.pc:
            top.pc = pc  # still the same line, after a call made on it
            return True
        top.line, top.pc = line, pc
        if not config.get("steps"):
            return True
        if not self.count_step():
            return False
        shown = top.locals_at(line, code_lines, self.shower())
        self.events.append(["step", index, line, shown])
        return True

    def at_end(self, symbol):
        frame = gdb.newest_frame()
        self.sync(frame)
        if not self.stack or self.stack[-1].frame != frame:
            return True  # an end whose beginning was never seen
        if config.get("steps") and not self.count_step():
            return False
        result = symbol.type.target() if symbol.type is not None else None
        if is_main(symbol):
            # main hands its value to the C library, as the exit status.
            self.events.append(["ret", "main"])
            self.stack.pop()
            return True
        if result is None or result.code != gdb.TYPE_CODE_VOID:
            # finish leaves the value in the history, if it could read it:
            # right after the marker that is put there first.
            marker = int(gdb.execute("print 0", to_string=True).split()[0][1:])
            gdb.execute("finish", to_string=True)
            self.stack.pop()
            try:
                value = gdb.history(marker + 1)
            except gdb.error:
                value = None
            shown = self.shower().show(value) if value is not None else "?"
            self.events.append(["ret", shown])
            # The caller may go on right where finish left it, at a stop
            # of its own that no continue will report.
            return self.at(int(gdb.newest_frame().pc())) if gdb.selected_inferior().pid else True
        self.stack.pop()
        self.events.append(["ret", None])
        return True

    def stop_at_limit(self, what):
        self.end = {"kind": "limit", "what": what, "limit": config["limits"][what],
                    "open": [[self.name(f.function), f.arguments(self.shower())]
                             for f in self.stack if not is_main(f.function)]}
        if what == "calls":
            self.end["open"][-1:] = []  # the call past the limit was never shown
        gdb.execute("kill", to_string=True)

    def at(self, pc):
        """Handles a stop at pc, if it is one of ours; False ends the run."""
        place = self.breakpoints.get(pc)
        if place is None:
            return True
        self.collect()
        kind, index, line, symbol, code_lines = place
        if kind == "line":
            return self.at_line(pc, index, line, symbol, code_lines)
        return self.at_end(symbol)

    # ------------------------------------------------------------ main loop

    def run(self):
        self.start()
        stop_signal = [None]
        exited = [None]
        caught = [False]
        in_syscall = False

        def on_stop(event):
            stop_signal[0] = getattr(event, "stop_signal", None)
            caught[0] = any(b.type == gdb.BP_CATCHPOINT for b in getattr(event, "breakpoints", ()))

        def on_exit(event):
            exited[0] = getattr(event, "exit_code", None)

        threads = []

        def on_thread(event):
            threads.append(event)

        gdb.events.stop.connect(on_stop)
        gdb.events.exited.connect(on_exit)
        gdb.events.new_thread.connect(on_thread)
        while self.end is None:
            stop_signal[0] = None
            caught[0] = False
            gdb.execute("continue", to_string=True)
            if not gdb.selected_inferior().pid:
                self.collect()
                if exited[0] is None:
                    # Killed outright, as SIGKILL does: no status of its own.
                    name = killed_by()
                    self.end = {"kind": "signal", "signal": name, "where": None,
                                "description": described(name)}
                    break
                code = exited[0]
                for event in self.events:
                    if event[0] == "ret" and event[1] == "main":
                        event[1] = str(code)
                self.end = {"kind": "exit", "code": code}
                break
            if stop_signal[0] is not None:
                self.collect()
                self.stopped_by(stop_signal[0])
                break
            if caught[0]:
                # Entries and returns of the one system call caught alternate.
                in_syscall = not in_syscall
                if in_syscall:
                    self.wants_input()
                continue
            if len(threads) > 1:
                # One stack of calls is all a view can show.
                self.end = {"kind": "threads"}
                gdb.execute("kill", to_string=True)
                break
            if not self.at(int(gdb.newest_frame().pc())):
                break
        if self.end is None or self.end["kind"] != "exit":
            self.collect()
        self.write()

    def stopped_by(self, name):
        where = None
        frame = gdb.newest_frame()
        while frame is not None:
            sal = frame.find_sal()
            if sal.symtab is not None and frame.function() is not None:
                index = self.own_index.get(os.path.realpath(sal.symtab.fullname()))
                if index is not None:
                    where = [index, sal.line, self.name(frame.function())]
                    break
            frame = frame.older()
        self.end = {"kind": "signal", "signal": name, "description": described(name),
                    "where": where}
        gdb.execute("kill", to_string=True)

    def write(self):
        record = {"events": self.events, "end": self.end, "stdout_error": self.stdout_error,
                  "files": self.files}
        partial = config["record"] + ".part"
        with open(partial, "w", encoding="utf-8") as out:
            json.dump(record, out)
        os.replace(partial, config["record"])


for setting in ("pagination off", "confirm off", "startup-with-shell on", "debuginfod enabled off",
                "print pretty off", "breakpoint pending off", "print inferior-events off",
                "print thread-events off", "disable-randomization on", "width unlimited",
                "host-charset UTF-8"):
    gdb.execute("set " + setting)
try:
    Recorder().run()
except gdb.GdbError as error:
    # A fault of the program given, not of the recorder: said in a line.
    with open(os.path.join(config["work"], "error"), "w", encoding="utf-8") as out:
        out.write(str(error))
