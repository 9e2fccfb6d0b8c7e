#!/usr/bin/python3
"""The growth picture as a person sees it: an SVG drawn by trace/grow.py,
opened in headless Chromium, its legend and axes read off the screen.
PLOT_SCREENSHOT=PATH keeps a screenshot to look at."""
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.realpath(__file__))
TRACE = os.path.dirname(HERE)
sys.path[:0] = [TRACE, HERE]

import browser  # noqa: E402
import grow  # noqa: E402

MISSING = browser.missing("plot_test")


def fib_calls(n):
    a, b = 0, 1
    for _ in range(n + 1):
        a, b = b, a + b
    return 2 * a - 1


# A fast and a slow function together, so that the picture needs its log scale,
# and one with many calls at every n, whose points run along the top.
NS = list(range(1, 26))
CALLS = {"fib": [fib_calls(n) for n in NS], "memo": [2 * n - 1 for n in NS], "flat": [200000] * len(NS)}


def setUpModule():
    global By
    if MISSING:
        raise AssertionError(MISSING)
    from selenium.webdriver.common.by import By
    Plot.folder = tempfile.mkdtemp(prefix="plot-test-")
    Plot.growths = {name: grow.growth(NS, counts) for name, counts in CALLS.items()}
    Plot.path = os.path.join(Plot.folder, "calls.svg")
    with open(Plot.path, "wb") as out:
        out.write(grow.draw(NS, CALLS, Plot.growths, "svg"))
    Plot.driver = browser.chromium(Plot.folder, size="1000,700", logs=())
    Plot.driver.get("file://" + Plot.path)


def tearDownModule():
    browser.close(Plot)


class Plot(unittest.TestCase):
    def shown_texts(self):
        texts = self.driver.find_elements(By.XPATH, "//*[local-name()='text']")
        return [t.text.strip() for t in texts if t.is_displayed() and t.size["width"] > 0]

    def test_the_legend_names_each_growth(self):
        shown = self.shown_texts()
        for name, found in self.growths.items():
            with self.subTest(name):
                self.assertIn("%s: %s" % (name, found.label()), shown)
        self.assertIn("exponential", " ".join(shown))
        self.assertIn("linear", " ".join(shown))

    def test_the_axes_and_title_are_labelled(self):
        shown = self.shown_texts()
        for label in ["n", "calls", "calls against n"]:
            with self.subTest(label):
                self.assertIn(label, shown)

    def test_the_count_axis_is_logarithmic(self):
        # The fib counts span far more than 100 times, so the ticks read as
        # powers of ten: a 10 with its exponent raised beside it.
        powers = []
        for label in self.driver.find_elements(By.XPATH, "//*[local-name()='text']"):
            parts = label.find_elements(By.XPATH, "./*[local-name()='tspan']")
            if len(parts) == 2 and parts[0].text == "10" and parts[1].is_displayed():
                if parts[1].rect["y"] < parts[0].rect["y"] - 1:
                    powers.append(int(parts[1].text))
        self.assertGreaterEqual(len(powers), 3)
        self.assertEqual(powers, list(range(powers[0], powers[0] + len(powers))))

    def test_no_point_lies_under_the_legend(self):
        frame = self.driver.find_element(
            By.XPATH, "//*[starts-with(@id, 'legend')]/*[local-name()='g'][starts-with(@id, 'patch')]/*")
        box = frame.rect
        self.assertGreater(box["width"] * box["height"], 0)
        # Each point a marker of a data line of the axes; the ticks are in axes of their own.
        points = self.driver.find_elements(
            By.XPATH, "//*[@id='axes_1']/*[local-name()='g'][starts-with(@id, 'line2d')]"
                      "//*[local-name()='use']")
        self.assertEqual(len(points), sum(len(counts) for counts in CALLS.values()))
        for point in points:
            at = point.rect
            with self.subTest(x=at["x"], y=at["y"]):
                self.assertTrue(at["x"] + at["width"] <= box["x"] or box["x"] + box["width"] <= at["x"]
                                or at["y"] + at["height"] <= box["y"] or box["y"] + box["height"] <= at["y"],
                                "a point at %s is under the legend at %s" % (at, box))

    def test_the_picture_has_a_size_and_is_kept_when_asked(self):
        svg = self.driver.find_element(By.XPATH, "/*[local-name()='svg']")
        self.assertGreater(svg.size["width"], 100)
        self.assertGreater(svg.size["height"], 100)
        shot = os.environ.get("PLOT_SCREENSHOT")
        if shot:
            self.assertTrue(self.driver.save_screenshot(shot), shot)
            self.assertGreater(os.path.getsize(shot), 0)


class TwoPanels(unittest.TestCase):
    """Calls and steps side by side, each function one colour in both."""

    @classmethod
    def setUpClass(cls):
        steps = {name: [3 * c for c in counts] for name, counts in CALLS.items()}
        cls.fits = {name: grow.growth(NS, counts) for name, counts in steps.items()}
        path = os.path.join(Plot.folder, "steps.svg")
        with open(path, "wb") as out:
            out.write(grow.draw(NS, CALLS, Plot.growths, "svg", (steps, cls.fits)))
        cls.driver = Plot.driver
        cls.driver.get("file://" + path)

    @classmethod
    def tearDownClass(cls):
        Plot.driver.get("file://" + Plot.path)

    def test_each_panel_has_its_title_and_legend(self):
        shown = Plot.shown_texts(self)
        for label in ["calls against n", "steps against n", "calls", "steps"]:
            with self.subTest(label):
                self.assertIn(label, shown)
        for name in CALLS:
            with self.subTest(name):
                self.assertIn("%s: %s" % (name, Plot.growths[name].label()), shown)
                self.assertIn("%s: %s" % (name, self.fits[name].label()), shown)

    def test_the_panels_stand_side_by_side(self):
        titles = {t.text.strip(): t.rect for t in self.driver.find_elements(
            By.XPATH, "//*[local-name()='text']") if t.text.strip().endswith("against n")}
        self.assertEqual(sorted(titles), ["calls against n", "steps against n"])
        self.assertLess(titles["calls against n"]["x"], titles["steps against n"]["x"])
        self.assertAlmostEqual(titles["calls against n"]["y"], titles["steps against n"]["y"], delta=2)


if __name__ == "__main__":
    unittest.main()
