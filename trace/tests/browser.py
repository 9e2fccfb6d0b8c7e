"""Headless Chromium through Debian's chromium-driver, started the same
way for every test of a page: no network of its own, a fresh profile, and
the sandbox off only as root, where Chromium will not start with it."""
import os
import shutil

CHROMIUM = "/usr/bin/chromium"
DRIVER = "/usr/bin/chromedriver"


def missing(test):
    """The line that names what to install, or None when all is there."""
    text = ("%s: headless Chromium is needed; install the Debian packages chromium and "
            "chromium-driver (and python3-selenium)" % test)
    if not (os.access(CHROMIUM, os.X_OK) and os.access(DRIVER, os.X_OK)):
        return text
    try:
        import selenium  # noqa: F401
    except ImportError:
        return text
    return None


def chromium(folder, size="1280,800", logs=("browser",)):
    """A browser with its profile in folder, its window size WIDTH,HEIGHT,
    keeping the logs named."""
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
    options = Options()
    options.binary_location = CHROMIUM
    for argument in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--window-size=" + size,
                     "--user-data-dir=" + os.path.join(folder, "profile")]:
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    if logs:
        options.set_capability("goog:loggingPrefs", {name: "ALL" for name in logs})
    return webdriver.Chrome(service=Service(executable_path=DRIVER), options=options)


def close(tests):
    """Ends what a module's tests set up on their class: the browser it
    started and the folder it wrote in, whichever it got to."""
    if getattr(tests, "driver", None):
        tests.driver.quit()
    if getattr(tests, "folder", None):
        shutil.rmtree(tests.folder, ignore_errors=True)
