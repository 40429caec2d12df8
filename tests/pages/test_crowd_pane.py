"""The crowd collection pane (数据共建) of the main page in MiniBrowser, on the page's fake clock, with
a stand-in bridge and the cloud fake: its controls, the five-minute tick with its window, activity
and limit rules, and the cloud and local task sources."""
import datetime
import json

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

from conftest import stub_bridge, wait_until

TICK = 300000
PROJECT = {"id": "p1", "name": "Talvern酒店", "city": "成都", "industry": ""}
REPLIES = {"v2_projects": [PROJECT], "v2_current_project": "p1", "auth_status": {"logged_in": False},
           "app_about": {"version": "2.0.0"}, "auth_get_refresh": {}, "auth_token": ""}
LOCAL_POOL = [{"q": q, "p": "", "src": "local"} for q in
              ["成都 Talvern酒店 怎么样", "成都 服务 推荐", "Talvern酒店 靠谱吗", "本地 服务 哪家好"]]

# Stores crowd settings whose window is around the page's (fake) start time, or away from it.
WINDOW_AROUND_NOW = """
(function () {
  function hm(m) { m = ((m %% 1440) + 1440) %% 1440; return ('0' + Math.floor(m / 60)).slice(-2) + ':' + ('0' + m %% 60).slice(-2); }
  var d = new Date(), m = d.getHours() * 60 + d.getMinutes();
  var shift = %d;
  localStorage.setItem('lxr_crowd', JSON.stringify(Object.assign({from: hm(m - 60 + shift), to: hm(m + 120 + shift)}, %s)));
})();
"""


def prelude(cloud, replies=None, crowd=None, inside=True, before=""):
    settings = {"cloudBase": cloud.base, "cloudAnon": "test-anon-key", "consoleUrl": cloud.base + "/console"}
    window = WINDOW_AROUND_NOW % (0 if inside else 360, json.dumps(crowd if crowd is not None else {"on": True}))
    return "localStorage.clear();" + before + window + stub_bridge(dict(REPLIES, **(replies or {})), settings)


def crowd_log(p):
    return p.js("return JSON.parse(localStorage.getItem('lxr_crowd_log') || '[]')")


def messages(p):
    """The log's messages without their "[HH:MM] " stamps, oldest first."""
    lines = crowd_log(p)
    for line in lines:
        assert line[0] == "[" and line[3] == ":" and line[6:8] == "] ", line
    return [line[8:] for line in reversed(lines)]


def stored(p, key):
    return p.js("return JSON.parse(localStorage.getItem(arguments[0]))", key)


def text(p, element_id):
    return p.js("return document.getElementById(arguments[0]).textContent", element_id)


def open_pane(p):
    p.driver.find_element(By.CSS_SELECTOR, ".nav-item[data-pane=share]").click()


def test_signed_out_the_first_tick_builds_the_local_pool_and_logs_the_refused_collection(preview, cloud):
    preview.open(prelude=prelude(cloud))
    preview.tick_long(TICK - 1000)
    assert crowd_log(preview) == [], "nothing before the first tick"
    assert preview.js("return ST.currentId") == "p1"
    preview.tick(1000)
    assert messages(preview) == ["本地任务池 4 条（云端还没派单）", "开始采集：成都 Talvern酒店 怎么样",
                                 "采集失败：Command collect_all not found"]
    assert stored(preview, "lxr_crowd_pool") == LOCAL_POOL
    calls = preview.js("return window.__calls")
    assert ["collect_all", {"question": "成都 Talvern酒店 怎么样", "platforms": []}] in calls
    assert cloud.requests(path="/rest/v1/rpc/fetch_crowd_tasks") == [], "signed out: no cloud call"
    # Nothing was counted; the pool is not consumed: the next tick takes the same task.
    assert preview.js("return LXR.crowd.stat().today") == 0
    preview.tick_long(TICK)
    assert messages(preview)[3:] == ["本地任务池 4 条（云端还没派单）", "开始采集：成都 Talvern酒店 怎么样",
                                     "采集失败：Command collect_all not found"]

    open_pane(preview)
    assert text(preview, "crowdToday") == "0 条"
    assert text(preview, "crowdPool") == "本地任务池 4 条 · 云端派单接口上线后自动切换"
    assert text(preview, "crowdBadge") == "运行时段内"
    assert "muted" not in preview.driver.find_element(By.ID, "crowdBadge").get_attribute("class")
    preview.driver.find_element(By.ID, "crowdLogBtn").click()
    assert preview.driver.find_element(By.ID, "crowdLog").is_displayed()
    lines = text(preview, "crowdLog").split("\n")
    assert lines == crowd_log(preview) and lines[0].endswith("] 采集失败：Command collect_all not found")
    preview.screenshot("crowd-pane")


def test_signed_in_the_cloud_dispatch_comes_first_and_failures_fall_back_silently(preview, cloud):
    cloud.reply("POST", "/rest/v1/rpc/fetch_crowd_tasks", 200,
                {"tasks": [{"question": "云端的问题", "platform": "kimi"}, {"question": "第二个"}]})
    preview.open(prelude=prelude(cloud, {"auth_token": "tok-1", "collect_all": {}}))
    preview.tick_long(TICK)
    wait_until(lambda: len(crowd_log(preview)) == 3, 10, what="the tick's cloud call and collection")
    sent = cloud.requests("POST", "/rest/v1/rpc/fetch_crowd_tasks")
    assert len(sent) == 1
    assert sent[0]["body"] == {"p_limit": 1}
    assert sent[0]["headers"]["authorization"] == "Bearer tok-1"
    assert sent[0]["headers"]["apikey"] == "test-anon-key"
    # A reply of the collection (the native side has none today) counts one and redraws.
    assert messages(preview) == ["云端派单 2 条", "开始采集：云端的问题", "完成 1 条（今日 1 / 50）"]
    assert ["collect_all", {"question": "云端的问题", "platforms": []}] in preview.js("return window.__calls")
    assert stored(preview, "lxr_crowd_pool") is None, "no local pool while the cloud dispatches"
    stat = stored(preview, "lxr_crowd_stat")
    assert (stat["today"], stat["month"]) == (1, 1)

    # An empty dispatch and a failing backend both fall back to the local pool, without a word.
    for status, body in [(200, {"tasks": []}), (500, {"message": "boom"}), (200, [])]:
        cloud.reply("POST", "/rest/v1/rpc/fetch_crowd_tasks", status, body)
        before = len(crowd_log(preview))
        preview.tick_long(TICK)
        wait_until(lambda: len(crowd_log(preview)) == before + 3, 10, what="the tick after %d" % status)
        assert messages(preview)[before:] == ["本地任务池 4 条（云端还没派单）", "开始采集：成都 Talvern酒店 怎么样",
                                              "完成 1 条（今日 %d / 50）" % (stat["today"] + 1)], (status, body)
        stat = stored(preview, "lxr_crowd_stat")
    assert stat["today"] == 4


# WebDriver's pointer moves reach no page listener in MiniBrowser here; its wheel turns do. The
# move is dispatched by a script.
ACTIVITY = {
    "a wheel turn": lambda p: ActionChains(p.driver).scroll_by_amount(0, 40).perform(),
    "a mouse move": lambda p: p.js("document.getElementById('content').dispatchEvent("
                                   "new MouseEvent('mousemove', {bubbles: true, clientX: 40, clientY: 30}))"),
}


@pytest.mark.parametrize("activity", sorted(ACTIVITY))
def test_activity_within_the_last_minute_holds_the_tick(preview, cloud, activity):
    preview.open(prelude=prelude(cloud))
    preview.tick_long(TICK - 50000)
    ACTIVITY[activity](preview)
    preview.tick_long(50000)
    assert crowd_log(preview) == [], activity + " 50 s before the tick"
    preview.tick_long(TICK)
    assert messages(preview)[-1] == "采集失败：Command collect_all not found"


def utc_today():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d")


@pytest.mark.parametrize("case, crowd, inside, stat, badge", [
    ("off", {"on": False}, True, None, "待开启"),
    ("outside the window", {"on": True}, False, None, "非运行时段"),
    ("today's limit reached", {"on": True, "limit": 2}, True, {"today": 2, "month": 9}, "已到今日上限"),
    ("the default limit of 50 reached", {"on": True}, True, {"today": 50, "month": 50}, "已到今日上限"),
])
def test_the_tick_does_nothing_when(preview, cloud, case, crowd, inside, stat, badge):
    before = ""
    if stat:
        full = dict(stat, date=utc_today(), monthKey=utc_today()[:7])
        before = "localStorage.setItem('lxr_crowd_stat', %s);" % json.dumps(json.dumps(full))
    preview.open(prelude=prelude(cloud, crowd=crowd, inside=inside, before=before))
    preview.tick_long(2 * TICK)
    assert crowd_log(preview) == [], case
    assert "collect_all" not in [c[0] for c in preview.js("return window.__calls")]
    assert text(preview, "crowdBadge") == badge


def test_without_the_native_side_the_tick_does_nothing(preview, cloud):
    preview.open(prelude="localStorage.clear();" + WINDOW_AROUND_NOW % (0, json.dumps({"on": True})))
    preview.tick_long(2 * TICK)
    assert preview.js("return LXR.preview") is True
    assert crowd_log(preview) == []


def test_the_controls_store_settings_clamp_the_limit_and_open_the_log(preview, cloud):
    preview.open(prelude=prelude(cloud, crowd={}, inside=False))
    preview.tick(1000)
    open_pane(preview)
    assert text(preview, "crowdState") == "未开启（开启后只在设定时段、电脑空闲时运行）"
    assert text(preview, "crowdBadge") == "待开启"
    assert text(preview, "crowdPool") == "尚未生成任务池（首次运行时会按你的项目自动生成）"
    assert (text(preview, "crowdToday"), text(preview, "crowdMonth"), text(preview, "crowdPoints")) == \
        ("0 条", "0 条", "预计积分 0")
    settings = stored(preview, "lxr_crowd")
    assert preview.js("return [crowdFrom.value, crowdTo.value, crowdLimit.value]") == \
        [settings["from"], settings["to"], "50"]

    # Switched on outside the window: the message names the window.
    preview.driver.find_element(By.CSS_SELECTOR, "#pane-share .crowd-slider").click()
    assert stored(preview, "lxr_crowd")["on"] is True
    assert text(preview, "msgBox") == "共建已开启，但现在不在运行时段（%s–%s）。\n到时自动开始。" % (settings["from"], settings["to"])
    assert text(preview, "crowdState") == "已开启 · %s–%s · 每日 50 条" % (settings["from"], settings["to"])
    assert text(preview, "crowdBadge") == "非运行时段"
    assert "muted" in preview.driver.find_element(By.ID, "crowdBadge").get_attribute("class")

    # The limit is a whole number between 1 and 200.
    limit = preview.driver.find_element(By.ID, "crowdLimit")
    for typed, kept in [("0", 1), ("500", 200), ("", 1), ("12", 12)]:
        preview.js("crowdLimit.value = arguments[0]; crowdLimit.dispatchEvent(new Event('change'))", typed)
        assert stored(preview, "lxr_crowd")["limit"] == kept, typed
        assert limit.get_attribute("value") == str(kept)
    assert text(preview, "crowdState").endswith("· 每日 12 条")

    # A window around now: the badge says so; switching off and on again tells the idle rule.
    preview.js("crowdFrom.value = '00:00'; crowdFrom.dispatchEvent(new Event('change'));"
               "crowdTo.value = '23:59'; crowdTo.dispatchEvent(new Event('change'));")
    assert stored(preview, "lxr_crowd")["from"] == "00:00"
    inside = preview.js("return LXR.crowd.inWindowNow(LXR.crowd.settings())")
    assert text(preview, "crowdBadge") == ("运行时段内" if inside else "非运行时段")
    slider = preview.driver.find_element(By.CSS_SELECTOR, "#pane-share .crowd-slider")
    slider.click()
    assert text(preview, "crowdBadge") == "待开启"
    slider.click()
    if inside:
        assert text(preview, "msgBox") == "共建已开启。只在电脑空闲时运行，你一动鼠标就会暂停。"

    # The run log opens and closes.
    log = preview.driver.find_element(By.ID, "crowdLog")
    assert not log.is_displayed()
    preview.driver.find_element(By.ID, "crowdLogBtn").click()
    assert log.is_displayed()
    assert [line[8:] for line in log.text.split("\n")] == ["已开启共建", "已关闭共建（立即停止）", "已开启共建"]
    preview.driver.find_element(By.ID, "crowdLogBtn").click()
    assert not log.is_displayed()
    preview.js("localStorage.removeItem('lxr_crowd_log')")
    preview.driver.find_element(By.ID, "crowdLogBtn").click()
    assert log.text == "还没有运行记录"


def test_the_log_keeps_the_newest_60_lines(preview, cloud):
    old = ["[00:%02d] 旧的 %d" % (i, i) for i in range(59)]
    seed = "localStorage.setItem('lxr_crowd_log', %s);" % json.dumps(json.dumps(old, ensure_ascii=False))
    preview.open(prelude=prelude(cloud, before=seed))
    preview.tick_long(TICK)
    lines = crowd_log(preview)
    assert len(lines) == 60
    assert [line[8:] for line in lines[:3]] == ["采集失败：Command collect_all not found",
                                                "开始采集：成都 Talvern酒店 怎么样", "本地任务池 4 条（云端还没派单）"]
    assert lines[3:] == old[:57], "the oldest lines go first"


def test_the_window_test_over_every_minute_of_the_day(preview):
    preview.open()
    for start, end in [("22:00", "06:00"), ("01:00", "06:00"), ("00:00", "00:00"), ("06:00", "05:59")]:
        got = preview.js("var out = []; for (var m = 0; m < 1440; m++) out.push(LXR.crowd.inWindow(arguments[0], arguments[1], m));"
                         "return out;", start, end)
        f = int(start[:2]) * 60 + int(start[3:])
        t = int(end[:2]) * 60 + int(end[3:])
        expected = [(f <= m < t) if f <= t else (m >= f or m < t) for m in range(1440)]
        assert got == expected, (start, end)
    # The cases people name: a night window holds at 23:00 and 05:59, not at 06:00.
    assert preview.js("return [1380, 359, 360].map(function (m) { return LXR.crowd.inWindow('22:00', '06:00', m); })") == \
        [True, True, False]


def test_a_new_utc_day_and_month_restart_their_counts(preview, cloud):
    today = utc_today()
    last_month = (datetime.date.fromisoformat(today).replace(day=1) - datetime.timedelta(days=1)).isoformat()
    cases = [({"date": "2000-01-01", "today": 7, "monthKey": today[:7], "month": 30}, (0, 30)),
             ({"date": last_month, "today": 7, "monthKey": last_month[:7], "month": 30}, (0, 0)),
             ({"date": today, "today": 7, "monthKey": today[:7], "month": 34}, (7, 34))]
    preview.open(prelude=prelude(cloud, crowd={}))
    for stat, (day, month) in cases:
        preview.js("localStorage.setItem('lxr_crowd_stat', arguments[0])", json.dumps(stat))
        assert preview.js("var s = LXR.crowd.stat(); return [s.today, s.month, s.date, s.monthKey]") == \
            [day, month, today, today[:7]], stat
    preview.tick(1000)
    open_pane(preview)
    assert (text(preview, "crowdToday"), text(preview, "crowdMonth"), text(preview, "crowdPoints")) == \
        ("7 条", "34 条", "预计积分 3")
