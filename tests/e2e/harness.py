"""Shared fixture of the end-to-end tests: a private X display, the relay simulator in scripted
mode on an ephemeral port, a temporary HOME, WebKitWebDriver, and the viewer started through it.

Binary paths come from the environment (set by CTest):
    DEPTHDECK_BIN            the viewer executable
    DEPTHDECK_RELAY_SIM_BIN  the relay simulator
    DEPTHDECK_E2E_ARTIFACTS  directory for screenshots (optional)

`Stack` starts everything in order and stops it in reverse order, also when a step fails, and
finally kills any process it started that is still alive (by pid, never by name).
"""

from __future__ import annotations

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
from typing import Any, Callable, Iterable

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from webdriver import Driver, Keys, Session, WebDriverError, Xvfb, end_process  # noqa: E402

__all__ = ["Stack", "RelaySim", "Keys", "WebDriverError", "wait_until", "viewer_binary",
           "relay_sim_binary", "artifacts_dir", "descendants", "pid_alive"]


def viewer_binary() -> str:
    return os.environ.get("DEPTHDECK_BIN", "")


def relay_sim_binary() -> str:
    return os.environ.get("DEPTHDECK_RELAY_SIM_BIN", "")


def artifacts_dir() -> str:
    path = os.environ.get("DEPTHDECK_E2E_ARTIFACTS") or os.path.join(tempfile.gettempdir(),
                                                                      "depthdeck-e2e-artifacts")
    os.makedirs(path, exist_ok=True)
    return path


def skip_unless_binaries() -> None:
    missing = [name for name, path in (("DEPTHDECK_BIN", viewer_binary()),
                                       ("DEPTHDECK_RELAY_SIM_BIN", relay_sim_binary()))
               if not path or not os.access(path, os.X_OK)]
    if missing:
        raise unittest.SkipTest("binaries not given: " + ", ".join(missing))
    for tool in ("Xvfb", "WebKitWebDriver"):
        if shutil.which(tool) is None:
            raise unittest.SkipTest(tool + " is not installed")


def wait_until(predicate: Callable[[], Any], timeout: float = 10, what: str = "condition",
               interval: float = 0.05) -> Any:
    deadline = time.monotonic() + timeout
    last_error: Exception | None = None
    last_value: Any = None
    while True:
        try:
            last_value = predicate()
            if last_value:
                return last_value
        except Exception as e:  # noqa: BLE001 - the condition may fail until it holds
            last_error = e
        if time.monotonic() >= deadline:
            detail = f" (last error: {last_error})" if last_error else f" (last value: {last_value!r})"
            raise AssertionError(f"timed out after {timeout}s waiting for {what}{detail}")
        time.sleep(interval)


# ---------------------------------------------------------------------------------------------
# Processes

def _children_map() -> dict[int, list[int]]:
    children: dict[int, list[int]] = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read().decode("utf-8", "replace")
        except OSError:
            continue
        # The command name is in parentheses and may contain blanks; ppid follows it.
        fields = stat[stat.rfind(")") + 2:].split()
        if len(fields) > 1:
            children.setdefault(int(fields[1]), []).append(int(entry))
    return children


def descendants(pid: int) -> list[int]:
    """Every live process below `pid` in the process tree."""
    children = _children_map()
    out: list[int] = []
    todo = list(children.get(pid, []))
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def process_name(pid: int) -> str:
    try:
        with open(f"/proc/{pid}/comm", "r", encoding="utf-8", errors="replace") as f:
            return f.read().strip()
    except OSError:
        return ""


def pid_alive(pid: int) -> bool:
    """True while the process exists and is not a zombie."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read().decode("utf-8", "replace")
    except OSError:
        return False
    return stat[stat.rfind(")") + 2:].split()[0] != "Z"


def rss_kib(pid: int) -> int | None:
    try:
        with open(f"/proc/{pid}/status", "r", encoding="utf-8") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


def _kill_pids(pids: Iterable[int], grace: float = 3.0) -> None:
    pids = [p for p in pids if pid_alive(p)]
    for p in pids:
        try:
            os.kill(p, signal.SIGTERM)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline and any(pid_alive(p) for p in pids):
        time.sleep(0.05)
    for p in pids:
        if pid_alive(p):
            try:
                os.kill(p, signal.SIGKILL)
            except ProcessLookupError:
                pass


# ---------------------------------------------------------------------------------------------
# Relay simulator

class RelaySim:
    """depthdeck-relay-sim on 127.0.0.1 with an ephemeral port, plus its control interface."""

    def __init__(self, workdir: str, args: Iterable[str] = ("--mode", "scripted")):
        self.workdir = workdir
        self.args = list(args)
        self.port = 0
        self.process: subprocess.Popen | None = None
        self.log_path = os.path.join(workdir, "relay-sim.log")

    def start(self) -> "RelaySim":
        port_file = os.path.join(self.workdir, "relay-sim.port")
        self._log = open(self.log_path, "wb")
        self.process = subprocess.Popen(
            [relay_sim_binary(), "--port", "0", "--port-file", port_file, *self.args],
            stdout=self._log, stderr=subprocess.STDOUT)

        def port_ready() -> bool:
            if self.process.poll() is not None:
                raise RuntimeError(f"relay simulator exited with {self.process.returncode}: "
                                   + self.log())
            if not os.path.exists(port_file):
                return False
            with open(port_file, "r", encoding="ascii") as f:
                text = f.read()
            if not text.endswith("\n"):
                return False
            self.port = int(text)
            return True

        wait_until(port_ready, 10, "the relay simulator's port file")
        return self

    def stop(self) -> None:
        if self.process is not None:
            end_process(self.process)
            self.process = None
            self._log.close()

    def log(self) -> str:
        with open(self.log_path, "r", encoding="utf-8", errors="replace") as f:
            return f.read()

    @property
    def l2_url(self) -> str:
        return f"ws://127.0.0.1:{self.port}/api/ws/l2"

    @property
    def luld_url(self) -> str:
        return f"ws://127.0.0.1:{self.port}/api/ws/luld"

    def _http(self, method: str, path: str, body: str | None = None) -> str:
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", method=method,
                                     data=None if body is None else body.encode("utf-8"))
        with urllib.request.urlopen(req, timeout=10) as response:
            return response.read().decode("utf-8")

    @staticmethod
    def _lines(frames: Iterable[Any]) -> str:
        return "\n".join(f if isinstance(f, str) else json.dumps(f, ensure_ascii=False)
                         for f in frames) + "\n"

    def push_l2(self, *frames: Any) -> int:
        """Sends each frame (dict or JSON text) to every open L2 connection, in order."""
        return int(self._http("POST", "/control/l2", self._lines(frames)))

    def push_luld(self, *frames: Any) -> int:
        return int(self._http("POST", "/control/luld", self._lines(frames)))

    def received(self) -> list[str]:
        return [line for line in self._http("GET", "/control/received").split("\n") if line]

    def connections(self) -> dict:
        return json.loads(self._http("GET", "/control/connections"))


# ---------------------------------------------------------------------------------------------
# The whole stack

class Stack:
    """Xvfb + relay simulator + temporary HOME + WebKitWebDriver + one viewer session."""

    def __init__(self, name: str, sim_args: Iterable[str] = ("--mode", "scripted"),
                 screen: str = "1280x800x24"):
        self.name = name
        self.sim_args = list(sim_args)
        self.screen = screen  # the X screen's size and depth
        self.tmp = ""
        self.home = ""
        self.display: Xvfb | None = None
        self.sim: RelaySim | None = None
        self.driver: Driver | None = None
        self.session: Session | None = None
        self.viewer_pid: int | None = None
        self._seen: dict[int, str] = {}  # pid -> name of every process seen below the driver

    # -- start ------------------------------------------------------------------------------

    def start(self, viewer_args: Callable[[RelaySim], list[str]] | list[str] = (),
              extra_env: dict[str, str] | None = None) -> "Stack":
        try:
            self.tmp = tempfile.mkdtemp(prefix=f"depthdeck-e2e-{self.name}-")
            self.home = os.path.join(self.tmp, "home")
            os.makedirs(self.home)
            self.display = Xvfb(size=self.screen).start()
            self.sim = RelaySim(self.tmp, self.sim_args).start()
            env = {"DISPLAY": self.display.name, "HOME": self.home, "NO_COLOR": "1",
                   "XDG_RUNTIME_DIR": self._runtime_dir()}
            env.update(extra_env or {})
            self.driver = Driver(env=env).start()
            args = viewer_args(self.sim) if callable(viewer_args) else list(viewer_args)
            self.session = self.driver.session(viewer_binary(), args)
            self.viewer_pid = self._find_viewer()
            self.track()
            return self
        except BaseException:
            self.stop()
            raise

    def _runtime_dir(self) -> str:
        path = os.path.join(self.tmp, "runtime")
        os.makedirs(path, mode=0o700, exist_ok=True)
        return path

    def _find_viewer(self) -> int | None:
        target = os.path.realpath(viewer_binary())

        def lookup() -> int | None:
            for pid in descendants(self.driver.process.pid):
                try:
                    if os.path.realpath(f"/proc/{pid}/exe") == target:
                        return pid
                except OSError:
                    continue
            return None

        try:
            return wait_until(lookup, 5, "the viewer process")
        except AssertionError:
            return None

    def track(self) -> list[int]:
        """Notes every process now running below the driver (the viewer and its WebKit
        helpers), so that they can be waited for or killed even after the viewer is gone."""
        if self.driver is not None and self.driver.process is not None:
            for pid in descendants(self.driver.process.pid):
                self._seen.setdefault(pid, process_name(pid))
        return list(self._seen)

    def live_tracked(self) -> list[int]:
        """Tracked processes still alive (and still the same program)."""
        return [pid for pid, name in self._seen.items()
                if pid_alive(pid) and process_name(pid) == name]

    # -- stop -------------------------------------------------------------------------------

    def stop(self) -> None:
        """Ends the session, the driver, the simulator and the display; then kills whatever
        process of ours is still alive."""
        self._save_logs()
        self.track()
        if self.session is not None:
            self.session.delete()
            self.session = None
        if self.viewer_pid is not None:
            deadline = time.monotonic() + 5
            while pid_alive(self.viewer_pid) and time.monotonic() < deadline:
                time.sleep(0.05)
        if self.driver is not None:
            self.track()
            self.driver.stop()
            self.driver = None
        if self.sim is not None:
            self.sim.stop()
            self.sim = None
        if self.display is not None:
            self.display.stop()
            self.display = None
        # WebKit's helper processes end on their own shortly after the viewer; give them a
        # moment, then end whatever of ours is left.
        deadline = time.monotonic() + 5
        while self.live_tracked() and time.monotonic() < deadline:
            time.sleep(0.05)
        _kill_pids(self.live_tracked())
        if self.tmp and not os.environ.get("DEPTHDECK_E2E_KEEP"):
            shutil.rmtree(self.tmp, ignore_errors=True)

    def _save_logs(self) -> None:
        """Keeps the viewer's and the simulator's output next to the screenshots."""
        try:
            if self.driver is not None:
                with open(os.path.join(artifacts_dir(), f"{self.name}-viewer.log"), "w",
                          encoding="utf-8") as f:
                    f.write(self.driver.log())
            if self.sim is not None:
                with open(os.path.join(artifacts_dir(), f"{self.name}-relay-sim.log"), "w",
                          encoding="utf-8") as f:
                    f.write(self.sim.log())
        except OSError:
            pass

    def logs(self) -> str:
        """The viewer's and the simulator's output so far (for failure messages)."""
        parts = []
        if self.driver is not None:
            parts.append("--- viewer/driver ---\n" + self.driver.log()[-6000:])
        if self.sim is not None:
            parts.append("--- relay sim ---\n" + self.sim.log()[-2000:])
        return "\n".join(parts)

    # -- window -----------------------------------------------------------------------------

    def window_title(self) -> str | None:
        """The X title of the viewer's main window (its largest top-level window), read with
        xwininfo; None when xwininfo is not installed."""
        if shutil.which("xwininfo") is None:
            return None
        listing = subprocess.run(["xwininfo", "-root", "-children", "-display", self.display.name],
                                 capture_output=True, timeout=10,
                                 env=dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8"),
                                 ).stdout.decode("utf-8", "replace")
        pattern = re.compile(r'^\s*0x[0-9a-f]+ "(.*)": \("com\.korvane\.depthdeck" "[^"]*"\)'
                             r"\s+(\d+)x(\d+)", re.MULTILINE)
        windows = [(int(w) * int(h), title) for title, w, h in pattern.findall(listing)]
        return max(windows)[1] if windows else ""

    # -- page helpers -----------------------------------------------------------------------

    def js(self, script: str, *args: Any) -> Any:
        return self.session.execute(script, *args)

    def text(self, element_id: str) -> str:
        """The element's textContent (not the rendered text, so hidden elements work too)."""
        return self.js("return document.getElementById(arguments[0]).textContent;", element_id)

    def cls(self, element_id: str) -> str:
        return self.js("return document.getElementById(arguments[0]).className;", element_id)

    def wait_text(self, element_id: str, expected: str, timeout: float = 10) -> None:
        wait_until(lambda: self.text(element_id) == expected, timeout,
                   f"#{element_id} to read {expected!r} (reads {self.text(element_id)!r})")
