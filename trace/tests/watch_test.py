#!/usr/bin/python3
"""trace/run --watch as a learner uses it: a real watcher on a copy of an
example, its page open in headless Chromium, the file saved again and
again."""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request
import uuid

HERE = os.path.dirname(os.path.realpath(__file__))
TRACE = os.path.dirname(HERE)
ROOT = os.path.dirname(TRACE)
TRACE_RUN = os.path.join(TRACE, "run")
FIXTURES = os.path.join(TRACE, "fixtures")
sys.path.insert(0, HERE)
import browser  # noqa: E402  (beside this file)

MISSING = browser.missing("watch_test")
WAIT = 20  # seconds a save may take to reach the page, on a slow machine
ENDS = 5  # seconds the watcher and all it started may take to end, on a slow machine

# A recursion whose header lies beside it and in a folder below it.
WITH_HEADERS = {
    "sum.cpp": '#include <iostream>\n#include "step.hpp"\n#include "lib/base.hpp"\n\n'
               "int sum(int n) {\n    if (n <= BASE) {\n        return 0;\n    }\n"
               "    return n + sum(n - STEP);\n}\n\nint main() {\n    std::cout << sum(6) << '\\n';\n}\n",
    "step.hpp": "#pragma once\nconst int STEP = 1;\n",
    "lib/base.hpp": "#pragma once\nconst int BASE = 0;\n",
}
# A program that sleeps in a function of its own, nap(0) until saved
# otherwise, deaf to SIGTERM as a program may be.
NAPS = {"naps.cpp": "#include <csignal>\n#include <unistd.h>\n\n"
                    "unsigned nap(unsigned seconds) {\n    return sleep(seconds);\n}\n\n"
                    "int main() {\n    std::signal(SIGTERM, SIG_IGN);\n    return static_cast<int>(nap(0));\n}\n"}
# Included, a header no one ever writes: the compile waits for it for good.
SLOW = '#include <iostream>\n#include "never.hpp"'


def setUpModule():
    global By, Keys, ActionChains, Select, WebDriverWait
    if MISSING:
        raise AssertionError(MISSING)
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select, WebDriverWait

    Live.folder = tempfile.mkdtemp(prefix="watch-test-")
    Live.driver = browser.chromium(Live.folder)


def tearDownModule():
    browser.close(Live)


class Watcher:
    """A trace/run --watch of its own, with a scratch folder and a mark in
    its environment that every process it starts inherits."""

    def __init__(self, source, *args, extra=()):
        self.mark = uuid.uuid4().hex
        self.tmp = tempfile.mkdtemp(prefix="watch-tmp-", dir=Live.folder)
        env = dict(os.environ, TMPDIR=self.tmp, WATCH_TEST_MARK=self.mark)
        # Named as a learner names it, from its own folder.
        self.process = subprocess.Popen([TRACE_RUN, "--watch", *extra, os.path.basename(source), *args],
                                        cwd=os.path.dirname(source), env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.url = self.process.stdout.readline().strip()
        if not self.url:
            raise AssertionError("no address: %s" % self.process.stderr.read())

    def interrupt(self):
        """Ctrl-C: the exit status and what it wrote to the terminal, once
        it has ended, as it must within a few seconds."""
        self.process.send_signal(signal.SIGINT)
        try:
            _, err = self.process.communicate(timeout=ENDS)
        except subprocess.TimeoutExpired:
            raise AssertionError("the watcher still ran %d s after Ctrl-C" % ENDS) from None
        return self.process.returncode, err

    def left(self):
        """The processes started for it that are still running."""
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/environ" % pid, "rb") as text:
                    if ("WATCH_TEST_MARK=" + self.mark).encode() in text.read().split(b"\0"):
                        found.append(pid)
            except OSError:
                pass
        return found

    def gone(self):
        """What is left of it once its processes had a moment to end."""
        deadline = time.time() + ENDS
        while self.left() and time.time() < deadline:
            time.sleep(0.05)
        return [command_of(pid) for pid in self.left()]

    def wait_for(self, what, check):
        deadline = time.time() + WAIT
        while not any(check(pid) for pid in self.left()):
            if time.time() > deadline:
                raise AssertionError("no %s began" % what)
            time.sleep(0.05)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate()
        for pid in self.left():  # what a failed test left, never to be waited for
            try:
                os.kill(int(pid), signal.SIGKILL)
            except OSError:
                pass
        shutil.rmtree(self.tmp, ignore_errors=True)


def get(url, host=None):
    request = urllib.request.Request(url, headers={"Host": host} if host else {})
    try:
        with urllib.request.urlopen(request, timeout=5) as answer:
            return answer.status, answer.read()
    except urllib.error.HTTPError as error:
        return error.code, error.read()


class Live(unittest.TestCase):
    driver = None

    def setUp(self):
        self.driver.get("about:blank")
        self.driver.get_log("browser")

    def tearDown(self):
        # Whatever a test did, the page logged no error while its watcher ran.
        errors = [e["message"] for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(errors, [])

    # ------------------------------------------------------------ helpers

    def copy(self, files):
        folder = tempfile.mkdtemp(prefix="learner ' folder-", dir=self.folder)
        self.addCleanup(shutil.rmtree, folder, True)
        for name, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
            with open(os.path.join(folder, name), "w") as out:
                out.write(text)
        return folder

    def example(self, name):
        with open(os.path.join(ROOT, "examples", name)) as text:
            return os.path.join(self.copy({name: text.read()}), name)

    def watch(self, source, *args, **options):
        watcher = Watcher(source, *args, **options)
        self.addCleanup(watcher.close)
        return watcher

    def open(self, url):
        self.driver.get(url)
        self.open_as_it_is()

    def open_as_it_is(self):
        try:
            WebDriverWait(self.driver, WAIT).until(lambda d: self.counter() != "step 0 of 0")
        except Exception:
            raise AssertionError("the page shows no run: %s" % self.counter()) from None

    def counter(self):
        return self.driver.find_element(By.TAG_NAME, "output").text

    def press(self, *keys):
        ActionChains(self.driver).send_keys(*keys).perform()

    def code(self):
        return self.driver.execute_script("return document.getElementById('code').textContent")

    def steps(self):
        return int(re.fullmatch(r"step \d+ of (\d+)", self.counter()).group(1))

    def save(self, path, old, new):
        with open(path) as text:
            source = text.read()
        self.assertIn(old, source)
        with open(path, "w") as out:
            out.write(source.replace(old, new))

    def until(self, check, what):
        try:
            WebDriverWait(self.driver, WAIT, poll_frequency=0.05).until(lambda d: check())
        except Exception:
            raise AssertionError("the page never showed %s; it shows %s" % (what, self.counter())) from None

    def scale(self):
        # The tree's drawing as drawn, against its own size.
        return self.driver.execute_script(
            "const s = document.querySelector('#tree svg');"
            "return parseFloat(s.getAttribute('width')) / s.viewBox.baseVal.width;")

    def problem(self):
        found = self.driver.find_elements(By.ID, "liveError")
        return found[0].text if found else None

    # ------------------------------------------------------------ checks

    def test_a_save_plays_at_the_same_step_keeping_what_the_reader_set(self):
        source = self.example("factorial.cpp")
        watcher = self.watch(source)
        self.open(watcher.url)
        before = self.steps()
        self.press(*[Keys.ARROW_RIGHT] * 6)
        self.driver.find_element(By.ID, "sourceToggle").click()
        Select(self.driver.find_element(By.ID, "speed")).select_by_value("4")
        self.driver.execute_script("window.notReloaded = true")
        for call, shown in [("factorial(7)", "step 7 of"), ("factorial(0)", None)]:
            with self.subTest(call=call):
                self.driver.find_element(By.ID, "zoomIn").click()
                scale = self.scale()
                with open(source) as text:
                    self.save(source, re.search(r"factorial\(\d\)", text.read()).group(0), call)
                self.until(lambda: call in self.code(), call)
                steps = self.steps()
                # A longer run at the same step; a shorter one at its last.
                if shown:
                    self.assertEqual(self.counter(), "%s %d" % (shown, steps))
                    # The stack is the new run's: it names the new argument.
                    stack = self.driver.find_element(By.CSS_SELECTOR, 'ol[aria-label="call stack"]').text
                    self.assertIn("factorial(n=%s)" % call[10], stack)
                else:
                    self.assertLess(steps, 7)
                    self.assertEqual(self.counter(), "step %d of %d" % (steps, steps))
                self.assertNotEqual(steps, before)
                self.assertTrue(self.driver.execute_script("return window.notReloaded === true"))
                self.assertTrue(self.driver.find_element(By.ID, "source").get_attribute("hidden"))
                self.assertEqual(self.driver.find_element(By.ID, "sourceToggle").text, "Show source")
                self.assertIn("nosource", self.driver.find_element(By.ID, "panes").get_attribute("class"))
                self.assertEqual(Select(self.driver.find_element(By.ID, "speed")).first_selected_option.text, "4\u00d7")
                self.assertAlmostEqual(self.scale(), scale, places=3)
                # And the page still steps.
                self.press(Keys.HOME)
                self.assertEqual(self.counter(), "step 1 of %d" % steps)
                self.press(*[Keys.ARROW_RIGHT] * 6)

    def test_predict_mode_and_its_tally_are_kept(self):
        source = self.example("factorial.cpp")
        watcher = self.watch(source)
        self.open(watcher.url)
        self.driver.find_element(By.ID, "predictToggle").click()
        guess = self.driver.find_element(By.ID, "guess")
        while not guess.is_displayed():
            self.press(Keys.ARROW_RIGHT)
        guess.send_keys("1", Keys.ENTER)  # factorial(0) returns 1
        self.assertEqual(self.driver.find_element(By.ID, "tally").text, "1 of 1 predicted")
        step = self.counter().split(" of ")[0]
        self.save(source, "factorial(5)", "factorial(6)")
        self.until(lambda: "factorial(6)" in self.code(), "factorial(6)")
        self.assertTrue(self.counter().startswith(step + " of "))
        self.assertEqual(self.driver.find_element(By.ID, "predictToggle").get_attribute("aria-pressed"), "true")
        self.assertEqual(self.driver.find_element(By.ID, "tally").text, "1 of 1 predicted")

    def test_a_compile_error_shows_above_the_last_run_until_mended(self):
        source = self.example("factorial.cpp")
        watcher = self.watch(source)
        self.open(watcher.url)
        steps = self.steps()
        self.save(source, "return 1;", "return 1")
        self.until(lambda: self.problem(), "the compiler's errors")
        # The page open as the save failed, the same reloaded, and one opened then.
        for page in ["open", "reloaded", "opened"]:
            with self.subTest(page=page):
                if page == "reloaded":
                    self.driver.refresh()
                    self.open_as_it_is()
                elif page == "opened":
                    self.driver.get("about:blank")
                    self.open(watcher.url)
                problem = self.problem()
                self.assertIsNotNone(problem)
                self.assertIn("factorial.cpp:8:", problem)
                self.assertIn("error", problem)
                self.assertIn("trace/run: factorial.cpp does not compile", problem)
                # The errors stand above the panes, and the last good run still plays.
                below = self.driver.execute_script(
                    "return document.getElementById('liveError').getBoundingClientRect().bottom"
                    " <= document.getElementById('panes').getBoundingClientRect().top")
                self.assertTrue(below)
                self.assertIn("return 1;", self.code())
                self.press(Keys.END)
                self.assertEqual(self.counter(), "step %d of %d" % (steps, steps))
                self.assertIn("5! = 120", self.driver.find_element(By.ID, "output").text)
        self.save(source, "return 1\n", "return 2;\n")
        self.until(lambda: "return 2;" in self.code(), "the mended run")
        self.assertIsNone(self.problem())
        self.press(Keys.END)
        self.assertIn("5! = 240", self.driver.find_element(By.ID, "output").text)

    def test_a_header_beside_the_file_or_below_it(self):
        folder = self.copy(WITH_HEADERS)
        watcher = self.watch(os.path.join(folder, "sum.cpp"))
        self.open(watcher.url)
        self.press(Keys.END)
        self.assertEqual(self.driver.find_element(By.ID, "output").text, "21")
        # 6 + 4 + 2, then 6 + 4.
        for header, old, new, result in [("step.hpp", "STEP = 1", "STEP = 2", "12"),
                                         ("lib/base.hpp", "BASE = 0", "BASE = 2", "10")]:
            with self.subTest(header=header):
                self.save(os.path.join(folder, header), old, new)
                self.until(lambda: new in self.code(), new)
                self.press(Keys.END)
                self.assertEqual(self.driver.find_element(By.ID, "output").text, result)

    def test_two_watchers_side_by_side(self):
        one, two = self.example("factorial.cpp"), self.example("factorial.cpp")
        first, second = self.watch(one), self.watch(two)
        self.assertNotEqual(first.url.split("/")[2], second.url.split("/")[2])
        self.open(first.url)
        self.driver.switch_to.new_window("tab")
        self.open(second.url)
        self.save(two, "factorial(5)", "factorial(3)")
        self.until(lambda: "factorial(3)" in self.code(), "factorial(3)")
        self.save(one, "factorial(5)", "factorial(4)")
        self.driver.switch_to.window(self.driver.window_handles[0])
        self.until(lambda: "factorial(4)" in self.code(), "factorial(4)")
        self.assertNotIn("factorial(3)", self.code())
        self.driver.switch_to.window(self.driver.window_handles[1])
        self.assertIn("factorial(3)", self.code())
        self.driver.close()
        self.driver.switch_to.window(self.driver.window_handles[0])

    def test_a_failed_run_shows_as_its_html_page_shows_it(self):
        with open(os.path.join(FIXTURES, "crash.cpp")) as text:
            source = os.path.join(self.copy({"crash.cpp": text.read()}), "crash.cpp")
        page = os.path.join(os.path.dirname(source), "crash.html")
        subprocess.run([TRACE_RUN, "--html", page, "crash.cpp"], cwd=os.path.dirname(source),
                       capture_output=True, stdin=subprocess.DEVNULL)
        with open(page) as text:
            written = text.read()
        message = json.loads(re.search(r"const RUN = (.*);$", written, re.M).group(1))["message"]
        self.assertTrue(message)
        # The page --html writes opens no address: only the served one may.
        self.assertNotIn("connect-src", written)
        watcher = self.watch(source)
        self.open(watcher.url)
        self.press(Keys.END)
        self.assertEqual(self.driver.find_element(By.CSS_SELECTOR, "#end .message").text, message)
        self.assertIsNone(self.problem())

    def test_only_the_page_and_its_events_are_served(self):
        watcher = self.watch(self.example("factorial.cpp"))
        base, token = watcher.url.rstrip("/").rsplit("/", 1)
        status, page = get(watcher.url)
        self.assertEqual(status, 200)
        policy = re.search(rb'Content-Security-Policy" content="([^"]*)"', page).group(1).decode()
        self.assertIn("connect-src 'self'", policy)
        self.assertIn("default-src 'none'", policy)
        for path in ["/", "/" + token, "/%s/x" % token, "/%s/../" % token, "/%s/page.html" % token,
                     "/%s/events/" % token, "/%s/" % token[:-1], "/%sA/" % token, "/%s//" % token,
                     "/%s/%%2e%%2e/" % token, "/etc/passwd", "/favicon.ico"]:
            with self.subTest(path=path):
                status, body = get(base + path)
                self.assertEqual(status, 404)
                self.assertNotIn(token.encode(), body)
        # A page of another site that resolves its own name here is turned away.
        self.assertEqual(get(watcher.url, host="attacker.example")[0], 404)
        port = int(base.rsplit(":", 1)[1])
        self.assertEqual(listening(port), ["127.0.0.1"])
        for address in outside_addresses():
            with self.subTest(address=address), socket.socket() as probe:
                probe.settimeout(2)
                self.assertNotEqual(probe.connect_ex((address, port)), 0)

    def slow_compile(self):
        """A copy of factorial.cpp, and a header beside it that the compiler
        waits for: a fifo no one writes."""
        source = self.example("factorial.cpp")
        os.mkfifo(os.path.join(os.path.dirname(source), "never.hpp"))
        return source

    def test_ctrl_c_ends_it_cleanly(self):
        # The moment of the Ctrl-C: the file, the save that leads there, and what runs then.
        for moment, source, old, new, running in [
                ("idle", self.example("missing_base.cpp"), None, None, None),
                # A runaway: its trace takes seconds.
                ("tracing", self.example("missing_base.cpp"), "int main", "// saved\nint main", tracing),
                ("sleeping", os.path.join(self.copy(NAPS), "naps.cpp"), "nap(0)", "nap(60)", asleep("naps")),
                ("compiling", self.slow_compile(), "#include <iostream>", SLOW, compiling)]:
            with self.subTest(moment=moment):
                watcher = self.watch(source)
                self.open(watcher.url)
                if old is not None:
                    self.save(source, old, new)
                    watcher.wait_for(moment, running)
                status, err = watcher.interrupt()
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(watcher.gone(), [])
                self.assertEqual(os.listdir(watcher.tmp), [])
                self.driver.get("about:blank")
                self.driver.get_log("browser")  # the closed stream's own error

    def test_a_save_during_a_slow_compile_stops_it(self):
        source = self.slow_compile()
        watcher = self.watch(source)
        self.open(watcher.url)
        self.save(source, "#include <iostream>", SLOW)
        watcher.wait_for("compile", compiling)
        with open(source) as text:
            mended = text.read().replace(SLOW, "#include <iostream>").replace("factorial(5)", "factorial(4)")
        with open(source, "w") as out:
            out.write(mended)
        self.until(lambda: "factorial(4)" in self.code(), "factorial(4)")
        self.assertEqual([pid for pid in watcher.left() if compiling(pid)], [])

    def test_bad_uses_are_one_line(self):
        taken = socket.socket()
        self.addCleanup(taken.close)
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = str(taken.getsockname()[1])
        source = self.example("factorial.cpp")
        for args, said in [
                (["--watch", os.path.join(self.folder, "none.cpp")], "none.cpp: no such file"),
                (["--watch", "fibrow"], "--watch is for a source file SOURCE.cpp"),
                (["--watch", os.path.join(ROOT, "README.md")], "--watch is for a source file SOURCE.cpp"),
                (["--watch", "--port", port, source], "cannot serve on port %s" % port),
                (["--watch", "--port", "70000", source], "--port takes a number from 1 to 65535"),
                (["--port", "8000", source], "--port and --open go with --watch"),
                (["--html", os.path.join(self.folder, "x.html"), "--watch", source], "one view at a time")]:
            with self.subTest(args=args):
                done = subprocess.run([TRACE_RUN] + args, capture_output=True, text=True,
                                      stdin=subprocess.DEVNULL, timeout=60)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stdout, "")
                self.assertRegex(done.stderr, r"\Atrace/run: [^\n]*\n\Z")
                self.assertIn(said, done.stderr)


def command_of(pid):
    try:
        with open("/proc/%s/cmdline" % pid, "rb") as text:
            return text.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return ""


def executable_of(pid):
    try:
        return os.readlink("/proc/%s/exe" % pid)
    except OSError:
        return ""


def tracing(pid):
    """Whether the process is gdb or lldb recording for the recorder."""
    return any(adapter in command_of(pid) for adapter in ("gdb_adapter.py", "lldb_adapter.py"))


def compiling(pid):
    """Whether the process is the compiler proper: g++'s cc1plus, or clang."""
    return os.path.basename(executable_of(pid)).startswith(("cc1plus", "clang"))


def asleep(name):
    """Whether a process is the learner's program, run from its copy, and
    asleep in a call of the system's: running, not stopped by its debugger."""
    def check(pid):
        try:
            with open("/proc/%s/stat" % pid) as text:
                state = text.read().rsplit(")", 1)[1].split()[0]
        except (OSError, IndexError):
            return False
        return state == "S" and executable_of(pid).endswith(os.path.join(os.sep, "program", name))
    return check


def listening(port):
    """The addresses a socket listens on at port, as Linux lists them."""
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as text:
            for line in text.readlines()[1:]:
                local, state = line.split()[1], line.split()[3]
                address, at = local.split(":")
                if state == "0A" and int(at, 16) == port:
                    raw = bytes.fromhex(address)
                    found.append(socket.inet_ntop(socket.AF_INET if len(raw) == 4 else socket.AF_INET6,
                                                  b"".join(raw[i:i + 4][::-1] for i in range(0, len(raw), 4))))
    return found


def outside_addresses():
    """This machine's addresses other than the loopback."""
    found = set()
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        try:
            probe.connect(("192.0.2.1", 9))  # no packet is sent: it only picks the way out
            found.add(probe.getsockname()[0])
        except OSError:
            pass
    for info in socket.getaddrinfo(socket.gethostname(), None, socket.AF_INET):
        found.add(info[4][0])
    return sorted(a for a in found if not a.startswith("127."))


if __name__ == "__main__":
    unittest.main()
