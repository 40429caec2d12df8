"""Asking through the automated browser in the real program: the page, the bridge, the collector
with a real headless Chromium, and the store, against six fake chat platforms served over HTTPS
on loopback (the collector tests' fixture pages)."""
import contextlib
import http.server
import json
import pathlib
import ssl
import subprocess
import threading
import time

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from conftest import Program, wait_until

FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures" / "collector"
QUESTION = "成都哪家酒店适合亲子游"
BRAND = "乙品牌"  # named in the second list line of the fixture's answer
# The chat page of each platform, as the collector's platform profiles address it.
CHAT_PATHS = {"doubao": "/chat/", "yuanbao": "/chat"}
# Which fixture page each platform shows: wenxin asks for a sign-in first.
PAGES = {"doubao": "chat_textarea.html", "qwen": "chat_editable.html", "deepseek": "chat_textarea.html",
         "yuanbao": "chat_editable.html", "wenxin": "login_wall.html", "kimi": "chat_textarea.html"}
# The test browser: headless, trusting the fixture's self-signed certificate, quiet.
BROWSER_SWITCHES = ("--headless=new --disable-gpu --ignore-certificate-errors --disable-component-update "
                    "--mute-audio --log-level=3 --no-first-run --no-default-browser-check "
                    "--disable-background-networking --disable-sync")


class ChatSite:
    """One HTTPS server on 127.0.0.1 per platform, serving its fixture page and chat.js."""

    def __init__(self, root):
        root = pathlib.Path(root)
        root.mkdir(parents=True, exist_ok=True)
        cert, key = root / "cert.pem", root / "key.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-keyout", str(key), "-out", str(cert), "-days", "2", "-subj", "/CN=127.0.0.1"],
                       check=True, capture_output=True, timeout=30)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(str(cert), str(key))
        self.servers = {}
        for platform, page in PAGES.items():
            routes = {CHAT_PATHS.get(platform, "/"): page, "/chat.js": "chat.js"}
            server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), self._handler(routes))
            server.daemon_threads = True
            server.socket = context.wrap_socket(server.socket, server_side=True)
            threading.Thread(target=server.serve_forever, daemon=True).start()
            self.servers[platform] = server

    @staticmethod
    def _handler(routes):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                page = routes.get(self.path.split("?")[0])
                body = (FIXTURES / page).read_bytes() if page else b"not found"
                self.send_response(200 if page else 404)
                kind = "text/javascript" if page and page.endswith(".js") else "text/html"
                self.send_header("Content-Type", kind + "; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):  # the page tells what arrived (/echo)
                self.rfile.read(int(self.headers.get("Content-Length") or 0))
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass
        return Handler

    def hosts(self):
        return {"VANTOREL_HOST_" + p.upper(): "127.0.0.1:%d" % s.server_address[1] for p, s in self.servers.items()}

    def close(self):
        for s in self.servers.values():
            s.shutdown()
            s.server_close()


@contextlib.contextmanager
def program_on_chat_site(sandbox, tmp_path, timing):
    """The real program collecting from the six loopback platforms, with `timing` (the collection's
    wait settings) in its environment."""
    site = ChatSite(tmp_path / "site")
    sandbox.env.update(site.hosts())
    sandbox.env.update(dict(timing, VANTOREL_BROWSER_EXTRA_ARGS=BROWSER_SWITCHES))
    p = Program(sandbox)
    try:
        p.start()
        yield p
    finally:
        p.stop()
        site.close()


@pytest.fixture
def asking_program(sandbox, tmp_path):
    with program_on_chat_site(sandbox, tmp_path, {"VANTOREL_COLLECT_NAV_WAIT_MS": "1200",
                                                  "VANTOREL_COLLECT_PAUSE_MS": "100",
                                                  "VANTOREL_COLLECT_POLL_MS": "400"}) as p:
        yield p


def open_ask_pane_signed_in(program):
    """Signs in, makes the brand's project the current one and opens the ask pane; the add reply."""
    program.wait_boot()
    assert program.invoke("auth_save_token", {"token": "e2e-token", "email": "e2e@example.org"})["ok"]
    added = program.invoke("v2_add_project", {"name": BRAND, "url": "", "formType": "", "industry": "", "city": "成都"})
    assert added["ok"], added
    assert program.invoke("v2_set_current_project", {"id": added["value"]["id"]})["ok"]
    program.reload()
    program.driver.find_element(By.CSS_SELECTOR, ".nav-item[data-pane=ask]").click()
    return added


# Keeps every text each card's footer shows, so that states replaced within a moment are seen.
WATCH_FOOTERS = """
window.__footers = {};
PLAT_KEYS.forEach(function (k) {
  var f = document.querySelector('#card-' + k + ' .card-footer');
  window.__footers[k] = [];
  new MutationObserver(function () { window.__footers[k].push(f.textContent); })
    .observe(f, {childList: true, characterData: true, subtree: true});
});
"""


def test_one_question_over_six_loopback_platforms_fills_the_cards_and_the_records(asking_program):
    program = asking_program
    added = open_ask_pane_signed_in(program)
    program.js(WATCH_FOOTERS)

    program.driver.find_element(By.ID, "askInput").send_keys(QUESTION, Keys.ENTER)
    wait_until(lambda: program.js("return ASK_LOCK === false && document.getElementById('askProgress').textContent")
               == "完成 6 / 6", timeout=300, step=0.5, what="the run over six platforms")
    seen = program.js("return window.__footers")
    for key in ("doubao", "qwen", "deepseek", "yuanbao", "kimi"):
        assert "成功" in seen[key], (key, seen[key])
    assert "该平台未登录，点卡片去登录" in seen["wenxin"], seen["wenxin"]
    cards = program.js("""return PLAT_KEYS.map(function (k) { var c = document.getElementById('card-' + k);
        return [c.querySelector('.card-body').textContent, c.querySelector('.card-footer').textContent]; })""")
    for key, (body, footer) in zip(["doubao", "qwen", "deepseek", "yuanbao", "wenxin", "kimi"], cards):
        if key == "wenxin":
            assert body.startswith("未找到输入框"), body
            assert footer == "尚未采集"
        else:
            assert "以下是推荐：" in body and body.endswith("…"), body
            assert footer == "1 / 1 次提到"
    time.sleep(0.5)
    shot = program.screenshot("ask-filled-program")
    assert shot.stat().st_size > 0

    lines = (program.sandbox.data_dir / "history.jsonl").read_text(encoding="utf-8").splitlines()
    records = [json.loads(line) for line in lines if line.strip()]
    assert sorted(r["platform"] for r in records) == sorted(PAGES)
    by_platform = {r["platform"]: r for r in records}
    for key, r in by_platform.items():
        assert r["question"] == QUESTION and r["project_id"] == added["value"]["id"]
        assert r["declared_city"] == "成都" and r["network_region"] == "中国·东八区"
        if key == "wenxin":
            assert (r["ok"], r["hit"], r["fail_code"]) == (False, False, "need_login"), r
            assert r["excerpt"].startswith("未找到输入框")
        else:
            assert (r["ok"], r["hit"], r["fail_code"]) == (True, True, ""), r
            assert r["position_no"] == 2, r
            assert r["geo_city"] == "成都" and "以下是推荐：\n1. 甲品牌" in r["answer_text"]
            assert r["cited"][:2] == ["https://source.example/report", "https://news.example/item?id=7"]
            assert r["shot_url"] and "/" not in r["shot_url"], r["shot_url"]

    program.driver.find_element(By.CSS_SELECTOR, ".nav-item[data-pane=records]").click()
    assert QUESTION in program.js("return document.getElementById('pane-records').textContent")
    assert program.js("return ST.records.length") == 6
    program.screenshot("ask-records-program")

    program.driver.find_element(By.CSS_SELECTOR, ".nav-item[data-pane=ask]").click()
    program.driver.find_element(By.CSS_SELECTOR, "#card-qwen .card-body").click()
    overlay = program.js("var b = document.querySelector('#askDetail .ad-box'); return b ? b.textContent : null")
    assert overlay and "提到你了" in overlay and "source.example/report" in overlay
    time.sleep(0.3)
    program.screenshot("ask-detail-program")
