"""trace/run --watch: the page of a learner's file, served on this machine
alone and traced again at each save. The open page takes each new run
through Server-Sent Events, at the step the reader is on; a save that
does not compile shows its errors above the last run that did.

Each round runs in a process of its own (this file, run as a script), so
that a round can be stopped at the next save, or at Ctrl-C, with all it
started."""
import contextlib
import http.server
import json
import os
import secrets
import shutil
import signal
import subprocess
import sys
import threading
import time
import urllib.parse

import build
import tool
import views
from tool import Refusal

HERE = os.path.dirname(os.path.realpath(__file__))
POLL = 0.3  # seconds between looks at the files
KEEP_ALIVE = 15  # seconds between the comments that keep a quiet stream open
POLICY = "default-src 'none';"


class Runs:
    """What the page is told: the last good run and the save that failed
    after it, if any; each numbered in the order of the saves."""

    def __init__(self):
        self.changed = threading.Condition()
        self.number = 0
        self.run = None  # (number, event text, the run's data, the tree's drawing)
        self.failure = None  # (number, event text, the errors)
        self.closing = False

    def good(self, data, svg):
        with self.changed:
            self.number += 1
            told = event("run", self.number, {"version": self.number,
                                              "run": dict(data, live={"version": self.number}), "svg": svg})
            self.run, self.failure = (self.number, told, data, svg), None
            self.changed.notify_all()

    def bad(self, errors):
        with self.changed:
            self.number += 1
            told = event("failed", self.number, {"version": self.number, "text": errors})
            self.failure = (self.number, told, errors)
            self.changed.notify_all()

    def page(self, template):
        """The page as it stands: the last good run, and the errors of a
        save after it, so that a page opened now is told nothing twice."""
        with self.changed:
            live = {"version": self.number}
            if self.failure:
                live["failed"] = self.failure[2]
            data, svg = (self.run[2], self.run[3]) if self.run else ({}, "")
        return views.page(template, dict(data, live=live), svg).encode("utf-8")

    def since(self, have):
        """The events that a page holding state number have lacks."""
        events = []
        if self.run and self.run[0] > have:
            events.append(self.run[1])
        if self.failure and self.failure[0] > have:
            events.append(self.failure[1])
        return events

    def close(self):
        with self.changed:
            self.closing = True
            self.changed.notify_all()


def event(kind, number, payload):
    # One line of JSON: ASCII, so no line break of any kind ends it early.
    return ("event: %s\nid: %d\ndata: %s\n\n" % (kind, number, json.dumps(payload))).encode("ascii")


def handler(runs, token, port, template):
    page_path, events_path = "/%s/" % token, "/%s/events" % token
    hosts = {"127.0.0.1:%d" % port, "localhost:%d" % port}

    class Handler(http.server.BaseHTTPRequestHandler):
        server_version = "trace-run"
        sys_version = ""

        def log_message(self, *args):
            pass  # the terminal is the learner's

        def do_GET(self):
            path, _, query = self.path.partition("?")
            # A page of another site that names this address finds nothing.
            if self.headers.get("Host") not in hosts:
                return self.send_error(404)
            if secrets.compare_digest(path, page_path):
                return self.page()
            if secrets.compare_digest(path, events_path):
                return self.events(query)
            self.send_error(404)

        def head(self, kind, length=None):
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Cache-Control", "no-store")
            self.send_header("X-Content-Type-Options", "nosniff")
            self.send_header("Referrer-Policy", "no-referrer")
            if length is not None:
                self.send_header("Content-Length", str(length))
            self.end_headers()

        def page(self):
            body = runs.page(template)
            self.head("text/html; charset=utf-8", len(body))
            self.wfile.write(body)

        def events(self, query):
            have = number(urllib.parse.parse_qs(query).get("have", ["0"])[0])
            # A stream the browser opens again says what it was last told.
            have = max(have, number(self.headers.get("Last-Event-ID", "0")))
            self.head("text/event-stream")
            try:
                while True:
                    with runs.changed:
                        waited = 0.0
                        while not runs.closing and not runs.since(have) and waited < KEEP_ALIVE:
                            runs.changed.wait(1)
                            waited += 1
                        if runs.closing:
                            return
                        told, have = runs.since(have), runs.number
                    self.wfile.write(b"".join(told) or b": still here\n\n")
                    self.wfile.flush()
            except (BrokenPipeError, ConnectionResetError):
                pass  # the page was closed

    return Handler


def number(text):
    try:
        return max(int(text), 0)
    except ValueError:
        return 0


def serve(port):
    """A server on the loopback alone, on the port asked for or a free one."""
    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", port or 0), http.server.BaseHTTPRequestHandler)
    except OSError as error:
        raise Refusal("cannot serve on port %d: %s; choose another with --port, or leave --port out "
                      "for a free one" % (port, os.strerror(error.errno))) from None
    server.daemon_threads = True
    return server


def live_template():
    with open(os.path.join(HERE, "page.html"), encoding="utf-8") as text:
        template = text.read()
    # The served page alone may open its own address, for the stream of runs.
    if POLICY not in template:
        raise Refusal("page.html has no policy of %s to open to its own address" % POLICY)
    return template.replace(POLICY, POLICY + " connect-src 'self';", 1)


def stat(path):
    try:
        found = os.stat(path)
    except OSError:
        return None
    return found.st_mtime_ns, found.st_size, found.st_ino


def ended(child):
    """Whether a child has ended, leaving it unreaped where the system can."""
    if not hasattr(os, "waitid"):  # a Mac's Python
        return child.poll() is not None
    return os.waitid(os.P_PID, child.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None


@contextlib.contextmanager
def ctrl_c_held():
    """Holds a Ctrl-C until the block ends. A thread started within holds
    it for good, so that it is the main thread's alone."""
    held = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, held)


class Watch:
    def __init__(self, program, args, work):
        self.program, self.args, self.work = program, args, work
        self.path = os.path.abspath(program)
        self.folder = os.path.dirname(self.path)
        self.round = 0
        self.child = None

    def files(self):
        """The file and what its last build read in its folder and below."""
        inside = [f for f in build.files_read(self.program, self.args)
                  if os.path.abspath(f).startswith(self.folder + os.sep)]
        return sorted(set([self.path] + inside))

    def look(self, files):
        return {f: stat(f) for f in files}

    def start(self):
        """Starts a round in a process group of its own, with its scratch
        files under this run's folder, so that none outlives this run."""
        self.round += 1
        folder = os.path.join(self.work, "round-%d" % self.round)
        os.mkdir(folder)
        env = dict(os.environ, TMPDIR=folder)
        err = open(os.path.join(folder, "stderr"), "wb")
        # A Ctrl-C waits until the round is known, to be stopped with the rest.
        with err, ctrl_c_held():
            self.child = subprocess.Popen(
                [sys.executable, os.path.join(HERE, "watch.py"), build.DEBUGGER[0].name, folder,
                 self.program] + self.args,
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err, env=env,
                start_new_session=True)
        return folder

    def wait(self, changed):
        """Waits for the round to end, looking at the files every POLL
        seconds: False if they changed first. The round is left unreaped,
        so that its process group cannot yet be another's."""
        looked = time.monotonic()
        while not ended(self.child):
            time.sleep(0.02)
            if time.monotonic() - looked >= POLL:
                if changed():
                    return False
                looked = time.monotonic()
        return True

    def stop(self):
        """Kills what is left of the round, all of its process group: the
        compiler, the debugger, the program. Nothing of it is wanted, and
        its files are under its folder, which the caller removes."""
        child, self.child = self.child, None
        if child is None:
            return None
        try:
            os.killpg(child.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        return child.wait()

    def run_round(self, changed):
        """Runs a round to its end, or until changed() says a file changed:
        the run it made, or the errors of a save that made none; None for
        a round given up."""
        folder = self.start()
        try:
            if not self.wait(changed):
                return None
            status = self.stop()
            try:
                with open(os.path.join(folder, "run.json"), encoding="utf-8") as text:
                    return json.load(text), None
            except (OSError, ValueError):
                pass
            with open(os.path.join(folder, "stderr"), encoding="utf-8", errors="replace") as text:
                said = text.read().strip()
            return None, said or "trace/run: the trace ended with status %d and no page" % status
        finally:
            self.stop()
            shutil.rmtree(folder, ignore_errors=True)


def main(program, args, port, open_it):
    if not os.path.exists(program):
        raise Refusal("%s: no such file" % program)
    if os.path.isdir(program):
        raise Refusal("%s is a folder, not a C++ source file" % program)
    build.need_debugger()
    tool.need("dot", "Graphviz", "graphviz")
    template = live_template()
    server = serve(port)
    port = server.server_address[1]
    token = secrets.token_urlsafe(18)
    runs = Runs()
    server.RequestHandlerClass = handler(runs, token, port, template)
    watch = Watch(program, args, tool.work_folder())
    serving = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True)

    def publish(outcome):
        made, errors = outcome
        if made is None:
            return runs.bad(errors)
        runs.good(made["run"], made["svg"][max(made["svg"].find("<svg"), 0):])

    try:
        files = watch.files()
        seen = watch.look(files)
        outcome = watch.run_round(lambda: False)
        publish(outcome)
        with ctrl_c_held():
            serving.start()
        url = "http://127.0.0.1:%d/%s/" % (port, token)
        tool.say(url + "\n")
        if open_it:
            import webbrowser
            webbrowser.open(url)
        while True:
            time.sleep(POLL)
            files = watch.files()
            now = watch.look(files)
            # A file being renamed into place is waited for.
            if now == seen or now[watch.path] is None:
                continue
            seen = now
            outcome = watch.run_round(lambda: watch.look(files) != seen)
            if outcome is None:
                seen = None  # given up for a later save, which the next look starts
                continue
            publish(outcome)
    except KeyboardInterrupt:
        return 0
    finally:
        watch.stop()
        runs.close()
        if serving.is_alive():
            server.shutdown()
        server.server_close()


def one_round(argv):
    """A round: what --html makes of the file, kept as the run's data and
    the tree's drawing for the page that is served."""
    debugger, folder, program, args = argv[0], argv[1], argv[2], argv[3:]
    build.choose_debugger(debugger)
    import show
    made = {}
    try:
        return show.main("html", os.path.join(folder, "page.html"), program, args, made)
    finally:
        if made:
            with open(os.path.join(folder, "run.json.partial"), "w", encoding="utf-8") as out:
                json.dump(made, out)
            os.replace(os.path.join(folder, "run.json.partial"), os.path.join(folder, "run.json"))


def stopped(number, _frame):
    raise SystemExit(128 + number)  # through the finally that cleans up


if __name__ == "__main__":
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})  # held while it was started
    sys.stderr.reconfigure(errors="surrogateescape")
    signal.signal(signal.SIGTERM, stopped)
    try:
        status = one_round(sys.argv[1:])
    except Refusal as refusal:
        sys.stderr.write("trace/run: %s\n" % refusal)
        status = 1
    finally:
        tool.clean_up()
    sys.exit(status)
