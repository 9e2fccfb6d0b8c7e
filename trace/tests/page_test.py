#!/usr/bin/python3
"""Plays the pages that trace/run --html writes, in headless Chromium, the
way a person does: keys, clicks, and the text on the screen."""
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.realpath(__file__))
TRACE = os.path.dirname(HERE)  # the tool's folder, beside its tests
TRACE_RUN = os.path.join(TRACE, "run")
sys.path.insert(0, HERE)
import browser  # noqa: E402  (beside this file)

MISSING = browser.missing("page_test")


def browser_missing():
    return MISSING is not None


ROOT = os.path.dirname(TRACE)
FIXTURES = os.path.join(TRACE, "fixtures")
# axe-core, as .ci/run installs it from the npm registry.
AXE = os.environ.get("TRACE_AXE_CORE",
                     os.path.join(ROOT, "build-trace", "axe", "node_modules", "axe-core", "axe.min.js"))
AXE_MISSING = ("page_test: axe-core is missing at %s; install it as .ci/run does: "
               "npm install --prefix build-trace/axe axe-core@VERSION" % AXE)
LONG_ARGUMENT = "long argument " * 700  # 9,800 characters
# A tree far wider than any window.
WIDE = """int fib(int n) {
    return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

int main() {
    return fib(9) == 34 ? 0 : 1;
}
"""


def make_page(folder, name, *program, status=0):
    path = os.path.join(folder, name)
    done = subprocess.run([TRACE_RUN, "--html", path] + list(program),
                          stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if done.returncode != status:
        raise AssertionError("trace/run %s ended with %d: %s" % (
            " ".join(program)[:200], done.returncode, done.stderr.strip()))
    make_page.stderr = done.stderr
    with open(path, encoding="utf-8") as page:
        # The run as the page holds it: the only source of what to expect
        # that is not read off the screen.
        record = json.loads(re.search(r"const RUN = (.*);$", page.read(), re.M).group(1))
    return "file://" + path, record


def setUpModule():
    global By, Keys, ActionChains, ActionBuilder, POINTER_TOUCH, WebDriverWait, ScrollOrigin, Select
    if browser_missing():
        raise AssertionError(MISSING)
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.actions.action_builder import ActionBuilder
    from selenium.webdriver.common.actions.interaction import POINTER_TOUCH
    from selenium.webdriver.common.actions.wheel_input import ScrollOrigin
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select, WebDriverWait

    Page.folder = tempfile.mkdtemp(prefix="page-test-")
    Page.lcm, Page.lcm_run = make_page(Page.folder, "lcm.html", "lcmcalc", "-4", "6")
    Page.edge, Page.edge_run = make_page(Page.folder, "edge.html", "lcmcalc", "-2147483648", "-1")
    Page.own, Page.own_run = make_page(Page.folder, "factorial.html",
                                       os.path.join(ROOT, "examples", "factorial.cpp"))
    Page.fib, Page.fib_run = make_page(Page.folder, "fibrow.html", "fibrow")
    Page.letters, Page.letters_run = make_page(Page.folder, "letterstep.html", "letterstep")
    Page.chars, Page.chars_run = make_page(Page.folder, "characters.html",
                                           os.path.join(FIXTURES, "characters.cpp"), LONG_ARGUMENT)
    with open(os.path.join(Page.folder, "fib.cpp"), "w") as out:
        out.write(WIDE)
    Page.wide, Page.wide_run = make_page(Page.folder, "wide.html", os.path.join(Page.folder, "fib.cpp"))
    Page.crash, Page.crash_run = make_page(Page.folder, "crash.html",
                                           os.path.join(FIXTURES, "crash.cpp"), status=1)
    Page.crash_err = make_page.stderr
    Page.limit, Page.limit_run = make_page(Page.folder, "limit.html",
                                           os.path.join(FIXTURES, "steps.cpp"), "x", status=1)
    Page.limit_err = make_page.stderr
    Page.past, Page.past_run = make_page(Page.folder, "past.html",
                                         os.path.join(ROOT, "examples", "fib.cpp"), "14", status=1)
    Page.driver = browser.chromium(Page.folder, logs=("browser", "performance"))
    # What the browser's own start page asked for is not the page's doing.
    Page.driver.get("about:blank")
    Page.driver.get_log("browser")
    Page.driver.get_log("performance")


def tearDownModule():
    browser.close(Page)


class Page(unittest.TestCase):
    driver = None

    # ------------------------------------------------------------ helpers

    def open(self, url, fragment=""):
        self.opened.add(url)
        self.driver.get(url + fragment)
        WebDriverWait(self.driver, 10).until(lambda d: self.counter() != "step 0 of 0")

    def press(self, *keys):
        ActionChains(self.driver).send_keys(*keys).perform()

    def counter(self):
        return self.driver.find_element(By.TAG_NAME, "output").text

    def frames(self):
        return self.driver.find_elements(By.CSS_SELECTOR, 'ol[aria-label="call stack"] > li')

    def innermost(self):
        return self.frames()[-1]

    def source_line(self):
        # The current line: the one marked current that is neither a frame nor a box of the tree.
        lines = [e for e in self.driver.find_elements(By.CSS_SELECTOR, '[aria-current="step"]')
                 if e.tag_name not in ("li", "g")]
        self.assertEqual(len(lines), 1)
        return lines[0]

    def shown_calls(self):
        """The tree's boxes a person can see, as (label, outline width)."""
        shown = []
        for node in self.driver.find_elements(By.CSS_SELECTOR, "svg g.node"):
            if node.is_displayed():
                width = node.find_element(By.TAG_NAME, "polygon").value_of_css_property("stroke-width")
                shown.append((node.find_element(By.TAG_NAME, "text").text, float(width.rstrip("px"))))
        return shown

    def outlined(self):
        """The one box drawn with a thicker outline than all the others."""
        shown = self.shown_calls()
        widest = max(width for _, width in shown)
        thick = [label for label, width in shown if width == widest]
        self.assertEqual(len(thick), 1, shown)
        self.assertTrue(all(width < widest for label, width in shown if label != thick[0]))
        return thick[0]

    def labels(self):
        return [label for label, _ in self.shown_calls()]

    def button(self, word):
        return self.driver.find_element(
            By.XPATH, "//button[contains(translate(., 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', "
            "'abcdefghijklmnopqrstuvwxyz'), '%s')]" % word)

    def prediction(self):
        return self.driver.find_element(By.CSS_SELECTOR, 'input[aria-label="prediction"]')

    def screen_text(self):
        return self.driver.find_element(By.TAG_NAME, "body").text

    def steps(self):
        return len(self.lcm_run["steps"])

    def return_step(self, label):
        """1-based step at which the call with this label returns."""
        ends = [call["end"] for call in self.lcm_run["calls"] if call["label"] == label]
        self.assertEqual(len(ends), 1)
        return ends[0] + 1

    def words(self):
        return self.driver.find_element(By.CSS_SELECTOR, 'p[aria-label="what happens"]')

    def region(self, name):
        """A pane's scrolled part, found by the heading that names it."""
        return self.driver.find_element(
            By.XPATH, '//*[@role="region"][@aria-labelledby=//h2[normalize-space(.)="%s"]/@id]' % name)

    def node(self, label):
        """The tree's visible box whose text starts with label."""
        for g in self.driver.find_elements(By.CSS_SELECTOR, "svg g.node"):
            if g.is_displayed() and g.find_element(By.TAG_NAME, "text").text.startswith(label):
                return g
        raise AssertionError("no box %s among %s" % (label, self.labels()))

    def within(self, inner, outer, slack=1):
        a, b = inner.rect, outer.rect
        return (a["x"] >= b["x"] - slack and a["y"] >= b["y"] - slack and
                a["x"] + a["width"] <= b["x"] + b["width"] + slack and
                a["y"] + a["height"] <= b["y"] + b["height"] + slack)

    def text_height(self, g):
        return g.find_element(By.TAG_NAME, "text").rect["height"]

    def box_height(self, g):
        return g.find_element(By.TAG_NAME, "polygon").rect["height"]

    def step_of(self, run, predicate):
        """1-based number of the first step whose sentence the predicate takes."""
        for k, (sentence, _) in enumerate(run["words"]):
            if predicate(sentence):
                return k + 1
        raise AssertionError("no such step")

    def terminal(self):
        return self.driver.find_element(By.TAG_NAME, "pre")

    def axe_violations(self):
        with open(AXE, encoding="utf-8") as source:
            self.driver.execute_script(source.read())
        found = self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "axe.run(document, {resultTypes: ['violations']}).then("
            "  (r) => done(r.violations.map((v) => [v.id, v.impact, v.nodes.slice(0, 3).map("
            "    (n) => n.target.join(' ') + ': ' + n.failureSummary)])),"
            "  (e) => done([['axe failed', String(e), []]]));")
        return found

    def setUp(self):
        self.opened = set()

    def tearDown(self):
        # Whatever a test did, the page logged no error and asked for nothing
        # but itself.
        errors = [entry["message"] for entry in self.driver.get_log("browser")
                  if entry["level"] == "SEVERE"]
        requests = set()
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if (message["method"] == "Network.requestWillBeSent"
                    and not message["params"].get("documentURL", "").startswith("chrome:")):
                requests.add(message["params"]["request"]["url"].split("#")[0])
        self.assertEqual(errors, [])
        self.assertLessEqual(requests, self.opened)

    # ------------------------------------------------------------ checks

    def test_keys_step_through_the_run(self):
        self.open(self.lcm)
        total = self.steps()
        self.assertEqual(self.counter(), "step 1 of %d" % total)
        self.assertEqual(self.labels(), [])
        self.press(Keys.ARROW_RIGHT)
        self.assertEqual(self.counter(), "step 2 of %d" % total)
        self.press(Keys.ARROW_RIGHT, Keys.ARROW_RIGHT)
        self.assertEqual(self.counter(), "step 4 of %d" % total)
        self.press(Keys.ARROW_LEFT)
        self.assertEqual(self.counter(), "step 3 of %d" % total)

        # On to where rec(2, 0) returns.
        for _ in range(total):
            frame = self.innermost().text
            if frame.startswith("rec(a=2, b=0)") and "returns" in frame:
                break
            self.press(Keys.ARROW_RIGHT)
        self.assertEqual(self.counter(), "step %d of %d" % (self.return_step("rec(2, 0) = 2"), total))
        frames = self.frames()
        self.assertEqual(len(frames), 6)
        self.assertEqual(frames[0].text.splitlines()[0], "main()")
        self.assertEqual(frames[-1].text.splitlines()[-1], "returns 2")
        self.assertEqual(frames[-1].get_attribute("aria-current"), "step")
        self.assertEqual([f.get_attribute("aria-current") for f in frames[:-1]], [None] * 5)
        self.assertEqual(self.source_line().text.strip(), "return a;")
        self.assertTrue(self.source_line().is_displayed())
        self.assertEqual(self.labels(), ["rec2(-4, 6)", "rec(-4, 6)", "rec(6, -4)", "rec(-4, 2)",
                                         "rec(2, 0) = 2"])
        self.assertEqual(self.outlined(), "rec(2, 0) = 2")
        # A screen reader is told which box is the current call.
        self.assertEqual([g.find_element(By.TAG_NAME, "text").text for g in self.driver.find_elements(
            By.CSS_SELECTOR, 'svg g[aria-current="step"]')], ["rec(2, 0) = 2"])

        # The frame is gone a step later, and its caller returns in turn.
        self.press(Keys.ARROW_RIGHT)
        self.assertEqual(len(self.frames()), 5)
        self.assertEqual(self.innermost().text.splitlines()[0], "rec(a=-4, b=2)")
        self.assertEqual(self.outlined(), "rec(-4, 2) = 2")
        self.assertEqual(self.labels()[3:], ["rec(-4, 2) = 2", "rec(2, 0) = 2"])

        self.press(Keys.END)
        self.assertEqual(self.counter(), "step %d of %d" % (total, total))
        terminal = self.driver.find_element(By.TAG_NAME, "pre").text
        self.assertEqual(terminal, "Input num1: -4\nInput num2: 6\nResult: -12")
        self.assertEqual(self.labels(), ["rec2(-4, 6) = -12", "rec(-4, 6) = 2", "rec(6, -4) = 2",
                                         "rec(-4, 2) = 2", "rec(2, 0) = 2"])
        self.assertEqual(len(self.frames()), 1)

        self.press(Keys.HOME)
        self.assertEqual(self.counter(), "step 1 of %d" % total)
        self.assertEqual(self.driver.find_element(By.TAG_NAME, "pre").text, "")
        self.assertEqual(self.labels(), [])

    def test_buttons_and_play(self):
        self.open(self.lcm)
        total = self.steps()
        self.button("next").click()
        self.button("next").click()
        self.assertEqual(self.counter(), "step 3 of %d" % total)
        self.button("back").click()
        self.assertEqual(self.counter(), "step 2 of %d" % total)
        self.button("last").click()
        self.assertEqual(self.counter(), "step %d of %d" % (total, total))
        self.button("first").click()
        self.assertEqual(self.counter(), "step 1 of %d" % total)

        # Space presses a focused button, as everywhere; elsewhere it plays.
        self.button("next").click()
        self.press(" ")
        self.assertEqual(self.counter(), "step 3 of %d" % total)
        time.sleep(0.9)
        self.assertEqual(self.counter(), "step 3 of %d" % total)
        self.button("first").click()  # First is disabled now, and has let go of the focus
        self.press(" ")
        time.sleep(1.3)
        self.press(" ")
        played = int(self.counter().split()[1])
        self.assertIn(played, range(3, 7))
        time.sleep(0.9)
        self.assertEqual(int(self.counter().split()[1]), played)

    def test_address_names_the_step(self):
        total = self.steps()
        self.open(self.lcm, "#step=13")
        self.assertEqual(self.counter(), "step 13 of %d" % total)
        self.assertEqual(self.innermost().text.splitlines()[-1], "returns 2")
        entries = self.driver.execute_script("return history.length")
        self.press(Keys.ARROW_RIGHT, Keys.ARROW_RIGHT)
        WebDriverWait(self.driver, 5).until(lambda d: d.current_url.endswith("#step=15"))
        self.assertEqual(self.driver.execute_script("return history.length"), entries)
        self.driver.get(self.lcm + "#step=4")
        WebDriverWait(self.driver, 5).until(lambda d: self.counter() == "step 4 of %d" % total)
        self.assertEqual(len(self.frames()), 2)

    def test_source_can_be_hidden(self):
        self.open(self.lcm)
        line = self.source_line()
        self.assertTrue(line.is_displayed())
        toggle = self.button("source")
        self.assertEqual(toggle.text, "Hide source")
        toggle.click()
        self.assertFalse(line.is_displayed())
        self.assertEqual(toggle.text, "Show source")
        self.assertTrue(self.frames()[0].is_displayed())
        toggle.click()
        self.assertTrue(self.source_line().is_displayed())
        self.assertEqual(toggle.text, "Hide source")

    def test_predict_mode(self):
        self.open(self.lcm)
        self.button("predict").click()
        first_return = self.return_step("rec(2, 0) = 2")
        for _ in range(first_return):
            if self.prediction().is_displayed():
                break
            self.press(Keys.ARROW_RIGHT)
        self.assertEqual(self.counter(), "step %d of %d" % (first_return, self.steps()))
        self.assertEqual(self.innermost().text.splitlines()[-1], "returns ?")
        self.assertNotIn("returns 2", self.screen_text())
        self.assertEqual(self.labels(), ["rec2(-4, 6)", "rec(-4, 6)", "rec(6, -4)", "rec(-4, 2)",
                                         "rec(2, 0)"])

        self.prediction().send_keys(" 5 ", Keys.ENTER)
        text = self.screen_text()
        self.assertIn("Not quite: rec(2, 0) returns 2, not 5", text)
        self.assertIn("0 of 1 predicted", text)
        self.assertFalse(self.prediction().is_displayed())
        self.assertEqual(self.innermost().text.splitlines()[-1], "returns 2")
        self.assertEqual(self.labels()[-1], "rec(2, 0) = 2")

        self.press(Keys.ARROW_RIGHT)
        self.assertTrue(self.prediction().is_displayed())
        self.assertEqual(self.innermost().text.splitlines()[-1], "returns ?")
        self.prediction().send_keys("2", Keys.ENTER)
        text = self.screen_text()
        self.assertIn("Right: rec(-4, 2) returns 2", text)
        self.assertIn("1 of 2 predicted", text)

        # What was answered is not asked again, either way.
        self.press(Keys.ARROW_LEFT)
        self.assertFalse(self.prediction().is_displayed())
        self.assertEqual(self.innermost().text.splitlines()[-1], "returns 2")
        self.assertIn("Not quite: rec(2, 0) returns 2, not 5", self.screen_text())
        self.press(Keys.ARROW_LEFT, Keys.ARROW_RIGHT, Keys.ARROW_RIGHT)
        self.assertFalse(self.prediction().is_displayed())
        self.assertEqual(self.counter(), "step %d of %d" % (first_return + 1, self.steps()))
        self.assertIn("1 of 2 predicted", self.screen_text())

        # Next on an open question shows the value without counting it.
        self.button("next").click()
        self.assertTrue(self.prediction().is_displayed())
        self.button("next").click()
        self.assertFalse(self.prediction().is_displayed())
        self.assertEqual(self.innermost().text.splitlines()[-1], "returns 2")
        text = self.screen_text()
        self.assertIn("Shown without a guess: rec(6, -4) returns 2", text)
        self.assertIn("1 of 2 predicted", text)
        self.button("next").click()
        self.assertEqual(self.innermost().text.splitlines()[-1], "returns ?")

        self.button("predict").click()
        self.assertFalse(self.prediction().is_displayed())
        self.assertEqual(self.innermost().text.splitlines()[-1], "returns 2")
        self.assertNotIn("predicted", self.screen_text())

    def test_a_learners_own_file(self):
        self.open(self.own)
        total = len(self.own_run["steps"])
        self.assertEqual(self.counter(), "step 1 of %d" % total)
        self.assertEqual(self.source_line().text.strip(),
                         "std::cout << \"5! = \" << factorial(5) << '\\n';")
        ends = [c["end"] for c in self.own_run["calls"] if c["label"] == "factorial(0) = 1"]
        self.open(self.own, "#step=%d" % (ends[0] + 1))
        frames = self.frames()
        self.assertEqual(len(frames), 7)
        self.assertEqual([f.text.splitlines()[0] for f in frames[1:3]],
                         ["factorial(n=5)", "factorial(n=4)"])
        self.assertEqual(frames[-1].text.splitlines()[-1], "returns 1")
        self.assertEqual(self.source_line().text.strip(), "return 1;")
        self.assertEqual(self.labels(), ["factorial(5)", "factorial(4)", "factorial(3)",
                                         "factorial(2)", "factorial(1)", "factorial(0) = 1"])
        self.assertEqual(self.outlined(), "factorial(0) = 1")
        self.press(Keys.END)
        self.assertEqual(self.driver.find_element(By.TAG_NAME, "pre").text, "5! = 120")
        self.assertIn("factorial(5) = 120", self.labels())

    def test_extreme_numbers_in_the_tree(self):
        self.open(self.edge)
        self.press(Keys.END)
        texts = [t for t in self.driver.find_elements(By.CSS_SELECTOR, "svg g.node text")
                 if t.text.startswith("rec2(-2147483648, -1)")]
        self.assertEqual(len(texts), 1)
        self.assertTrue(texts[0].is_displayed())
        # Seen, not merely present: nothing covers or clips its middle.
        seen = self.driver.execute_script(
            "const r = arguments[0].getBoundingClientRect();"
            "const at = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);"
            "return at !== null && arguments[0].closest('g').contains(at);", texts[0])
        self.assertTrue(seen)

    # ------------------------------------------------------------ text as written

    def test_text_shown_as_written(self):
        """A learner's characters that act on text are shown, never obeyed."""
        self.open(self.chars)
        run = self.chars_run
        long_name = "a" + "_very_long_name" * 70
        with open(os.path.join(FIXTURES, "characters.cpp"), encoding="utf-8") as source:
            # Lines as g++ counts them: a form feed or U+2028 ends none.
            lines = source.read().split("\n")
        main = 'main(2, &"./characters")'
        on = lambda call: self.step_of(run, lambda w: w.startswith(main + " calls " + call))  # noqa: E731
        at = lambda code: self.step_of(run, lambda w: re.match(r"line \d+: " + re.escape(code), w))  # noqa: E731
        cases = [
            # step, what is looked at, what it must show
            (1, "source line 2", lambda: self.region("Source").text.splitlines()[2],
             "// <U+202E>ordered again<U+202C>, a form feed <U+000C> here, and a line separator "
             "<U+2028> here."),
            (at('tag("&lt;'), "the current line", lambda: self.source_line().text.strip(),
             'tag("&lt;b&gt;", 1);'),
            (at('tag("&lt;'), "its number", lambda: self.driver.execute_script(
                "return getComputedStyle(arguments[0], '::before').content", self.source_line()),
             '"%d"' % (lines.index('    tag("&lt;b&gt;", 1);') + 1)),
            (at('tag("a'), "the current line", lambda: self.source_line().text.strip(),
             'tag("a<U+2028>b <U+202E>dcba<U+202C>", 0);'),
            (on('tag("a'), "the frame", lambda: self.innermost().text.splitlines()[0],
             'tag(text="a\\u2028b \\u202edcba\\u202c", n=0)'),
            (on('tag("a'), "the words", lambda: self.words().text,
             main + ' calls tag("a\\u2028b \\u202edcba\\u202c", 0) at line %d'
             % (lines.index('    tag("a\u2028b \u202edcba\u202c", 0);') + 1)),
            (on("a_very"), "the frame of a long name",
             lambda: self.innermost().text.splitlines()[0], long_name + "(n=2)"),
            (len(run["steps"]), "the tree", lambda: [l for l in self.labels() if l.startswith("tag(")],
             ['tag("&lt;b&gt;", 1) = 9', 'tag("&lt;b&gt;", 0) = 9',
              'tag("a\\u2028b \\u202edcba\\u202c", 0) = 16',
              'tag("long argument long argument long argument lon... = 9800']),
            # Cut in its name, so that its argument and value stay.
            (len(run["steps"]), "a long name's box", lambda: self.labels()[-1],
             long_name[:26] + "\u2026" + long_name[-26:] + "(2) = 3"),
            (len(run["steps"]), "the same box on hover", lambda: self.node(long_name[:26]).find_element(
                By.TAG_NAME, "title").get_attribute("textContent"), long_name + "(2) = 3"),
            (len(run["steps"]), "the output", lambda: self.terminal().text.splitlines(),
             ["red and plain", "100%", "ac", "<U+001B>]0;title<U+0007> <U+202E>evil"]),
        ]
        for step, what, shown, expected in cases:
            with self.subTest(what, step=step):
                self.open(self.chars, "#step=%d" % step)
                self.assertEqual(shown(), expected)

        # Colour codes colour, as on a terminal.
        red = self.terminal().find_element(By.XPATH, './/*[text()="red"]')
        self.assertNotEqual(red.value_of_css_property("color"),
                            self.terminal().value_of_css_property("color"))
        # A 10 kB argument: the title is cut, and the page is as wide as the window.
        title = self.driver.find_element(By.TAG_NAME, "h1")
        self.assertTrue(title.text.endswith("..."), title.text[-40:])
        self.assertLess(len(title.text), 200)
        self.assertLess(title.rect["height"], 100)
        self.assertLessEqual(self.driver.execute_script(
            "return document.documentElement.scrollWidth - innerWidth"), 0)

    # ------------------------------------------------------------ the tree in view

    def zoom_button(self, name):
        return self.driver.find_element(By.XPATH, '//button[@aria-label="%s" or .="%s"]' % (name, name))

    def pinch(self, element, apart):
        r = element.rect
        x, y = int(r["x"] + r["width"] / 2), int(r["y"] + r["height"] / 2)
        actions = ActionBuilder(self.driver)
        fingers = [actions.add_pointer_input(POINTER_TOUCH, name) for name in ("one", "two")]
        gaps = [20 + 20 * i for i in range(6)]
        if not apart:
            gaps.reverse()
        for finger, side in zip(fingers, (-1, 1)):
            finger.create_pointer_move(x=x + side * gaps[0], y=y)
            finger.create_pointer_down()
        for gap in gaps[1:]:
            for finger, side in zip(fingers, (-1, 1)):
                finger.create_pointer_move(x=x + side * gap, y=y, duration=40)
        for finger in fingers:
            finger.create_pointer_up(0)
        actions.perform()

    def test_zoom_fit_and_pan(self):
        self.open(self.wide)
        pane = self.region("Call tree")
        # At the last step the root is in view, and readable.
        self.press(Keys.END)
        root = self.node("fib(9) = 34")
        self.assertTrue(self.within(root, pane))
        self.assertGreaterEqual(self.text_height(root), 9)

        # Fit shows the whole tree, by key and by button.
        for fit in (lambda: self.press("0"), lambda: self.zoom_button("Fit").click()):
            self.press("+")
            fit()
            self.assertTrue(self.within(pane.find_element(By.TAG_NAME, "svg"), pane))
        small = self.box_height(root)
        self.press("+")
        self.assertGreater(self.box_height(root), small * 1.2)
        self.zoom_button("Zoom in").click()
        bigger = self.box_height(root)
        self.assertGreater(bigger, small * 1.5)
        self.press("-")
        self.assertLess(self.box_height(root), bigger * 0.9)
        self.zoom_button("Zoom out").click()
        self.assertLess(self.box_height(root), bigger * 0.7)
        for _ in range(3):
            self.press("+")

        # Ctrl and the wheel zoom; a drag pans.
        before = self.box_height(root)
        ActionChains(self.driver).key_down(Keys.CONTROL).scroll_from_origin(
            ScrollOrigin.from_element(pane), 0, -300).key_up(Keys.CONTROL).perform()
        self.assertGreater(self.box_height(root), before * 1.2)
        x = root.rect["x"]
        ActionChains(self.driver).move_to_element(pane).click_and_hold().move_by_offset(
            80, 0).release().perform()
        self.assertAlmostEqual(root.rect["x"], x + 80, delta=3)

        # Two fingers pinch: apart zooms in, together zooms out.
        for apart, grows in ((True, True), (False, False)):
            before = self.box_height(root)
            self.pinch(pane, apart)
            if grows:
                self.assertGreater(self.box_height(root), before * 1.5)
            else:
                self.assertLess(self.box_height(root), before / 1.5)

        # A focused pane scrolls with the arrow keys, and the step stays.
        counter = self.counter()
        x = root.rect["x"]
        pane.send_keys(Keys.ARROW_RIGHT)
        self.assertEqual(self.counter(), counter)
        WebDriverWait(self.driver, 5).until(lambda d: root.rect["x"] < x - 10)

    def test_current_call_always_in_view(self):
        self.open(self.wide)
        pane = self.region("Call tree")
        self.press("+", "+", "+")  # far too big to fit: the pane must follow the run
        # Where the box with the thickest outline is, against the pane.
        seen = ("const pane = arguments[0].getBoundingClientRect();"
                "let best = null, widest = 0;"
                "for (const g of document.querySelectorAll('svg g.node')) {"
                "  if (g.getClientRects().length === 0) continue;"
                "  const w = parseFloat(getComputedStyle(g.querySelector('polygon')).strokeWidth);"
                "  if (w > widest) { widest = w; best = g; }"
                "}"
                "if (!best || widest < 2) return null;"
                "const r = best.getBoundingClientRect();"
                "return r.left >= pane.left - 2 && r.right <= pane.right + 2 &&"
                "  r.top >= pane.top - 2 && r.bottom <= pane.bottom + 2;")
        checked = 0
        for step in range(2, len(self.wide_run["steps"]) + 1):
            self.press(Keys.ARROW_RIGHT)
            in_view = self.driver.execute_script(seen, pane)
            if in_view is not None:
                checked += 1
                self.assertTrue(in_view, "step %d" % step)
        self.assertGreater(checked, 100)

    def test_whole_tree_at_the_end(self):
        # Small enough to be read whole: every box in view.
        self.open(self.lcm)
        self.press(Keys.END)
        pane = self.region("Call tree")
        boxes = self.driver.find_elements(By.CSS_SELECTOR, "svg g.node")
        self.assertEqual(len(boxes), 5)
        for g in boxes:
            self.assertTrue(self.within(g, pane))
            self.assertGreaterEqual(self.text_height(g), 9)
        # Too wide for that: its last root in view, still readable.
        self.open(self.fib)
        self.press(Keys.END)
        root = self.node("x(5) = 5")
        self.assertTrue(self.within(root, self.region("Call tree")))
        self.assertGreaterEqual(self.text_height(root), 9)
        self.assertFalse(self.within(self.node("x(1) = 1"), self.region("Call tree")))

    def test_a_button_that_cannot_be_pressed_hands_the_focus_on(self):
        steps = len(self.fib_run["steps"])

        def at_step(k):
            # A page opened afresh each time: a change of its address alone comes later.
            self.driver.get("about:blank")
            self.open(self.fib, "#step=%d" % k)
            WebDriverWait(self.driver, 10).until(lambda d: self.counter() == "step %d of %d" % (k, steps))
        for button, keys, focused, counter in (
                ("last", [Keys.ENTER], "back", steps),   # Enter on Last
                ("next", [Keys.END], "back", steps),      # End while on Next
                ("back", [Keys.HOME], "next", 1),         # Home while on Back
                ("first", [Keys.ENTER], "next", 1)):
            with self.subTest(button=button):
                at_step(3)
                self.driver.find_element(By.ID, button).send_keys(*keys)
                self.assertEqual(self.counter(), "step %d of %d" % (counter, steps))
                self.assertEqual(self.driver.switch_to.active_element.get_attribute("id"), focused)
        # Space on the control that took the focus presses it, never plays from the first step.
        at_step(3)
        self.driver.find_element(By.ID, "last").send_keys(Keys.ENTER)
        self.press(" ")
        self.assertEqual(self.counter(), "step %d of %d" % (steps - 1, steps))

    def test_legend_and_repeats(self):
        self.open(self.fib)
        legend = self.driver.find_element(By.CSS_SELECTOR, 'ul[aria-label="what the boxes mean"]')
        self.assertEqual(legend.text.splitlines(), ["not yet returned", "current call", "returned",
                                                    "repeat: the same call, with the same globals, made before"])
        self.press(Keys.END)
        # A repeat is marked in its box by more than its grey: lines across its corners.
        marked = [g.find_element(By.TAG_NAME, "text").text
                  for g in self.driver.find_elements(By.CSS_SELECTOR, "svg g.node")
                  if g.find_elements(By.TAG_NAME, "polyline")]
        self.assertEqual(len(marked), 27)
        self.assertNotIn("x(5) = 5", marked)

    # ------------------------------------------------------------ words

    def test_each_step_in_words(self):
        cases = [
            (9, "rec(6, -4) calls rec(-4, 2) at line 17"),
            (13, "rec(2, 0) returns 2 to rec(-4, 2), which waits at line 17"),
            (6, "line 17: return rec(b, b == -1 ? 0 : a % b);"),
            (4, "main() calls rec2(-4, 6) at calculators/lcmcalc.cpp:12"),
            (self.steps(), "main() returns 0, and the run ends"),
        ]
        for step, sentence in cases:
            with self.subTest(step=step):
                self.open(self.lcm, "#step=%d" % step)
                self.assertEqual(self.words().text, sentence)
        # Told while stepping by hand, quiet while playing.
        self.open(self.lcm)
        self.assertEqual(self.words().get_attribute("aria-live"), "polite")
        self.press(" ")
        self.assertEqual(self.words().get_attribute("aria-live"), "off")
        self.press(" ")
        self.assertEqual(self.words().get_attribute("aria-live"), "polite")
        # A value asked for is not told before it is answered.
        self.open(self.lcm, "#step=12")
        self.button("predict").click()
        self.press(Keys.ARROW_RIGHT)
        self.assertEqual(self.words().text, "rec(2, 0) returns ? to rec(-4, 2), which waits at line 17")

    # ------------------------------------------------------------ every reader

    def test_no_accessibility_violations(self):
        if not os.path.exists(AXE):
            raise AssertionError(AXE_MISSING)
        for name, url, run in (("lcmcalc", self.lcm, self.lcm_run), ("fibrow", self.fib, self.fib_run),
                               ("a learner's file", self.own, self.own_run),
                               ("a file of hostile text", self.chars, self.chars_run)):
            middle = len(run["steps"]) // 2
            first_return = next(c["end"] for c in run["calls"] if c["node"] and not c["void"]) + 1
            states = [
                ("step 1", "", None),
                ("a middle step", "#step=%d" % middle, None),
                ("the source hidden", "#step=%d" % middle, lambda: self.button("source").click()),
                ("predicting", "#step=%d" % (first_return - 1), lambda: (
                    self.button("predict").click(), self.press(Keys.ARROW_RIGHT))),
            ]
            for state, fragment, action in states:
                with self.subTest(name, state=state):
                    self.open(url, fragment)
                    if action:
                        action()
                    if state == "predicting":
                        self.assertTrue(self.prediction().is_displayed())
                    self.assertEqual(self.axe_violations(), [])

    def test_phone_width(self):
        self.driver.set_window_size(390, 844)
        try:
            self.open(self.lcm, "#step=13")
            width = self.driver.execute_script("return innerWidth")
            self.assertLessEqual(width, 400)
            self.assertLessEqual(self.driver.execute_script(
                "return document.documentElement.scrollWidth"), width)
            controls = (self.driver.find_elements(By.TAG_NAME, "button") +
                        self.driver.find_elements(By.TAG_NAME, "select") +
                        [self.driver.find_element(By.TAG_NAME, "output"),
                         self.driver.find_element(By.CSS_SELECTOR, 'input[aria-label="step"]')])
            for control in controls:
                r = control.rect
                with self.subTest(control.text or control.get_attribute("aria-label")):
                    self.assertGreaterEqual(r["x"], 0)
                    self.assertLessEqual(r["x"] + r["width"], width)
            # The panes one above the other, each the width of the screen.
            panes = [self.region(name) for name in ("Source", "Call stack", "Call tree", "Output")]
            for upper, lower in zip(panes, panes[1:]):
                self.assertLessEqual(upper.rect["y"] + upper.rect["height"], lower.rect["y"])
            for pane in panes:
                self.assertGreater(pane.rect["width"], width * 0.8)
                self.assertLessEqual(pane.rect["x"] + pane.rect["width"], width)
        finally:
            self.driver.set_window_size(1280, 800)

    def test_play_speed_in_the_address(self):
        self.open(self.lcm, "#step=2&speed=8")
        speed = Select(self.driver.find_element(By.XPATH, '//label[contains(., "Speed")]//select'))
        self.assertEqual(speed.first_selected_option.text, "8\u00d7")
        self.driver.find_element(By.TAG_NAME, "body").click()
        self.press(" ")
        time.sleep(0.6)
        self.press(" ")
        self.assertGreaterEqual(int(self.counter().split()[1]), 2 + 6)
        speed.select_by_visible_text("0.5\u00d7")
        WebDriverWait(self.driver, 5).until(lambda d: d.current_url.endswith("&speed=0.5"))
        self.press(" ")
        at = int(self.counter().split()[1])
        time.sleep(1.0)
        self.press(" ")
        self.assertLessEqual(int(self.counter().split()[1]), at + 2)

    # ------------------------------------------------------------ behaviours held

    def test_predict_judges_each_call_by_its_own_value(self):
        self.open(self.own)
        self.button("predict").click()
        answers = [("factorial(0)", "1", "Right: factorial(0) returns 1"),
                   ("factorial(1)", "1", "Right: factorial(1) returns 1"),
                   ("factorial(2)", " 1 ", "Not quite: factorial(2) returns 2, not 1"),
                   ("factorial(3)", "6", "Right: factorial(3) returns 6")]
        for call, guess, verdict in answers:
            with self.subTest(call):
                for _ in range(len(self.own_run["steps"])):
                    if self.prediction().is_displayed():
                        break
                    self.press(Keys.ARROW_RIGHT)
                question = self.driver.find_element(
                    By.ID, self.prediction().get_attribute("aria-describedby"))
                self.assertEqual(question.text,
                                 "What does %s return? Answer a whole number, e.g. 42." % call)
                self.prediction().send_keys(guess, Keys.ENTER)
                self.assertIn(verdict, self.screen_text())
                # The focus stays in the predict bar, not on the page's body.
                self.assertEqual(self.driver.switch_to.active_element.get_attribute("aria-label"),
                                 "predict")
                self.press(Keys.ARROW_RIGHT)
        self.assertIn("3 of 4 predicted", self.screen_text())

    def test_predict_takes_a_char_with_or_without_quotes(self):
        self.open(self.letters)
        self.button("predict").click()
        for call, guess, verdict in [("charToCode('c')", "99", "Right: charToCode('c') returns 99"),
                                     ("codeToChar(98)", "  b ", "Right: codeToChar(98) returns 'b'"),
                                     ("charToCode('b')", "98", "Right"),
                                     ("codeToChar(97)", " 'a'", "Right: codeToChar(97) returns 'a'")]:
            with self.subTest(call):
                for _ in range(len(self.letters_run["steps"])):
                    if self.prediction().is_displayed():
                        break
                    self.press(Keys.ARROW_RIGHT)
                question = self.driver.find_element(By.ID, "question").text
                self.assertIn(call, question)
                if call.startswith("codeToChar"):
                    self.assertIn("a char, e.g. 'b'", question)
                self.prediction().send_keys(guess, Keys.ENTER)
                self.assertIn(verdict, self.screen_text())
                self.press(Keys.ARROW_RIGHT)

    def test_calls_hidden_before_they_begin(self):
        total = self.steps()
        begins = self.step_of(self.lcm_run, lambda w: w.startswith("rec(6, -4) calls rec(-4, 2)"))
        self.open(self.lcm, "#step=%d" % begins)
        self.assertEqual(self.labels(), ["rec2(-4, 6)", "rec(-4, 6)", "rec(6, -4)", "rec(-4, 2)"])
        self.press(Keys.ARROW_LEFT)
        self.assertEqual(self.labels(), ["rec2(-4, 6)", "rec(-4, 6)", "rec(6, -4)"])
        self.open(self.lcm, "#step=4")
        self.assertEqual(self.labels(), ["rec2(-4, 6)"])
        self.press(Keys.ARROW_LEFT)
        self.assertEqual(self.labels(), [])
        self.press(Keys.END)
        self.assertEqual(len(self.labels()), 5)
        self.press(Keys.HOME)
        self.assertEqual(self.counter(), "step 1 of %d" % total)
        self.assertEqual(self.labels(), [])
        # And by the slider, back over every start.
        self.press(Keys.END)
        slider = self.driver.find_element(By.CSS_SELECTOR, 'input[aria-label="step"]')
        slider.send_keys(Keys.HOME)
        self.assertEqual(self.labels(), [])

    def test_a_run_stopped_by_a_signal_shows_no_exit_status(self):
        self.open(self.lcm)
        self.press(Keys.END)
        self.assertIn("The program ended with exit status 0.", self.region("Output").text)
        self.open(self.crash)
        self.press(Keys.END)
        shown = self.region("Output").text
        self.assertIn("was stopped by SIGSEGV (Segmentation fault)", shown)
        self.assertIn(shown.splitlines()[-1], self.crash_err)
        self.assertNotIn("exit status", shown)

    def test_a_run_stopped_at_the_limit_has_its_page(self):
        # Then how the whole run ended: main returns 2.
        limit, end = self.limit_err.splitlines()[-2:]
        self.assertTrue(limit.startswith("trace/run: "), limit)
        self.assertIn("took more than 2000 steps", limit)
        self.assertEqual(end, "trace/run: past the limit, the whole run ended with exit status 2")
        self.open(self.limit)
        self.press(Keys.END)
        self.assertEqual(self.counter(), "step 2000 of 2000")
        self.assertEqual(self.region("Output").text.splitlines()[-2:], [limit, end])
        self.assertNotIn("The program ended", self.region("Output").text)

    def test_a_run_past_the_limit_ends_with_the_whole_runs_counts(self):
        self.open(self.past)
        self.assertNotIn("fib: 1219 calls", self.region("Output").text)
        self.press(Keys.END)
        self.assertEqual(self.counter(), "step 2000 of 2000")
        shown = self.region("Output").text.splitlines()
        drawn = sum(1 for call in self.past_run["calls"] if call["node"])
        self.assertEqual(shown[-2:], ["the tree shows the first %d of 1,219 calls" % drawn,
                                      "fib: 1219 calls, deepest at depth 13"])
        self.assertIn("took more than 2000 steps", shown[-3])
        self.press(Keys.HOME)
        self.assertNotIn("fib: 1219 calls", self.region("Output").text)


    def test_past_the_limit_the_last_step_ends_as_the_whole_run_ended(self):
        """The output the whole run wrote past the recorded steps, after a
        note that says so; all of it where the two runs wrote other output;
        and an exit() past the limit named after the limit's line."""
        note = "[past the recorded steps, from a run without the debugger]"
        catalan, _ = make_page(self.folder, "catalan.html", os.path.join(FIXTURES, "catalan.cpp"),
                               "8", status=1)
        self.open(catalan)
        self.press(Keys.END)
        self.assertEqual(self.counter(), "step 2000 of 2000")
        self.assertEqual(self.terminal().text.splitlines()[-2:], [note, "C(8) = 1430"])
        self.press(Keys.LEFT)
        self.assertNotIn("C(8)", self.terminal().text)
        self.assertNotIn(note, self.terminal().text)

        deep, _ = make_page(self.folder, "deep.html", os.path.join(FIXTURES, "deep_end.cpp"), status=1)
        self.open(deep)
        self.press(Keys.END)
        self.assertEqual(self.terminal().text.splitlines(), ["going down", note, "bottom reached"])
        shown = self.region("Output").text.splitlines()
        self.assertIn("took more than 2000 steps", shown[-4])
        self.assertEqual(shown[-3], "trace/run: past the limit, exit(7) in down ended the whole run")
        self.assertEqual(shown[-3], make_page.stderr.splitlines()[-1])

        clock, clock_run = make_page(self.folder, "clock.html", os.path.join(FIXTURES, "count", "clock.cpp"),
                                     status=1)
        traced = "".join(text for _, kind, text in clock_run["output"] if kind == "out").split("\n")[0]
        self.open(clock)
        self.press(Keys.END)
        whole = self.terminal().text.splitlines()
        self.assertEqual(whole[0], "[the whole run's output, from a run without the debugger]")
        self.assertEqual(whole[2:], ["1500"])
        self.assertRegex(whole[1], r"^\d+$")
        self.assertNotEqual(whole[1], traced)
        self.assertIn("it wrote other output", self.region("Output").text)
        self.press(Keys.LEFT)
        self.assertEqual(self.terminal().text, traced)


if __name__ == "__main__":
    if browser_missing():
        sys.stderr.write(MISSING + "\n")
        sys.exit(1)
    unittest.main()
