"""Functions' names as gdb writes them, read as the source writes them:
for the recorder, which names each call, and for the views, which tell
namesakes apart. Plain text work, with no debugger in it."""
import re


def without_parameters(name):
    """up::count for up::count(int), Node::length for Node::length() const."""
    end = name.rfind(")")
    depth = 0
    for i in range(end, -1, -1):
        depth += {")": 1, "(": -1}.get(name[i], 0)
        if depth == 0:
            return name[:i]
    return name


def short_name(qualified):
    """A function's name as the source calls it: no namespace, class,
    template arguments, ABI tag or parameter types. A lambda is a lambda."""
    # g++'s demangler names a lambda's type {lambda(int)#1}, clang's $_0.
    if "{lambda(" in qualified or re.search(r"(^|::)\$_\d+(::|$)", qualified):
        return "lambda"
    operator = re.search(r"\boperator\s*(\(\)|\[\]|[^\w\s(]+|\s+\w[\w:<> ]*?)\s*\(", qualified)
    if operator:
        return "operator" + operator.group(1).rstrip()
    # What may follow the parameters of a member function.
    name = re.sub(r"\)(\s*(const|volatile|noexcept|&&|&))+\s*$", ")", qualified)
    if name.endswith(")"):
        name = without_parameters(name)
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


def without_template_arguments(name):
    """sorting::sort for sorting::sort<long>; an operator's own brackets stay."""
    out, depth = [], 0
    for i, ch in enumerate(name):
        operator = name[max(0, i - 8):i].endswith("operator") or name[max(0, i - 9):i].endswith("operator<")
        if ch == "<" and not operator:
            depth += 1
        elif ch == ">" and depth and not operator:
            depth -= 1
        elif depth == 0:
            out.append(ch)
    return "".join(out)


def as_shown(functions):
    """The names the views give functions, each (its name as the source
    calls it, its full name): two that the source calls by one name, in two
    namespaces or classes, are named in full, up::count and twice::count;
    a template's instantiations stay one function. Each function is
    looked at once, however many calls name it."""
    functions = list(functions)
    distinct = dict.fromkeys(functions)
    full = {}
    for name, qualified in distinct:
        # A name the debugger could not demangle has no namespace to show,
        # and a lambda's name is its own: the variable bound to it, or where
        # it stands.
        if name == short_name(qualified):
            full.setdefault(name, set()).add(without_template_arguments(without_parameters(qualified)))
    for name, qualified in distinct:
        distinct[name, qualified] = without_template_arguments(without_parameters(qualified)) \
            if len(full.get(name, ())) > 1 else name
    return [distinct[function] for function in functions]


# What a variable bound to a lambda may be: the lambda's own type (g++'s
# struct {...} or <lambda(int)>, clang's unnamed class or $_0), or a
# std::function holding it.
BINDS = re.compile(r"\{\.\.\.\}|\(unnamed class\)|lambda|\$_\d|\bfunction<")


def lambda_names(lambdas, variables, files):
    """The name of each lambda, by its key: that of the one variable
    declared where it starts, of its own type or a std::function, as in
    std::function<int(int)> moves = [&](int n) {...}; or, with none, or
    two lambdas or two variables there, where it stands: lambda at
    lambdas.cpp:12. lambdas is [(key, file index, line, the line's text)]
    (a generic lambda's instantiations are several keys of one lambda),
    variables [(name, file index, line, type name)], files their names."""
    bound = {}
    for name, index, line, kind in variables:
        if BINDS.search(kind):
            bound.setdefault((index, line), set()).add(name)
    names = {}
    for key, index, line, text in lambdas:
        found = bound.get((index, line), set())
        alone = len(re.findall(r"\]\s*[({]", text)) == 1
        names[key] = next(iter(found)) if len(found) == 1 and alone else None
    # Two lambdas bound to namesakes in two functions stay two functions.
    places = {}
    for key, index, line, _ in lambdas:
        places.setdefault(names[key], set()).add((index, line))
    for key, index, line, _ in lambdas:
        if names[key] is None or len(places[names[key]]) > 1:
            names[key] = "lambda at %s:%d" % (files[index], line)
    return names
