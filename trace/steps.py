# The program's own code, as the recorder finds it in the debugger: its
# files and their lines, the functions the source writes, and the
# breakpoints in them, at each line that is a step and at each return.
import bisect
import os
import re

import dbg
from lines import BRACES
from names import lambda_names, short_name

# A file's static initialisers, which no line of it calls.
MADE_BY_THE_COMPILER = ("_GLOBAL__", "__static_initialization_and_destruction")


def is_main(symbol):
    return symbol.name.split("(")[0] == "main"


class Source:
    """The program's own files and functions, and where a run of them stops."""

    def __init__(self, config):
        self.config = config
        # pc -> ("line" | "end", file index, line, function)
        self.breakpoints = {}
        self.files = list(config["own"])
        self.own_index = {os.path.realpath(f): i for i, f in enumerate(self.files)}
        self.sources = {}
        self.lambdas = {}  # where the bodies of lambdas start -> (file index, line)
        self.lambda_names = {}  # where they start -> the name the views give them
        self.code = []  # (start, end) of the source's own functions, sorted

    def own_functions(self, program):
        """Every function with a line in the own files, lambdas and members
        of local classes too, with its entries; but those the source does
        not write: start -> (function, file index, its entries)."""
        functions = {}
        rejected = set()
        for index, body, entry in program.line_entries(self.own_file):
            if body.start in rejected or entry.line <= 0:
                continue
            if body.start not in functions:
                if not self.written(body.function, index, entry.line):
                    rejected.add(body.start)
                    continue
                functions[body.start] = (body, index, [])
            functions[body.start][2].append(entry)
        if self.lambdas and not self.lambda_names:
            variables = [(name, self.own_file(path), line, kind)
                         for name, path, line, kind in program.locals(functions.values())]
            folder = self.config.get("own_folder")
            self.lambda_names = lambda_names(
                [(start, index, line, self.line(index, line)) for start, (index, line) in self.lambdas.items()],
                variables,
                [os.path.relpath(f, folder) if folder else os.path.basename(f) for f in self.files])
        return functions

    def place_breakpoints(self, globals_):
        program = dbg.Program()
        functions = self.own_functions(program)
        self.code = sorted((body.start, body.end) for body, _, _ in functions.values())
        globals_.find(program, self.own_file, functions.values())
        for start, (body, index, entries) in functions.items():
            symbol = body.function
            entries.sort(key=lambda e: e.pc)
            if len(entries) < 2:
                continue
            # A closing brace's line holds no step: the return is one; nor
            # does "} else {", whose only code is the jump past the else; nor
            # the brace of "} else if (...) {", where a compiler that gives
            # columns may put that jump: its step is where its condition is.
            # (A catch's code is all at its brace.) Only where the call
            # begins stays, to see the call of an empty body.
            begins = next(e for e in entries if e.pc != start)
            braces = {e.pc for e in entries if self.at_brace(index, e)}
            beyond = {e.line for e in entries if e.pc not in braces}
            entries = [e for e in entries
                       if e is begins or not (BRACES.match(self.line(index, e.line))
                                              or (e.pc in braces and e.line in beyond))]
            # A stop where a line begins: the first entry of a run of entries
            # of one line is where control arrives at it, from above or from
            # a jump back; the others only continue it. The first entry past
            # the start is where the parameters are in place, whatever its
            # line: a function on one line has only that one.
            inside = [e for i, e in enumerate(entries)
                      if e.pc != start and
                      (i == 0 or entries[i - 1].line != e.line or entries[i - 1].pc == start)]
            if not self.config.get("steps"):
                inside = inside[:1]  # where the call begins, its parameters in place
            else:
                # A stop that only jumps on to a stop of its own line, where
                # no jump lands, is no step: clang's jump back to a loop's
                # condition.
                going, landing = program.jumps(body)
                line_of = {e.pc: e.line for e in inside}
                inside = [e for e in inside if e.pc in landing or line_of.get(going.get(e.pc)) != e.line]
            for entry in inside:
                self.breakpoints.setdefault(entry.pc, ("line", index, entry.line, symbol))
            # A call ends at its return instruction, where its frame is still whole.
            for pc in program.returns(body):
                self.breakpoints[pc] = ("end", index, 0, symbol)
        for pc in self.breakpoints:
            dbg.break_at(pc)

    def own_file(self, path):
        """The index of one of the program's own files, or None: those named,
        and any in the own folder or below it."""
        path = os.path.realpath(path)
        index = self.own_index.get(path)
        folder = self.config.get("own_folder")
        if index is None and folder and path.startswith(os.path.realpath(folder) + os.sep):
            index = self.own_index[path] = len(self.files)
            self.files.append(path)
        return index

    def written(self, symbol, index, line):
        """Whether the source itself defines this function: not one left
        out, nor one the compiler makes, such as a static initialiser or a
        destructor no line declares."""
        name = symbol.name.split("(")[0]
        if name in set(self.config.get("left_out", [])) or name.startswith(MADE_BY_THE_COMPILER):
            return False
        # The deleting destructor, that delete calls: the compiler's, to run
        # the destructor the source wrote and free the object. Likewise what
        # turns a lambda into a function pointer: g++'s _FUN, clang's __invoke.
        if re.search(r"D0E", getattr(symbol, "linkage_name", "") or ""):
            return False
        if re.search(r"::(_FUN|__invoke)\(", symbol.name) and short_name(symbol.name) == "lambda":
            return False
        short = short_name(self.full_name(symbol, index))
        # A lambda's body knows no line of its own: that of its code serves.
        declared = self.line(index, symbol.line or line)
        if short in ("lambda", "operator()") and re.search(r"\]\s*[({]", declared):
            self.lambdas[dbg.function_address(symbol)] = (index, symbol.line or line)  # a lambda's body
            return True
        return re.search(r"(^|[^\w~])" + re.escape(short) + r"\s*\(", declared) is not None

    def name(self, symbol):
        """A function as every view names it."""
        if dbg.function_address(symbol) in self.lambdas:
            return self.lambda_names.get(dbg.function_address(symbol), "lambda")
        if symbol.name.startswith("_Z") and symbol.symtab is not None:
            return short_name(self.full_name(symbol, self.own_file(symbol.symtab.fullname())))
        return short_name(symbol.name)

    def full_name(self, symbol, index):
        """A debugger leaves a name too long for its demangler mangled: then the
        name is the one its declaration writes that the mangled name holds."""
        if not symbol.name.startswith("_Z") or index is None:
            return symbol.name
        for written in re.findall(r"([A-Za-z_]\w*)\s*[(<]", self.line(index, symbol.line)):
            if "%d%s" % (len(written), written) in symbol.name:
                return written
        return symbol.name

    def source_at(self, address):
        """The text of the line of the program's own files that address is in."""
        place = dbg.line_at(address)
        index = self.own_file(place[0]) if place is not None else None
        return self.line(index, place[1]) if index is not None else ""

    def lines_of(self, index):
        if index not in self.sources:
            try:
                with open(self.files[index], encoding="utf-8", errors="replace") as text:
                    # Lines as g++ counts them: a form feed or U+2028 ends none.
                    self.sources[index] = text.read().split("\n")
            except OSError:
                self.sources[index] = []
        return self.sources[index]

    def line(self, index, line):
        lines = self.lines_of(index)
        return lines[line - 1].strip() if 0 < line <= len(lines) else ""

    def at_brace(self, index, entry):
        """Whether a line entry's column, where the debugger gives one (gdb
        does not), is a closing brace: counted in bytes from 1."""
        column = getattr(entry, "column", 0)
        if not column:
            return False
        lines = self.lines_of(index)
        if not 0 < entry.line <= len(lines):
            return False
        text = lines[entry.line - 1].encode("utf-8", "surrogateescape")
        return text[column - 1:column] == b"}"

    def own_code(self, address):
        i = bisect.bisect_right(self.code, (address, float("inf"))) - 1
        return i >= 0 and self.code[i][0] <= address < self.code[i][1]

    def counted(self, anchor):
        """The functions that are nodes of the tree, each by where it
        starts, counted from the counter's anchor, with its name in the
        views and in full."""
        return [[body.start - anchor, self.name(body.function), body.function.name]
                for body, _, _ in self.own_functions(dbg.Program()).values()
                if not is_main(body.function)]
