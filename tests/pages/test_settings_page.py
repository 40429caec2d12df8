"""The reminder-settings page: in the real settings window of the real program (real bridge, notice
centre, collector and files), and in MiniBrowser without a native side or with a stand-in bridge."""
import datetime
import functools
import http.server
import json
import pathlib
import subprocess
import threading
import time

import pytest
from selenium.webdriver.common.by import By

from conftest import BUILD_DIR, OUTPUT, RELOADING, SOURCE_DIR, Program, stub_bridge, wait_until

NOTIFY_SERVER = BUILD_DIR / "tests" / "pages" / "page_notify_server"
COLLECTOR_FIXTURES = SOURCE_DIR / "tests" / "fixtures" / "collector"
HEADLESS_BROWSER = ("--headless=new --disable-gpu --no-first-run --no-default-browser-check --disable-sync "
                    "--disable-background-networking --disable-component-update --mute-audio")
TYPES = ["today_tasks", "task_due", "visibility_drop", "login_expired", "renew_7d", "brand_cited", "audit_result",
         "market_new"]


class _Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


@pytest.fixture
def fixture_pages():
    """The collector's fixture pages over loopback HTTP."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                             functools.partial(_Quiet, directory=str(COLLECTOR_FIXTURES)))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    yield "http://127.0.0.1:%d" % server.server_address[1]
    server.shutdown()
    server.server_close()


@pytest.fixture
def notification_server():
    """The tests' fake notification server on this session bus; yields a function that waits for the
    n-th notification (summary, body)."""
    proc = subprocess.Popen([str(NOTIFY_SERVER)], stdout=subprocess.PIPE, text=True)
    assert proc.stdout.readline().strip() == "ready", "another notification server owns the name"
    seen = []
    reader = threading.Thread(target=lambda: [seen.append(tuple(line.rstrip("\n").split("\t", 1)))
                                              for line in proc.stdout], daemon=True)
    reader.start()

    def nth(n, timeout=10):
        wait_until(lambda: len(seen) > n, timeout, what="notification %d" % n)
        return seen[n]

    yield nth
    proc.terminate()
    proc.wait(10)


def today_utc8():
    return (datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(hours=8)).strftime("%Y-%m-%d")


def history_item(i, title, body, level):
    return {"id": "h%d" % i, "type": "task_due", "level": level, "title": title, "body": body, "link": "",
            "created_at": ""}


@pytest.fixture
def settings_window(sandbox, fixture_pages, notification_server):
    """The program with seeded notice history and job count, the self-test pointed at a fixture page;
    the driver switched to its settings window."""
    seeded = {"history": [history_item(1, '<img src=x onerror="window.__xss=1">', "", "good"),
                          history_item(2, "", "只有正文", "important"),
                          history_item(3, "", "", "")],
              "last_date": today_utc8()}
    (sandbox.exe_dir / "notify.prefs.json").write_text(json.dumps(seeded, ensure_ascii=False), encoding="utf-8")
    (sandbox.exe_dir / "job_queue.json").write_text(
        json.dumps({"queue": [], "results": [], "day_count": [today_utc8(), 3]}), encoding="utf-8")
    sandbox.env["VANTOREL_SELFCHECK_URL"] = fixture_pages + "/chat_textarea.html"
    sandbox.env["VANTOREL_BROWSER_EXTRA_ARGS"] = HEADLESS_BROWSER
    program = Program(sandbox)
    try:
        program.start()
        program.wait_boot()
        main = program.driver.current_window_handle
        assert program.invoke("open_settings_win") == {"ok": True, "value": None}
        handles = wait_until(lambda: [h for h in program.driver.window_handles if h != main], 20,
                             what="the settings window")
        program.driver.switch_to.window(handles[0])
        wait_until(lambda: program.js("return document.readyState") == "complete", 10, what="the settings page",
                   ignoring=RELOADING)
        program.notifications = notification_server
        yield program
    finally:
        program.stop()


def text(p, element_id):
    return p.js("var e = document.getElementById(arguments[0]); return e ? e.textContent : null;", element_id)


def click(p, css):
    """Clicks an element after scrolling it to the middle (the footer bar stays fixed at the bottom)."""
    element = p.driver.find_element(By.CSS_SELECTOR, css)
    p.js("arguments[0].scrollIntoView({block: 'center'})", element)
    element.click()
    return element


def type_switches(p):
    return p.js("return Array.from(document.querySelectorAll('#typeRows input')).map(function (i) {"
                " return [i.dataset.type, i.checked]; })")


def shown_history(p):
    return p.js("return Array.from(document.querySelectorAll('#historyList .item')).map(function (n) {"
                " return [n.children[0].textContent, n.children[1].textContent, n.children[1].className]; })")


def toast_says(p, expected):
    wait_until(lambda: text(p, "toast") == expected and p.js("return !document.getElementById('toast').hidden"),
               10, what="the toast " + expected)


def log_text(p):
    return p.js("return Array.from(document.getElementById('collectLog').children).map(function (n) {"
                " return n.textContent; }).join('\\n') || document.getElementById('collectLog').textContent")


def screenshot_window(p, name):
    """The settings window as X shows it."""
    OUTPUT.mkdir(parents=True, exist_ok=True)
    wids = subprocess.run(["xdotool", "search", "--all", "--pid", str(p.pid()), "--name", "^提醒设置 · Vantorel$"],
                          capture_output=True, text=True).stdout.split()
    assert wids, "no settings window on the screen"
    path = OUTPUT / (name + ".png")
    time.sleep(0.5)  # the scroll reaches the screen
    subprocess.run(["import", "-window", wids[-1], str(path)], check=True, timeout=30)
    return path


def prefs_file(sandbox):
    return json.loads((sandbox.exe_dir / "notify.prefs.json").read_text(encoding="utf-8"))


def test_the_settings_window_loads_saves_pauses_and_sends_a_test_notice(settings_window, sandbox):
    p = settings_window
    assert p.driver.title == "提醒设置 · Vantorel"
    wait_until(lambda: text(p, "pushedStat") == "0 / 5", 10, what="the first load")
    assert p.js("return document.getElementById('noticeLine').hidden") is True
    assert p.js("return document.getElementById('masterSwitch').checked") is True
    assert p.js("return [maxPerDay.value, quietStart.value, quietEnd.value]") == ["5", "22:00", "08:00"]
    assert text(p, "jobsStat") == "3 / 50"
    assert text(p, "pauseBtn") == "今天别烦我"
    assert type_switches(p) == [[t, True] for t in TYPES]
    # Newest first; a title, else the body, else "(无标题)"; markup stays text.
    assert shown_history(p) == [["(无标题)", "normal", "level"], ["只有正文", "important", "level important"],
                                ['<img src=x onerror="window.__xss=1">', "good", "level good"]]
    assert p.js("return document.querySelectorAll('img').length") == 0
    device = p.js("return Array.from(document.querySelectorAll('#deviceRows .kv-row')).map(function (r) {"
                  " return [r.children[0].textContent, r.children[1].textContent]; })")
    assert [d[0] for d in device] == ["设备名", "设备 ID", "系统", "客户端版本", "采集能力"]
    assert device[3][1] == "2.0.0" and device[1][1]
    wait_until(lambda: p.js("return collectPlatform.options.length") == 6, 10, what="the platform choice")
    assert p.js("return collectPlatform.options[0].value") == "doubao"

    # The test notice reaches the notification server; the reload counts and lists it.
    click(p, "#testBtn")
    toast_says(p, "已发送测试提醒")
    assert p.notifications(0) == ("Vantorel · 测试提醒", "能看到这条，说明桌面提醒通道是通的。")
    wait_until(lambda: text(p, "pushedStat") == "1 / 5", 10, what="the reload after the test notice")
    assert shown_history(p)[0] == ["Vantorel · 测试提醒", "important", "level important"]

    # The pause button toggles, and the file follows.
    pause = click(p, "#pauseBtn")
    toast_says(p, "今天不再打扰你")
    wait_until(lambda: text(p, "pauseBtn") == "已开启 · 点此恢复", 10, what="paused")
    assert prefs_file(sandbox)["paused_today"] is True
    assert "on" in pause.get_attribute("class").split()
    click(p, "#pauseBtn")
    toast_says(p, "已恢复提醒")
    wait_until(lambda: text(p, "pauseBtn") == "今天别烦我", 10, what="resumed")
    assert prefs_file(sandbox)["paused_today"] is False

    # Two types off, both quiet-hour fields cleared, a new maximum: saved whole and read back.
    for key in ("task_due", "market_new"):
        click(p, "#typeRows input[data-type=%s] + .slider" % key)
    p.js("quietStart.value = ''; quietEnd.value = '';")
    field = p.driver.find_element(By.ID, "maxPerDay")
    field.clear()
    field.send_keys("3")
    click(p, "#saveBtn")
    toast_says(p, "已保存")
    saved = prefs_file(sandbox)
    assert saved["muted_types"] == ["task_due", "market_new"]
    assert (saved["quiet_start"], saved["quiet_end"], saved["max_per_day"]) == ("22:00", "08:00", 3)
    assert saved["notifications_enabled"] is True and saved["pushed_today"] == 1
    assert [h["id"] for h in saved["history"]][:3] == ["h1", "h2", "h3"], "the history stays"
    wait_until(lambda: text(p, "pushedStat") == "1 / 3", 10, what="the reload after saving")
    assert type_switches(p) == [[t, t not in ("task_due", "market_new")] for t in TYPES]
    assert p.js("return [quietStart.value, quietEnd.value]") == ["22:00", "08:00"]

    # "重新载入" reads the file's state again (switched off from outside the page).
    assert p.invoke("save_notify_prefs", {"prefs": dict(saved, notifications_enabled=False)})["ok"]
    click(p, "#reloadBtn")
    wait_until(lambda: p.js("return document.getElementById('masterSwitch').checked") is False, 10,
               what="the reload")

    # The self-test starts a real headless Chromium on the fixture page.
    click(p, "#selfcheckBtn")
    assert log_text(p) == "正在自检：会临时启动一次本机 Edge（约 10 秒）…"
    wait_until(lambda: "自检" in log_text(p) and "正在" not in log_text(p), 90, step=0.5, what="the self-test")
    lines = log_text(p).split("\n")
    assert lines[0] == "✅ 自检通过 —— 这台电脑可以承接采集作业", lines
    assert p.js("return document.querySelector('#collectLog b').textContent") == "自检通过"
    assert lines[1].startswith("启动耗时 ") and lines[1].endswith(" ms ｜ 读到页面标题「夹具对话 文本框」"), lines
    assert lines[2].startswith("正文 ") and lines[2].endswith(" KB"), lines
    p.js("window.scrollTo(0, 0)")
    screenshot_window(p, "settings-window")
    p.js("document.getElementById('collectLog').scrollIntoView()")
    screenshot_window(p, "settings-window-selfcheck")


REPLIES = {
    "notice_types": [["today_tasks", "今日 3 件事"], ["task_due", "任务截止"]],
    "get_notify_prefs": {"notifications_enabled": False, "max_per_day": 0, "quiet_start": "23:00", "quiet_end": "07:00",
                         "muted_types": ["task_due"], "paused_today": True, "history": []},
    "get_device": {"device_name": "<b>桌面</b>", "device_id": "d-1", "os": "Linux", "app_version": "2.0.0",
                   "capabilities": []},
    "jobs_usage": [],
    "collect_check": {"platforms": []},
    "collect_ask": {"ok": True, "data": {"platform": "kimi", "page_url": "https://kimi.example/chat",
                                         "answer": "<script>window.__xss=1</script>第一行\n第二行" + "长😀" * 650}},
    "pause_today": None,
}


def stub(replies):
    return stub_bridge(replies)


def calls(p):
    return p.js("return window.__calls")


def test_without_the_bridge_only_the_notice_shows_and_buttons_do_nothing(preview):
    preview.open("settings.html")
    preview.tick(100)
    assert text(preview, "noticeLine") == "未能连接客户端内核（请从托盘菜单打开本页）。"
    assert preview.js("return document.getElementById('noticeLine').hidden") is False
    for button in ("saveBtn", "testBtn", "reloadBtn", "pauseBtn", "selfcheckBtn", "openLoginBtn", "trialBtn"):
        click(preview, "#" + button)
    preview.tick(3000)
    assert text(preview, "collectLog") == "未运行"
    assert preview.js("return document.getElementById('toast').hidden") is True
    assert text(preview, "pauseBtn") == "今天别烦我"
    preview.screenshot("settings-without-bridge")


def test_replies_fill_the_page_as_text_and_the_trial_reports_each_outcome(preview):
    preview.open("settings.html", prelude=stub(REPLIES))
    preview.tick(100)
    assert [c[0] for c in calls(preview)][:5] == ["notice_types", "get_notify_prefs", "get_device", "jobs_usage",
                                                 "collect_check"]
    # max_per_day 0 reads as 5; an empty usage reply as 0 of 50; no capabilities, no platforms.
    assert text(preview, "pushedStat") == "0 / 5"
    assert preview.js("return maxPerDay.value") == "5"
    assert text(preview, "jobsStat") == "0 / 50"
    assert text(preview, "pauseBtn") == "已开启 · 点此恢复"
    assert type_switches(preview) == [["today_tasks", True], ["task_due", False]]
    assert text(preview, "historyList") == "暂无记录"
    assert preview.js("return document.querySelector('#deviceRows .kv-value').textContent") == "<b>桌面</b>"
    assert preview.js("return document.querySelectorAll('#deviceRows b').length") == 0
    assert preview.js("return document.querySelectorAll('#deviceRows .kv-value')[4].textContent") == "未探测到"
    assert preview.js("return [collectPlatform.options.length, collectPlatform.options[0].text]") == [1, "未探测到"]

    # The pause button asks for the opposite of what it shows.
    click(preview, "#pauseBtn")
    preview.tick(100)
    assert ["pause_today", {"on": False}] in calls(preview)
    assert text(preview, "toast") == "已恢复提醒"
    preview.tick(1800)
    assert preview.js("return document.getElementById('toast').hidden") is True

    # Trial: an empty question; a good reply (answer cut to 1200 characters, an emoji counting as one,
    # shown as text); a reply that
    # is not ok; a refused call. The button is enabled again after each.
    question = preview.driver.find_element(By.ID, "collectQuestion")
    question.clear()
    click(preview, "#trialBtn")
    assert text(preview, "toast") == "请先填写问题"
    assert "collect_ask" not in [c[0] for c in calls(preview)]
    question.send_keys("问一句")
    click(preview, "#trialBtn")
    preview.tick(100)
    assert ["collect_ask", {"platform": "", "question": "问一句"}] in calls(preview)
    lines = preview.js("return Array.from(collectLog.children).map(function (n) { return n.textContent; })")
    answer = ("<script>window.__xss=1</script>第一行\n第二行" + "长😀" * 650)[:1200]
    assert lines == ["✅ 采集成功（kimi）", "页面：https://kimi.example/chat", "回答摘要", answer]
    assert preview.js("return window.__xss") is None
    assert preview.js("return trialBtn.disabled") is False

    preview.js("window.__replies.collect_ask = {ok: false, error: null}")
    click(preview, "#trialBtn")
    preview.tick(100)
    assert text(preview, "collectLog") == ("⚠️ 未采集到：未知原因常见原因：还没在该平台登录，或页面结构变了 —— "
                                           "可先点「打开平台登录」登录一次，再试。")
    preview.js("window.__replies.collect_ask = {__error: '浏览器启动失败'}")
    click(preview, "#trialBtn")
    preview.tick(100)
    assert text(preview, "collectLog") == "⚠️ 采集失败：浏览器启动失败"
    assert preview.js("return trialBtn.disabled") is False

    # The login page, refused and opened.
    preview.js("window.__replies.collect_open_login = {__error: '未知平台：'}")
    click(preview, "#openLoginBtn")
    preview.tick(100)
    assert text(preview, "collectLog") == "打开失败：未知平台："
    preview.js("window.__replies.collect_open_login = null")
    click(preview, "#openLoginBtn")
    preview.tick(100)
    assert preview.js("return collectLog.children[0].textContent") == \
        "已打开平台页面 —— 请在弹出的浏览器窗口里 用你自己的账号登录一次。"

    # The self-test refused.
    preview.js("window.__replies.collect_selfcheck = {__error: '页面打开失败（网络错误）：net::ERR_CONNECTION_REFUSED'}")
    click(preview, "#selfcheckBtn")
    preview.tick(100)
    assert preview.js("return Array.from(collectLog.children).map(function (n) { return n.textContent; })") == [
        "⚠️ 自检失败：页面打开失败（网络错误）：net::ERR_CONNECTION_REFUSED",
        "请确认本机已安装 Microsoft Edge（Windows 10/11 一般自带）。"]


def test_a_failed_read_shows_the_notice_with_the_error_and_a_failed_save_shows_nothing(preview):
    replies = dict(REPLIES, get_device={"__error": "设备信息不可用"}, collect_check={"__error": "x"},
                   save_notify_prefs={"__error": "写入失败"})
    preview.open("settings.html", prelude=stub(replies))
    preview.tick(100)
    assert text(preview, "noticeLine") == "读取设置失败：设备信息不可用"
    assert preview.js("return document.getElementById('noticeLine').hidden") is False
    assert preview.js("return [collectPlatform.options.length, collectPlatform.options[0].text]") == [1, "读取失败"]
    click(preview, "#saveBtn")
    preview.tick(100)
    assert preview.js("return document.getElementById('toast').hidden") is True
