# What a step changed: the frames, the globals and the learner's objects
# on the heap that they reach, each read again only where bytes it read
# changed.
import struct

import dbg
import memory


RED_ZONE = 128  # what a function may use below its stack pointer
STACK_BELOW = 1 << 20  # how far below a frame's stack pointer a variable of its may lie


class Thing:
    """One of the learner's objects on the heap, as last shown."""

    def __init__(self, block):
        self.block = block
        self.text, self.fields = "", []
        self.words, self.blocks, self.refs = [], set(), set()

    def read(self, shower):
        block = self.block
        if block.type is None:
            self.text, self.fields = "", []
            return
        value = dbg.value_at(block.at, block.object_type())
        self.text, self.fields = shower.show(value), shower.parts(value)


class Observer:
    """What the frames on the stack, the globals and the learner's objects
    showed at the last step, and which bytes each read to show it."""

    def __init__(self, stack, heap, globals_):
        self.stack, self.heap, self.globals = stack, heap, globals_
        # What the last step read, and who read which word or block of it.
        self.snapshot = self.heap_snapshot = None
        self.readers = {}  # word or Block -> the frames and objects that read it
        self.objects = {}  # Block -> Thing, for the learner's objects shown
        self.reached = set()  # the learner's blocks that something reaches
        self.shown = {}  # Block -> [name, text, fields, state] as last shown
        self.graph_changed = True  # whether what the frames reach may have changed
        self.lost_shown = set()
        self.stack_top = None  # where the stack of the source's own frames ends
        self.serial = 0  # the steps observed
        self.changed = set()  # the words that changed at this step

    def observe(self, top, shower, returning=False):
        """The innermost frame as it is now, and what changed since the last
        step: outer frames, globals and the learner's objects. Only what
        read bytes that changed is read again."""
        # From below the innermost frame's stack pointer in its body, read
        # once as it began (asking the debugger at every step costs); asked
        # again where a variable of its lies lower on the stack, as an
        # array whose size is known only as it runs does.
        ranges = top.ranges(returning)
        sp = top.sp
        if sp is None or any(sp - STACK_BELOW < start < sp - RED_ZONE for start, _ in ranges):
            sp = dbg.frame_sp(top.frame)
        spans = [(sp - RED_ZONE - sp % memory.WORD, self.stack_top or sp)] + self.globals.spans
        snapshot = memory.Snapshot(memory.merged(spans, 0))
        heap_snapshot = memory.Snapshot(self.heap.spans())
        first = self.snapshot is None
        dirty = set()
        changed = set()
        if not first:
            changed = set(memory.changed_words(self.snapshot, snapshot))
            for word in changed:
                dirty |= self.readers.get(word, set())
            for block in self.changed_blocks(heap_snapshot):
                dirty |= self.readers.get(block, set())
                if block in self.objects:
                    dirty.add(self.objects[block])
        changed_heap, self.heap.changes = self.heap.changes, set()
        if changed_heap:
            self.graph_changed = True
        for block in changed_heap:
            # Made, freed or named: whatever pointed at it reads it anew.
            dirty |= self.readers.get(("points", block), set())
            if block in self.objects:
                dirty.add(self.objects[block])
        self.snapshot, self.heap_snapshot = snapshot, heap_snapshot
        changes = {}
        self.serial += 1
        self.changed = changed
        values = top.read(shower, returning, self)
        if values[0] != top.params:
            changes["p"] = top.params = values[0]
        top.values = values
        self.reread(top, ranges, self.handed_back(top) if returning else ())
        # The frames whose bytes changed, and only those: a deep stack costs
        # no more than a flat one.
        stack = self.stack
        outer = stack[:-1] if first else sorted(
            (t for t in dirty if getattr(t, "depth", None) is not None and t is not top), key=lambda f: f.depth)
        for frame in outer:
            depth = frame.depth
            if depth >= len(stack) - 1 or stack[depth] is not frame:
                continue  # a frame gone, whose reader was not yet let go
            now = frame.read(shower, observer=self)
            if now != frame.values:
                changes.setdefault("f", []).append([depth] + now)
                frame.values, frame.params = now, now[0]
            self.reread(frame, frame.ranges())
        if self.globals.vars and (first or self.globals in dirty):
            now = self.globals.read(shower)
            if now != self.globals.values:
                changes["g"] = now
                self.globals.values = now
            self.reread(self.globals, self.globals.ranges())
        changed, gone = self.reach(shower, dirty, changed_heap)
        if changed:
            changes["o"] = changed
        if gone:
            changes["x"] = gone
        return values, changes

    def kept(self, var):
        """A number's text as it was last shown, if none of its bytes changed
        since: no debugger reads it again. Its frame read the bytes, so a
        change to them at any step made the frame read it anew then; this
        step's changes are looked at here. None where it must be read: a
        pointer's or an object's text may change with the frames and the
        heap, whatever its own bytes."""
        if var.text is None or var.seen is None or not var.plain:
            return None
        start, end = var.address, var.address + var.size
        if self.snapshot.get(start, end) is None:
            return None
        if any(word in self.changed for word in range(start - start % memory.WORD, end, memory.WORD)):
            return None
        return var.text

    def handed_back(self, top):
        """The pointer a returning call hands back, still in its register:
        what it points at is held, though no variable holds it."""
        kind = top.function.type.target() if top.function.type is not None else None
        if kind is None or kind.strip_typedefs().code != dbg.TYPE_CODE_PTR:
            return ()
        return (dbg.result(),)

    def changed_blocks(self, now):
        found = set()
        for word in memory.changed_words(self.heap_snapshot, now):
            block = self.heap.find(word)
            if block is not None:
                found.add(block)
        return found

    def reread(self, thing, ranges, pointers=()):
        """Notes what showing thing read, so that a change there shows it
        anew; pointers are values it holds outside memory."""
        before = thing.refs
        self.unread(thing)
        thing.words, thing.blocks, thing.refs = self.scan(ranges)
        for pointer in pointers:
            block = self.heap.find(pointer)
            if block is not None and block.learner:
                thing.refs.add(block)
        # What the objects reached are changes only where a pointer to one
        # went, or one to an object not reached yet came.
        if not self.graph_changed and (before - thing.refs or thing.refs - self.reached):
            self.graph_changed = True
        for key in thing.words:
            self.readers.setdefault(key, set()).add(thing)
        for block in thing.blocks:
            self.readers.setdefault(block, set()).add(thing)
        for block in thing.refs:
            self.readers.setdefault(("points", block), set()).add(thing)

    def left(self, frame):
        """A call's frame, gone: what it read is no one's, and what it held
        may no longer be reached."""
        if frame.refs:
            self.graph_changed = True
        self.unread(frame)

    def unread(self, thing):
        for key in list(thing.words) + list(thing.blocks) + [("points", b) for b in thing.refs]:
            readers = self.readers.get(key)
            if readers is not None:
                readers.discard(thing)
                if not readers:
                    del self.readers[key]
        thing.words, thing.blocks, thing.refs = [], set(), set()

    def scan(self, ranges):
        """The words and blocks that ranges cover, and every block that a
        pointer in them reaches: a container's storage is read on through,
        the learner's objects are noted as reached."""
        heap = self.heap
        low, high = heap.bounds()
        words, blocks, refs = [], set(), set()
        todo = list(ranges)
        while todo:
            start, end = todo.pop()
            block = heap.find(start) if low <= start < high else None
            if block is not None:
                blocks.add(block)
                if block.learner:
                    refs.add(block)  # a reference to one of the learner's objects holds it
                data = self.heap_snapshot.get(start, end)
            else:
                words.extend(range(start - start % memory.WORD, end, memory.WORD))
                data = self.snapshot.get(start, end)
            if not data:
                continue
            skip = (-start) % memory.WORD
            usable = (len(data) - skip) // memory.WORD * memory.WORD
            for (word,) in struct.iter_unpack("<Q", data[skip:skip + usable]):
                if not low <= word < high:
                    continue
                found = heap.find(word)
                if found is None:
                    continue
                if found.learner:
                    refs.add(found)
                elif found not in blocks:
                    blocks.add(found)
                    todo.append((found.start, found.end))
        return words, blocks, refs

    def refresh(self, thing, shower, dirty, reread):
        """Reads an object again, and notes that it was."""
        thing.read(shower)
        self.reread(thing, [(thing.block.start, thing.block.end)])
        dirty.discard(thing)
        reread.add(thing.block)

    def reach(self, shower, dirty, changed_heap):
        """The learner's objects that the frames and globals reach, as the
        entries [name, text, fields, state] that changed and the names of
        those no longer shown. One no longer reached that was never freed
        is shown once, as lost."""
        reached, reread = self.reached, set()
        # The objects whose bytes changed first: a pointer of theirs that
        # moved changes what is reached, at this step.
        for thing in [t for t in dirty if isinstance(t, Thing) and t.block in reached and not t.block.freed]:
            self.refresh(thing, shower, dirty, reread)
        if self.graph_changed:
            roots = set()
            for frame in self.stack:
                roots |= frame.refs
            roots |= self.globals.refs
            reached, frontier, objects = set(), roots, self.objects
            while frontier:
                reached |= frontier
                ahead = set()
                for block in frontier:
                    if block.freed:
                        continue
                    thing = objects.get(block)
                    if thing is None:
                        thing = objects[block] = Thing(block)
                        dirty.add(thing)
                    if thing in dirty:
                        self.refresh(thing, shower, dirty, reread)
                    ahead |= thing.refs
                frontier = ahead - reached
            self.graph_changed = False
        touched = set(reread)
        if reached is not self.reached:
            touched |= reached ^ self.reached
        touched |= {b for b in changed_heap if b in reached}
        lost = [b for b in self.reached - reached if not b.freed]
        for block in touched:
            if (block not in reached or block.freed) and block in self.objects:
                self.unread(self.objects.pop(block))
        self.reached = reached
        # Shown once: a lost object leaves the view at the step after.
        touched |= self.lost_shown
        self.lost_shown = set(lost)
        # In the order the objects were made, so that every run of the
        # program records the same, whatever the recorder's own addresses.
        changed, gone = [], []
        for block in sorted(touched, key=lambda b: (b.number or 0, b.start)):
            if block in self.lost_shown:
                entry = [block.name, "", [], "lost"]
            elif block not in reached:
                if self.shown.pop(block, None) is not None:
                    gone.append(block.name)
                continue
            elif block.freed:
                entry = [block.name, "", [], "freed"]
            else:
                thing = self.objects[block]
                entry = [block.name, thing.text, thing.fields, ""]
            if self.shown.get(block) != entry:
                self.shown[block] = entry
                changed.append(entry)
        return changed, gone
