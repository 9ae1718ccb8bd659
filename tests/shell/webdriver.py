"""A minimal WebDriver client over urllib, for driving the Tessavane window
through WebKitWebDriver (no third-party packages)."""
import base64
import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request


class WebDriverError(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    """Starts WebKitWebDriver and one session running `binary --automation`."""

    def __init__(self, binary, env=None, driver="WebKitWebDriver", timeout=60):
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        self.proc = subprocess.Popen([driver, f"--port={self.port}"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 20
        while True:
            try:
                self._call("GET", "/status")
                break
            except (OSError, WebDriverError):
                if time.time() > deadline:
                    self.proc.kill()
                    raise
                time.sleep(0.1)
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation"]}}}}
        self.session = self._call("POST", "/session", caps, timeout=timeout)["sessionId"]
        self.call("POST", "/timeouts", {"script": 30000})

    def _call(self, method, path, body=None, timeout=60):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise WebDriverError(f"{method} {path}: {e.code} {e.read()[:500]!r}") from None

    def call(self, method, path, body=None, timeout=60):
        return self._call(method, f"/session/{self.session}{path}", body, timeout)

    def execute(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        """`script` ends by calling arguments[arguments.length - 1](value)."""
        return self.call("POST", "/execute/async", {"script": script, "args": list(args)})

    def invoke(self, cmd, args=None):
        """Runs a backend command through the page bridge; returns
        {"ok": value} or {"error": text}."""
        return self.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.webkit.messageHandlers.tessavane.postMessage({cmd: arguments[0], args: arguments[1]})"
            ".then(v => done({ok: v}), e => done({error: typeof e === 'string' ? e : String(e && e.message || e)}));",
            cmd, args or {})

    def wait_for(self, script, timeout=20, interval=0.05, *args):
        deadline = time.time() + timeout
        while True:
            try:
                value = self.execute(script, *args)
            except WebDriverError as e:
                # A page that is being replaced (reload, navigation) has no
                # frame to run in for a moment; try again once it has loaded.
                if "no such frame" not in str(e) and "unload" not in str(e):
                    raise
                value = None
            if value:
                return value
            if time.time() > deadline:
                raise WebDriverError(f"timed out waiting for: {script}")
            time.sleep(interval)

    def screenshot(self, path):
        png = base64.b64decode(self.call("GET", "/screenshot"))
        with open(path, "wb") as f:
            f.write(png)
        return path

    def close(self):
        try:
            self._call("DELETE", f"/session/{self.session}", timeout=10)
        except Exception:
            pass
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
