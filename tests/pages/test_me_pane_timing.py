"""Timing of the me and console panes on the page's fake clock, with a stand-in bridge: how long
sign-in polling goes on, and when the console cover asks for patience."""
import socket

import pytest
from selenium.webdriver.common.by import By

from test_preview import PROJECTS, stub


def calls(preview, name):
    return sum(1 for c in preview.js("return window.__calls") if c[0] == name)


def test_sign_in_looks_every_2_s_and_stops_after_151_looks(preview):
    preview.open(prelude=stub(dict(PROJECTS, auth_open_login=None)))
    preview.tick(1000)
    preview.js("LXR.account.doLogin()")
    preview.tick(0)
    assert preview.js("return document.getElementById('msgBox').textContent") == \
        "已打开登录窗口\n在窗口里登录成功后会自动回到客户端"
    start = calls(preview, "auth_status")
    preview.tick(1999)
    assert calls(preview, "auth_status") == start
    preview.tick(1)
    assert calls(preview, "auth_status") == start + 1
    for _ in range(15):
        preview.tick(2000 * 10)
    assert calls(preview, "auth_status") == start + 151
    for _ in range(3):
        preview.tick(20000)
    assert calls(preview, "auth_status") == start + 151, "about 5 minutes, then no more looks"

    # A sign-in ends the looks at once.
    preview.js("LXR.account.doLogin()")
    preview.tick(2000)
    preview.js("window.__replies.auth_status = {logged_in: true, email: 'li@example.com'}")
    preview.tick(2000)
    signed_in = calls(preview, "auth_status")
    preview.tick(20000)
    assert calls(preview, "auth_status") == signed_in
    assert preview.js("return document.getElementById('accountName').textContent") == "li"


def test_sign_in_without_the_native_side_says_so(preview):
    preview.open()
    preview.js("LXR.account.doLogin()")
    assert preview.js("return document.getElementById('msgBox').textContent") == "登录：仅客户端内可用"


@pytest.fixture
def silent_server():
    """A loopback port that takes connections and never answers: a console that never loads."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(16)
    yield "http://127.0.0.1:%d/console" % s.getsockname()[1]
    s.close()


def cover(preview):
    return preview.js("""var c = document.getElementById('consoleCover');
        return c.hidden ? null : [document.getElementById('consoleCoverText').textContent,
                                  document.getElementById('consoleCoverSmall').textContent];""")


def test_a_console_that_never_loads_asks_for_patience_only_when_asked_for(preview, silent_server):
    preview.open(prelude=stub(PROJECTS) + "window.__LXR__.settings.consoleUrl = %r;" % silent_server)
    preview.tick(10000)
    assert cover(preview) == ["正在加载工作台…", ""], "the load at start waits without a patience text"
    assert preview.js("return document.getElementById('consoleFrame').getAttribute('src')") == silent_server

    preview.driver.find_element(By.CSS_SELECTOR, ".nav-item[data-pane=console]").click()
    preview.tick(3999)
    assert cover(preview) == ["正在加载工作台…", ""]
    preview.tick(1)
    assert cover(preview) == ["正在加载工作台，请稍候…", "如果长时间打不开，可点「用浏览器打开」确认网络"]

    preview.driver.find_element(By.ID, "consoleReload").click()
    assert cover(preview) == ["正在重新加载…", ""]
    src = preview.js("return document.getElementById('consoleFrame').getAttribute('src')")
    assert src == silent_server + "?t=%d" % preview.js("return Date.now()")
    preview.tick(4000)
    assert cover(preview) == ["还是没有打开，建议点「用浏览器打开」确认网络是否正常", ""]
