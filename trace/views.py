"""The views of one recorded run: the call tree as text and as a Graphviz
graph, the steps as text, and the data the page plays. All of them read
the same record, so a call and a value look the same in each."""
import base64
import hashlib
import json
import re
import unicodedata

import words

LABEL_WIDTH = 60  # the longest label the tree draws; as with values, a longer one is cut


def signature(name, args):
    """A call by its argument values: rec(2, 0)."""
    return "%s(%s)" % (name, ", ".join(value for _, value in args))


def label(call):
    """A call as every view names it: rec(2, 0) = 2, and no result for a
    function that returns none."""
    text = signature(call["name"], call["args"])
    if call["void"]:
        return text
    return text + " = " + (call["result"] if call["result"] is not None else "?")


def tree_label(call):
    """A call as the tree draws it: cut, as values are, so that one box
    stays narrow; what it returns is kept."""
    text = label(call)
    if len(text) <= LABEL_WIDTH:
        return text
    head = signature(call["name"], call["args"])
    tail = text[len(head):]
    room = LABEL_WIDTH - len(tail) - 3
    return head[:room] + "..." + tail if room >= 10 else text[:LABEL_WIDTH - 3] + "..."


def frame_head(call):
    """A frame as the steps show it: NAME(PARAM=VALUE, ...)."""
    return "%s(%s)" % (call["name"], ", ".join("%s=%s" % pair for pair in call["args"]))


def frame_line(call, local_values, returning=False):
    """One frame of the text steps: NAME(PARAM=VALUE, ...) NAME=VALUE ...,
    and what it hands back as it returns."""
    text = frame_head(call) + "".join(" %s=%s" % pair for pair in local_values)
    if returning:
        text += " returns" + ("" if call["void"] else " " + call["result"])
    return text


class Run:
    """A record read into calls and steps. Every call has an index, in call
    order; main is call 0 and no node of the tree."""

    def __init__(self, record):
        self.calls = []  # name, args, result, void, parent, and its return step
        self.steps = []  # (kind, call, file, line, locals): kind c, l or r
        self.output = []  # (step it shows from, stream, text)
        stack = []
        latest = {}  # call -> its latest step so far
        for event in record["events"]:
            kind = event[0]
            if kind == "call":
                stack.append(len(self.calls))
                self.calls.append({"name": event[1], "args": [tuple(a) for a in event[2]],
                                   "result": None, "void": False,
                                   "parent": stack[-2] if len(stack) > 1 else None, "last": None})
            elif kind == "step":
                index = stack[-1]
                # A call's first step is where it begins.
                step = "l" if index in latest else "c"
                latest[index] = len(self.steps)
                self.steps.append((step, index, event[1], event[2], [tuple(v) for v in event[3]]))
            elif kind == "ret":
                index = stack.pop()
                call = self.calls[index]
                call["void"] = event[1] is None
                call["result"] = event[1]
                if index in latest:
                    # The return stands where the call last stood, with what it held.
                    _, _, file, line, local_values = self.steps[latest[index]]
                    call["last"] = len(self.steps)
                    self.steps.append(("r", index, file, line, local_values))
            else:
                self.output.append((len(self.steps), kind, event[1]))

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

    def tree_lines(self):
        lines = ["  " * depth + label(self.calls[index]) for index, depth in self.nodes()]
        summary = {}  # name -> [calls, deepest depth], in first-call order
        for index, _ in self.nodes():
            name = self.calls[index]["name"]
            # How deeply it nests within itself: its callers of the same name.
            depth, parent = 0, self.calls[index]["parent"]
            while parent is not None:
                depth += self.calls[parent]["name"] == name and self.is_node(parent)
                parent = self.calls[parent]["parent"]
            entry = summary.setdefault(name, [0, 0])
            entry[0] += 1
            entry[1] = max(entry[1], depth)
        for name, (count, deepest) in summary.items():
            plural = "call" if count == 1 else "calls"
            lines.append("%s: %d %s, deepest at depth %d" % (name, count, plural, deepest))
        return lines

    def dot(self):
        """The tree for Graphviz: a node a call, children left to right in
        call order, and a call already made with the same arguments filled
        grey, since its work was done before."""
        lines = ["digraph calls {", "  ordering=out;",
                 '  node [shape=box, fontname="monospace"];']
        seen = set()
        for index, _ in self.nodes():
            call = self.calls[index]
            key = (call["name"], tuple(call["args"]))
            # Marked by its corners as well, for whoever does not see the grey.
            style = ', style="filled,diagonals", fillcolor="lightgrey"' if key in seen else ""
            seen.add(key)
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
        stack = []
        total = len(self.steps)
        said = words.sentences(self, files)
        for number, (kind, index, file, line, local_values) in enumerate(self.steps, 1):
            if stack and stack[-1][2]:
                stack.pop()
            if kind == "c":
                stack.append([index, local_values, False])
            else:
                stack[-1][1] = local_values
                stack[-1][2] = kind == "r"
            source = files[file]["lines"][line - 1].strip() if 0 < line <= len(files[file]["lines"]) else ""
            out.append(marked("step %d/%d %s:%d %s" % (number, total, files[file]["name"], line, source)))
            out.append("    " + marked(said[number - 1][0]))
            for frame_index, values, returning in stack:
                call = self.calls[frame_index]
                out.append("  " + frame_line(call, values, returning))
        return out

    # ------------------------------------------------------------ the page

    def page_data(self, title, files, message, status):
        calls = []
        for index, call in enumerate(self.calls):
            calls.append({"call": signature(call["name"], call["args"]), "frame": frame_head(call),
                          "result": call["result"], "void": call["void"],
                          "node": ("c%d" % index) if self.is_node(index) else None,
                          "label": label(call), "end": call["last"], "parent": call["parent"]})
        last = max(len(self.steps) - 1, 0)
        return {"title": title, "files": files, "calls": calls,
                "steps": [list(step) for step in self.steps],
                "output": [[min(at, last), kind, text] for at, kind, text in self.output],
                "message": message, "status": status,
                "words": [list(pair) for pair in words.sentences(self, files)]}


def marked(text):
    """Text with what shows no glyph or acts on the text around it made a
    visible mark, as g++ shows it: <U+202E>."""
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
