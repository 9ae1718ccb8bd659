"""Runs an installed Tessavane: a scan through `tessavane --serve`, and the
window's identity and icon.

    installed_check.py ROOT WORK

ROOT is where the package was unpacked (ROOT/usr/bin/tessavane); WORK a
throw-away directory for the media and the data directories. The window check
needs an X display (run under xvfb-run) with xdotool and xprop.
Prints one line per check; exits non-zero when one fails.
"""
import json
import os
import re
import subprocess
import sys
import time
import urllib.request

ROOT = os.path.abspath(sys.argv[1])
WORK = os.path.abspath(sys.argv[2])
APP_ID = "app.tessavane.desktop"
PROGRAM = os.path.join(ROOT, "usr/bin/tessavane")


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *args], check=True)


def make_case():
    """An 8 s clip and a 10 s broadcast holding its seconds 2 to 6 at 3 s."""
    clip = os.path.join(WORK, "clip.mp4")
    broadcast = os.path.join(WORK, "broadcast.mp4")
    x264 = ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"]
    ffmpeg("-f", "lavfi", "-i", "life=s=480x360:r=25:seed=7:ratio=0.3:mold=8:life_color=#30e060"
           ":death_color=#202060", "-t", "8", *x264, clip)
    ffmpeg("-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=3", "-i", clip,
           "-f", "lavfi", "-i", "smptebars=s=640x360:r=25:d=3", "-filter_complex",
           "[1:v]trim=start=2:end=6,setpts=PTS-STARTPTS,scale=640:360,setsar=1[c];"
           "[0:v][c][2:v]concat=n=3:v=1:a=0[v]", "-map", "[v]", *x264, broadcast)
    return clip, broadcast


class Serve:
    def __init__(self, data_dir):
        self.proc = subprocess.Popen([PROGRAM, "--serve", "--data-dir", data_dir],
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().strip()
        m = re.fullmatch(r"(http://127\.0\.0\.1:\d+)/\?token=([0-9a-f]{64})", line)
        if not m:
            self.proc.kill()
            raise AssertionError(f"--serve printed {line!r}")
        self.base, self.token = m.groups()

    def invoke(self, command, args):
        req = urllib.request.Request(f"{self.base}/invoke/{command}", data=json.dumps(args).encode(),
                                     headers={"Authorization": f"Bearer {self.token}",
                                              "Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=30) as r:
            return json.loads(r.read())

    def stop(self):
        self.proc.terminate()
        assert self.proc.wait(timeout=20) == 0, f"--serve exited with {self.proc.returncode}"


def check_scan():
    clip, broadcast = make_case()
    serve = Serve(os.path.join(WORK, "serve-data"))
    try:
        session = serve.invoke("create_session", {"name": "Package check"})
        sid = session["projectId"]
        serve.invoke("set_broadcast", {"sessionId": sid, "path": broadcast, "displayName": "broadcast.mp4"})
        serve.invoke("add_local_assets", {"sessionId": sid, "paths": [clip]})
        serve.invoke("enqueue_scan", {"ids": [sid]})
        deadline = time.monotonic() + 120
        while True:
            session = serve.invoke("get_session", {"id": sid})
            if session["status"] != "idle" or time.monotonic() > deadline:
                break
            time.sleep(0.2)
    finally:
        serve.stop()
    assert session["status"] == "done", f"scan ended {session['status']}: {session}"
    blocks = session["lastResult"]
    assert len(blocks) == 1, blocks
    block = blocks[0]
    h, m, s = (int(x) for x in block["start"].split(":"))
    start = h * 3600 + m * 60 + s
    assert block["type"] == "video" and 2 <= start <= 4 and 3 <= block["duration"] <= 5, block
    print(f"ok    scan through the installed --serve found the clip: {json.dumps(block)}")


def x(*args):
    return subprocess.run(args, capture_output=True, text=True, timeout=60)


def check_window():
    home = os.path.join(WORK, "window-home")
    env = dict(os.environ, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
               XDG_CONFIG_HOME=f"{home}/config",
               XDG_DATA_DIRS=f"{ROOT}/usr/share:" + os.environ.get("XDG_DATA_DIRS", "/usr/share"))
    proc = subprocess.Popen([PROGRAM], env=env, stdout=subprocess.DEVNULL)
    try:
        # Polled: a search can trip over the program's short-lived windows.
        deadline = time.monotonic() + 60
        while True:
            found = x("xdotool", "search", "--onlyvisible", "--name", "^Tessavane$")
            if found.stdout.split() or time.monotonic() > deadline or proc.poll() is not None:
                break
            time.sleep(0.2)
        assert found.stdout.split(), f"no window: {found.stderr}"
        window = found.stdout.split()[0]
        wm_class = x("xprop", "-id", window, "WM_CLASS").stdout.strip()
        assert wm_class == f'WM_CLASS(STRING) = "{APP_ID}", "{APP_ID}"', wm_class
        icon = x("xprop", "-id", window, "-notype", "_NET_WM_ICON").stdout
        sizes = re.findall(r"Icon \((\d+) x \d+\)", icon)
        assert sizes, f"the window has no icon: {icon[:200]}"
        print(f"ok    window: {wm_class}; icon from the theme, sizes {sorted(set(map(int, sizes)))}")
    finally:
        proc.terminate()
        proc.wait(timeout=20)


def main():
    failed = 0
    for check in (check_scan, check_window):
        try:
            check()
        except Exception as e:  # noqa: BLE001 - every check is reported
            failed += 1
            print(f"FAIL  {check.__name__}: {e}", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
