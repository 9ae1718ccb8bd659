"""Smoke test of the real Tessavane window, driven through WebKitWebDriver.

    smoke.py BINARY ARTIFACTS_DIR [DRAG_SOURCE]

Needs an X display of at least 1280x1024 (run under xvfb-run) and xdotool.
DRAG_SOURCE is drag_source.c built, used to drop files on the window. Uses a
throw-away data directory.
Prints one line per check and a closing "N passed, N failed" line.
"""
import csv
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
ARTIFACTS = os.path.abspath(sys.argv[2])
DRAG_SOURCE = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else None
os.makedirs(ARTIFACTS, exist_ok=True)

results = []


def check(name):
    def wrap(fn):
        try:
            fn()
            results.append((name, None))
            print(f"ok    {name}", flush=True)
        except Exception as e:  # noqa: BLE001 - every failure is reported, the run goes on
            results.append((name, e))
            print(f"FAIL  {name}: {e}", flush=True)
            traceback.print_exc()
        return fn
    return wrap


def http_status(url, headers=None):
    req = urllib.request.Request(url, headers=headers or {})
    try:
        with urllib.request.urlopen(req, timeout=10) as r:
            return r.status, r.read(), dict(r.headers)
    except urllib.error.HTTPError as e:
        return e.code, b"", {}


def make_video(path):
    subprocess.run(["ffmpeg", "-v", "error", "-y",
                    "-f", "lavfi", "-i", "testsrc=duration=8:size=320x240:rate=25",
                    "-f", "lavfi", "-i", "sine=duration=8",
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                    "-movflags", "+faststart", path], check=True)


def open_session(d, name):
    """Opens a session from the overview: the "edit" button of its row."""
    d.execute("""
      let el = [...document.querySelectorAll('body *')]
        .find(e => e.children.length === 0 && e.textContent.trim() === arguments[0]);
      const isEdit = b => b.textContent.trim() === 'edit';
      while (el && ![...el.querySelectorAll('button')].some(isEdit)) el = el.parentElement;
      [...el.querySelectorAll('button')].find(isEdit).click();""", name)


def xwindow_line():
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    return [line for line in out.splitlines() if '"Tessavane"' in line]


def descendants(pid):
    """Every process below `pid`, as (pid, comm) pairs."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append((int(entry), comm))
    out, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            out.append(child)
            todo.append(child[0])
    return out


def raw_status_line(port, request):
    """Sends `request` as it is and returns the answer's status line."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(request.encode())
        return s.recv(200).decode(errors="replace").split("\r\n")[0]


def main():
    home = tempfile.mkdtemp(prefix="tessavane-smoke-")
    env = dict(os.environ, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
               XDG_CONFIG_HOME=f"{home}/config")
    video = os.path.join(home, "clip one.mp4")
    make_video(video)
    secret = os.path.join(home, "not-named.mp4")
    shutil.copy(video, secret)

    d = webdriver.Driver(BINARY, env=env)
    state = {}
    try:
        @check("window opens titled Tessavane at 1100x800")
        def _():
            lines = xwindow_line()
            assert lines, "no X window titled Tessavane"
            assert any("1100x800" in line for line in lines), lines
            rect = d.call("GET", "/window/rect")
            assert (rect["width"], rect["height"]) == (1100, 800), rect
            assert d.call("GET", "/url") == "app://tessavane/index.html"

        @check("overview renders")
        def _():
            d.wait_for("return document.readyState === 'complete' && document.body"
                       " && document.body.innerText.includes('Tessavane')")
            state["placeholder"] = bool(d.execute("return document.body.dataset.placeholder || ''"))
            if not state["placeholder"]:
                d.wait_for("return [...document.querySelectorAll('button')]"
                           ".some(b => b.textContent.includes('Add session'))")
            print("      (interface: %s)" % ("placeholder" if state["placeholder"] else "built"))

        @check("app:// serves the three bundled files and nothing else")
        def _():
            got = d.execute_async("""const done = arguments[0];
              const urls = ['/index.html', '/app.js', '/app.css', '/app%2Ejs', '/nope.js', '/a%2Fb',
                            '/ui/app.js'];
              Promise.all(urls.map(u => fetch(u).then(r => r.status, () => 'failed'))).then(done);""")
            assert got == [200, 200, 200, 200, "failed", "failed", "failed"], got

        @check("command round trip: create a session, see it listed")
        def _():
            name = "Smoke session"
            if state["placeholder"]:
                created = d.invoke("create_session", {"name": name})["ok"]
                d.call("POST", "/refresh", {})
            else:
                d.execute("[...document.querySelectorAll('button')]"
                          ".find(b => b.textContent.includes('Add session')).click()")
                field = d.wait_for("return document.querySelector('input[aria-label=\"Session name\"]')")
                assert field
                d.call("POST", f"/element/{list(field.values())[0]}/value", {"text": name})
                d.execute("[...document.querySelectorAll('button')]"
                          ".find(b => b.textContent.trim() === 'Create').click()")
                d.wait_for("return document.body.innerText.includes(arguments[0])", 20, 0.05, name)
                created = None
            listed = d.invoke("list_sessions")["ok"]
            match = [p for p in listed if p["name"] == name]
            assert match, listed
            state["session"] = created or match[0]
            err = d.invoke("get_session", {"id": "no-such-session"})
            assert "error" in err and err["error"], err
            d.wait_for("return document.body.innerText.includes(arguments[0])", 20, 0.05, name)

        @check("backend event reaches the page")
        def _():
            d.execute("""
              const orig = window.__tessavane_event;
              window.__smoke_seen = [];
              window.__tessavane_event = function (name, payload) {
                window.__smoke_seen.push(name);
                if (orig) return orig.apply(this, arguments);
              };""")
            # cancel_queue always answers with a queue snapshot event.
            r = d.invoke("cancel_queue", {})
            assert r == {"ok": None}, r
            d.wait_for("return window.__smoke_seen.includes('queue://state')", 10)

        @check("media server: session-named files only, with ranges")
        def _():
            sid = state["session"]["projectId"]
            r = d.invoke("set_broadcast", {"sessionId": sid, "path": video,
                                           "displayName": os.path.basename(video)})
            assert "ok" in r, r
            base = d.invoke("__media_base")["ok"]
            assert base.startswith("http://127.0.0.1:") and base.endswith("/media"), base
            state["base"] = base
            url = base + "?path=" + urllib.parse.quote(video, safe="")
            status, body, headers = http_status(url)
            assert status == 200 and len(body) == os.path.getsize(video), status
            assert headers.get("Content-Type", "").startswith("video/mp4"), headers
            status, body, _ = http_status(url, {"Range": "bytes=100-199"})
            assert status == 206 and len(body) == 100, status
            for bad in [base + "?path=" + urllib.parse.quote(secret, safe=""),
                        base + "?path=" + urllib.parse.quote(home, safe=""),
                        base + "?path=" + urllib.parse.quote("/etc/passwd", safe=""),
                        base.rsplit("/", 2)[0] + "/0000/media?path=" + urllib.parse.quote(video, safe="")]:
                assert http_status(bad)[0] == 404, bad

        @check("media server judges requests on their headers: body, host, origin")
        def _():
            parts = urllib.parse.urlsplit(state["base"] + "?path=" + urllib.parse.quote(video, safe=""))
            target = parts.path + "?" + parts.query
            host = f"Host: 127.0.0.1:{parts.port}\r\n"
            cases = [
                (f"GET {target} HTTP/1.1\r\n{host}Connection: close\r\n\r\n", "200"),
                # A body (announced at 1 GiB, never sent) is refused unread.
                (f"POST {target} HTTP/1.1\r\n{host}Content-Length: 1073741824\r\n\r\n", "413"),
                (f"POST {target} HTTP/1.1\r\n{host}Transfer-Encoding: chunked\r\n\r\n", "413"),
                (f"GET {target} HTTP/1.1\r\nHost: attacker.example:{parts.port}\r\n\r\n", "400"),
                (f"GET {target} HTTP/1.1\r\n{host}Origin: http://127.0.0.1:1\r\n\r\n", "403"),
                (f"POST /elsewhere HTTP/1.1\r\n{host}Content-Length: 1073741824\r\n\r\n", "404"),
            ]
            for request, status in cases:
                line = raw_status_line(parts.port, request)
                assert line.startswith("HTTP/1.1 " + status), (request.split("\r\n")[:3], line)

        @check("local video plays and seeks through the media server")
        def _():
            if not state["placeholder"]:
                # Show the session with its broadcast player.
                d.call("POST", "/refresh", {})
                d.wait_for("return document.readyState === 'complete' && document.body.innerText.includes('Smoke session')")
                open_session(d, "Smoke session")
                d.wait_for("return document.querySelector('video')", 20)
            result = d.execute_async("""
              const [base, path, done] = arguments;
              let v = document.querySelector('video');
              const want = base + '?path=' + encodeURIComponent(path);
              if (!v) { v = document.createElement('video'); v.src = want; document.body.appendChild(v); }
              v.muted = true;
              let reloaded = false;
              const fail = (why) => done({error: why, src: v.currentSrc, code: v.error && v.error.code, reloaded});
              v.addEventListener('error', () => fail('media error'));
              // Under a headless X server GStreamer's playback has now and then
              // stalled in its first frames: one reload is allowed, and reported.
              setTimeout(() => {
                if (v.currentTime >= 0.5) return;
                reloaded = true;
                v.load();
                v.play().catch(e => fail('play refused after a reload: ' + e));
              }, 10000);
              setTimeout(() => fail('timeout at ' + v.currentTime), 25000);
              v.play().catch(e => { if (!reloaded) fail('play refused: ' + e); });  // a reload aborts it
              const started = () => {
                if (v.currentTime < 0.5) return setTimeout(started, 50);
                const t1 = v.currentTime;
                v.addEventListener('seeked', () => done({t1, t2: v.currentTime, duration: v.duration,
                                                          src: v.currentSrc, want, reloaded}), {once: true});
                v.currentTime = 5;
              };
              started();""", state["base"], video)
            if result.get("reloaded"):
                print("      (playback stalled in its first frames and played after one reload)")
            assert "error" not in result, result
            assert result["src"] == result["want"], result
            assert abs(result["t2"] - 5) < 0.5 and abs(result["duration"] - 8) < 0.5, result
            d.execute("const v = document.querySelector('video'); v.pause(); v.currentTime = 2;")
            time.sleep(0.5)

        @check("files dropped on the window reach the page (window://drop)")
        def _():
            if not DRAG_SOURCE:
                raise RuntimeError("no drag source program given")
            dropped = os.path.join(home, "dropped.mp4")
            shutil.copy(video, dropped)
            d.execute("""
              const orig = window.__tessavane_event;
              window.__smoke_drops = [];
              window.__tessavane_event = function (name, payload) {
                if (name === 'window://drop') window.__smoke_drops.push(payload);
                if (orig) return orig.apply(this, arguments);
              };""")
            source = subprocess.Popen([DRAG_SOURCE, dropped, secret], env=env)
            try:
                time.sleep(1.5)  # the source window maps at x=1150
                xdo = lambda *a: subprocess.run(["xdotool", *map(str, a)], check=True)
                xdo("mousemove", 1210, 80)
                xdo("mousedown", 1)
                for i in range(1, 21):
                    xdo("mousemove", 1210 - i * 35, 80 + i * 15)
                    time.sleep(0.05)
                time.sleep(0.3)
                xdo("mouseup", 1)
                drops = d.wait_for("return window.__smoke_drops.length && window.__smoke_drops", 10)
            finally:
                source.terminate()
            assert drops == [{"paths": [dropped, secret]}], drops
            if not state["placeholder"]:
                # The session view makes the first dropped file the broadcast.
                sid = state["session"]["projectId"]
                deadline = time.time() + 10
                while d.invoke("get_session", {"id": sid})["ok"]["broadcast"]["path"] != dropped:
                    assert time.time() < deadline, "the drop did not set the broadcast"
                    time.sleep(0.1)
                d.wait_for("return document.body.innerText.includes('dropped.mp4')", 10)

        @check("a report is saved through the native save dialog")
        def _():
            if state["placeholder"]:
                print("      (skipped: placeholder interface)")
                return
            sid = state["session"]["projectId"]
            rows = [{"id": "row-1", "start": "00:00:01:00", "end": "00:00:03:00", "reference": "ANP",
                     "description": "clip, one", "type": "video", "rightholder": "NOS"}]
            assert "ok" in d.invoke("set_result_rows", {"sessionId": sid, "rows": rows})
            d.call("POST", "/refresh", {})
            d.wait_for("return document.readyState === 'complete' && document.body.innerText.includes('Smoke session')")
            open_session(d, "Smoke session")
            d.wait_for("return [...document.querySelectorAll('button')]"
                       ".some(b => b.textContent.trim() === 'Save CSV…' && !b.disabled)", 20)
            d.execute("[...document.querySelectorAll('button')]"
                      ".find(b => b.textContent.trim() === 'Save CSV…').click()")
            target = os.path.join(home, "saved report.csv")
            xdo = lambda *a: subprocess.run(["xdotool", *map(str, a)], check=True)
            # The dialog's name field has the focus: replace the suggested name
            # with a whole path and accept.
            xdo("search", "--sync", "--name", "Save report", "windowfocus", "--sync")
            time.sleep(0.5)
            xdo("key", "ctrl+a")
            xdo("type", "--delay", 20, target)
            xdo("key", "Return")
            deadline = time.time() + 10
            while not os.path.exists(target):
                assert time.time() < deadline, "no file written"
                time.sleep(0.1)
            with open(target, encoding="utf-8", newline="") as f:
                got = list(csv.reader(f))
            assert got == [["Start", "End", "Duration", "Reference", "Description", "Type", "Rightholder"],
                           ["00:00:01:00", "00:00:03:00", "0:00:02", "ANP", "clip, one", "Video", "NOS"]], got

        @check("still frames of the session's broadcast from the media server")
        def _():
            sid = state["session"]["projectId"]
            broadcast = d.invoke("get_session", {"id": sid})["ok"]["broadcast"]["path"]
            frame = lambda s, p: (state["base"] + "/frame?" + urllib.parse.urlencode(
                {"session": s, "path": p, "t": "1.5"}))
            status, body, headers = http_status(frame(sid, broadcast))
            assert status == 200 and body[:3] == b"\xff\xd8\xff", (status, headers)
            assert headers.get("Content-Type") == "image/jpeg", headers
            assert http_status(frame(sid, secret))[0] == 404
            assert http_status(frame("no-such-session", broadcast))[0] == 404

        @check("navigation away from app:// is refused, no new windows")
        def _():
            d.execute("location.href = 'https://example.com/'")
            time.sleep(0.5)
            assert d.call("GET", "/url").startswith("app://tessavane/"), d.call("GET", "/url")
            assert d.execute("return window.open('app://tessavane/index.html')") is None
            assert len(d.call("GET", "/window/handles")) == 1

        @check("an unreadable asset is named before the scan and as skipped after it")
        def _():
            if state["placeholder"]:
                raise RuntimeError("the interface is not built")
            sid = state["session"]["projectId"]
            missing = os.path.join(home, "deleted clip.mp4")
            r = d.invoke("add_local_assets", {"sessionId": sid, "paths": [video, missing]})
            assert "ok" in r, r
            d.call("POST", "/refresh", {})
            d.wait_for("return document.readyState === 'complete' && document.body.innerText.includes('Smoke session')")
            open_session(d, "Smoke session")
            d.wait_for("return document.body.innerText.includes('Cannot be scanned: file not found')", 20)
            d.execute("[...document.querySelectorAll('button')]"
                      ".find(b => b.textContent.trim() === 'Scan this session').click()")
            # The real scanner beside the program: the clip is found, the missing file skipped.
            d.wait_for("return document.body.innerText.includes('The last scan skipped 1 asset')", 240, 0.5)
            text = d.execute("return document.querySelector('[aria-label=\"Skipped assets\"]').innerText")
            assert "deleted clip.mp4:" in text, text
            stored = d.invoke("get_session", {"id": sid})["ok"]
            assert [x["asset"] for x in stored.get("skipped") or []] == ["deleted clip.mp4"], stored
            d.screenshot(os.path.join(ARTIFACTS, "shell-skipped-assets.png"))

        @check("screenshot saved")
        def _():
            path = d.screenshot(os.path.join(ARTIFACTS, "shell-window.png"))
            with open(path, "rb") as f:
                assert f.read(8) == b"\x89PNG\r\n\x1a\n"
            print(f"      {path}")

    finally:
        d.close()

    # WebDriver ends its session when the page's process dies, so this runs
    # the window on its own.
    @check("the interface comes back after its web process dies, and says so")
    def _():
        err_path = os.path.join(home, "window.stderr")
        with open(err_path, "wb") as err:
            app = subprocess.Popen([BINARY], env=env, stdout=subprocess.DEVNULL, stderr=err)
        try:
            def web_processes():
                return [pid for pid, comm in descendants(app.pid) if comm.startswith("WebKitWebProces")]

            deadline = time.time() + 30
            while not web_processes():
                assert time.time() < deadline and app.poll() is None, "no web process"
                time.sleep(0.2)
            time.sleep(2)  # the page has loaded
            first = web_processes()
            for pid in first:
                os.kill(pid, signal.SIGKILL)
            deadline = time.time() + 30
            while not [pid for pid in web_processes() if pid not in first]:
                assert time.time() < deadline, "no new web process: the interface was not reloaded"
                time.sleep(0.2)
            assert app.poll() is None, "the window's process ended"
            with open(err_path, encoding="utf-8") as f:
                text = f.read()
            assert "the interface's web process crashed; reloading the interface" in text, text
        finally:
            app.terminate()
            app.wait(10)
    shutil.rmtree(home, ignore_errors=True)

    failed = [n for n, e in results if e]
    print(f"shell smoke: {len(results) - len(failed)} passed, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
