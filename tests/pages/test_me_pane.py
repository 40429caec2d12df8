"""The me pane in the real program: sign-in polling, the account-switch warning and sign-out;
backup and clearing with their confirmations; diagnostics; the console mode; the update row and
the update flow against a loopback update server (version file and installer over https)."""
import hashlib
import json
import pathlib
import subprocess
import time

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import WebDriverWait

from conftest import RELOADING, Sandbox, wait_until
from loopback_site import loopback_site, stub_opener

SWITCH_WARNING = ("检测到登录账号变了。\n\n上一个账号：{old}\n当前账号：{new}\n\n"
                  "本机的采集记录和项目仍属于「{old}」，不会自动清空，也不会自动传到「{new}」名下。\n"
                  "如果这次是换测试账号，建议先清空本机数据再开始，免得两边混在一起。\n\n"
                  "现在去清空？（点「取消」就先留着，稍后自己到「我的 → 清空本地数据」处理）")
CLEAR_QUESTION = "清空本地采集记录与项目？\n\n登录状态会保留，云端数据不受影响。\n此操作不可撤销。"


@pytest.fixture
def update_site(tmp_path):
    site = loopback_site(tmp_path / "update-site", https=True)
    site.reply("GET", "/down/version.json", 200, {"version": "2.0.0"})
    yield site
    site.close()


@pytest.fixture
def sandbox(tmp_path, cloud, update_site):
    """The conftest sandbox plus: a recording xdg-open first on the PATH, a private temporary
    folder, the update server, and the login page on the fake cloud."""
    sb = Sandbox(tmp_path / "sandbox", cloud)
    sb.opener_log = stub_opener(sb.root / "bin")
    (sb.root / "tmp").mkdir()
    sb.env.update({
        "PATH": str(sb.root / "bin") + ":" + sb.env.get("PATH", "/usr/bin:/bin"),
        "TMPDIR": str(sb.root / "tmp"),
        "VANTOREL_VERSION_URL": update_site.base + "/down/version.json",
        "CURL_CA_BUNDLE": str(update_site.cert),
        "VANTOREL_LOGIN_URL": cloud.base + "/console/login",
    })
    return sb


def text(p, element_id):
    return p.js("var e = document.getElementById(arguments[0]); return e ? e.textContent : null;", element_id)


def message(p):
    return text(p, "msgBox")


def wait_message(p, expected, timeout=10):
    """Waits for the message box to show `expected` (text, or a predicate on the text); returns the text
    seen (the page may reload itself right after it, as clearing the data does)."""
    check = expected if callable(expected) else (lambda t: t == expected)
    return wait_until(lambda: (lambda t: t if t is not None and check(t) else None)(message(p)), timeout,
                      what="the message %r (now %r)" % (expected, message(p)), ignoring=RELOADING)


def alert(p, timeout=10):
    return WebDriverWait(p.driver, timeout).until(EC.alert_is_present())


def no_alert(p):
    return EC.alert_is_present()(p.driver) is False


def click(p, element_id):
    """Clicks a control, first taking away the message box that may lie over the pane's corner."""
    p.js("var m = document.getElementById('msgBox'); if (m) m.remove();")
    p.driver.find_element(By.ID, element_id).click()


def open_pane(p, key):
    p.driver.find_element(By.CSS_SELECTOR, ".nav-item[data-pane=%s]" % key).click()


def test_sign_in_is_polled_the_account_switch_warns_once_and_sign_out_asks_first(program):
    program.wait_boot()
    open_pane(program, "me")
    assert text(program, "accountName") == "未登录"
    assert "账号密码只在网页端输入，客户端不保存。" in text(program, "accountBox")

    click(program, "signInLink")
    wait_message(program, "已打开登录窗口\n在窗口里登录成功后会自动回到客户端")
    time.sleep(2.5)
    assert text(program, "accountName") == "未登录"
    # The login window's sign-in lands in auth.json; the page finds it by itself.
    assert program.invoke("auth_save_token", {"token": "tok-a", "email": "alice@example.com"})["ok"]
    wait_until(lambda: text(program, "accountName") == "alice", 6, what="the polled sign-in")
    assert program.js("return document.querySelector('#accountBox .avatar').textContent") == "A"
    assert program.js("return localStorage.getItem('lxrseo_last_account')") == "alice@example.com"
    assert no_alert(program), "a first sign-in stores the account without a warning"

    # Another account: one warning; Cancel keeps everything. An e-mail starting with @ shows whole.
    assert program.invoke("auth_save_token", {"token": "tok-b", "email": "@bob"})["ok"]
    program.js("LXR.refreshAuth()")
    warning = alert(program)
    assert warning.text == SWITCH_WARNING.format(old="alice", new="@bob")
    warning.dismiss()
    wait_until(lambda: text(program, "accountName") == "@bob", 5, what="the second account")
    assert program.js("return document.querySelector('#accountBox .avatar').textContent") == "@"
    assert program.js("return localStorage.getItem('lxrseo_last_account')") == "@bob"
    assert program.invoke("v2_projects")["value"], "cancel keeps the local data"

    # A third account in the same page life: no second warning.
    assert program.invoke("auth_save_token", {"token": "tok-c", "email": "carol@example.com"})["ok"]
    program.js("LXR.refreshAuth()")
    wait_until(lambda: text(program, "accountName") == "carol", 5, what="the third account")
    time.sleep(0.5)
    assert no_alert(program)

    # Sign-out: Cancel keeps the sign-in, OK ends it.
    click(program, "signOutLink")
    question = alert(program)
    assert question.text == "退出后需要重新登录才能提交内容，本地数据不会删除。"
    question.dismiss()
    assert program.invoke("auth_status")["value"]["logged_in"] is True
    click(program, "signOutLink")
    alert(program).accept()
    wait_until(lambda: text(program, "accountName") == "未登录", 5, what="signed out")
    assert program.js("return document.getElementById('askLoginHint').hidden") is False
    assert program.invoke("auth_status")["value"] == {"logged_in": False}
    assert program.driver.find_element(By.ID, "signInLink").text == "登录网页端账号 →"


def test_backup_offers_a_folder_in_home_and_clearing_asks_first(program):
    sandbox = program.sandbox
    program.wait_boot()
    added = program.invoke("v2_add_record", {"question": "成都哪家酒店好", "platform": "kimi", "hit": True,
                                             "excerpt": "", "cited": [], "declaredCity": "", "networkRegion": ""})
    assert added["ok"], added
    open_pane(program, "me")

    # Backup: the prompt's prefilled folder (home/LXR备份) taken as it is; Cancel does nothing.
    click(program, "backupBtn")
    prompt = alert(program)
    assert prompt.text == "备份到哪个文件夹？（完整路径）"
    prompt.dismiss()
    time.sleep(0.3)
    assert not (sandbox.home / "LXR备份").exists()
    click(program, "backupBtn")
    alert(program).accept()
    shown = wait_message(program, lambda t: t.startswith("已备份到：\n"))
    folder = pathlib.Path(shown.split("\n", 1)[1])
    assert folder.parent == sandbox.home / "LXR备份" and folder.name.startswith("LXR备份_")
    assert (folder / "lxr" / "history.jsonl").read_text(encoding="utf-8").count("成都哪家酒店好") == 1

    # A folder inside the product folder is refused by the native side; the page says so.
    click(program, "backupBtn")
    prompt = alert(program)
    prompt.send_keys(str(sandbox.product_dir / "inside"))
    prompt.accept()
    wait_message(program, lambda t: t.startswith("备份失败："))

    # Clearing: Cancel keeps the data; OK deletes it, keeps the sign-in, tells, reloads the page.
    assert program.invoke("auth_save_token", {"token": "tok-a", "email": "alice@example.com"})["ok"]
    history = sandbox.data_dir / "history.jsonl"
    click(program, "clearBtn")
    question = alert(program)
    assert question.text == CLEAR_QUESTION
    question.dismiss()
    time.sleep(0.3)
    assert history.exists()
    program.js("window.__beforeReload = 1")
    click(program, "clearBtn")
    alert(program).accept()
    wait_message(program, "本地数据已清空")
    assert not history.exists()
    wait_until(lambda: program.js("return window.__beforeReload === undefined"), 5, what="the page to reload",
               ignoring=RELOADING)
    program.wait_boot()
    assert program.invoke("auth_status")["value"]["logged_in"] is True


def test_a_switch_warning_accepted_leads_to_the_clearing_question(program):
    program.wait_boot()
    program.js("localStorage.setItem('lxrseo_last_account', 'old@example.com')")
    assert program.invoke("auth_save_token", {"token": "tok-n", "email": "new@example.com"})["ok"]
    program.js("LXR.refreshAuth()")
    warning = alert(program)
    assert warning.text == SWITCH_WARNING.format(old="old", new="new")
    warning.accept()
    question = alert(program)
    assert question.text == CLEAR_QUESTION
    question.dismiss()
    assert (program.sandbox.data_dir / "projects.json").exists()


def clipboard_text():
    """The X clipboard's text, read through GTK in a process of its own."""
    script = ("import gi, sys; gi.require_version('Gtk', '3.0'); gi.require_version('Gdk', '3.0');"
              "from gi.repository import Gtk, Gdk;"
              "sys.stdout.write(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or '')")
    return subprocess.run(["/usr/bin/python3", "-c", script], capture_output=True, text=True, timeout=20).stdout


def test_diagnostics_are_exported_and_the_device_id_copied(program):
    program.wait_boot()
    assert program.invoke("auth_save_token", {"token": "tok-a", "email": "alice@example.com"})["ok"]
    program.js("LXR.refreshAuth()")
    open_pane(program, "me")
    wait_until(lambda: text(program, "accountName") == "alice", 5, what="signed in")
    program.screenshot("me-pane")
    report = program.invoke("v2_diag_export")["value"]
    click(program, "diagBtn")
    wait_message(program, "诊断信息已复制（%d 字）。\n直接粘贴发给我们即可。" % len(report["text"]))
    copied = clipboard_text()
    assert copied.startswith("# Vantorel · 诊断信息\n") and len(copied) == len(report["text"])

    device = program.invoke("v2_device_info")["value"]["device_id"]
    assert text(program, "deviceId") == device
    click(program, "deviceCopyBtn")
    wait_message(program, "设备号已复制：" + device + "\n\n客户支持可能需要它来定位问题。")
    program.js("document.getElementById('deviceId').textContent = '—'")
    click(program, "deviceCopyBtn")
    wait_message(program, "设备号还没加载出来，稍等一下再点")


def test_in_browser_mode_the_console_item_opens_the_browser_and_the_pane_stays(program):
    program.wait_boot()
    open_pane(program, "me")
    select = program.driver.find_element(By.ID, "consoleModeSelect")
    assert select.get_attribute("value") == "embed"
    select.find_element(By.CSS_SELECTOR, "option[value=browser]").click()
    wait_message(program, "已改为系统浏览器打开，下次点「Vantorel系统」会用浏览器")
    assert program.js("return localStorage.getItem('lxr_console_mode')") == "browser"
    wait_until(lambda: program.invoke("settings_get")["value"].get("console_mode") == "browser", 5,
               what="the mode in settings.json")

    open_pane(program, "console")
    log = program.sandbox.opener_log
    wait_until(lambda: log.exists() and program.sandbox.env["VANTOREL_CONSOLE_URL"] in log.read_text(), 5,
               what="the console in the system browser")
    assert program.js("return LXR.panes.current()") == "me"
    assert program.js("return document.getElementById('pane-me').classList.contains('active')") is True

    program.reload()
    open_pane(program, "me")
    assert program.driver.find_element(By.ID, "consoleModeSelect").get_attribute("value") == "browser"
    select = program.driver.find_element(By.ID, "consoleModeSelect")
    select.find_element(By.CSS_SELECTOR, "option[value=embed]").click()
    wait_message(program, "已改为窗口内嵌")
    open_pane(program, "console")
    assert program.js("return LXR.panes.current()") == "console"


def installer(marker):
    """A fake installer: a shell script padded past the updater's minimum size that writes a marker."""
    script = "#!/bin/sh\necho started > '%s'\nexit 0\n#" % marker
    return (script + "x" * (600000 - len(script)) + "\n").encode()


def update_notices(p):
    """[type, text] of the page notices about version 9.9.9."""
    return p.js("""return (JSON.parse(localStorage.getItem('lxr_notifications') || '[]') || [])
        .filter(function (n) { return n.title === '有新版本 v9.9.9'; }).map(function (n) { return [n.type, n.desc]; });""")


def test_update_flow_refuses_an_installer_whose_digest_differs_and_runs_a_matching_one(program, update_site):
    marker = program.sandbox.root / "installer-ran"
    body = installer(marker)
    update_site.reply("GET", "/down/Vantorel-Setup.exe", 200, body)
    version = {"version": "9.9.9", "notes": "修复了登录问题", "size_mb": 0.6,
               "sha256": hashlib.sha256(b"another file").hexdigest(),
               "exe": update_site.base + "/down/Vantorel-Setup.exe"}
    update_site.reply("GET", "/down/version.json", 200, version)
    program.wait_boot()
    open_pane(program, "me")

    # The silent check 4 s after load draws the row and remembers the version's notice.
    wait_until(lambda: text(program, "updateRow").startswith("有新版本"), 10, what="the silent check")
    assert text(program, "updateRow") == "有新版本 v9.9.9（当前 v2.0.0）修复了登录问题"
    assert program.js("return localStorage.getItem('lxr_update_notified_9.9.9')") == "1"
    assert update_notices(program) == [["expire", "修复了登录问题\n到「我的」里可以一键更新。"]]
    program.js("document.getElementById('pane-me').scrollTop = 1e6")
    program.screenshot("me-pane-update")

    click(program, "updateBtn")
    question = alert(program)
    assert question.text == ("要更新到 v9.9.9 吗？\n\n修复了登录问题\n\n大小约 0.6 MB\n"
                             "更新不会影响你的本地数据和登录状态。\n\n点「确定」开始下载。")
    question.dismiss()
    time.sleep(0.3)
    assert not update_site.requests("GET", "/down/Vantorel-Setup.exe"), "cancel downloads nothing"

    click(program, "updateBtn")
    alert(program).accept()
    shown = wait_message(program, lambda t: t.startswith("打开安装程序失败："), timeout=30)
    assert "安装包校验失败" in shown
    path = shown.split("文件在这里：\n", 1)[1]
    assert pathlib.Path(path).read_bytes() == body
    time.sleep(1)
    assert not marker.exists(), "an installer whose digest differs is never started"

    # A download that fails shows its error and starts nothing.
    update_site.reply("GET", "/down/Vantorel-Setup.exe", 404, b"")
    click(program, "updateBtn")
    alert(program).accept()
    wait_message(program, lambda t: t.startswith("下载失败：") and "/down/" in t, timeout=30)
    assert not marker.exists()

    # The digest of the file itself: the installer runs.
    update_site.reply("GET", "/down/Vantorel-Setup.exe", 200, body)
    update_site.reply("GET", "/down/version.json", 200, dict(version, sha256=hashlib.sha256(body).hexdigest()))
    program.reload()
    open_pane(program, "me")
    wait_until(lambda: text(program, "updateRow").startswith("有新版本"), 10, what="the silent check")
    assert len(update_notices(program)) == 1, "the same version found again adds no second notice"
    click(program, "updateBtn")
    alert(program).accept()
    wait_message(program, "安装程序已打开。\n\n按提示点「下一步」完成后，重新打开客户端就是新版本了。", timeout=30)
    wait_until(marker.exists, 10, what="the installer to run")


def test_a_loud_check_with_nothing_new_says_so(program, update_site):
    program.wait_boot()
    open_pane(program, "me")
    wait_until(lambda: text(program, "updateRow") == "已是最新版本 v2.0.0", 10, what="the silent check")
    assert message(program) is None, "the silent check tells nothing"
    click(program, "updateBtn")
    wait_message(program, "已经是最新版本 v2.0.0")
    update_site.reply("GET", "/down/version.json", 500, b"")
    program.js("UPDATE_INFO = null")
    click(program, "updateBtn")
    wait_message(program, "检查更新失败：HTTP 500")
    assert text(program, "updateRow") == "已是最新版本 v2.0.0"


def test_the_version_row_tells_the_version_and_where_to_download(program):
    program.wait_boot()
    open_pane(program, "me")
    click(program, "versionBtn")
    wait_message(program, "当前版本：v2.0.0\n\n有新版本会在这里提示。\n"
                          "也可以到 https://www.vantorel.example/down/ 下载最新安装包，直接覆盖安装，本地数据不会丢。")


def test_switches_and_choices_are_kept_in_settings_and_autostart_is_registered(program):
    entry = program.sandbox.root / "config" / "autostart"
    registered = lambda: entry.exists() and any(entry.glob("*.desktop"))
    program.wait_boot()
    open_pane(program, "me")
    switch = lambda key: program.driver.find_element(By.XPATH, "//input[@data-setting='%s']/.." % key)
    checked = lambda key: program.js("return document.querySelector('[data-setting=%s]').checked" % key)
    assert not registered() and checked("autostart") is False, "the switch shows the registration"

    switch("start_minimized").click()
    program.driver.find_element(By.CSS_SELECTOR, "select[data-setting=backup_keep] option[value='14']").click()
    switch("autostart").click()
    wait_until(lambda: (lambda s: s.get("start_minimized") is True and s.get("backup_keep") == 14
                        and s.get("autostart") is True)(program.invoke("settings_get")["value"]), 5,
               what="the settings saved")
    wait_until(registered, 5, what="the autostart entry")

    program.reload()
    open_pane(program, "me")
    wait_until(lambda: checked("start_minimized"), 5, what="the stored switch shown")
    assert program.js("return document.querySelector('[data-setting=backup_keep]').value") == "14"
    assert checked("autostart") is True
    switch("autostart").click()
    wait_until(lambda: not registered(), 5, what="the autostart entry removed")
