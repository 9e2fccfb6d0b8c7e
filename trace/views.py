"""The views of one recorded run: the call tree as text and as a Graphviz
graph, the steps as text, and the data the page plays. All of them read
the same record, so a call and a value look the same in each."""
import base64
import hashlib
import json
import re
import unicodedata

import words
from names import as_shown
from words import counted, signature, summary_line

LABEL_WIDTH = 60  # the longest label the tree draws; as with values, a longer one is cut
INDENTED_DEPTH = 40  # the deepest the text tree indents; a deeper line writes its depth


def label(call):
    """A call as every view names it: rec(2, 0) = 2, and no result for a
    function that returns none, nor for one that never returned, the run
    ended by exit() or a signal while it was still open."""
    text = signature(call["name"], call["args"])
    if call.get("never"):
        return text + " (never returned)"
    if call["void"]:
        return text
    return text + " = " + (call["result"] if call["result"] is not None else "?")


def tree_label(call):
    """A call as the tree draws it: cut, as values are, so that one box
    stays narrow. A long name is cut in its middle, so that its arguments
    and what it returns stay; only when those alone are too long are the
    arguments cut too."""
    text = label(call)
    if len(text) <= LABEL_WIDTH:
        return text
    name, rest = call["name"], text[len(call["name"]):]
    room = LABEL_WIDTH - len(rest) - 1
    if room >= 8 and len(name) > room:
        return name[:(room + 1) // 2] + "\u2026" + name[len(name) - room // 2:] + rest
    head = signature(call["name"], call["args"])
    tail = text[len(head):]
    room = LABEL_WIDTH - len(tail) - 3
    return head[:room] + "..." + tail if room >= 10 else text[:LABEL_WIDTH - 3] + "..."


def tree_line(depth, text):
    """A call's line of the text tree: indented two spaces a level, down to
    a depth of 40; a deeper line stands where one at 40 does, its depth
    written first, [41], so that a deep chain stays a page wide."""
    if depth <= INDENTED_DEPTH:
        return "  " * depth + text
    return ("[%d]" % depth).ljust(2 * INDENTED_DEPTH) + text


def frame_head(call, params=None):
    """A frame as the steps show it: NAME(PARAM=VALUE, ...), with the
    parameters as they are now."""
    return "%s(%s)" % (call["name"], ", ".join(
        "%s=%s" % tuple(pair) for pair in (call["args"] if params is None else params)))


def frame_line(call, params, local_values, returning=False):
    """One frame of the text steps: NAME(PARAM=VALUE, ...) NAME=VALUE ...,
    and what it hands back as it returns."""
    text = frame_head(call, params) + "".join(" %s=%s" % tuple(pair) for pair in local_values)
    if returning:
        text += " returns" + ("" if call["void"] else " " + call["result"])
    return text


def object_line(entry):
    """An object on the heap: Node#1 {value=1, next=&Node#2}, or Node#3
    (freed), or Node#4 (lost)."""
    name, text, _, state = entry
    if state == NEVER_FREED:
        # Still whole at the end: what it holds, and that it was kept.
        return "%s %s (%s)" % (name, text, state) if text else "%s (%s)" % (name, state)
    if state:
        return "%s (%s)" % (name, state)
    return "%s %s" % (name, text) if text else name


def number(name):
    return int(name.rsplit("#", 1)[1])


OBJECT_LINES = 20  # the objects a step of the text lists before it counts the rest
NEVER_FREED = "never freed"


class State:
    """What the program holds at one step, replayed from the steps' changes:
    the frames from main inward, the globals, and the objects."""

    def __init__(self, run):
        self.run = run
        self.frames = []  # [call, params, locals, returning]
        self.globals = []
        self.objects = {}  # name -> [name, text, fields, state]
        self.order = None  # their names by number, while none comes or goes
        # Each frame's line, built once while the frame is unchanged: a deep
        # stack repeats its outer frames at every step.
        self.frame_lines = []
        self.first_changed = 0  # the outermost frame changed since the lines were built

    def advance(self, step):
        kind, index, _, _, local_values, changes = step
        frames = self.frames
        if frames and frames[-1][3]:
            frames.pop()
        if kind == "c":
            frames.append([index, self.run.calls[index]["args"], local_values, False])
        else:
            frames[-1][2] = local_values
            frames[-1][3] = kind == "r"
        if "p" in changes:
            frames[-1][1] = changes["p"]
        low = len(frames) - 1
        for depth, params, outer in changes.get("f", []):
            if depth < len(frames):
                frames[depth][1], frames[depth][2] = params, outer
                low = min(low, depth)
        self.first_changed = min(self.first_changed, low)
        if "g" in changes:
            self.globals = changes["g"]
        for name in changes.get("x", []):
            self.objects.pop(name, None)
        for entry in changes.get("o", []):
            self.objects[entry[0]] = entry
        if "o" in changes or "x" in changes:
            self.order = None

    def never_freed(self):
        """At the run's last step: the objects still allocated, marked so.
        The changes of a step that makes the mark."""
        marked = []
        for name in self.run.kept:
            entry = self.objects.get(name)
            if entry is not None and not entry[3]:
                self.objects[name] = entry = entry[:3] + [NEVER_FREED]
                marked.append(entry)
        return marked

    def lines(self):
        """The step's lines below its header: globals, frames, objects."""
        out = []
        if self.run.globals:
            out.append("  globals" + "".join(" %s=%s" % (name, value) for name, value, _ in self.globals))
        built = self.frame_lines
        del built[min(self.first_changed, len(self.frames)):]
        for index, params, local_values, returning in self.frames[len(built):]:
            built.append("  " + frame_line(self.run.calls[index], params, local_values, returning))
        self.first_changed = len(self.frames)
        out += built
        if self.order is None:
            self.order = sorted(self.objects, key=number)
        shown = [self.objects[name] for name in self.order]
        out += ["  " + object_line(entry) for entry in shown[:OBJECT_LINES]]
        if len(shown) > OBJECT_LINES:
            rest = len(shown) - OBJECT_LINES
            out.append("  ... and " + counted(rest, "more object"))
        return out


class Run:
    """A record read into calls and steps. Every call has an index, in call
    order; main is call 0 and no node of the tree."""

    def __init__(self, record):
        self.calls = []  # name, args, result, void, parent, identity, and its return step
        self.steps = []  # (kind, call, file, line, locals, changes): kind c, l or r
        self.output = []  # (step it shows from, stream, text)
        self.globals = record.get("globals") or []
        self.memory = record.get("memory")
        # What was never freed is known once the program has ended; a run
        # stopped at a limit had not.
        self.ended = (record.get("end") or {}).get("kind") in ("exit", "signal")
        self.kept = (self.memory or {}).get("kept", []) if self.ended else []
        stack = []
        latest = {}  # call -> its latest step so far
        for event in record["events"]:
            kind = event[0]
            if kind == "call":
                stack.append(len(self.calls))
                self.calls.append({"name": event[1], "args": [tuple(a) for a in event[2]],
                                   "result": None, "void": False,
                                   "identity": tuple(event[3]) if len(event) > 3 else (event[1], None),
                                   "globals": event[4] if len(event) > 4 else "",
                                   "parent": stack[-2] if len(stack) > 1 else None, "last": None})
            elif kind == "step":
                index = stack[-1]
                # A call's first step is where it begins.
                step = "l" if index in latest else "c"
                latest[index] = len(self.steps)
                self.steps.append((step, index, event[1], event[2], event[3],
                                   event[4] if len(event) > 4 else {}))
            elif kind == "thrown":
                # Left by an exception: no value, and no moment of return.
                call = self.calls[stack.pop()]
                call["result"] = "?"
            elif kind == "ret":
                index = stack.pop()
                call = self.calls[index]
                call["void"] = event[1] is None
                call["result"] = event[1]
                if index in latest:
                    # The return stands where the call last stood, with what it
                    # holds as it returns.
                    _, _, file, line, local_values, _ = self.steps[latest[index]]
                    if len(event) > 3:
                        local_values, changes = event[2], event[3]
                    else:
                        changes = {}
                    call["last"] = len(self.steps)
                    self.steps.append(("r", index, file, line, local_values, changes))
            else:
                self.output.append((len(self.steps), kind, event[1]))
        # A run that ended while calls were open, but for one stopped at a
        # limit, which only the trace stopped: those calls never returned.
        self.never = [i for i in stack if self.is_node(i)] if self.ended else []
        for index in self.never:
            self.calls[index]["never"] = True
        self.tell_namesakes_apart()

    def tell_namesakes_apart(self):
        """Two functions the source calls by one name, in two namespaces or
        classes, are named in full: up::count and twice::count."""
        shown = as_shown([(call["name"], call["identity"][0]) for call in self.calls])
        for call, name in zip(self.calls, shown):
            call["name"] = name

    def is_node(self, index):
        return self.calls[index]["name"] != "main"

    def nodes(self):
        """Every call but main's, with its depth in the tree, in call order."""
        depth = {}
        for index, call in enumerate(self.calls):
            if not self.is_node(index):
                depth[index] = -1
                continue
            parent = call["parent"]
            depth[index] = depth[parent] + 1 if parent is not None else 0
            yield index, depth[index]

    def stream(self, which):
        return "".join(text for _, kind, text in self.output if kind in which)

    # ------------------------------------------------------------ the tree

    def tree_lines(self, counts=None):
        """The tree, and how often each function was called: counts, where
        given, for a record that stopped at a limit, from the whole run."""
        lines = [tree_line(depth, label(self.calls[index])) for index, depth in self.nodes()]
        if counts is not None:
            return lines + counts
        summary = {}  # name -> [calls, deepest depth], in first-call order
        # How deeply a call nests within itself: its open callers of the
        # same name, counted as the calls go, in call order.
        path, open_calls = [], {}  # the open calls, and how many of each name
        for index, call in enumerate(self.calls):
            name = call["name"]
            while path and path[-1] != call["parent"]:
                open_calls[self.calls[path.pop()]["name"]] -= 1
            depth = open_calls.get(name, 0)
            open_calls[name] = depth + 1
            path.append(index)
            if not self.is_node(index):
                continue
            entry = summary.setdefault(name, [0, 0])
            entry[0] += 1
            entry[1] = max(entry[1], depth)
        lines += [summary_line(name, count, deepest) for name, (count, deepest) in summary.items()]
        return lines + self.memory_lines()

    def memory_lines(self):
        """How many objects the run made and freed, and which it never
        freed: the line the tree, the steps and the page end with. A run
        stopped at a limit has none: what it would have freed is unknown."""
        if not (self.ended and self.memory and self.memory["made"]):
            return []
        made, kept = self.memory["made"], self.memory["kept"]
        freed = made - len(kept)
        text = "memory: %s made" % counted(made, "object")
        if freed:
            text += ", %d freed" % freed
        if kept:
            text += ", %d never freed: %s" % (len(kept), ", ".join(kept))
        return [text]

    def repeats(self):
        """The calls that did again what an earlier one did: the same
        function, on the same object, with the same arguments and the same
        globals as it began, returning the same value. A call that returns
        nothing is no repeat."""
        seen, found = {}, set()
        for index, _ in self.nodes():
            call = self.calls[index]
            if call["void"] or call["result"] in (None, "?") or call["globals"] is None:
                continue
            # A value cut for width may hide what tells two calls apart.
            if any(value.endswith("...") for _, value in call["args"]) or call["result"].endswith("..."):
                continue
            # The name as well: gdb names two lambdas' bodies alike, operator()(int) const.
            key = (call["name"], call["identity"], tuple(call["args"]), call["globals"])
            if seen.get(key) == call["result"]:
                found.add(index)
            seen.setdefault(key, call["result"])
        return found

    def dot(self, mark=None, legend=None):
        """The tree for Graphviz: a node a call, children left to right in
        call order, and a call already made with the same arguments filled
        grey, since its work was done before. The call mark, where given, is
        drawn with a thick double red border, and legend says what it is."""
        lines = ["digraph calls {", "  ordering=out;",
                 '  node [shape=box, fontname="monospace"];']
        if legend:
            lines.append('  labelloc="b"; fontname="monospace"; label="%s";' % dot_text(legend))
        repeats = self.repeats()
        for index, _ in self.nodes():
            call = self.calls[index]
            # Marked by its corners as well, for whoever does not see the grey.
            style = ', style="filled,diagonals", fillcolor="lightgrey"' if index in repeats else ""
            if index == mark:
                style += ', color="red", penwidth=3, peripheries=2'
            lines.append('  c%d [id="c%d", label="%s"%s];' % (index, index, dot_text(tree_label(call)), style))
        for index, _ in self.nodes():
            parent = self.calls[index]["parent"]
            if parent is not None and self.is_node(parent):
                lines.append('  c%d -> c%d [id="e%d"];' % (parent, index, index))
        lines.append("}")
        return "\n".join(lines) + "\n"

    # ------------------------------------------------------------ the steps

    def step_text(self, files):
        """Each step as a block: where it stands, then a line a frame."""
        out = []
        state = State(self)
        total = len(self.steps)
        said = words.sentences(self, files)
        for count, step in enumerate(self.steps, 1):
            state.advance(step)
            _, _, file, line, _, _ = step
            source = files[file]["lines"][line - 1].strip() if 0 < line <= len(files[file]["lines"]) else ""
            out.append(marked("step %d/%d %s:%d %s" % (count, total, files[file]["name"], line, source)))
            out.append("    " + marked(said[count - 1][0]))
            if count == total and state.never_freed():
                state.order = None
            out += state.lines()
        return out + self.memory_lines()

    # ------------------------------------------------------------ the page

    def final_globals(self):
        """The globals as they are at any step that changed them."""
        for step in self.steps:
            yield from step[5].get("g", [])

    def page_steps(self):
        """The steps as the page replays them: each with what changed, the
        frames by the heads the steps write, the objects with their lines."""
        state, out = State(self), []
        for step in self.steps:
            state.advance(step)
            changes = dict(step[5])
            if "p" in changes:
                changes["p"] = [frame_head(self.calls[step[1]], changes["p"]), changes["p"]]
            if "f" in changes:
                changes["f"] = [[depth, frame_head(self.calls[state.frames[depth][0]], params), params, outer]
                                for depth, params, outer in changes["f"] if depth < len(state.frames)]
            if len(out) == len(self.steps) - 1:
                kept = state.never_freed()
                if kept:
                    changes["o"] = changes.get("o", []) + kept
            if "o" in changes:
                changes["o"] = [entry + [object_line(entry)] for entry in changes["o"]]
            out.append(list(step[:5]) + ([changes] if changes else []))
        return out

    def page_data(self, title, files, message, status, counts=None, past=None):
        """What the page plays; past, for a run stopped at a limit, is the
        whole run's output that its last step shows: the part past the
        recorded steps, or all of it where the two runs wrote other output."""
        calls = []
        for index, call in enumerate(self.calls):
            calls.append({"call": signature(call["name"], call["args"]), "frame": frame_head(call),
                          "args": call["args"],
                          "result": call["result"], "void": call["void"],
                          "node": ("c%d" % index) if self.is_node(index) else None,
                          "label": label(call), "end": call["last"], "parent": call["parent"]})
        last = max(len(self.steps) - 1, 0)
        return {"title": title, "files": files, "calls": calls, "globals": bool(self.globals),
                "whole": any(parts for _, _, parts in self.final_globals()),
                "memory": bool(self.memory and self.memory["made"]),
                "steps": self.page_steps(),
                "output": [[min(at, last), kind, text] for at, kind, text in self.output],
                "message": message, "status": status,
                "counts": counts if counts is not None else self.memory_lines(), "past": past,
                "words": [list(pair) for pair in words.sentences(self, files)]}


# In ASCII only the controls show no glyph; a tab shows as itself.
ASCII_UNSEEN = re.compile(r"[\x00-\x08\x0a-\x1f\x7f]")


def marked(text):
    """Text with what shows no glyph or acts on the text around it made a
    visible mark, as g++ shows it: <U+202E>."""
    if text.isascii():  # as nearly every line is: no letter looked up one by one
        return ASCII_UNSEEN.sub(lambda found: "<U+%04X>" % ord(found.group()), text)
    return "".join("<U+%04X>" % ord(c) if c != "\t" and unicodedata.category(c) in ("Cc", "Cf", "Zl", "Zp")
                   else c for c in text)


def dot_text(text):
    """Text for a quoted Graphviz label, which reads backslashes, quotes
    and HTML entities: each stands for itself."""
    return marked(text).replace("\\", "\\\\").replace('"', '\\"').replace("&", "&amp;")


def page(template, data, svg):
    """The page: the template with the run and the tree's picture inside."""
    body = json.dumps(data, ensure_ascii=False, separators=(",", ":"))
    # Nothing in the data may end the script it sits in.
    body = body.replace("<", "\\u003c").replace("\u2028", "\\u2028").replace("\u2029", "\\u2029")
    start = svg.find("<svg")
    picture = svg[start:] if start >= 0 else svg
    text = template.replace("/*RECORD*/null", body, 1).replace("<!--TREE-->", picture, 1)
    # The policy lets this one script run, by its digest, and nothing else.
    script = re.search(r"<script>(.*?)</script>", text, re.S).group(1)
    digest = base64.b64encode(hashlib.sha256(script.encode("utf-8")).digest()).decode("ascii")
    return text.replace("sha256-SCRIPT", "sha256-" + digest, 1)
