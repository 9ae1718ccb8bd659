"""Benchmark of the still-frame route (the evidence pair's pictures): the time
to a frame that has to be made by FFmpeg, and to the same frame again (read
from the session's frame cache), through `tessavane --serve`.

    python3 bench/frame_bench.py [build/app/tessavane] [FRAMES] [WIDTHxHEIGHT] [SECONDS]

Makes a broadcast of SECONDS (default 600) at WIDTHxHEIGHT (default
1280x720, H.264, a key frame every 2 s) with the system's FFmpeg, names it in
a new session of a throw-away data directory, then asks for FRAMES (default
10) frames at times spread over it, each twice, and prints the median, best
and worst of both. The program uses the ffmpeg beside it (build/app/ffmpeg).
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def main():
    program = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "app", "tessavane")
    frames = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    size = sys.argv[3] if len(sys.argv) > 3 else "1280x720"
    seconds = int(sys.argv[4]) if len(sys.argv) > 4 else 600
    with tempfile.TemporaryDirectory() as tmp:
        video = os.path.join(tmp, "broadcast.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                        f"testsrc2=size={size}:rate=25:duration={seconds}",
                        "-c:v", "libx264", "-preset", "ultrafast", "-g", "50",
                        "-pix_fmt", "yuv420p", "-y", video], check=True)
        server = subprocess.Popen([program, "--serve", "--data-dir", os.path.join(tmp, "data")],
                                  stdout=subprocess.PIPE, text=True)
        try:
            url = urllib.parse.urlparse(server.stdout.readline().strip())
            token = urllib.parse.parse_qs(url.query)["token"][0]
            base = f"{url.scheme}://{url.netloc}"

            def invoke(name, args):
                req = urllib.request.Request(f"{base}/invoke/{name}", json.dumps(args).encode(),
                                             {"Authorization": f"Bearer {token}",
                                              "Content-Type": "application/json"})
                return json.load(urllib.request.urlopen(req))

            sid = invoke("create_session", {"name": "bench"})["projectId"]
            invoke("set_broadcast", {"sessionId": sid, "path": video, "displayName": "broadcast.mp4"})

            def fetch(t):
                q = urllib.parse.urlencode({"session": sid, "path": video, "t": f"{t:.3f}"})
                start = time.perf_counter()
                body = urllib.request.urlopen(f"{base}/{token}/media/frame?{q}").read()
                elapsed = (time.perf_counter() - start) * 1000
                assert body[:3] == b"\xff\xd8\xff", "not a JPEG"
                return elapsed

            made, cached = [], []
            for i in range(frames):
                t = (i + 0.5) * seconds / frames + 0.48  # between key frames
                made.append(fetch(t))
                cached.append(fetch(t))
        finally:
            server.terminate()
            server.wait()

    def line(name, values):
        print(f"{name:<34} median {statistics.median(values):7.1f} ms   "
              f"best {min(values):7.1f} ms   worst {max(values):7.1f} ms")

    print(f"{frames} frames of a {seconds} s {size} H.264 broadcast")
    line("first request (FFmpeg makes it)", made)
    line("again (from the frame cache)", cached)


if __name__ == "__main__":
    main()
