#!/usr/bin/python3
"""Plays the pages that trace/run --html writes, in headless Chromium, the
way a person does: keys, clicks, and the text on the screen."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.realpath(__file__))
TRACE_RUN = os.path.join(HERE, "run")
CHROMIUM = "/usr/bin/chromium"
DRIVER = "/usr/bin/chromedriver"
MISSING = ("page_test: headless Chromium is needed; install the Debian packages "
           "chromium and chromium-driver (and python3-selenium)")


def browser_missing():
    if not (os.access(CHROMIUM, os.X_OK) and os.access(DRIVER, os.X_OK)):
        return True
    try:
        import selenium  # noqa: F401
    except ImportError:
        return True
    return False


def make_page(folder, name, *program):
    path = os.path.join(folder, name)
    done = subprocess.run([TRACE_RUN, "--html", path] + list(program),
                          stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError("trace/run %s failed: %s" % (" ".join(program), done.stderr.strip()))
    with open(path, encoding="utf-8") as page:
        # The run as the page holds it: the only source of what to expect
        # that is not read off the screen.
        record = json.loads(re.search(r"const RUN = (.*);$", page.read(), re.M).group(1))
    return "file://" + path, record


def setUpModule():
    global By, Keys, ActionChains, WebDriverWait
    if browser_missing():
        raise AssertionError(MISSING)
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait

    Page.folder = tempfile.mkdtemp(prefix="page-test-")
    Page.lcm, Page.lcm_run = make_page(Page.folder, "lcm.html", "lcmcalc", "-4", "6")
    Page.edge, Page.edge_run = make_page(Page.folder, "edge.html", "lcmcalc", "-2147483648", "-1")
    Page.own, Page.own_run = make_page(Page.folder, "factorial.html",
                                       os.path.join(os.path.dirname(HERE), "examples", "factorial.cpp"))
    options = Options()
    options.binary_location = CHROMIUM
    for argument in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--window-size=1280,800",
                     "--user-data-dir=" + os.path.join(Page.folder, "profile")]:
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    Page.driver = webdriver.Chrome(service=Service(executable_path=DRIVER), options=options)
    # What the browser's own start page asked for is not the page's doing.
    Page.driver.get("about:blank")
    Page.driver.get_log("browser")
    Page.driver.get_log("performance")


def tearDownModule():
    driver = getattr(Page, "driver", None)
    if driver:
        driver.quit()
    if getattr(Page, "folder", None):
        shutil.rmtree(Page.folder, ignore_errors=True)


class Page(unittest.TestCase):
    driver = None

    # ------------------------------------------------------------ helpers

    def open(self, url, fragment=""):
        self.page_url = url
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
        lines = [e for e in self.driver.find_elements(By.CSS_SELECTOR, '[aria-current="step"]')
                 if e.tag_name != "li"]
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
        self.assertLessEqual(requests, {self.page_url})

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

        # Space plays from any focus but a text box, a focused button included.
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


if __name__ == "__main__":
    if browser_missing():
        sys.stderr.write(MISSING + "\n")
        sys.exit(1)
    unittest.main()
