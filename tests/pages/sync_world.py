"""What the cloud-sync page tests put in a sandbox before the program starts (auth.json, projects.json,
history.jsonl), the stored records as the cloud must receive them, and small calls into the page."""
import json
import os
import time

from conftest import Program, wait_until

SIGNED_OUT_TEXT = "登录已失效。\n\n可能是账号名或密码在后台被更新了。\n请重新登录一次，本地数据不会丢，登录后会自动补传。"

# The timers that run once after the page starts: selectors and version gate at 2.5 s, the project
# follower at 3 s, the automatic upload at 8 s.
FIRST_UPLOAD_S = 8


def write_auth(sandbox, token="tok-old", refresh="ref-1", expires_in=3600, email="me@example.com"):
    """auth.json with clear-text tokens (read as the legacy form), expiring expires_in s from now."""
    sandbox.product_dir.mkdir(parents=True, exist_ok=True)
    now = int(time.time())
    path = sandbox.product_dir / "auth.json"
    path.write_text(json.dumps({"email": email, "expires_at": now + expires_in, "refresh_token": refresh,
                                "saved_at": now, "token": token}))
    os.chmod(path, 0o600)


def write_projects(sandbox, projects, current):
    """projects: [(id, name)]."""
    sandbox.data_dir.mkdir(parents=True, exist_ok=True)
    full = [{"id": pid, "name": name, "url": "", "form_type": "空白起步", "industry": "", "city": "",
             "status": "active", "created_at": 1, "last_action_at": 1} for pid, name in projects]
    (sandbox.data_dir / "projects.json").write_text(
        json.dumps({"projects": full, "current_id": current}, ensure_ascii=False, indent=2), encoding="utf-8")


BASE_MS = 1772000000000


def record(i, project_id, ok=True):
    """A stored record with values that exercise every rule of the cloud row."""
    plain = i % 5 == 0
    return {
        "id": "r%04d" % i, "project_id": project_id, "question": "问题 %d" % (i % 7), "platform": "doubao",
        "hit": i % 2 == 0,
        # 999 characters and then characters outside the basic plane: the cut falls between them.
        "excerpt": ("摘" * 999 + "😀😀末") if i % 3 == 0 else "摘要 %d" % i,
        "cited": [] if plain else ["https://a.example/%d" % i, "https://b.example/"],
        "declared_city": "成都" if i % 4 else "", "network_region": "四川", "region_mismatch": i % 6 == 0,
        "captured_at": BASE_MS + i * 1000, "sig": "sig%04d" % i,
        "channel_used": "" if plain else "browser", "fail_code": "" if plain else "LOGIN_WALL",
        "unit_id": "unit%02d" % (i % 11), "uploaded": False, "ok": ok, "answer_text": "回答 %d" % i,
        "shot_url": "" if plain else "shots/%d.png" % i, "position_no": None if plain else i % 9,
        "sentiment": "positive" if i % 2 else "", "hallucination": {"flag": i % 2 == 0},
        "competitor_hits": None if plain else [{"name": "锦江", "hit": True}],
        "geo_city": "" if plain else "重庆",
    }


def write_records(sandbox, records, mode="w"):
    """history.jsonl with the records (mode "a": added at its end, as the store adds them)."""
    sandbox.data_dir.mkdir(parents=True, exist_ok=True)
    with open(sandbox.data_dir / "history.jsonl", mode, encoding="utf-8") as f:
        for r in records:
            f.write(json.dumps(r, ensure_ascii=False, separators=(",", ":")) + "\n")


def cloud_row(r, cloud_project_id, device_id):
    """The row the cloud must receive for a stored record."""
    return {
        "question": r["question"] or "", "platform": r["platform"] or "", "hit": bool(r["hit"]),
        "excerpt": r["excerpt"][:1000],  # code points
        "cited_urls": r["cited"] or [], "declared_city": r["declared_city"] or "",
        "network_region": r["network_region"] or "", "region_mismatch": bool(r["region_mismatch"]),
        "captured_at": r["captured_at"], "project_id": cloud_project_id, "device_id": device_id,
        "sig": r["sig"] or "", "channel_used": r["channel_used"] or "network", "fail_code": r["fail_code"] or None,
        "unit_id": r["unit_id"] or "", "answer_text": r["answer_text"] or "", "shot_url": r["shot_url"] or "",
        "position_no": r["position_no"], "sentiment": r["sentiment"] or "",
        "competitor_hits": r["competitor_hits"], "geo_city": r["geo_city"] or r["declared_city"] or "",
    }


class Launcher:
    """Seeds the sandbox, then starts the program (and stops it at the end of the test)."""

    def __init__(self, sandbox):
        self.sandbox = sandbox
        self.programs = []

    def __call__(self, auth=None, projects=None, current=None, records=None):
        if auth is not None:
            write_auth(self.sandbox, **auth)
        if projects is not None:
            write_projects(self.sandbox, projects, current or projects[0][0])
        if records is not None:
            write_records(self.sandbox, records)
        p = Program(self.sandbox).start()
        self.programs.append(p)
        p.wait_boot()
        return p

    def stop(self):
        for p in self.programs:
            p.stop()


ASYNC_CALL = """
var done = arguments[arguments.length - 1];
var fn = arguments[0].split('.').reduce(function (o, k) { return o[k]; }, window);
Promise.resolve(fn.apply(null, arguments[1])).then(done, function (e) { done({rejected: String(e)}); });
"""


def call(p, name, *args):
    """Calls a page function by its dotted name and waits for its promise."""
    return p.driver.execute_async_script(ASYNC_CALL, name, list(args))


def message(p):
    return p.js("var b = document.getElementById('msgBox'); return b ? b.textContent : null;")


def clear_message(p):
    p.js("var b = document.getElementById('msgBox'); if (b) b.remove();")


def value(p, cmd, args=None):
    r = p.invoke(cmd, args)
    assert r["ok"], r
    return r["value"]


def page_age_s(p):
    return p.js("return performance.now() / 1000")


def wait_page_age(p, seconds):
    """Waits until the page has run for `seconds` (its start timers have fired)."""
    wait_until(lambda: page_age_s(p) >= seconds, timeout=seconds + 30, what="page age %s s" % seconds)
