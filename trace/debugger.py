"""Runs the recorder (record.py) inside the debugger in use, through its
adapter in debuggers/, and reads back what it recorded."""
import glob
import json
import os
import re
import shutil
import subprocess
import sys

from build import DEBUGGER, HERE, lldb_program
from tool import Refusal, say

LIMITS = {"calls": 1000, "steps": 2000}
CPU_SECONDS = 10  # for a program that loops without a call; waiting for input is free


def lldb_python(work):
    """The command that runs the lldb adapter, and what it needs in its
    environment: a Python that imports lldb's module, from beside lldb, or
    else from the folder lldb names (asking costs a tenth of a second, and
    a package may name a folder that is not there). A module whose link to
    the library is broken is used through links of the run's own."""
    program = lldb_program()
    prefix = os.path.dirname(os.path.dirname(os.path.realpath(program)))

    def module_in(folders):
        return next((f for f in folders if f and os.path.exists(os.path.join(f, "lldb", "__init__.py"))), None)

    folder = module_in(sorted(glob.glob(os.path.join(prefix, "lib", "python3*", "*-packages"))))
    if folder is None:
        folder = module_in([subprocess.run([program, "-P"], capture_output=True, text=True).stdout.strip()])
    if folder is None:
        raise Refusal("lldb's Python module is missing; install it with: sudo apt-get install python3-lldb")
    module = os.path.join(folder, "lldb")
    libraries = glob.glob(os.path.join(module, "_lldb*"))
    if libraries and not os.path.exists(libraries[0]):
        # The link names a library that is not there; one with a version is,
        # there or beside lldb.
        target = os.path.join(os.path.dirname(libraries[0]), os.readlink(libraries[0]))
        real = sorted(glob.glob(target + ".*")) + sorted(glob.glob(os.path.join(prefix, "lib", "liblldb.*")))
        real = [r for r in real if os.path.exists(r)]
        if not real:
            raise Refusal("lldb's Python module links to %s, which is missing" % target)
        shim = os.path.join(work, "lldb-python", "lldb")
        os.makedirs(shim)
        for name in os.listdir(module):
            os.symlink(real[0] if os.path.join(module, name) == libraries[0] else os.path.join(module, name),
                       os.path.join(shim, name))
        folder = os.path.dirname(shim)
    env = {"PYTHONPATH": folder}
    if sys.platform.startswith("linux") and not os.environ.get("LLDB_DEBUGSERVER_PATH"):
        # lldb looks for its server beside its library, where a package may not put it.
        server = os.path.join(os.path.dirname(os.path.realpath(program)), "lldb-server")
        if os.path.exists(server):
            env["LLDB_DEBUGSERVER_PATH"] = server
    # The Python lldb was built for: its version is in the library's name.
    version = re.search(r"cpython-3(\d+)", os.path.basename(libraries[0]) if libraries else "")
    python = shutil.which("python3.%s" % version.group(1)) if version else None
    if python is not None:
        return [python], env
    if os.path.exists("/usr/bin/xcrun"):
        return ["/usr/bin/xcrun", "python3"], env  # Xcode's Python, which its lldb is built for
    return [sys.executable], env


def record(binary, subject, work, steps=False, listing=False, quiet=False):
    """Runs the program under the debugger with the recorder, and returns
    the record; or, listing, only the functions a counting run counts.
    Quiet, the program's output is recorded but not shown."""
    relay = os.open(os.devnull, os.O_WRONLY) if quiet else os.dup(1)
    config = {"own": subject.own, "own_folder": subject.folder, "left_out": subject.left_out,
              "steps": steps, "limits": LIMITS,
              "input": [n + "\n" for n in subject.numbers] if subject.numbers else None,
              "cpu": CPU_SECONDS, "relay": relay, "work": work,
              "record": os.path.join(work, "functions.json" if listing else "record.json"), "args": subject.args, "name": subject.argv0,
              "fill": DEBUGGER[0].fill, "list": listing,
              "env": {name: os.environ.get(name) for name in ("SHELL", "LINES", "COLUMNS", "PYTHONPATH",
                                                              "LLDB_DEBUGSERVER_PATH")}}
    config_path = os.path.join(work, "config.json")
    with open(config_path, "w", encoding="utf-8") as out:
        json.dump(config, out)
    # The program is started through /bin/sh, which sets up its files; the
    # user's own shell may speak another language.
    env = dict(os.environ, TRACE_CONFIG=config_path, SHELL="/bin/sh")
    if DEBUGGER[0].name == "gdb":
        command = ["gdb", "-nx", "-nh", "-q", "-batch", "-x",
                   os.path.join(HERE, "debuggers", "gdb_adapter.py"), "--args", binary]
    else:
        python, more = lldb_python(work)
        command = python + [os.path.join(HERE, "debuggers", "lldb_adapter.py"), binary]
        env.update(more)
    log_path = os.path.join(work, "debugger.log")
    with open(log_path, "w") as log:
        subprocess.run(command, env=env, stdout=log, stderr=subprocess.STDOUT, pass_fds=[relay])
    os.close(relay)
    try:
        with open(config["record"], encoding="utf-8") as text:
            return json.load(text)
    except (OSError, ValueError):
        try:
            with open(os.path.join(work, "error"), encoding="utf-8") as text:
                name = DEBUGGER[0].tree + "/bin/" + subject.name if subject.seven else subject.name
                raise Refusal("the recorder failed: %s %s" % (name, text.read())) from None
        except FileNotFoundError:
            pass
        with open(log_path, encoding="utf-8", errors="replace") as text:
            say(text.read(), sys.stderr)
        raise Refusal("the recorder failed") from None
