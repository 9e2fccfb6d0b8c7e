# uftrace script: the calls that compute a program's result.
#
# While recording (uftrace record -S) it only counts them and stops the
# program at the first call past the limit, so that no run can flood the
# trace. Over a record (uftrace script -S) it prints them as a tree, one
# call a line in call order, then a summary line a function, and writes the
# tree as a Graphviz graph when TRACE_DOT names a file.
#
# The environment names the program (TRACE_PROGRAM), the source tree whose
# header declares its functions (TRACE_SOURCE), the most calls a run may
# make (TRACE_LIMIT) and the file that tells the caller a run made more
# (TRACE_LIMIT_FILE).
import glob
import os
import re

# main's guard against inputs that never end computes no part of the result.
LEFT_OUT = {"divcount::endless"}

program = os.environ["TRACE_PROGRAM"]
recording = False
calls = 0
tree = None


def traced(name):
    return name.startswith(program + "::") and name not in LEFT_OUT


def uftrace_begin(ctx):
    global recording, tree
    recording = ctx["record"]
    # The tree is only drawn from a record, never inside the traced program.
    if not recording:
        tree = Tree(declarations(os.environ["TRACE_SOURCE"], program))


def uftrace_entry(ctx):
    global calls
    if not traced(ctx["name"]):
        return
    if recording:
        calls += 1
        if calls > int(os.environ["TRACE_LIMIT"]):
            with open(os.environ["TRACE_LIMIT_FILE"], "w"):
                pass
            os._exit(1)
        return
    tree.enter(ctx["name"], ctx.get("args", ()))


def uftrace_exit(ctx):
    if not recording and traced(ctx["name"]):
        tree.leave(ctx.get("retval"))


def uftrace_end():
    if not recording:
        tree.report()


def declarations(source, program):
    """Each function of the program's header: its result type and its
    parameters as (type, name), read from the definitions themselves."""
    found = {}
    definition = re.compile(
        r"^(?:constexpr|inline|static|\s)*([\w:]+(?:\s+[\w:]+)*?\s*\*?)\s*\b(\w+)\(([^)]*)\)\s*\{",
        re.MULTILINE)
    for header in glob.glob(os.path.join(source, "*", program + ".hpp")):
        with open(header) as text:
            for result, name, params in definition.findall(text.read()):
                parameters = []
                for param in filter(None, (p.strip() for p in params.split(","))):
                    kind, _, pname = param.rpartition(" ")
                    if pname.startswith("*"):
                        kind, pname = kind + "*", pname[1:]
                    parameters.append((kind.strip(), pname))
                found[f"{program}::{name}"] = (result.strip(), parameters)
    return found


def show(raw, kind, name):
    """A raw value from uftrace as the declared type shows it: uftrace hands
    over registers, so an int -1 arrives as 4294967295."""
    if "*" in kind:
        return name  # an address means nothing to a reader; the name does
    if not isinstance(raw, int):
        return str(raw)
    bits = 8 if "char" in kind else 64 if ("64" in kind or "long" in kind) else 32
    value = raw & ((1 << bits) - 1)
    if "unsigned" not in kind and "uint" not in kind and value >= 1 << (bits - 1):
        value -= 1 << bits
    if "char" not in kind:
        return str(value)
    if value in (ord("'"), ord("\\")):
        return "'\\" + chr(value) + "'"
    if 32 <= value < 127:
        return "'" + chr(value) + "'"
    return "'\\x%02x'" % (value & 0xFF)


class Tree:
    def __init__(self, functions):
        self.functions = functions
        self.roots = []
        self.open = []
        self.active = {}  # name -> calls of it now open
        self.summary = {}  # name -> [calls, deepest depth], in first-call order

    def enter(self, name, args):
        result, parameters = self.functions.get(name, ("", []))
        shown = [show(raw, *parameters[i]) if i < len(parameters) else str(raw)
                 for i, raw in enumerate(args)]
        node = {"name": name.split("::")[-1], "args": shown, "result": "?",
                "result_type": result, "children": [], "key": (name, tuple(shown))}
        (self.open[-1]["children"] if self.open else self.roots).append(node)
        self.open.append(node)
        depth = self.active.get(name, 0)
        self.active[name] = depth + 1
        entry = self.summary.setdefault(name, [0, 0])
        entry[0] += 1
        entry[1] = max(entry[1], depth)

    def leave(self, retval):
        node = self.open.pop()
        full = node["key"][0]
        self.active[full] -= 1
        if retval is not None:
            node["result"] = show(retval, node["result_type"], "")

    def walk(self):
        """Every node with its depth in the tree, in call order."""
        stack = [(node, 0) for node in reversed(self.roots)]
        while stack:
            node, depth = stack.pop()
            yield node, depth
            stack.extend((child, depth + 1) for child in reversed(node["children"]))

    def report(self):
        lines = []
        for node, depth in self.walk():
            lines.append("  " * depth + label(node))
        for name, (count, deepest) in self.summary.items():
            plural = "call" if count == 1 else "calls"
            lines.append(f"{name.split('::')[-1]}: {count} {plural}, deepest at depth {deepest}")
        if lines:
            print("\n".join(lines), flush=True)
        dot = os.environ.get("TRACE_DOT")
        if dot:
            with open(dot, "w") as graph:
                graph.write(self.graph())

    def graph(self):
        """The tree for Graphviz: a node a call, children left to right in
        call order, and a call already made with the same arguments filled
        grey, since its work was done before."""
        lines = ["digraph calls {", "  ordering=out;",
                 '  node [shape=box, fontname="monospace"];']
        seen = set()
        ids = {}
        for node, _ in self.walk():
            ids[id(node)] = f"n{len(ids)}"
            style = ', style=filled, fillcolor="lightgrey"' if node["key"] in seen else ""
            seen.add(node["key"])
            text = label(node).replace("\\", "\\\\").replace('"', '\\"')
            lines.append(f'  {ids[id(node)]} [label="{text}"{style}];')
        for node, _ in self.walk():
            for child in node["children"]:
                lines.append(f"  {ids[id(node)]} -> {ids[id(child)]};")
        lines.append("}")
        return "\n".join(lines) + "\n"


def label(node):
    return f"{node['name']}({', '.join(node['args'])}) = {node['result']}"

