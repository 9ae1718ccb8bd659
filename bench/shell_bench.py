"""Benchmark of the desktop window: start-up time to the overview's first
render, and the resident memory of the whole application (the program and
every WebKit process it started) with 100 sessions loaded.

    xvfb-run -a -s "-screen 0 1280x1024x24" python3 bench/shell_bench.py [build/app/tessavane] [RUNS]

The window is driven through WebKitWebDriver (the program runs with
--automation). Sessions are made once through the program's own commands in a
throw-away data directory; each run then starts the program afresh on it.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "shell"))
import webdriver  # noqa: E402

SESSIONS = 100
CLK_TCK = os.sysconf("SC_CLK_TCK")


def boot_time():
    with open("/proc/stat") as f:
        for line in f:
            if line.startswith("btime "):
                return int(line.split()[1])
    raise RuntimeError("no btime")


def start_time(pid):
    """Process start as seconds since the epoch (1/CLK_TCK resolution)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return boot_time() + int(fields[19]) / CLK_TCK


def children(pid):
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                out.append(int(entry))
        except OSError:
            pass
    return out


def tree(pid):
    todo, seen = [pid], []
    while todo:
        p = todo.pop()
        seen.append(p)
        todo.extend(children(p))
    return seen


def name(pid):
    with open(f"/proc/{pid}/comm") as f:
        return f.read().strip()


def memory(pid):
    """(rss_kib, pss_kib) of one process."""
    rss = pss = 0
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Rss:"):
                rss = int(line.split()[1])
            elif line.startswith("Pss:"):
                pss = int(line.split()[1])
    return rss, pss


def app_pid(driver):
    for p in tree(driver.proc.pid):
        if p != driver.proc.pid and name(p) == "tessavane":
            return p
    raise RuntimeError("program not found under the driver")


RENDERED = ("return [...document.querySelectorAll('body *')]"
            ".some(e => e.children.length === 0 && e.textContent.trim() === arguments[0])")


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/app/tessavane"))
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    home = tempfile.mkdtemp(prefix="tessavane-bench-")
    env = dict(os.environ, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
               XDG_CONFIG_HOME=f"{home}/config")
    clip = os.path.join(home, "broadcast.mp4")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=duration=2:size=320x240:rate=25", "-c:v", "libx264",
                    "-pix_fmt", "yuv420p", clip], check=True)
    try:
        d = webdriver.Driver(binary, env=env)
        try:
            for i in range(1, SESSIONS + 1):
                p = d.invoke("create_session", {"name": f"Session {i:03d}"})["ok"]
                d.invoke("set_broadcast", {"sessionId": p["projectId"], "path": clip,
                                           "displayName": "broadcast.mp4"})
        finally:
            d.close()

        first_render, fcp, rss, pss, procs = [], [], [], [], []
        last = f"Session {SESSIONS:03d}"
        for _ in range(runs):
            d = webdriver.Driver(binary, env=env)
            try:
                pid = app_pid(d)
                t0 = start_time(pid)
                d.wait_for(RENDERED, 30, 0.01, last)
                first_render.append(time.time() - t0)
                paint = d.execute(
                    "const p = performance.getEntriesByType('paint')"
                    ".find(e => e.name === 'first-contentful-paint');"
                    "return p ? performance.timeOrigin + p.startTime : null;")
                if paint:
                    fcp.append(paint / 1000 - t0)
                time.sleep(3)  # let the page settle
                pids = tree(pid)
                mem = [memory(p) for p in pids]
                rss.append(sum(m[0] for m in mem) / 1024)
                pss.append(sum(m[1] for m in mem) / 1024)
                procs.append(", ".join(f"{name(p)} {m[0] // 1024} MiB" for p, m in zip(pids, mem)))
            finally:
                d.close()
            time.sleep(1)

        med = statistics.median
        print(f"runs: {runs}, sessions loaded: {SESSIONS}")
        print(f"start to overview rendered (all {SESSIONS} rows seen, polled): "
              f"median {med(first_render) * 1000:.0f} ms, min {min(first_render) * 1000:.0f}, max {max(first_render) * 1000:.0f}")
        if fcp:
            print(f"start to first contentful paint: median {med(fcp) * 1000:.0f} ms, "
                  f"min {min(fcp) * 1000:.0f}, max {max(fcp) * 1000:.0f}")
        print(f"resident memory, all processes: RSS median {med(rss):.0f} MiB, "
              f"PSS median {med(pss):.0f} MiB")
        print(f"processes (last run): {procs[-1]}")
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
