"""Cloud sync in the real program against the loopback fake of the cloud backend: the access token,
the cloud project, uploads and their bookkeeping, the project follower, selector overrides and the
minimum-version gate. The fake's request log shows what reached the cloud."""
import json
import re
import time

import pytest
from selenium.webdriver.common.by import By

from conftest import wait_until
from sync_world import (FIRST_UPLOAD_S, SIGNED_OUT_TEXT, Launcher, call, clear_message, cloud_row, message,
                        record, value, wait_page_age, write_auth, write_records)

TOKEN_PATH = "/auth/v1/token"
SAMPLES_PATH = "/rest/v1/device_samples"
NO_PROJECT_TEXT = "云端还没有对应项目。\n请先在网页端新建同名项目（客户端会带 client_local_id 自动对上），再来上报。"


@pytest.fixture
def launch(sandbox):
    starter = Launcher(sandbox)
    yield starter
    starter.stop()


def stats(p, project_id):
    return value(p, "v2_upload_stats", {"projectId": project_id})


def uploaded_sigs(p, project_id):
    return {r["sig"] for r in value(p, "v2_records", {"projectId": project_id, "limit": 1000}) if r["uploaded"]}


def wait_upload_line(p, pattern):
    """Waits for the upload line's redraw after an upload to match the whole pattern."""
    read = "return document.getElementById('uploadLine').textContent"
    try:
        wait_until(lambda: re.fullmatch(pattern, p.js(read)), 10, what="the upload line")
    except AssertionError:
        raise AssertionError("upload line %r does not match %r" % (p.js(read), pattern))


def settle(p, cloud, since=0):
    """Waits for the page's one-off start requests (selectors, version gate, project follower)."""
    wait_page_age(p, 3.5)
    wait_until(lambda: {"/rest/v1/rpc/app_config", "/rest/v1/rpc/project_overview"}
               <= {r["path"] for r in cloud.log[since:]}, 10, what="the start requests")


# --- the access token -------------------------------------------------------------------------

REFRESH_CASES = [
    # name, backend reply to the refresh, token used afterwards, signed out
    ("refused 400", 400, {"error": "invalid_grant"}, "", True),
    ("refused 401", 401, {"message": "unauthorized"}, "", True),
    ("refused 403", 403, {"message": "forbidden"}, "", True),
    ("server error 500 keeps the token", 500, {"message": "down"}, "tok-old", False),
    ("success without a token", 200, {"user": {"email": "x@example.com"}}, "tok-old", False),
    ("success", 200, {"access_token": "tok-new", "refresh_token": "ref-2", "user": {"email": "new@example.com"}},
     "tok-new", False),
]


def test_a_refresh_refused_with_400_401_403_signs_out_once_a_server_error_keeps_the_token(launch, sandbox, cloud):
    p = launch(auth={"expires_in": 3600})
    for name, status, body, expected, signed_out in REFRESH_CASES:
        write_auth(sandbox, token="tok-old", refresh="ref-1", expires_in=3600)
        since = len(cloud.log)
        p.reload()  # a new page life: the sign-out message may show again
        settle(p, cloud, since)
        write_auth(sandbox, token="tok-old", refresh="ref-1", expires_in=60)  # within the 120 s margin
        cloud.reply("POST", TOKEN_PATH, status, body)
        clear_message(p)
        before = len(cloud.requests("POST", TOKEN_PATH))
        if signed_out:
            # During an upload: the page signs out, says so once and the upload ends without a token.
            assert call(p, "LXR.sync.uploadSamples", True) == {"ok": False, "sent": 0, "error": "no_token"}, name
            assert message(p) == SIGNED_OUT_TEXT, name
            assert not (sandbox.product_dir / "auth.json").exists(), name
            assert p.js("return AUTH.logged_in") is False, name
            assert p.js("return document.getElementById('accountName').textContent") == "未登录", name
            assert value(p, "auth_status") == {"logged_in": False}, name
            # A second refused refresh in the same page life says nothing.
            write_auth(sandbox, token="tok-old", refresh="ref-1", expires_in=60)
            clear_message(p)
            assert call(p, "LXR.sync.ensureFreshToken") == "", name
            assert message(p) is None, name
            assert len(cloud.requests("POST", TOKEN_PATH)) == before + 2, name
            continue
        assert call(p, "LXR.sync.ensureFreshToken") == expected, name
        assert message(p) is None, name
        assert value(p, "auth_token") == expected, name
        sent = cloud.requests("POST", TOKEN_PATH)[before:]
        assert len(sent) == 1, name
        assert sent[0]["query"] == "grant_type=refresh_token" and sent[0]["body"] == {"refresh_token": "ref-1"}
        assert sent[0]["headers"]["apikey"] == "test-anon-key" and "authorization" not in sent[0]["headers"]
    saved = value(p, "auth_get_refresh")
    assert saved["refresh_token"] == "ref-2" and saved["email"] == "new@example.com"


def test_a_token_with_time_left_is_used_as_it_is_and_one_refresh_serves_callers_that_meet(launch, sandbox, cloud):
    cloud.reply("POST", TOKEN_PATH, 200, {"access_token": "tok-new", "refresh_token": "ref-2", "user": {}})
    # 10 minutes left: no refresh at start (more than 300 s) nor before a request (more than 120 s).
    p = launch(auth={"expires_in": 600})
    settle(p, cloud)
    assert call(p, "LXR.sync.ensureFreshToken") == "tok-old"
    assert cloud.requests("POST", TOKEN_PATH) == []
    # Two callers that both find the token expiring share one refresh: a second exchange of the same
    # refresh token would be refused and sign the user out.
    write_auth(sandbox, token="tok-old", refresh="ref-1", expires_in=100, email="kept@example.com")
    both = p.driver.execute_async_script("""var done = arguments[arguments.length - 1];
        Promise.all([LXR.sync.ensureFreshToken(), LXR.sync.ensureFreshToken()]).then(done);""")
    assert both == ["tok-new", "tok-new"]
    assert len(cloud.requests("POST", TOKEN_PATH)) == 1
    assert value(p, "auth_get_refresh")["email"] == "kept@example.com", "no e-mail in the reply: the stored one"
    # Expired without a refresh token: the old token is used unchanged, nothing is asked.
    write_auth(sandbox, token="tok-lone", refresh="", expires_in=-10)
    assert call(p, "LXR.sync.ensureFreshToken") == "tok-lone"
    assert len(cloud.requests("POST", TOKEN_PATH)) == 1


def test_start_refreshes_a_token_that_expires_within_300_s(launch, cloud):
    cloud.reply("POST", TOKEN_PATH, 200, {"access_token": "tok-new", "refresh_token": "ref-2",
                                          "user": {"email": "me@example.com"}})
    p = launch(auth={"expires_in": 200})
    sent = cloud.requests("POST", TOKEN_PATH)
    assert len(sent) == 1 and sent[0]["body"] == {"refresh_token": "ref-1"}
    wait_until(lambda: value(p, "auth_token") == "tok-new", 10, what="the new token saved")


# --- uploads ----------------------------------------------------------------------------------

def newest_first(records):
    return sorted((r for r in records if r["ok"]), key=lambda r: -r["captured_at"])


def test_250_pending_records_go_up_in_two_batches_as_cloud_rows(launch, cloud):
    records = [record(i, "pA") for i in range(250)] + [record(1000 + i, "pA", ok=False) for i in range(10)]
    cloud.keep_projects([{"id": "cloud-A", "name": "甲项目", "client_local_id": "pA"}])
    cloud.keep_samples()
    p = launch(auth={"token": "tok-1"}, projects=[("pA", "甲项目")], records=records)
    device = value(p, "v2_device_info")["device_id"]
    expected = [cloud_row(r, "cloud-A", device) for r in newest_first(records)]

    # The automatic upload 8 s after the start sends the 200 newest.
    wait_until(lambda: cloud.requests("POST", SAMPLES_PATH), FIRST_UPLOAD_S + 20, what="the automatic upload")
    wait_until(lambda: stats(p, "pA")["uploaded"] == 200, 10, what="the first batch marked")
    first = cloud.requests("POST", SAMPLES_PATH)[0]
    assert first["body"] == expected[:200]
    h = first["headers"]
    assert h["apikey"] == "test-anon-key" and h["authorization"] == "Bearer tok-1"
    assert h["content-type"] == "application/json"
    assert set(h["prefer"].split(",")) == {"return=minimal", "resolution=ignore-duplicates"}
    excerpt = next(row["excerpt"] for row in first["body"] if row["sig"] == "sig0249")
    assert excerpt == "摘" * 999 + "😀", "cut after 1000 characters, not inside one"

    # "立即同步" in the me pane sends the rest.
    p.driver.find_element(By.CSS_SELECTOR, ".nav-item[data-pane=me]").click()
    p.driver.find_element(By.ID, "syncNowBtn").click()
    wait_until(lambda: message(p) == "已同步 50 条到云端", 20, what="the second batch")
    assert cloud.requests("POST", SAMPLES_PATH)[1]["body"] == expected[200:]
    assert [r["sig"] for r in cloud.samples] == [r["sig"] for r in expected]
    assert stats(p, "pA") == {"pending": 0, "total": 260, "uploaded": 250}
    wait_upload_line(p, r"已同步 250 / 共 260 条\n上次上报 \d\d:\d\d 成功")
    p.js("document.getElementById('uploadLine').scrollIntoView({block: 'center'})")
    time.sleep(0.5)
    p.screenshot("me-pane-upload-line")

    # Nothing left: nothing is sent. One running upload turns a second caller away.
    results = p.driver.execute_async_script("""var done = arguments[arguments.length - 1];
        Promise.all([LXR.sync.uploadSamples(false), LXR.sync.uploadSamples(false)]).then(done);""")
    assert results == [{"ok": True, "sent": 0, "error": ""}, {"ok": False, "sent": 0, "error": "busy"}]
    assert message(p) == "本地没有待上传的数据"
    assert len(cloud.requests("POST", SAMPLES_PATH)) == 2
    # The cloud project was looked up once, then remembered and kept in browser storage.
    lookups = cloud.requests("GET", "/rest/v1/projects")
    assert [r["query"] for r in lookups] == ["select=id&client_local_id=eq.pA&limit=1"]
    assert p.js("return localStorage.getItem('lxr_cloud_pid_pA')") == "cloud-A"


def test_rows_the_cloud_holds_are_ignored_and_a_refused_batch_stays_pending(launch, cloud):
    records = [record(i, "pA") for i in range(250)]
    held = newest_first(records)[:30]
    cloud.keep_projects([{"id": "cloud-A", "name": "甲项目", "client_local_id": "pA"}])
    cloud.keep_samples(rows=[{"sig": r["sig"]} for r in held])  # sent once before, never marked here
    p = launch(auth={}, projects=[("pA", "甲项目")], records=records)

    # A batch with rows the cloud holds already: those are ignored, the batch is accepted and marked.
    wait_until(lambda: stats(p, "pA")["uploaded"] == 200, FIRST_UPLOAD_S + 20, what="the first batch marked")
    assert len(cloud.samples) == 200
    assert uploaded_sigs(p, "pA") == {r["sig"] for r in cloud.samples}

    # The backend fails on the second batch: nothing of it is marked.
    cloud.reply("POST", SAMPLES_PATH, 500, {"message": "<b>upstream</b> timeout"})
    assert call(p, "LXR.sync.uploadSamples", False) == {"ok": False, "sent": 0,
                                                        "error": '{"message": "<b>upstream</b> timeout"}'}
    assert message(p) == '上传失败：{"message": "<b>upstream</b> timeout"}'
    assert p.js("return document.querySelectorAll('#msgBox *, #uploadLine *').length") == 0, "cloud text as text"
    wait_upload_line(p, r'已同步 200 / 共 250 条（待传 50）\n上次上报 \d\d:\d\d 失败：\{"message": "<b>upstream</b> timeout"\}')

    # A backend that does not answer: the upload ends (it does not hold the upload flag for ever).
    p.js("LXR.cloud.timeoutMs = 800;")
    cloud.delays[("POST", SAMPLES_PATH)] = 3
    assert call(p, "LXR.sync.uploadSamples", False) == {"ok": False, "sent": 0, "error": "云端无响应（1 秒）"}
    assert message(p) == "上传出错：云端无响应（1 秒）"
    cloud.delays.clear()
    p.js("LXR.cloud.timeoutMs = 30000;")

    # A batch refused with 409 for another reason than a duplicate is not taken as uploaded either.
    refusal = {"code": "23503", "message": 'insert or update on table "device_samples" violates foreign key '
                                           'constraint "device_samples_project_id_fkey" ' + "x" * 300}
    cloud.reply("POST", SAMPLES_PATH, 409, refusal)
    posts = len(cloud.requests("POST", SAMPLES_PATH))
    result = call(p, "LXR.sync.uploadSamples", True)
    assert len(cloud.requests("POST", SAMPLES_PATH)) == posts + 1
    assert result["ok"] is False and result["sent"] == 0
    assert result["error"] == json.dumps(refusal, ensure_ascii=False)[:200]
    assert p.js("return ST.lastUpload.msg") == json.dumps(refusal, ensure_ascii=False)[:120]
    assert stats(p, "pA") == {"pending": 50, "total": 250, "uploaded": 200}
    assert uploaded_sigs(p, "pA") == {r["sig"] for r in cloud.samples}

    # The backend is back: the rest goes up.
    cloud.keep_samples()
    assert call(p, "LXR.sync.uploadSamples", True) == {"ok": True, "sent": 50, "error": ""}
    assert len(cloud.samples) == 250
    assert uploaded_sigs(p, "pA") == {r["sig"] for r in cloud.samples}


def test_a_batch_refused_for_a_duplicate_goes_row_by_row_and_only_rows_the_cloud_holds_are_marked(
        launch, sandbox, cloud):
    records = [record(i, "pA") for i in range(20)]
    held = [r["sig"] for r in records[::4]]
    # The backend's unique key is one its duplicate preference does not cover: the batch is refused.
    cloud.keep_projects([{"id": "cloud-A", "name": "甲项目", "client_local_id": "pA"}])
    cloud.keep_samples(rows=[{"sig": s} for s in held], preference_covers=False)
    p = launch(auth={}, projects=[("pA", "甲项目")], records=records)
    wait_until(lambda: stats(p, "pA")["uploaded"] == 20, FIRST_UPLOAD_S + 30, what="the rows marked")
    posts = cloud.requests("POST", SAMPLES_PATH)
    assert [len(r["body"]) for r in posts] == [20] + [1] * 20
    assert sorted(r["sig"] for r in cloud.samples) == sorted(r["sig"] for r in records)
    assert uploaded_sigs(p, "pA") == {r["sig"] for r in records}

    # Records the cloud holds every one of: marked, and said so.
    more = [record(100 + i, "pA") for i in range(3)]
    write_records(sandbox, more, mode="a")
    cloud.samples.extend({"sig": r["sig"]} for r in more)
    assert call(p, "LXR.sync.uploadSamples", False) == {"ok": True, "sent": 0, "error": "dup"}
    assert message(p) == "这批数据云端已有，已标记同步"
    assert stats(p, "pA") == {"pending": 0, "total": 23, "uploaded": 23}

    # A row failing for another reason stops the rows after it; those before it are marked.
    later = [record(200 + i, "pA") for i in range(4)]
    write_records(sandbox, later, mode="a")
    cloud.samples.append({"sig": "sig0203"})
    cloud.refuse["sig0201"] = (500, {"message": "row 201 failed"})
    posts = len(cloud.requests("POST", SAMPLES_PATH))
    assert call(p, "LXR.sync.uploadSamples", True) == {"ok": False, "sent": 1, "error": '{"message": "row 201 failed"}'}
    singles = [r["body"][0]["sig"] for r in cloud.requests("POST", SAMPLES_PATH)[posts + 1:]]
    assert singles == ["sig0203", "sig0202", "sig0201"]
    assert uploaded_sigs(p, "pA") == {r["sig"] for r in records + more} | {"sig0203", "sig0202"}


RESOLVE_CASES = [
    # name, cloud projects, resolved id, bound by a PATCH
    ("two of the same name", [{"id": "c1", "name": "甲&项目 #1", "client_local_id": None},
                              {"id": "c2", "name": "甲&项目 #1", "client_local_id": None}], "", False),
    ("one of the name bound elsewhere", [{"id": "c1", "name": "甲&项目 #1", "client_local_id": "other"}], "", False),
    ("none", [{"id": "c1", "name": "乙", "client_local_id": None}], "", False),
    ("one unbound of the name", [{"id": "c1", "name": "甲&项目 #1", "client_local_id": None}], "c1", True),
    ("bound to this project", [{"id": "c9", "name": "别的名字", "client_local_id": "pA"}], "c9", False),
]


def test_the_cloud_project_is_found_by_its_binding_or_bound_when_exactly_one_has_the_name(launch, sandbox, cloud):
    p = launch(projects=[("pA", "甲&项目 #1")])
    # Signed out: no upload, no cloud request; the version gate asks with the anonymous key.
    wait_page_age(p, 3)
    assert call(p, "LXR.sync.uploadSamples", False) == {"ok": False, "sent": 0, "error": "no_token"}
    assert message(p) == "还没登录，数据先存在本地。\n登录后会自动补传。"
    assert p.js("return ST.lastUpload.msg") == "未登录"
    clear_message(p)
    assert call(p, "LXR.sync.uploadSamples") == {"ok": False, "sent": 0, "error": "no_token"}
    assert message(p) is None, "only uploadSamples(false) speaks"
    assert cloud.requests("POST", "/rest/v1/rpc/app_config")[0]["headers"]["authorization"] == "Bearer test-anon-key"
    assert cloud.requests("GET", "/rest/v1/projects") == []

    write_auth(sandbox)
    for name, rows, resolved, patched in RESOLVE_CASES:
        cloud.keep_projects(rows)
        p.js("LXR.sync.forgetCloudProject(); localStorage.removeItem('lxr_cloud_pid_pA');")
        since = len(cloud.log)
        clear_message(p)
        result = call(p, "LXR.sync.uploadSamples", False)
        asked = [r for r in cloud.log[since:] if r["path"] == "/rest/v1/projects"]
        patches = [r for r in asked if r["method"] == "PATCH"]
        stored = p.js("return localStorage.getItem('lxr_cloud_pid_pA')")
        if not resolved:
            assert result == {"ok": False, "sent": 0, "error": "no_cloud_project"}, name
            assert message(p) == NO_PROJECT_TEXT, name
            assert p.js("return ST.lastUpload.msg") == "云端无对应项目", name
            assert stored is None and patches == [], name
            assert asked[-1]["query"] == "select=id,client_local_id&name=eq.%E7%94%B2%26%E9%A1%B9%E7%9B%AE%20%231&limit=5"
            continue
        assert result == {"ok": True, "sent": 0, "error": ""}, name
        assert stored == resolved, name
        if patched:
            assert [(r["query"], r["body"], r["headers"].get("prefer")) for r in patches] == \
                [("id=eq.c1", {"client_local_id": "pA"}, "return=minimal")], name
            assert cloud.projects[0]["client_local_id"] == "pA"
        else:
            assert patches == [], name
    # A binding kept in browser storage is used without asking the cloud.
    p.js("LXR.sync.forgetCloudProject(); localStorage.setItem('lxr_cloud_pid_pA', 'kept-id');")
    since = len(cloud.log)
    assert call(p, "LXR.sync.resolveCloudProject", "tok-old") == "kept-id"
    assert [r for r in cloud.log[since:] if r["path"] == "/rest/v1/projects"] == []


MARKUP_NAME = '<img src=x onerror="window.__xss=1">丙项目（网页端新建）'


def test_a_project_switch_in_the_web_console_is_followed_and_the_next_upload_goes_to_the_new_project(launch, cloud):
    records = [record(i, "pA") for i in range(3)] + [record(10 + i, "pB") for i in range(2)]
    bound = [{"id": "cA", "name": "甲项目", "client_local_id": "pA", "url": "https://a.example/"},
             {"id": "cB", "name": "乙项目", "client_local_id": "pB"},
             {"id": "cC", "name": MARKUP_NAME}]
    cloud.keep_projects(bound)
    cloud.keep_samples()
    cloud.reply("POST", "/rest/v1/rpc/project_overview", 200, {"current_project_id": "cA", "projects": bound})
    p = launch(auth={"token": "tok-1"}, projects=[("pA", "甲项目"), ("pB", "乙项目")], current="pA", records=records)
    wait_until(lambda: stats(p, "pA")["uploaded"] == 3, FIRST_UPLOAD_S + 20, what="the automatic upload")
    overview = cloud.requests("POST", "/rest/v1/rpc/project_overview")[0]
    assert overview["headers"]["authorization"] == "Bearer tok-1" and overview["body"] == {}
    assert p.js("return ST.currentId") == "pA"
    assert p.js("return ST.projects") == [
        {"id": "pA", "name": "甲项目", "url": "https://a.example/", "status": "active"},
        {"id": "pB", "name": "乙项目", "url": "", "status": "active"},
        {"id": "cC", "name": MARKUP_NAME, "url": "", "status": "active"}]

    # The web console makes 乙项目 current (under another key of the reply).
    cloud.reply("POST", "/rest/v1/rpc/project_overview", 200, {"current": {"id": "cB"}, "list": bound})
    p.js("ASK_DETAIL = {doubao: 'x'};")
    call(p, "LXR.sync.syncProjectFromCloud")
    assert p.js("return ST.currentId") == "pB"
    assert value(p, "v2_current_project") == "pB"
    assert p.js("return document.getElementById('projectName').textContent") == "乙项目"
    assert p.js("return ASK_DETAIL") == {}
    assert message(p) is None, "always silent"
    since = len(cloud.log)
    assert call(p, "LXR.sync.uploadSamples", True) == {"ok": True, "sent": 2, "error": ""}
    sent = cloud.requests("POST", SAMPLES_PATH)[-1]["body"]
    assert [(r["sig"], r["project_id"]) for r in sent] == [("sig0011", "cB"), ("sig0010", "cB")]
    assert [r["query"] for r in cloud.log[since:] if r["path"] == "/rest/v1/projects"] == \
        ["select=id&client_local_id=eq.pB&limit=1"]

    # A cloud project that is none of this machine's: the store refuses it, the page takes its id.
    cloud.reply("POST", "/rest/v1/rpc/project_overview", 200, {"profile": {"current_project_id": "cC"}, "items": bound})
    call(p, "LXR.sync.syncProjectFromCloud")
    assert p.js("return ST.currentId") == "cC"
    assert value(p, "v2_current_project") == "pB"
    assert p.js("return document.getElementById('projectName').textContent") == MARKUP_NAME
    assert p.js("return document.querySelectorAll('#projectName *, img').length") == 0
    assert p.js("return window.__xss") is None
    # Its cloud id is never written into the cloud as a client's local id.
    since = len(cloud.log)
    assert call(p, "LXR.sync.uploadSamples", True) == {"ok": False, "sent": 0, "error": "no_cloud_project"}
    assert [r for r in cloud.log[since:] if r["method"] == "PATCH"] == []
    assert "client_local_id" not in cloud.projects[2]


# --- selector overrides and the version gate ---------------------------------------------------

def test_selector_overrides_from_the_cloud_reach_the_collector(launch, cloud):
    items = [{"platform": "doubao", "input_sel": "textarea.in|#input", "send_sel": "#send", "answer_sel": ".ans"},
             {"platform": "kimi", "input_sel": "#k", "send_sel": "#ks", "answer_sel": ".ka"},
             {"input_sel": "no platform: not applied"}]
    cloud.reply("POST", "/rest/v1/rpc/get_platform_selectors", 200, {"selectors": items})
    p = launch(auth={"token": "tok-1"})
    wait_until(lambda: cloud.requests("POST", "/rest/v1/rpc/get_platform_selectors"), 20, what="the selector fetch")
    asked = cloud.requests("POST", "/rest/v1/rpc/get_platform_selectors")[0]
    assert asked["headers"]["authorization"] == "Bearer tok-1" and asked["body"] == {}
    # The collector's answer counts what it took: the two items with a platform.
    assert call(p, "LXR.sync.fetchSelectorOverrides") == {"applied": 2, "ok": True}
    cloud.reply("POST", "/rest/v1/rpc/get_platform_selectors", 500, {"message": "down"})
    assert call(p, "LXR.sync.fetchSelectorOverrides") is None


VERSIONS = [
    # running, minimum, comparison
    ("2.0.0", "2.0.1", -1),
    ("2.0.0", "2.0", 0),
    ("2.0", "2.0.0", 0),
    ("2.0.10", "2.0.9", 1),
    ("2.1", "2.0.99", 1),
    ("2.0.0", "2.0.0.1", -1),
    ("2.x.5", "2.0.5", 0),
    ("10.0", "9.9.9", 1),
    ("0.0.0", "0.0.1", -1),
]


def test_the_minimum_version_gate_stops_uploads_only_for_a_lower_running_version(launch, cloud):
    records = [record(i, "pA") for i in range(4)]
    cloud.keep_projects([{"id": "cA", "name": "甲项目", "client_local_id": "pA"}])
    cloud.keep_samples()
    cloud.reply("POST", "/rest/v1/rpc/app_config", 200, {"config": {"min_version": "2.0.1"}})
    p = launch(auth={"token": "tok-1"}, projects=[("pA", "甲项目")], records=records)
    got = [p.js("return LXR.sync.compareVersions(arguments[0], arguments[1])", a, b) for a, b, _ in VERSIONS]
    assert got == [c for _, _, c in VERSIONS]

    wait_until(lambda: p.js("return ST.blocked") is True, 20, what="the gate")
    assert message(p).startswith("当前版本 2.0.0 低于要求的 2.0.1。\n\n采集仍可继续（数据存在本机），但不会再上传云端。\n\n")
    assert cloud.requests("POST", "/rest/v1/rpc/app_config")[0]["headers"]["authorization"] == "Bearer tok-1"
    wait_page_age(p, FIRST_UPLOAD_S + 1.5)
    assert call(p, "LXR.sync.uploadSamples", True) == {"ok": False, "sent": 0, "error": "blocked"}
    assert cloud.requests("POST", SAMPLES_PATH) == []
    assert stats(p, "pA")["pending"] == 4

    # A minimum of 2.0 does not block: after a reload the automatic upload goes through.
    cloud.reply("POST", "/rest/v1/rpc/app_config", 200, {"config": {"min_version": "2.0"}})
    p.reload()
    wait_until(lambda: stats(p, "pA")["uploaded"] == 4, FIRST_UPLOAD_S + 20, what="the automatic upload")
    assert p.js("return ST.blocked") is False
