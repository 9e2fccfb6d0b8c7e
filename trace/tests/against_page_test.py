#!/usr/bin/python3
"""--against as a person sees it in headless Chromium: the growth plot of
plain fib and memo fib together, its legend and colours read off the
screen, and the page of a learner's run, which opens where it parts from
the reference and says so."""
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.realpath(__file__))
TRACE = os.path.dirname(HERE)
ROOT = os.path.dirname(TRACE)
sys.path.insert(0, HERE)
import browser  # noqa: E402

MISSING = browser.missing("against_page_test")
FIB = os.path.join(ROOT, "examples", "fib.cpp")
MEMO = os.path.join(ROOT, "examples", "memo_fib.cpp")


def trace_run(*args, status):
    done = subprocess.run([os.path.join(TRACE, "run")] + list(args), stdin=subprocess.DEVNULL,
                          capture_output=True, text=True)
    if done.returncode != status:
        raise AssertionError("trace/run %s ended with %d: %s" % (" ".join(args), done.returncode, done.stderr))
    return done.stdout


def setUpModule():
    global By, ActionChains, Keys
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys
    if MISSING:
        raise AssertionError(MISSING)
    from selenium.webdriver.common.by import By
    Against.folder = tempfile.mkdtemp(prefix="against-page-test-")
    Against.plot = os.path.join(Against.folder, "fib and memo.svg")
    Against.table = trace_run("--grow", "1..20", "--svg", Against.plot, "--against", MEMO, FIB, "{}", status=0)
    Against.page = os.path.join(Against.folder, "fib.html")
    trace_run("--html", Against.page, "--against", MEMO, FIB, "4", status=1)
    with open(Against.page, encoding="utf-8") as text:
        Against.record = json.loads(re.search(r"const RUN = (.*);$", text.read(), re.M).group(1))
    Against.driver = browser.chromium(Against.folder, size="1200,800", logs=())


def tearDownModule():
    browser.close(Against)


class Against(unittest.TestCase):
    # ------------------------------------------------------------ the plot

    def legend(self):
        """Each legend entry as shown: (its line's colour, its text)."""
        self.driver.get("file://" + self.plot)
        entries = self.driver.find_elements(By.CSS_SELECTOR, "g#legend_1 > g")
        shown, colour = [], None
        for entry in entries:
            lines = entry.find_elements(By.CSS_SELECTOR, "path")
            texts = entry.find_elements(By.CSS_SELECTOR, "text")
            if entry.get_attribute("id").startswith("line2d") and lines:
                colour = self.driver.execute_script("return getComputedStyle(arguments[0]).stroke", lines[0])
            elif texts and texts[0].is_displayed() and colour:
                shown.append((colour, texts[0].text.strip()))
                colour = None
        return shown

    def test_the_plot_has_both_curves_in_a_colour_each(self):
        shown = self.legend()
        self.assertEqual([text.split(":")[0] for _, text in shown], ["fib (fib.cpp)", "fib (memo_fib.cpp)"])
        self.assertTrue(shown[0][1].startswith("fib (fib.cpp): exponential, "), shown[0][1])
        self.assertEqual(shown[1][1], "fib (memo_fib.cpp): linear, calls about 2 * n - 1")
        self.assertNotEqual(shown[0][0], shown[1][0])
        # Each colour is a curve in the axes too, not only in the legend.
        strokes = self.driver.execute_script(
            "return [...document.querySelectorAll('g[id^=axes] g[id^=line2d] path')]"
            ".filter(p => !p.closest('#legend_1')).map(p => getComputedStyle(p).stroke)")
        for colour, text in shown:
            with self.subTest(text):
                self.assertIn(colour, strokes)

    def test_the_table_has_a_column_for_each_programs_function(self):
        head = self.table.split("\n")[0].split()
        self.assertEqual(head, ["n", "fib", "(fib.cpp)", "steps", "fib", "(memo_fib.cpp)", "steps"])
        self.assertIn("\n20          21891       65673                  39         172\n", self.table)

    # ------------------------------------------------------------ the page

    def parting_step(self):
        """The step where the second fib(2) begins: where the runs part."""
        second = [i for i, call in enumerate(self.record["calls"]) if call["label"] == "fib(2) = 1"][1]
        return next(k for k, step in enumerate(self.record["steps"]) if step[1] == second), second

    def test_the_page_opens_where_the_runs_part(self):
        self.driver.get("file://" + self.page)
        step, call = self.parting_step()
        counter = self.driver.find_element(By.TAG_NAME, "output").text
        self.assertEqual(counter, "step %d of %d" % (step + 1, len(self.record["steps"])))
        words = self.driver.find_element(By.CSS_SELECTOR, 'p[aria-label="what happens"]').text
        self.assertEqual(words, "fib(4) calls fib(2) at line 13 (here yours parts from the reference: "
                         "yours: fib(2) calls fib(1) and fib(0); the reference: fib(2) = 1, calling nothing)")
        self.assertIn("against " + MEMO, self.driver.find_element(By.ID, "title").text)
        # The box of that call is the current one; once the run is played
        # on, it stays drawn in red, and the tree's legend says why.
        box = self.driver.find_element(By.ID, "c%d" % call)
        self.assertTrue(box.is_displayed())
        self.assertEqual(box.get_attribute("aria-current"), "step")
        ActionChains(self.driver).send_keys(Keys.END).perform()
        self.assertIsNone(box.get_attribute("aria-current"))
        outline = self.driver.execute_script(
            "return getComputedStyle(arguments[0].querySelector('polygon')).stroke", box)
        self.assertEqual(outline, "rgb(255, 0, 0)")
        self.assertIn("red double border: where yours parts from the reference",
                      self.driver.find_element(By.ID, "tree").text)

    def test_an_address_with_a_step_still_opens_there(self):
        self.driver.get("file://" + self.page + "#step=2")
        self.assertEqual(self.driver.find_element(By.TAG_NAME, "output").text,
                         "step 2 of %d" % len(self.record["steps"]))


if __name__ == "__main__":
    unittest.main()
