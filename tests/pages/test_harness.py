"""What the page-test harness promises about the web views it drives: they paint on the CPU. On the
virtual display WebKit's GL compositing runs on Mesa's software rasteriser, whose threads crashed web
processes under load and took the command in flight with them (see PAINT_ON_CPU in conftest.py)."""
import glob
import pathlib

import pytest

from conftest import children_of

# Thread names as the kernel keeps them (their last 15 characters): "eadedCompositor" (WebKit's
# ThreadedCompositor), "SkiaGPUWorker", "llvmpipe-N" (Mesa's rasteriser).
GL_THREAD_MARKS = ("Compositor", "SkiaGPU", "llvmpipe")


def web_process_threads(root_pid):
    """{web process pid: its thread names} for the WebKitWebProcess processes below root_pid."""
    found, todo = {}, [root_pid]
    while todo:
        for kid in children_of(todo.pop()):
            todo.append(kid)
            try:
                if pathlib.Path("/proc/%d/comm" % kid).read_text().strip() != "WebKitWebProces":
                    continue
                found[kid] = sorted(pathlib.Path(t).read_text().strip()
                                    for t in glob.glob("/proc/%d/task/*/comm" % kid))
            except OSError:
                continue
    return found


def gl_threads(threads):
    return {pid: [n for n in names if any(m in n for m in GL_THREAD_MARKS)] for pid, names in threads.items()}


@pytest.mark.parametrize("driven", ["preview", "program"])
def test_the_driven_web_views_run_no_gl_thread(driven, request):
    if driven == "preview":
        p = request.getfixturevalue("preview")
        p.open("offline.html")
        root = p.service.process.pid
    else:
        p = request.getfixturevalue("program")
        p.wait_boot()
        root = p.pid()
    p.js("return document.body.offsetHeight")  # laid out and painted at least once
    threads = web_process_threads(root)
    assert threads, "no web process found below the driven browser"
    assert gl_threads(threads) == {pid: [] for pid in threads}
