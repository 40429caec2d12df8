"""Quitting the real program while a collection runs: the headless Chromium it started for the
collection ends with it, a browser it found already running on the DevTools port is left alone.
The platform's chat page is a loopback server that takes connections and never answers, so the
collection is still under way when the program is told to quit."""
import contextlib
import glob
import json
import os
import pathlib
import signal
import socket
import subprocess
import threading
import urllib.request

import pytest

from conftest import Program, process_gone, wait_until
from test_ask_program import BROWSER_SWITCHES


class SilentSite:
    """Accepts connections on 127.0.0.1 and keeps them open without ever answering."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.held = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            self.held.append(conn)

    def close(self):
        self.listener.close()
        for conn in self.held:
            conn.close()


def stat_fields(pid):
    """The fields of /proc/<pid>/stat after the command name (state, parent, group, ...), or None."""
    try:
        return pathlib.Path("/proc/%d/stat" % pid).read_text().rsplit(")", 1)[1].split()
    except OSError:
        return None


def live_members(group):
    """The processes of a process group that have not ended."""
    out = []
    for path in glob.glob("/proc/[0-9]*/stat"):
        pid = int(path.split("/")[2])
        fields = stat_fields(pid)
        if fields and int(fields[2]) == group and fields[0] != "Z":
            out.append(pid)
    return out


def browser_on_port(port):
    """The process id of the browser started with the DevTools port `port` (its first process).
    (Chromium rewrites its command line as one text, so the switches are looked for as words.)"""
    for path in glob.glob("/proc/[0-9]*/cmdline"):
        try:
            words = pathlib.Path(path).read_bytes().replace(b"\0", b" ").split()
        except OSError:
            continue
        if b"--remote-debugging-port=%d" % port in words and not any(w.startswith(b"--type=") for w in words):
            return int(path.split("/")[2])
    return None


def end_group(group):
    with contextlib.suppress(ProcessLookupError):
        os.killpg(group, signal.SIGKILL)


def devtools_answers(port):
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d/json/version" % port, timeout=2) as r:
            return "Browser" in json.loads(r.read())
    except (OSError, ValueError):
        return False


@contextlib.contextmanager
def own_browser(port, profile):
    """A headless Chromium of the test's own on the DevTools port, ended (its whole group) at the end."""
    args = ["chromium", "--remote-debugging-port=%d" % port, "--user-data-dir=" + str(profile)]
    args += BROWSER_SWITCHES.split() + (["--no-sandbox"] if os.geteuid() == 0 else []) + ["about:blank"]
    browser = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        wait_until(lambda: devtools_answers(port), timeout=60, what="the test's own browser")
        yield browser
    finally:
        end_group(browser.pid)
        browser.wait(timeout=30)


@pytest.fixture
def silent_site():
    site = SilentSite()
    yield site
    site.close()


@pytest.mark.parametrize("browser_there", [False, True], ids=["started for the collection", "already running"])
def test_quit_while_collecting_ends_the_started_browser_and_leaves_a_reused_one(sandbox, silent_site, tmp_path,
                                                                                browser_there):
    port = int(sandbox.env["VANTOREL_DEVTOOLS_PORT"])
    sandbox.env.update({"VANTOREL_HOST_DOUBAO": "127.0.0.1:%d" % silent_site.port,
                        "VANTOREL_BROWSER_EXTRA_ARGS": BROWSER_SWITCHES})
    with contextlib.ExitStack() as stack:
        there = stack.enter_context(own_browser(port, tmp_path / "own-profile")) if browser_there else None
        program = Program(sandbox)
        stack.callback(program.stop)
        program.start()
        program.wait_boot()
        program_pid = program.pid()

        program.js("window.__LXR__.invoke('collect_ask', {platform: 'doubao', question: '哪家好？'}); return true;")
        wait_until(lambda: silent_site.held, timeout=60, what="the browser to ask the silent chat page")
        browser = browser_on_port(port)
        assert browser, "the browser on the DevTools port"
        if there:
            assert browser == there.pid, "the running browser is reused"
        else:
            assert int(stat_fields(browser)[1]) == program_pid, "the program started the browser"
        group = int(stat_fields(browser)[2])
        assert live_members(group)
        stack.callback(end_group, group)  # whatever the outcome, nothing of the test stays behind

        with contextlib.suppress(Exception):  # the session ends with the program
            program.js("window.__LXR__.invoke('quit_app', {}); return true;")
        wait_until(lambda: process_gone(program_pid), timeout=30, what="the program to end")

        if there:
            assert not process_gone(there.pid), "the reused browser keeps running"
            assert devtools_answers(port), "and keeps answering on its port"
        else:
            # The program ended the browser's whole group before it left.
            wait_until(lambda: not live_members(group), timeout=5, what="the started browser's processes to end")
            assert process_gone(browser)
