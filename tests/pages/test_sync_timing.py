"""When the page talks to the cloud: the start timers of cloud sync on the page's fake clock, with a
stand-in bridge, against the loopback fake of the cloud backend."""
import time

from conftest import stub_bridge, wait_until

SELECTORS = [{"platform": "doubao", "input_sel": "#in", "send_sel": "#go", "answer_sel": ".ans"},
             {"platform": "qwen", "input_sel": "textarea", "send_sel": "button", "answer_sel": ".md"}]


def stub(cloud):
    replies = {
        "v2_projects": [{"id": "p1", "name": "演示项目"}], "v2_current_project": "p1",
        "app_about": {"version": "2.0.0"}, "auth_status": {"logged_in": True, "email": "me@example.com"},
        "auth_token": "tok-1", "auth_get_refresh": {"expires_at": int(time.time()) + 3600, "refresh_token": "r1",
                                                    "email": "me@example.com"},
        "v2_set_selectors": {"applied": 2, "ok": True},
        "v2_upload_stats": {"pending": 0, "total": 0, "uploaded": 0},
    }
    return stub_bridge(replies, {"cloudBase": cloud.base, "cloudAnon": "anon-key"})


def calls(preview, cmd):
    return [c[1] for c in preview.js("return window.__calls") if c[0] == cmd]


def asked(cloud, path):
    return len(cloud.requests("POST", path))


OVERVIEW = "/rest/v1/rpc/project_overview"
SELECTORS_PATH = "/rest/v1/rpc/get_platform_selectors"
CONFIG = "/rest/v1/rpc/app_config"


def test_start_timers_of_cloud_sync(preview, cloud):
    cloud.reply("POST", SELECTORS_PATH, 200, {"selectors": SELECTORS})
    preview.open(prelude=stub(cloud))

    # Selector overrides and the version gate: once, 2.5 s after the start.
    preview.tick(2400)
    time.sleep(0.3)
    assert asked(cloud, SELECTORS_PATH) == 0 and asked(cloud, CONFIG) == 0
    preview.tick(200)
    wait_until(lambda: calls(preview, "v2_set_selectors"), 10, what="the selectors handed to the collector")
    assert calls(preview, "v2_set_selectors") == [{"items": SELECTORS}]
    assert asked(cloud, CONFIG) == 1

    # The project follower: 3 s after the start, every 60 s and whenever the window gains focus.
    assert asked(cloud, OVERVIEW) == 0
    preview.tick(500)
    wait_until(lambda: asked(cloud, OVERVIEW) == 1, 10, what="the first follow")

    # The automatic upload looks at the pending count 8 s after the start and every 180 s.
    preview.tick(4800)
    time.sleep(0.3)
    assert calls(preview, "v2_upload_stats") == []
    preview.tick(200)
    assert calls(preview, "v2_upload_stats") == [{"projectId": "p1"}]
    preview.tick_long(51800)  # 59.9 s
    time.sleep(0.3)
    assert asked(cloud, OVERVIEW) == 1
    preview.tick(200)
    wait_until(lambda: asked(cloud, OVERVIEW) == 2, 10, what="the follow at 60 s")
    preview.js("window.dispatchEvent(new Event('focus'))")
    wait_until(lambda: asked(cloud, OVERVIEW) == 3, 10, what="the follow on focus")
    preview.tick_long(119800)  # 179.9 s
    assert len(calls(preview, "v2_upload_stats")) == 1
    preview.tick(200)
    assert len(calls(preview, "v2_upload_stats")) == 2
    # Nothing was pending: nothing went up, and the selectors and the gate were asked once only.
    assert cloud.requests("POST", "/rest/v1/device_samples") == []
    assert asked(cloud, SELECTORS_PATH) == 1 and asked(cloud, CONFIG) == 1
