"""What every mode of trace/run shares with the learner's terminal and
files: a refusal in one line, output that is never lost unnoticed, the
run's own scratch folder, and pictures or pages written whole or not at
all."""
import os
import shutil
import signal
import sys
import tempfile


class Refusal(Exception):
    """A bad use or a failed run: trace/run prints it as one line and exits 1."""


def say(text, stream=None):
    """Writes to standard output; a reader gone away ends the run quietly,
    any other lost output is an error."""
    stream = stream or sys.stdout
    try:
        stream.write(text)
        stream.flush()
    except BrokenPipeError:
        lost_reader()
    except OSError as error:
        raise Refusal("write error: " + os.strerror(error.errno)) from None


def lost_reader():
    # As any filter does when its reader stops early: no message.
    clean_up()
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    os.kill(os.getpid(), signal.SIGPIPE)


WORK = []  # the run's own folders, while there are any
UMASK = os.umask(0o022)  # read once, and put back at once
os.umask(UMASK)


def work_folder():
    """A scratch folder of the run's own, removed when the run ends."""
    folder = tempfile.mkdtemp(prefix="trace-run-")
    WORK.append(folder)
    return folder


def clean_up():
    while WORK:
        shutil.rmtree(WORK.pop(), ignore_errors=True)


def need(tool, name, package):
    if shutil.which(tool) is None:
        raise Refusal("%s is missing; install it with: sudo apt-get install %s" % (name, package))


def put(path, data):
    """Writes a picture or page whole, or not at all: a failed write leaves
    no half file behind under its name. As a shell's > does, it writes
    through a symbolic link, keeps a replaced file's mode, and gives a new
    one 0666 less the umask."""
    shown, path = path, os.path.realpath(path) if os.path.islink(path) else path
    folder = os.path.dirname(os.path.abspath(path))
    partial = None
    # A device or a pipe is written in place; it is never to be replaced.
    if not os.path.exists(path) or os.path.isfile(path):
        try:
            partial = tempfile.NamedTemporaryFile(dir=folder, prefix=".trace-run-", delete=False)
        except OSError:
            pass  # a folder that takes no new file: the file itself may still be written
    try:
        if partial is None:
            with open(path, "wb") as out:
                out.write(data)
            return
        with partial:
            partial.write(data)
            try:
                mode = os.stat(path).st_mode & 0o7777
            except FileNotFoundError:
                mode = 0o666 & ~UMASK
            os.fchmod(partial.fileno(), mode)
        os.replace(partial.name, path)
    except OSError as error:
        if partial is not None and os.path.exists(partial.name):
            os.remove(partial.name)
        raise Refusal("cannot write %s: %s" % (shown, os.strerror(error.errno))) from None


def check_writable(path):
    """Refuses a picture or page that could not be written, before any
    work is done for it."""
    existed = os.path.lexists(path)
    try:
        with open(path, "ab"):
            pass
    except OSError as error:
        raise Refusal("cannot write %s: %s" % (path, os.strerror(error.errno))) from None
    if not existed:
        os.remove(path)


def check_not_source(option, target, files):
    """Refuses a picture or page that would replace a file the program is
    built from, whatever path names it."""
    try:
        written = os.stat(target)
    except OSError:
        return
    for name in files:
        try:
            read = os.stat(name)
        except OSError:
            continue
        if (read.st_dev, read.st_ino) == (written.st_dev, written.st_ino):
            raise Refusal("%s %s would replace %s, which the program is built from; "
                          "choose another file" % (option, target, name))
