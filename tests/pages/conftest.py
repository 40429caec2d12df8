"""Page tests in the real WebKitGTK engine through W3C WebDriver (WebKitWebDriver + selenium).

Fixtures for every page test file:
  program   - starts the real program with automation allowed, in a temporary sandbox (data and
              program folders, HOME, XDG_*), pointed at the fake cloud; drives its main window.
  preview   - opens a built-in page in WebKitGTK's MiniBrowser (no native side), with a fake clock
              and an optional test prelude script that runs before the page's own scripts.
  cloud     - the loopback fake of the cloud backend (fake_cloud.py), with a request log.
Screenshots go to the test output folder (VANTOREL_TEST_OUTPUT, else build/test-output/pages).
Run under a display (tests/gui/with-display.sh); a window manager (openbox) is started when none runs.
"""
import glob
import http.server
import json
import os
import pathlib
import signal
import shutil
import socket
import subprocess
import threading
import time

import pytest
from selenium import webdriver
from selenium.common.exceptions import NoSuchFrameException
from selenium.webdriver.support.ui import WebDriverWait
from selenium.webdriver.remote.remote_connection import RemoteConnection
from selenium.webdriver.webkitgtk.service import Service

from fake_cloud import FakeCloud

# No WebDriver command may hang a run.
RemoteConnection.set_timeout(60)

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_DIR = HERE.parent.parent
BUILD_DIR = pathlib.Path(os.environ.get("VANTOREL_BUILD_DIR", SOURCE_DIR / "build"))
PROGRAM = BUILD_DIR / "src" / "app" / "vantorel"
PAGES = BUILD_DIR / "ui"
OUTPUT = pathlib.Path(os.environ.get("VANTOREL_TEST_OUTPUT", BUILD_DIR / "test-output" / "pages"))
MINIBROWSER = next(iter(glob.glob("/usr/lib/*/webkit2gtk-4.1/MiniBrowser")), "MiniBrowser")
FAKE_CLOCK = (HERE / "fake_clock.js").read_text(encoding="utf-8")

# The virtual display has no GPU, so WebKit's accelerated compositing runs on Mesa's software rasteriser,
# and under load its threads crash the web process (segfaults in the ThreadedCompositor and
# SkiaGPUWorker threads, inside swrast_dri.so and libLLVM). The command then in flight ends with an
# "unknown error" without a message, whatever it was: typing, a click, a script. The page tests are about
# the pages, so every web view they drive paints on the CPU; no GL thread is started in its web process.
PAINT_ON_CPU = {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}

# A script running in a page that unloads (a reload or a new address the page itself asked for) is
# answered "no such frame" (the callback was not called before the unload event). A poll that spans
# such a load asks again instead of failing.
RELOADING = (NoSuchFrameException,)

# Calls the page's command bridge and waits for the answer: {"ok": true, "value": ...} or
# {"ok": false, "error": text}.
INVOKE_SCRIPT = """
var done = arguments[arguments.length - 1];
window.__LXR__.invoke(arguments[0], arguments[1]).then(
  function (v) { done({ok: true, value: v}); },
  function (e) { done({ok: false, error: String(e)}); });
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(check, timeout=10.0, step=0.1, what="condition", ignoring=()):
    """Polls `check` until it returns a true value; a poll that raises one of `ignoring` counts as false."""
    end = time.monotonic() + timeout
    while True:
        try:
            value = check()
        except ignoring:
            value = None
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(step)


def children_of(pid):
    out = []
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            fields = pathlib.Path(stat).read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            out.append(int(stat.split("/")[2]))
    return out


def process_gone(pid):
    """True when the process has ended (gone, or a zombie waiting for its parent)."""
    try:
        return pathlib.Path("/proc/%d/stat" % pid).read_text().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def start_session(make_service, options, tries=3):
    """Starts WebKitWebDriver (a fresh service from `make_service` each try, on a fresh port) and a
    session on it; (service, driver). A port is picked free and only then used, by the driver and by
    the driver for its browser: on a busy machine another process can take it in between, and the
    driver then ends at once or the session never comes. Such a try is ended whole (the browser it
    started included) and made again."""
    for attempt in range(tries):
        service = make_service()
        try:
            service.start()
            time.sleep(0.3)  # a driver whose port was taken ends within a few milliseconds
            if service.process.poll() is not None:
                raise RuntimeError("WebKitWebDriver ended at its start (its port was taken)")
            driver = webdriver.Remote(command_executor=service.service_url, options=options)
        except Exception:
            process = getattr(service, "process", None)
            for pid in children_of(process.pid) if process else []:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            if process and process.poll() is None:
                service.stop()  # (a driver that already ended has nothing to stop: its port is another's)
            if attempt == tries - 1:
                raise
            continue
        driver.set_script_timeout(30)
        return service, driver


def save_screen(name):
    """The whole X screen (the frameless window as a person sees it) as OUTPUT/name.png."""
    OUTPUT.mkdir(parents=True, exist_ok=True)
    path = OUTPUT / (name + ".png")
    subprocess.run(["import", "-window", "root", str(path)], check=False, timeout=30,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return path


def wm_running():
    out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True).stdout
    return "window id" in out


@pytest.fixture(scope="session")
def window_manager(tmp_path_factory):
    """Maximise, minimise and moving need a window manager: openbox, started when none runs, with
    folders of its own. Yields whether one runs; tests that need it skip when none came up."""
    if not os.environ.get("DISPLAY"):
        pytest.exit("page tests need a display: run them through tests/gui/with-display.sh", 2)
    if wm_running() or not shutil.which("openbox"):
        yield wm_running()
        return
    home = tmp_path_factory.mktemp("openbox")
    env = dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home / "config"), XDG_CACHE_HOME=str(home / "cache"))
    wm = None
    for attempt in range(3):
        log = open(home / ("openbox-%d.log" % attempt), "w")
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=log, stderr=subprocess.STDOUT)
        try:
            wait_until(lambda: wm_running() or wm.poll() is not None, timeout=20, what="openbox")
        except AssertionError:
            pass
        if wm_running():
            break
        if wm.poll() is None:
            wm.kill()
        wm.wait(10)
    yield wm_running()
    if wm.poll() is None:
        wm.terminate()
        wm.wait(10)


@pytest.fixture
def need_window_manager(window_manager):
    if not window_manager:
        pytest.skip("no window manager came up on this display")


@pytest.fixture
def cloud():
    c = FakeCloud()
    yield c
    c.close()


class Sandbox:
    """Temporary folders and the environment of one program run."""

    def __init__(self, root, cloud):
        self.root = pathlib.Path(root)
        self.appdata = self.root / "appdata"
        self.exe_dir = self.root / "exe"
        self.home = self.root / "home"
        self.runtime = self.root / "runtime"
        for d in (self.appdata, self.exe_dir, self.home, self.runtime, self.root / "config", self.root / "data",
                  self.root / "cache"):
            d.mkdir(parents=True, exist_ok=True)
        self.runtime.chmod(0o700)
        self.env = dict(os.environ)
        self.env.update({
            "APPDATA": str(self.appdata),
            "VANTOREL_EXE_DIR": str(self.exe_dir),
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.root / "config"),
            "XDG_DATA_HOME": str(self.root / "data"),
            "XDG_CACHE_HOME": str(self.root / "cache"),
            "XDG_RUNTIME_DIR": str(self.runtime),
            "TZ": "Asia/Shanghai",
            "VANTOREL_AUTOMATION": "1",
            "VANTOREL_CLOUD_URL": cloud.base,
            "VANTOREL_CLOUD_ANON_KEY": "test-anon-key",
            "VANTOREL_CONSOLE_URL": cloud.base + "/console",
            "VANTOREL_LOGIN_SYNC_PORT": str(free_port()),
            "VANTOREL_DEVTOOLS_PORT": str(free_port()),
        })
        self.env.update(PAINT_ON_CPU)

    @property
    def product_dir(self):
        return self.appdata / "Vantorel"

    @property
    def data_dir(self):
        return self.product_dir / "lxr"


class Program:
    """The real program driven through WebDriver; `driver` is its main window's web view."""

    def __init__(self, sandbox):
        self.sandbox = sandbox
        self.binary = PROGRAM  # what the driver starts (a test may start the program through a wrapper)
        self.driver = None
        self.service = None
        self.log_path = sandbox.root / "webdriver.log"

    def start(self):
        opts = webdriver.WebKitGTKOptions()
        opts.binary_location = str(self.binary)
        opts.add_argument("--automation")
        opts.set_capability("browserName", "Vantorel")
        opts.set_capability("browserVersion", "2.0.0")
        self.service, self.driver = start_session(
            lambda: Service(executable_path="WebKitWebDriver", port=free_port(), env=self.sandbox.env,
                            log_path=str(self.log_path)), opts)
        return self

    def invoke(self, cmd, args=None):
        return self.driver.execute_async_script(INVOKE_SCRIPT, cmd, args or {})

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def wait_boot(self, timeout=20):
        WebDriverWait(self.driver, timeout, ignored_exceptions=RELOADING).until(
            lambda d: d.execute_script("return document.documentElement.dataset.boot === 'done'"))

    def reload(self):
        self.driver.refresh()
        self.wait_boot()

    def screenshot(self, name):
        """The main window as X shows it, as OUTPUT/name.png. (WebDriver's own screenshot does not
        answer for a web view without hardware acceleration, which the main window is.)"""
        OUTPUT.mkdir(parents=True, exist_ok=True)
        path = OUTPUT / (name + ".png")
        subprocess.run(["import", "-window", str(self.x_window()), str(path)], check=True, timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path

    def pid(self):
        kids = children_of(self.service.process.pid) if self.service and self.service.process else []
        return kids[0] if kids else None

    def x_window(self):
        """The X id of the main window (the largest toplevel titled "Vantorel" of the program)."""
        out = subprocess.run(["xdotool", "search", "--all", "--pid", str(self.pid()), "--name", "^Vantorel$"],
                             capture_output=True, text=True).stdout.split()
        best, area = None, -1
        for wid in out:
            geo = self.x_geometry(wid)
            if geo and geo[2] * geo[3] > area:
                best, area = wid, geo[2] * geo[3]
        return best

    @staticmethod
    def x_geometry(wid):
        """(x, y, width, height) of an X window, or None."""
        r = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(wid)], capture_output=True, text=True)
        vals = dict(line.split("=", 1) for line in r.stdout.split() if "=" in line)
        try:
            return int(vals["X"]), int(vals["Y"]), int(vals["WIDTH"]), int(vals["HEIGHT"])
        except KeyError:
            return None

    @staticmethod
    def x_state(wid):
        """The window's state as the window manager and X tell it: a set of words among
        "viewable", "hidden" (minimised), "maximized"."""
        words = set()
        info = subprocess.run(["xwininfo", "-id", str(wid)], capture_output=True, text=True).stdout
        if "IsViewable" in info:
            words.add("viewable")
        prop = subprocess.run(["xprop", "-id", str(wid), "_NET_WM_STATE", "WM_STATE"], capture_output=True,
                              text=True).stdout
        if "_NET_WM_STATE_HIDDEN" in prop or "Iconic" in prop:
            words.add("hidden")
        if "_NET_WM_STATE_MAXIMIZED_VERT" in prop and "_NET_WM_STATE_MAXIMIZED_HORZ" in prop:
            words.add("maximized")
        return words

    def stop(self):
        pid = self.pid()
        if self.driver is not None:
            try:
                self.driver.execute_script("window.__LXR__ && window.__LXR__.invoke('quit_app', {});")
            except Exception:
                pass
        if pid:
            try:
                wait_until(lambda: process_gone(pid), timeout=10, what="the program to end")
            except AssertionError:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        if self.service is not None:
            self.service.stop()


@pytest.fixture
def sandbox(tmp_path, cloud):
    return Sandbox(tmp_path / "sandbox", cloud)


@pytest.fixture
def program(sandbox):
    """A started program (call program.wait_boot() to wait for the main page's boot)."""
    p = Program(sandbox)
    try:
        p.start()
        yield p
    finally:
        p.stop()


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class Preview:
    """A built-in page in MiniBrowser, served from loopback with a fake clock and a test prelude."""

    def __init__(self, root):
        self.root = pathlib.Path(root)
        self.root.mkdir(parents=True, exist_ok=True)
        handler = lambda *a, **k: _QuietHandler(*a, directory=str(self.root), **k)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        opts = webdriver.WebKitGTKOptions()
        opts.binary_location = MINIBROWSER
        opts.add_argument("--automation")
        opts.set_capability("browserName", "MiniBrowser")
        self.service, self.driver = start_session(
            lambda: Service(executable_path="WebKitWebDriver", port=free_port(), env=dict(os.environ, **PAINT_ON_CPU)),
            opts)

    def open(self, page="index.html", prelude="", query=""):
        """Loads the page with the fake clock and `prelude` (script text) before its own scripts;
        `query` (without "?") is added to the page's address."""
        html = (PAGES / page).read_text(encoding="utf-8")
        head = "<head>\n<script>\n" + FAKE_CLOCK + "\n</script>\n<script>\n" + prelude + "\n</script>\n"
        (self.root / page).write_text(html.replace("<head>\n", head, 1), encoding="utf-8")
        self.driver.get("http://127.0.0.1:%d/%s%s" % (self.server.server_address[1], page, "?" + query if query else ""))

    def tick(self, ms):
        """Advances the page's fake clock."""
        self.driver.execute_async_script(
            "var done = arguments[arguments.length - 1]; window.__clock.tick(arguments[0]).then(function () { done(); });",
            ms)

    def tick_long(self, ms, step=20000):
        """Advances the fake clock by any span, in steps shorter than the script timeout: WebDriver
        times an asynchronous script with the page's own setTimeout, which the fake clock runs too."""
        while ms > 0:
            self.tick(min(ms, step))
            ms -= step

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def screenshot(self, name):
        OUTPUT.mkdir(parents=True, exist_ok=True)
        path = OUTPUT / (name + ".png")
        self.driver.save_screenshot(str(path))
        return path

    def close(self):
        try:
            self.driver.quit()
        finally:
            self.server.shutdown()
            self.server.server_close()


@pytest.fixture
def preview(tmp_path):
    p = Preview(tmp_path / "preview")
    yield p
    p.close()


# A stand-in for the program's bridge, there from the page's start: `settings` as the program's page
# settings, every call recorded in window.__calls, replies from window.__replies (a reply
# {"__error": text} rejects with the text), other commands refused as the program refuses them.
STUB_BRIDGE_SCRIPT = """
window.__calls = [];
window.__replies = %s;
window.__LXR__ = { settings: %s, listen: function () { return function () {}; },
  invoke: function (cmd, args) {
    window.__calls.push([cmd, args]);
    var r = window.__replies[cmd];
    if (r === undefined) return Promise.reject('Command ' + cmd + ' not found');
    if (r && r.__error) return Promise.reject(r.__error);
    return Promise.resolve(r);
  } };
"""


def stub_bridge(replies, settings=None):
    """Prelude text for Preview.open with the stand-in bridge."""
    def literal(value):  # inside a <script> element: "</" must not end it
        return json.dumps(value, ensure_ascii=False).replace("</", "<\\/")
    return STUB_BRIDGE_SCRIPT % (literal(replies), literal(settings or {}))
