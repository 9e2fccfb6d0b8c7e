#!/usr/bin/python3
"""The page's memory panel as a person sees it, in headless Chromium: one
box an object, with the line the text steps write for it, freed and lost
objects marked, and an arrow for each pointer to a box."""
import json
import os
import re
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, HERE)
import page_test  # noqa: E402  (the browser and the pages, set up the same way)

STATE = os.path.join(page_test.FIXTURES, "state")


def object_lines(program):
    """The objects of each step, as the text steps list them."""
    done = subprocess.run([page_test.TRACE_RUN, "--steps", program], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, check=True)
    steps = []
    for line in done.stdout.splitlines():
        if line.startswith("step "):
            steps.append([])
        elif steps and (re.match(r"  \S+#\d+( |$)", line) or line.startswith("  ... and ")):
            steps[-1].append(line[2:])
    return steps


def setUpModule():
    page_test.setUpModule()
    global By, Keys, ActionChains, WebDriverWait
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait
    Memory.driver = page_test.Page.driver
    folder = page_test.Page.folder
    Memory.pages = {name: page_test.make_page(folder, name + ".html", os.path.join(STATE, name + ".cpp"))[0]
                    for name in ("list", "search_tree", "lost", "long_list", "memo_global", "inside",
                                 "family")}
    Memory.lines = {name: object_lines(os.path.join(STATE, name + ".cpp")) for name in Memory.pages
                    if name not in ("memo_global", "inside", "family")}


def tearDownModule():
    page_test.tearDownModule()


class Memory(unittest.TestCase):
    driver = None

    def open(self, url, fragment):
        self.driver.get(url + fragment)
        WebDriverWait(self.driver, 10).until(
            lambda d: d.find_element(By.TAG_NAME, "output").text != "step 0 of 0")

    def press(self, *keys):
        ActionChains(self.driver).send_keys(*keys).perform()

    def tearDown(self):
        # Whatever the page did, it wrote nothing to the console.
        self.assertEqual([entry for entry in self.driver.get_log("browser")
                          if entry["level"] in ("SEVERE", "WARNING")], [])

    def boxes(self):
        panel = self.driver.find_element(By.CSS_SELECTOR, 'section[aria-label="memory"]')
        self.assertTrue(panel.is_displayed())
        return {box.get_attribute("data-object"): box
                for box in panel.find_elements(By.CSS_SELECTOR, "[data-object]")}

    def at(self, name, step):
        self.open(self.pages[name], "#step=%d" % step)
        return self.boxes()

    def step_with(self, name, wanted):
        """The first step whose objects include the line wanted."""
        for number, lines in enumerate(self.lines[name], 1):
            if wanted in lines:
                return number
        self.fail("no step of %s lists %s" % (name, wanted))

    def test_each_box_holds_its_text_line(self):
        for name in self.lines:
            with self.subTest(name):
                total = len(self.lines[name])
                for step in sorted({1, total // 3, total // 2, 2 * total // 3, total}):
                    boxes = self.at(name, step)
                    lines = [line for line in self.lines[name][step - 1] if not line.startswith("... ")]
                    if len(lines) == 20:
                        continue  # the text lists only the first 20
                    self.assertEqual(sorted(boxes), sorted(line.split(" ")[0] for line in lines), step)
                    for line in lines:
                        box = boxes[line.split(" ")[0]]
                        self.assertIn(line, box.get_attribute("textContent"), step)

    def test_the_list_reversed_shows_in_its_boxes(self):
        step = self.step_with("list", "Node#3 {value=3, next=&Node#2}")
        boxes = self.at("list", step)
        self.assertIn("&Node#2", boxes["Node#3"].text)
        # One step back the last node still ends the list.
        self.press(Keys.ARROW_LEFT)
        self.assertIn("nullptr", self.boxes()["Node#3"].text)

    def test_freed_and_lost_are_marked(self):
        freed = self.step_with("search_tree", "Node#2 (freed)")
        box = self.at("search_tree", freed)["Node#2"]
        self.assertEqual(box.get_attribute("data-state"), "freed")
        self.assertIn("freed", box.text)
        lost = self.step_with("lost", "Node#2 (lost)")
        box = self.at("lost", lost)["Node#2"]
        self.assertEqual(box.get_attribute("data-state"), "lost")
        # Shown once, at the step where the last pointer to it changed.
        self.press(Keys.ARROW_RIGHT)
        self.assertNotIn("Node#2", self.boxes())

    def test_a_hundred_boxes_then_a_count(self):
        step = len(self.lines["long_list"]) // 2
        self.assertEqual(len(self.lines["long_list"][step - 1]), 21)  # 20 and "... and N more"
        boxes = self.at("long_list", step)
        self.assertEqual(len(boxes), 100)
        more = self.driver.find_element(By.ID, "moreObjects")
        self.assertTrue(more.is_displayed())
        self.assertEqual(more.text, "... and 400 more objects")

    def test_a_memo_table_fills_in_its_box(self):
        def rows():
            box = self.driver.find_element(By.CSS_SELECTOR, '#memoryPane [data-global="memo"]')
            self.assertTrue(box.is_displayed())
            return [row.text for row in box.find_elements(By.TAG_NAME, "tr")]
        zeros = "{" + ", ".join(["0"] * 10) + "}"
        self.open(self.pages["memo_global"], "#step=1")
        self.assertEqual(rows(), ["%d %s" % (n, zeros) for n in range(10)])
        self.press(Keys.END)
        # C(n, k) for what choose(6, 3) asks of the table; the edges, C(n, 0)
        # and C(n, n), are never stored.
        filled = {2: {1: 2}, 3: {1: 3, 2: 3}, 4: {1: 4, 2: 6, 3: 4}, 5: {2: 10, 3: 10}, 6: {3: 20}}
        self.assertEqual(rows(), ["%d {%s}" % (n, ", ".join(str(filled.get(n, {}).get(k, 0)) for k in range(10)))
                                  for n in range(10)])

    def test_no_accessibility_violations(self):
        if not os.path.exists(page_test.AXE):
            raise AssertionError(page_test.AXE_MISSING)
        for name, step in (("search_tree", 64), ("search_tree", 122), ("lost", 4), ("memo_global", 60)):
            with self.subTest(name, step=step):
                self.open(self.pages[name], "#step=%d" % step)
                self.assertEqual(page_test.Page.axe_violations(self), [])

    def test_every_pointer_to_a_box_is_an_arrow(self):
        step = self.step_with("search_tree", "Node#5 {key=3, left=nullptr, right=nullptr}")
        boxes = self.at("search_tree", step)
        pointers = [name for e in self.driver.find_elements(By.CSS_SELECTOR, "#memoryPane [data-targets]")
                    for name in json.loads(e.get_attribute("data-targets")) if name in boxes]
        arrows = self.driver.find_elements(By.CSS_SELECTOR, "#memoryPane svg path.arrow")
        # root, and the four links of the five nodes.
        self.assertGreaterEqual(len(pointers), 5)
        self.assertEqual(len(arrows), len(pointers))
        for arrow in arrows:
            self.assertGreater(arrow.size["width"] + arrow.size["height"], 0)

    def test_each_arrow_ends_at_the_box_its_pointer_names(self):
        # Objects numbered far past 9, and a tree of a few.
        for name, step in (("long_list", len(self.lines["long_list"]) // 2),
                           ("search_tree", self.step_with("search_tree", "Node#5 {key=3, left=nullptr, right=nullptr}"))):
            with self.subTest(name, step=step):
                boxes = self.at(name, step)
                # The arrows are drawn in the order of the pointers' targets that have a box.
                pairs = [target for e in self.driver.find_elements(By.CSS_SELECTOR, "#memoryPane [data-targets]")
                         for target in json.loads(e.get_attribute("data-targets")) if target in boxes]
                ends = self.driver.execute_script("""
                    const base = document.getElementById("memory").getBoundingClientRect();
                    return Array.from(document.querySelectorAll("#memoryPane svg path.arrow"), (p) => {
                      const end = p.getAttribute("d").trim().split(/[ ,]+/).slice(-2).map(Number);
                      return [end[0] + base.left, end[1] + base.top];
                    });""")
                self.assertEqual(len(ends), len(pairs))
                self.assertTrue(any(int(target.split("#")[1]) >= 10 for target in pairs) or name != "long_list")
                for target, (x, y) in zip(pairs, ends):
                    box = self.driver.execute_script(
                        "const r = arguments[0].getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom];",
                        boxes[target])
                    self.assertTrue(box[0] - 1 <= x <= box[2] + 1 and box[1] - 1 <= y <= box[3] + 1,
                                    "the arrow to %s ends at %s, outside its box %s" % (target, (x, y), box))

    def test_a_pointer_into_an_object_names_its_field_as_the_tree_does(self):
        # make_shared's Node lies past its counts; the first pointer seen is an int's.
        self.open(self.pages["inside"], "#step=4")
        stack = self.driver.find_element(By.CSS_SELECTOR, 'ol[aria-label="call stack"]').text
        self.assertIn("depthOf(value=&Node#1.value, n=1)", stack)
        tree = [t.text for t in self.driver.find_elements(By.CSS_SELECTOR, "#treePane svg g.node text")]
        self.assertIn("depthOf(&Node#1.value, 1)", tree)
        self.assertIn("Node#1", self.boxes())

    def test_the_last_step_marks_what_was_never_freed(self):
        self.open(self.pages["family"], "")
        self.press(Keys.END)
        boxes = self.boxes()
        for name in ("Person#2", "Person#3"):
            self.assertIn("(never freed)", boxes[name].text)
        self.assertNotIn("(never freed)", boxes["Person#1"].text)
        output = page_test.Page.region(self, "Output").text
        self.assertIn("memory: 3 objects made, 1 freed, 2 never freed: Person#2, Person#3", output)
        # One step back, nothing is known yet of what will be freed.
        self.press(Keys.ARROW_LEFT)
        self.assertNotIn("(never freed)", self.boxes()["Person#2"].text)

    def test_a_page_opened_at_a_step_shows_its_current_frame_whole(self):
        # Hundreds of frames deep: the current one is far below the pane's top.
        step = len(self.lines["long_list"]) // 2
        self.open(self.pages["long_list"], "#step=%d" % step)
        pane = self.driver.find_element(By.ID, "stackBox")
        current = self.driver.find_element(By.CSS_SELECTOR, 'ol[aria-label="call stack"] > li.top')
        inside = self.driver.execute_script("""
            const box = arguments[0].getBoundingClientRect(), r = arguments[1].getBoundingClientRect();
            return r.top >= box.top && r.bottom <= box.bottom;""", pane, current)
        self.assertTrue(inside)

    def test_frames_of_one_function_are_told_apart(self):
        self.at("long_list", len(self.lines["long_list"]) // 2)
        labels = [li.text for li in self.driver.find_elements(By.CSS_SELECTOR, "#roots li")]
        self.assertGreater(len(labels), 2)
        self.assertEqual(len(set(labels)), len(labels), labels)
        self.assertIn("sum#2: node", labels)

    def test_arrows_run_behind_the_boxes(self):
        self.at("search_tree", self.step_with("search_tree", "Node#5 {key=3, left=nullptr, right=nullptr}"))
        z = self.driver.execute_script("""
            const z = (id) => parseInt(getComputedStyle(document.getElementById(id)).zIndex, 10);
            return [z("arrows"), z("objects"), z("roots")];""")
        self.assertLess(z[0], min(z[1], z[2]))


if __name__ == "__main__":
    unittest.main(verbosity=2)
