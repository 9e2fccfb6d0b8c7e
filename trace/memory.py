"""The program's memory as the recorder watches it: the objects it makes on
the heap, each with the name every view gives it (Node#1, int[8]#3), and
which bytes changed between two steps, so that only what changed is read
again."""
import bisect
import re

import dbg

import values

# The program's own calls of the allocation functions go through its PLT;
# those inside the C and C++ libraries do not, and are not the learner's.
MAKERS = {"_Znwm": "new", "_Znam": "new[]", "_ZnwmRKSt9nothrow_t": "new",
          "_ZnamRKSt9nothrow_t": "new[]", "_ZnwmSt11align_val_t": "new",
          "_ZnamSt11align_val_t": "new[]", "malloc": "malloc", "calloc": "calloc",
          "realloc": "realloc"}
FREERS = ("free", "_ZdlPv", "_ZdlPvm", "_ZdaPv", "_ZdaPvm", "_ZdlPvSt11align_val_t",
          "_ZdlPvmSt11align_val_t", "_ZdaPvSt11align_val_t", "_ZdaPvmSt11align_val_t")
# What a smart pointer's maker allocates in the library's templates.
MADE_FOR_THE_SOURCE = ("make_unique", "make_shared", "allocate_shared", "_Sp_counted_ptr_inplace")
WORD = 8
# The makers whose bytes the program has not written yet: calloc's are zero,
# realloc's are what the old block held.
UNWRITTEN = ("new", "new[]", "malloc")
FILLED = 1 << 16  # the bytes of a fresh block marked unwritten: more than any view reads


class Block:
    """One allocation. The learner's (made by the source's own new, malloc
    or make_unique/make_shared) have a number and, once a typed pointer
    has pointed at them, a type; the others are a container's storage."""

    __slots__ = ("start", "size", "kind", "number", "type", "count", "at", "freed")

    def __init__(self, start, size, kind, number):
        self.start, self.size, self.kind, self.number = start, size, kind, number
        self.type = None  # what the object is, once known
        self.count = None  # the elements of an array
        self.at = start  # where the object starts: past a make_shared's counts, say
        self.freed = False

    @property
    def end(self):
        return self.start + self.size

    @property
    def learner(self):
        return self.number is not None

    @property
    def name(self):
        return values.object_name(self)

    def object_type(self):
        return self.type.array(self.count - 1) if self.count is not None else self.type


class Heap:
    def __init__(self, own_code, source_at):
        self.own_code = own_code  # whether an address lies in a function of the source's
        self.source_at = source_at  # the text of the source line an address of own code is in
        self.live = {}  # start -> Block
        self.starts = []  # of live blocks, sorted
        self.freed = {}  # start -> learner's Block, until the address is used again
        self.freed_starts = []
        self.span = None  # the bounds, while no block is made or freed
        self.joined = None  # the spans, likewise
        self.made = []  # the learner's blocks in order of making
        # return address -> [(stack pointer after the return, size, kind, site, old block)]
        self.pending = {}
        self.returns = set()
        self.sites = {}  # return address -> (whether it is the learner's, the type it makes)
        self.changes = set()  # blocks made, freed or typed since the last look

    def place(self):
        """Puts the watch on the program's own PLT entries, or where its code
        calls them, where the debugger finds that: a constant size set just
        before the call needs only the stop where the call returns."""
        entries = {name: dbg.plt_entry(name) for name in MAKERS}
        calls = dbg.call_sites([a for a in entries.values() if a is not None])
        for name, kind in MAKERS.items():
            address = entries[name]
            if address is None:
                continue
            if calls is None:
                dbg.watch(address, lambda kind=kind: self.entered(kind))
                continue
            for call, back, size in calls[address]:
                if size is not None and kind in UNWRITTEN:
                    dbg.watch(back, lambda back=back, size=size, kind=kind: self.made_by(back, size, kind))
                else:
                    dbg.watch(call, lambda back=back, kind=kind: self.entered(kind, back))
        for name in FREERS:
            address = dbg.plt_entry(name)
            if address is not None:
                dbg.watch(address, self.released)

    def entered(self, kind, back=None):
        """A call of a maker begun, or about to begin at a call returning to back."""
        first, second = dbg.arguments(2)
        if back is None:
            back, after = dbg.return_address()
        else:
            after = dbg.stack_pointer()
        size, old = {"calloc": (first * second, None), "realloc": (second, first)}.get(kind, (first, None))
        self.pending.setdefault(back, []).append((after, size, kind, self.site(back), old))
        if back not in self.returns:
            self.returns.add(back)
            dbg.watch(back, lambda back=back: self.returned(back))

    def made_by(self, back, size, kind):
        """A maker's call of a constant size has returned to back."""
        start = dbg.result()
        if start:
            self.make(start, size, kind, *self.site(back))

    def site(self, address):
        """Whether a call returning to address makes one of the learner's
        objects, and of what type, as the source's new or sizeof names it:
        found once for each place."""
        found = self.sites.get(address)
        if found is None:
            if self.own_code(address):
                found = True, made_type(self.source_at(address - 1))
            else:
                name = dbg.function_at(address) or ""
                found = any(part in name for part in MADE_FOR_THE_SOURCE), made_for(name)
            self.sites[address] = found
        return found

    def returned(self, back):
        waiting = self.pending.get(back)
        if not waiting:
            return
        sp = dbg.stack_pointer()
        for i in range(len(waiting) - 1, -1, -1):
            if waiting[i][0] == sp:
                _, size, kind, (learner, made), old = waiting.pop(i)
                break
        else:
            return
        start = dbg.result()
        if old:
            self.release(old)
        if start:
            self.make(start, size, kind, learner, made)

    def make(self, start, size, kind, learner, made=None):
        block = Block(start, max(size, 1), kind, len(self.made) + 1 if learner else None)
        if made is not None and made.sizeof:
            # What new T[n] makes past its count of elements, if T needs one.
            cookie = size % made.sizeof if kind == "new[]" else 0
            if kind in ("new[]", "malloc", "calloc") and size != made.sizeof or cookie:
                block.type, block.count, block.at = made, (size - cookie) // made.sizeof, start + cookie
            elif size == made.sizeof:
                block.type = made
            elif kind == "new" and size > made.sizeof:
                # make_shared's object, past the counts that share it.
                block.type, block.at = made, start + (size - made.sizeof) // WORD * WORD
        if learner:
            self.made.append(block)
            if kind in UNWRITTEN and size > 0:
                # As the trace build fills a fresh local, so that an element
                # never written reads ?, not what the heap held before.
                dbg.write_memory(start, bytes([values.PATTERN]) * min(size, FILLED))
        self.forget(start, start + max(size, 1))
        if start not in self.live:
            bisect.insort(self.starts, start)
        self.live[start] = block
        self.span = self.joined = None
        self.changes.add(block)

    def released(self):
        self.release(dbg.arguments(1)[0])

    def release(self, start):
        block = self.live.pop(start, None)
        if block is None:
            return
        del self.starts[bisect.bisect_left(self.starts, start)]
        self.span = self.joined = None
        if block.learner:
            block.freed = True
            self.forget(block.start, block.end)
            self.freed[start] = block
            bisect.insort(self.freed_starts, start)
        self.changes.add(block)

    def forget(self, start, end):
        """Freed blocks that a new block takes the place of."""
        i = bisect.bisect_right(self.freed_starts, start) - 1
        i = max(i, 0)
        while i < len(self.freed_starts) and self.freed_starts[i] < end:
            old = self.freed[self.freed_starts[i]]
            if old.end > start:
                del self.freed[old.start]
                del self.freed_starts[i]
            else:
                i += 1

    def find(self, address):
        """The block that holds address, live or the learner's freed."""
        i = bisect.bisect_right(self.starts, address) - 1
        if i >= 0:
            block = self.live[self.starts[i]]
            if address < block.end:
                return block
        i = bisect.bisect_right(self.freed_starts, address) - 1
        if i >= 0:
            block = self.freed[self.freed_starts[i]]
            if address < block.end:
                return block
        return None

    def spans(self):
        """Where the live blocks lie, joined where close: what a step reads."""
        if self.joined is None:
            self.joined = merged([(b.start, b.end) for b in self.live.values()])
        return self.joined

    def bounds(self):
        """Where any block, live or the learner's freed, may lie."""
        if self.span is None:
            blocks = list(self.live.values()) + list(self.freed.values())
            self.span = (min(b.start for b in blocks), max(b.end for b in blocks)) if blocks else (0, 0)
        return self.span

    # ------------------------------------------------------------ names

    def holding(self, address, target):
        """The learner's object that address points into, or just past the
        end of, typed by the pointer if nothing typed it yet; or None."""
        block = self.find(address) or self.array_ending_at(address)
        if block is None or not block.learner:
            return None
        if block.type is None and not block.freed:
            self.type_block(block, address, target)
        return block

    def array_ending_at(self, address):
        """The learner's array whose last element ends at address: a pointer
        just past it names the end, &int[8]#3[8], as one past a local array's
        does."""
        block = self.find(address - 1)
        if block is None or block.type is None or block.count is None:
            return None
        return block if address == block.at + block.count * block.type.sizeof else None

    def type_block(self, block, address, target):
        """Learns what an object is from the first typed pointer that
        points at it: a Node * at a block of a Node's size makes it a
        Node, an int * at what new[] made an int[8]."""
        if target.code in (dbg.TYPE_CODE_VOID, dbg.TYPE_CODE_FUNC) or not target.sizeof:
            return
        if target.code == dbg.TYPE_CODE_STRUCT:
            try:  # a base class's pointer at a derived object
                target = dbg.value_at(address, target).dynamic_type
            except dbg.Error:
                pass
        size = target.sizeof
        room = block.end - address
        if block.kind == "new[]" or (block.kind != "new" and address == block.start and
                                     block.size != size and block.size % size == 0):
            if address < block.start or room % size:
                return
            block.type, block.count, block.at = target, room // size, address
        elif (address == block.start and block.size == size) or (
                block.kind == "new" and block.start < address and size <= room):
            block.type, block.at = target, address
        else:
            return
        self.changes.add(block)

    def summary(self):
        kept = [b.name for b in self.made if not b.freed]
        return {"made": len(self.made), "kept": kept}


def made_for(name):
    """The type a smart pointer's maker makes, as the library's template
    that allocates it names it: Node in make_unique<Node, int> or in
    _Sp_counted_ptr_inplace<Node, std::allocator<void>, ...>."""
    for maker in ("_Sp_counted_ptr_inplace<", "make_unique<", "make_shared<", "allocate_shared<"):
        at = name.find(maker)
        if at < 0:
            continue
        start, depth = at + len(maker), 0
        for i in range(start, len(name)):
            if name[i] in "<([":
                depth += 1
            elif depth and name[i] in ">)]":
                depth -= 1
            elif depth == 0 and name[i] in ",>":
                # make_unique<int[]>'s elements are ints, new[] tells how many.
                return dbg.lookup_type(re.sub(r"\s*\[\]$", "", name[start:i].strip()))
    return None


def made_type(line):
    """The type that a line's new or sizeof names, if the debugger knows it."""
    found = re.search(r"\bnew\s*(?:\([^)]*\)\s*)?([A-Za-z_][\w:]*(?:\s*<[^;]*?>)?)\s*[\[({;]", line) or \
        re.search(r"\bsizeof\s*\(\s*([A-Za-z_][\w:]*(?:\s*<[^;]*?>)?)\s*\)", line)
    if not found:
        return None
    return dbg.lookup_type(found.group(1).strip())


# ---------------------------------------------------------------- changes


class Snapshot:
    """The bytes of some spans of memory at one step."""

    def __init__(self, spans):
        self.spans = []  # (start, bytes), sorted
        for start, end in spans:
            if end > start:
                try:
                    self.spans.append((start, dbg.read_memory(start, end - start)))
                except dbg.MemoryError:
                    pass
        self.starts = [s for s, _ in self.spans]

    def get(self, start, end):
        """The bytes from start to end, or None where not read."""
        i = bisect.bisect_right(self.starts, start) - 1
        if i < 0:
            return None
        base, data = self.spans[i]
        if end > base + len(data):
            return None
        return data[start - base:end - base]


def changed_words(old, new):
    """The word addresses whose bytes differ between two snapshots, and
    every word of new that old did not hold."""
    out = []
    for base, data in new.spans:
        end = base + len(data)
        cover = []  # parts of this span that old read too
        for obase, odata in old.spans:
            lo, hi = max(base, obase), min(end, obase + len(odata))
            if lo < hi:
                cover.append((lo, hi, obase, odata))
        at = base
        for lo, hi, obase, odata in sorted(cover):
            out.extend(range(at, lo, WORD))
            compare(data, base, odata, obase, lo, hi, out)
            at = max(at, hi)
        out.extend(range(at, end, WORD))
    return out


def compare(new, nbase, old, obase, lo, hi, out):
    piece = 1024
    for a in range(lo, hi, piece):
        b = min(a + piece, hi)
        if new[a - nbase:b - nbase] == old[a - obase:b - obase]:
            continue
        for c in range(a, b, 64):
            d = min(c + 64, b)
            if new[c - nbase:d - nbase] == old[c - obase:d - obase]:
                continue
            for w in range(c, d, WORD):
                e = min(w + WORD, d)
                if new[w - nbase:e - nbase] != old[w - obase:e - obase]:
                    out.append(w)


def merged(ranges, gap=4096):
    """Ranges joined where they lie close, each aligned to a word."""
    out = []
    for start, end in sorted(ranges):
        start -= start % WORD
        if out and start <= out[-1][1] + gap:
            out[-1][1] = max(out[-1][1], end)
        else:
            out.append([start, end])
    return [(s, e) for s, e in out]
