"""The me pane's rows that act, in the real program: "点关闭按钮时" is the close choice of
app.prefs.json (a close request from the window manager follows it: the program ends with 0, hides
to the tray, or asks again), "每日提醒" mutes and unmutes the daily notice in notify.prefs.json, and
every choice list shows the value that is stored."""
import json
import subprocess
import time

import pytest
from selenium.webdriver.common.by import By

from conftest import PROGRAM, Program, children_of, process_gone, save_screen, wait_until

TRAY = "{\n  \"closeAction\": \"tray\"\n}\n"
EXIT = "{\n  \"closeAction\": \"exit\"\n}\n"


class RecordedProgram(Program):
    """The program started through a shell that writes its exit status to `exit_file`."""

    def __init__(self, sandbox):
        super().__init__(sandbox)
        self.exit_file = sandbox.root / "exit-status"
        wrapper = sandbox.root / "vantorel-recorded"
        wrapper.write_text('#!/bin/sh\n"%s" "$@"\necho $? > "%s"\n' % (PROGRAM, self.exit_file))
        wrapper.chmod(0o755)
        self.binary = wrapper

    def pid(self):
        shell = super().pid()
        kids = children_of(shell) if shell else []
        return kids[0] if kids else None

    def exit_status(self, timeout=15):
        wait_until(lambda: self.exit_file.exists() and self.exit_file.read_text().strip(), timeout,
                   what="the program to end")
        return int(self.exit_file.read_text())


@pytest.fixture
def start(sandbox):
    """start(kind) starts the program on the sandbox, once the test has put its files there."""
    started = []

    def run(kind=Program):
        started.append(kind(sandbox))
        return started[-1].start()

    yield run
    for p in started:
        p.stop()


def open_me(p):
    p.driver.find_element(By.CSS_SELECTOR, ".nav-item[data-pane=me]").click()


def select_value(p, key):
    return p.js("return document.querySelector('select[data-setting=%s]').value" % key)


def choose(p, key, value):
    p.js("var m = document.getElementById('msgBox'); if (m) m.remove();")
    p.driver.find_element(By.CSS_SELECTOR, "select[data-setting=%s] option[value='%s']" % (key, value)).click()


def prefs_file(p):
    path = p.sandbox.exe_dir / "app.prefs.json"
    return path.read_text() if path.exists() else None


def visible_toplevels(pid):
    """X ids of the program's mapped windows titled "Vantorel": the main window and any prompt."""
    out = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", "^Vantorel$"],
                         capture_output=True, text=True).stdout
    return set(out.split())


def close_from_window_manager(wid):
    """Alt+F4 on the window, as a user asks the window manager to close it."""
    subprocess.run(["xdotool", "windowactivate", "--sync", str(wid)], check=True, timeout=20)
    subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+F4"], check=True, timeout=20)


def show_main(p):
    assert p.invoke("open_link", {"link": ""})["ok"]


def test_the_close_row_is_the_close_choice_and_a_close_request_follows_it(sandbox, start, need_window_manager):
    # The close prompt stored "exit" earlier: the row shows it.
    (sandbox.exe_dir / "app.prefs.json").write_text(EXIT)
    p = start(RecordedProgram)
    p.wait_boot()
    open_me(p)
    wait_until(lambda: select_value(p, "close_action") == "exit", 5, what="the stored choice shown")
    pid, main = p.pid(), p.x_window()
    assert visible_toplevels(pid) == {main}

    # "每次询问" removes the choice: a close request asks again and the window stays.
    choose(p, "close_action", "ask")
    wait_until(lambda: prefs_file(p) is None, 5, what="app.prefs.json removed")
    close_from_window_manager(main)
    prompts = wait_until(lambda: visible_toplevels(pid) - {main}, 10, what="the close prompt")
    time.sleep(0.5)  # painted
    save_screen("close-prompt")
    assert "viewable" in p.x_state(main) and not process_gone(pid)
    # Its first button, "缩小到托盘" (focused when the prompt opens): stored and the window hidden.
    subprocess.run(["xdotool", "windowactivate", "--sync", next(iter(prompts)), "key", "Return"], check=True,
                   timeout=20)
    wait_until(lambda: prefs_file(p) == TRAY, 5, what="the prompt's answer stored")
    wait_until(lambda: "viewable" not in p.x_state(main), 5, what="the window hidden")
    p.reload()
    open_me(p)
    wait_until(lambda: select_value(p, "close_action") == "tray", 5, what="the prompt's answer shown")

    # "直接退出" is written as the prompt writes it; "缩到托盘" hides without a prompt and keeps running.
    show_main(p)
    wait_until(lambda: "viewable" in p.x_state(main), 5, what="the window shown")
    choose(p, "close_action", "exit")
    wait_until(lambda: prefs_file(p) == EXIT, 5, what="exit stored")
    choose(p, "close_action", "tray")
    wait_until(lambda: prefs_file(p) == TRAY, 5, what="tray stored")
    close_from_window_manager(main)
    wait_until(lambda: "viewable" not in p.x_state(main), 5, what="the window hidden")
    time.sleep(1)
    assert visible_toplevels(pid) == set(), "no prompt"
    assert not process_gone(pid) and p.js("return 1") == 1, "the program keeps running"
    settings = json.loads((p.sandbox.product_dir / "settings.json").read_text())
    assert settings["close_action"] == "tray", "settings.json keeps its copy"

    # The title bar's ✕ only hides, whatever is stored.
    show_main(p)
    wait_until(lambda: "viewable" in p.x_state(main), 5, what="the window shown")
    choose(p, "close_action", "exit")
    wait_until(lambda: prefs_file(p) == EXIT, 5, what="exit stored")
    # (clicked from the page: WebDriver's click waits for a window that the click hides)
    p.js("document.getElementById('winClose').click()")
    wait_until(lambda: "viewable" not in p.x_state(main), 5, what="the window hidden by ✕")
    assert not process_gone(pid)

    # "直接退出": a close request from the window manager ends the program with 0, without a prompt.
    show_main(p)
    wait_until(lambda: "viewable" in p.x_state(main), 5, what="the window shown")
    close_from_window_manager(main)
    assert p.exit_status() == 0
    assert process_gone(pid)


def notify_prefs(p):
    return json.loads((p.sandbox.exe_dir / "notify.prefs.json").read_text())


def test_daily_reminder_mutes_the_days_tasks_and_choices_show_what_is_stored(sandbox, start):
    settings = {"migrated_v2": True, "collect_gap_sec": 45, "backup_keep": 5, "remind_time": "07:30",
                "auto_close_tab": False}
    sandbox.product_dir.mkdir(parents=True, exist_ok=True)
    (sandbox.product_dir / "settings.json").write_text(json.dumps(settings))
    (sandbox.exe_dir / "notify.prefs.json").write_text(
        json.dumps({"muted_types": ["market_new", "today_tasks"], "max_per_day": 3}))
    p = start()
    p.wait_boot()
    open_me(p)
    checked = lambda key: p.js("return document.querySelector('[data-setting=%s]').checked" % key)
    switch = lambda key: p.driver.find_element(By.XPATH, "//input[@data-setting='%s']/.." % key)

    # Each row shows what is stored; numbers that no option offers join the list.
    wait_until(lambda: checked("remind_on") is False, 5, what="the muted daily notice shown as off")
    assert select_value(p, "collect_gap_sec") == "45"
    assert p.js("""return Array.prototype.map.call(document.querySelector('select[data-setting=collect_gap_sec]').options,
                   function (o) { return o.textContent; })""") == ["15 秒", "30 秒（推荐）", "45 秒", "60 秒", "120 秒"]
    assert select_value(p, "backup_keep") == "5"
    assert p.js("return document.querySelector('select[data-setting=backup_keep]').selectedOptions[0].textContent") \
        == "保留 5 份"
    assert p.js("return document.querySelector('[data-setting=remind_time]').value") == "07:30"
    assert checked("auto_close_tab") is False
    assert select_value(p, "close_action") == "ask"

    # On unmutes only the daily notice; the other preferences stay.
    switch("remind_on").click()
    wait_until(lambda: notify_prefs(p)["muted_types"] == ["market_new"], 5, what="the daily notice unmuted")
    assert notify_prefs(p)["max_per_day"] == 3
    # The settings page's type switch tells the same.
    assert "today_tasks" not in p.invoke("get_notify_prefs")["value"]["muted_types"]
    switch("remind_on").click()
    wait_until(lambda: notify_prefs(p)["muted_types"] == ["market_new", "today_tasks"], 5, what="muted again")

    # The rule is the reminder centre's: a muted daily notice is not accepted.
    notice = {"id": "local-tasks-x", "type": "today_tasks", "level": "important", "title": "t", "body": "b"}
    assert p.invoke("push_notices", {"notices": [notice]})["value"] == 0
    switch("remind_on").click()
    wait_until(lambda: "today_tasks" not in notify_prefs(p)["muted_types"], 5, what="unmuted")
    assert p.invoke("push_notices", {"notices": [notice]})["value"] == 1

    p.reload()
    open_me(p)
    wait_until(lambda: checked("remind_on") is True, 5, what="the stored state shown after a reload")
    assert p.invoke("settings_get")["value"]["remind_on"] is True, "settings.json keeps its copy"
    # The stored-only settings stay as stored.
    stored = json.loads((p.sandbox.product_dir / "settings.json").read_text())
    assert (stored["collect_gap_sec"], stored["backup_keep"], stored["remind_time"]) == (45, 5, "07:30")
