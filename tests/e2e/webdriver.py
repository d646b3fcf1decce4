"""Drive the real depthdeck window through W3C WebDriver (WebKitWebDriver), stdlib only.

The pieces, each usable as a context manager:

    from webdriver import Xvfb, Driver

    with Xvfb() as display, \\
         Driver(env={"DISPLAY": display.name, "HOME": home}) as driver, \\
         driver.session("/path/to/depthdeck", ["ABAT", "--remote", url]) as s:
        s.wait_for_text("status-text", "ABAT")   # session() already waited for the page
        s.click(s.find("connect-btn"))
        s.send_keys(s.find("symbol-input"), "msft\\n")
        state = s.invoke("get_state")["ok"]
        s.screenshot("/tmp/shot.png")

- Xvfb(): a private X server on the first free display number (":99" and up); `.name` is the
  value for DISPLAY. Not needed when a display already exists.
- Driver(env=..., port=None): runs `WebKitWebDriver --port=N` on 127.0.0.1. WebKitWebDriver
  starts the program itself and the program inherits the driver's environment, so everything
  the program needs (DISPLAY, HOME, NO_COLOR, ...) goes into `env` here. DEPTHDECK_AUTOMATION=1
  is always added: without it the program refuses automation.
- driver.session(binary, args): a new session whose browser is our executable, through the
  capability {"webkitgtk:browserOptions": {"binary": binary, "args": args}}. WebKitWebDriver
  passes `args` unchanged (it adds no "--automation" of its own; the program would ignore one).
  The program's standard output and error go to the driver's, which Driver collects in
  `driver.log_path` (a temporary file) unless `stdout` is given.
- Session: find(id) / find_css(selector) -> element reference; text(el) (rendered text, '' when
  WebDriver judges the element hidden) and text_content(el); attribute(el, name);
  property(el, name); click(el); send_keys(el, text) (use "\\n" for Enter, Keys.* for others);
  clear(el); execute(script, *args) runs a function body synchronously and returns its value;
  execute_async(script, *args) passes a callback as the last argument (arguments[n]) and returns
  what is given to it; invoke(cmd, args) calls a backend command through the page bridge and
  returns {"ok": reply} or {"error": text}; fire(cmd, args) calls one without waiting (use it for
  close_window, whose reply never comes); title() is the document's title (the window's title is
  the X property _NET_WM_NAME: `xprop`); screenshot(path) writes a PNG of the page;
  wait_for(fn, timeout) polls;
  wait_for_text(id, text) (textContent); delete() ends the session, which closes the window and so ends the
  program.

Errors from the driver raise WebDriverError with the W3C error code and message.
"""

from __future__ import annotations

import base64
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request
from typing import Any, Callable, Iterable

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


class Keys:
    """WebDriver key codes for send_keys."""

    ENTER = "\ue007"
    ESCAPE = "\ue00c"
    BACKSPACE = "\ue003"
    TAB = "\ue004"
    CONTROL = "\ue009"
    SHIFT = "\ue008"
    ALT = "\ue00a"
    PAGE_UP = "\ue00e"
    PAGE_DOWN = "\ue00f"
    HOME = "\ue011"
    ARROW_LEFT = "\ue012"
    ARROW_RIGHT = "\ue014"


class WebDriverError(RuntimeError):
    def __init__(self, status: int, error: str, message: str):
        super().__init__(f"{error} (HTTP {status}): {message}")
        self.status = status
        self.error = error
        self.message = message


def free_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def end_process(process: subprocess.Popen) -> None:
    """Asks a child process to end (SIGTERM), kills it after five seconds, and reaps it."""
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def _wait(predicate: Callable[[], Any], timeout: float, what: str, interval: float = 0.05):
    deadline = time.monotonic() + timeout
    last_error: Exception | None = None
    while time.monotonic() < deadline:
        try:
            value = predicate()
            if value:
                return value
        except Exception as e:  # noqa: BLE001 - polled conditions may fail until ready
            last_error = e
        time.sleep(interval)
    raise TimeoutError(f"timed out after {timeout}s waiting for {what}"
                       + (f" (last error: {last_error})" if last_error else ""))


class Xvfb:
    """A private virtual X server for the duration of a `with` block."""

    def __init__(self, size: str = "1280x800x24", first_display: int = 99):
        self.size = size
        self.first_display = first_display
        self.process: subprocess.Popen | None = None
        self.name = ""

    def start(self) -> "Xvfb":
        if shutil.which("Xvfb") is None:
            raise RuntimeError("Xvfb is not installed")
        for number in range(self.first_display, self.first_display + 100):
            if os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(f"/tmp/.X11-unix/X{number}"):
                continue
            process = subprocess.Popen(
                ["Xvfb", f":{number}", "-screen", "0", self.size, "-nolisten", "tcp"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                _wait(lambda: process.poll() is not None or os.path.exists(f"/tmp/.X11-unix/X{number}"),
                      10, "Xvfb to start")
            except TimeoutError:
                process.kill()
                process.wait()
                continue
            if process.poll() is None:
                self.process = process
                self.name = f":{number}"
                return self
        raise RuntimeError("no free X display number for Xvfb")

    def stop(self) -> None:
        if self.process is not None:
            end_process(self.process)
            self.process = None

    def __enter__(self) -> "Xvfb":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()


class Driver:
    """A WebKitWebDriver process listening on 127.0.0.1."""

    def __init__(self, env: dict[str, str] | None = None, port: int | None = None,
                 stdout: Any = None, binary: str = "WebKitWebDriver"):
        self.port = port or free_port()
        self.env = dict(os.environ)
        self.env.update(env or {})
        self.env["DEPTHDECK_AUTOMATION"] = "1"
        self.binary = binary
        self._own_log = stdout is None
        self.log_path = ""
        self._stdout = stdout
        self.process: subprocess.Popen | None = None
        self.sessions: list[Session] = []

    @property
    def url(self) -> str:
        return f"http://127.0.0.1:{self.port}"

    def start(self) -> "Driver":
        if self._own_log:
            handle, self.log_path = tempfile.mkstemp(prefix="webdriver-", suffix=".log")
            self._stdout = os.fdopen(handle, "wb")
        self.process = subprocess.Popen([self.binary, f"--port={self.port}"], env=self.env,
                                        stdout=self._stdout, stderr=subprocess.STDOUT)
        _wait(lambda: self.request("GET", "/status").get("ready") is not None, 10,
              "WebKitWebDriver to answer")
        return self

    def _children(self) -> list[int]:
        """Processes the driver started (the programs of its sessions)."""
        if self.process is None:
            return []
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat", "rb") as f:
                    fields = f.read().rsplit(b")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == self.process.pid:
                found.append(int(entry))
        return found

    def stop(self) -> None:
        """Ends open sessions, then any program the driver started that is still running
        (a session that failed to start leaves one behind), then the driver."""
        for session in list(self.sessions):
            session.delete()
        for pid in self._children():
            try:
                os.kill(pid, 15)
            except OSError:
                pass
        if self.process is not None:
            end_process(self.process)
            self.process = None
        if self._own_log and self._stdout is not None:
            self._stdout.close()
            self._stdout = None

    def log(self) -> str:
        """What the driver and the program it started wrote so far."""
        if not self.log_path:
            return ""
        with open(self.log_path, "r", encoding="utf-8", errors="replace") as f:
            return f.read()

    def request(self, method: str, path: str, body: Any = None, timeout: float = 60) -> Any:
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.url + path, data=data, method=method,
                                     headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as response:
                payload = json.loads(response.read() or b"{}")
        except urllib.error.HTTPError as e:
            try:
                value = json.loads(e.read() or b"{}").get("value", {})
            except ValueError:
                value = {}
            raise WebDriverError(e.code, value.get("error", "unknown error"),
                                 value.get("message", str(e))) from None
        return payload.get("value")

    def session(self, binary: str, args: Iterable[str] = (), timeout: float = 60,
                wait_ready: bool = True) -> "Session":
        """Starts the program; with `wait_ready`, returns once its page has loaded."""
        capabilities = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": os.path.abspath(binary), "args": list(args)},
        }}}
        value = self.request("POST", "/session", capabilities, timeout=timeout)
        session = Session(self, value["sessionId"], value.get("capabilities", {}))
        self.sessions.append(session)
        if wait_ready:
            try:
                session.wait_ready()
            except Exception:
                session.delete()
                raise
        return session

    def __enter__(self) -> "Driver":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()


class Session:
    """One WebDriver session: the running program and its page."""

    def __init__(self, driver: Driver, session_id: str, capabilities: dict):
        self.driver = driver
        self.id = session_id
        self.capabilities = capabilities
        self.closed = False

    def _call(self, method: str, path: str, body: Any = None, timeout: float = 60) -> Any:
        return self.driver.request(method, f"/session/{self.id}{path}", body, timeout)

    # --- elements ---------------------------------------------------------------------------

    def find_css(self, selector: str) -> dict:
        return self._call("POST", "/element", {"using": "css selector", "value": selector})

    def find(self, element_id: str) -> dict:
        return self.find_css("#" + element_id)

    def find_all_css(self, selector: str) -> list[dict]:
        return self._call("POST", "/elements", {"using": "css selector", "value": selector})

    @staticmethod
    def _ref(element: dict) -> str:
        return element[ELEMENT_KEY]

    def text(self, element: dict) -> str:
        """The rendered text, as WebDriver defines it: '' for an element WebDriver judges not
        displayed (WebKit's check says so for some elements with `overflow: hidden`)."""
        return self._call("GET", f"/element/{self._ref(element)}/text")

    def text_content(self, element: dict) -> str:
        """The DOM textContent, whatever the layout."""
        return self.property(element, "textContent")

    def attribute(self, element: dict, name: str) -> Any:
        return self._call("GET", f"/element/{self._ref(element)}/attribute/{name}")

    def property(self, element: dict, name: str) -> Any:
        return self._call("GET", f"/element/{self._ref(element)}/property/{name}")

    def displayed(self, element: dict) -> bool:
        return self._call("GET", f"/element/{self._ref(element)}/displayed")

    def click(self, element: dict) -> None:
        self._call("POST", f"/element/{self._ref(element)}/click", {})

    def clear(self, element: dict) -> None:
        self._call("POST", f"/element/{self._ref(element)}/clear", {})

    def send_keys(self, element: dict, text: str) -> None:
        text = text.replace("\n", Keys.ENTER)
        self._call("POST", f"/element/{self._ref(element)}/value", {"text": text})

    def key_chord(self, *keys: str) -> None:
        """Presses `keys` together (e.g. Keys.CONTROL, "w") on the focused element."""
        actions = [{"type": "keyDown", "value": k} for k in keys]
        actions += [{"type": "keyUp", "value": k} for k in reversed(keys)]
        self._call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard",
                                                       "actions": actions}]})

    # --- scripts ----------------------------------------------------------------------------

    def execute(self, script: str, *args: Any) -> Any:
        """Runs `script` as a function body (use `return`), with `arguments` = args."""
        return self._call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script: str, *args: Any, timeout: float = 30) -> Any:
        """Runs `script` with a callback appended to `arguments`; returns the callback's value."""
        return self._call("POST", "/execute/async", {"script": script, "args": list(args)},
                          timeout=timeout + 5)

    def invoke(self, command: str, args: dict | None = None) -> dict:
        """Calls a backend command through the page bridge: {"ok": value} or {"error": text}."""
        return self.execute_async(
            "const done = arguments[2];"
            "window.depthdeck.invoke(arguments[0], arguments[1])"
            "  .then((v) => done({ok: v}), (e) => done({error: e}));",
            command, args or {})

    def fire(self, command: str, args: dict | None = None) -> bool:
        """Calls a command without waiting for its reply. close_window never replies: the
        window may be gone before WebDriver hears back even from this call, so a driver error
        is swallowed and reported as False."""
        try:
            self.execute("window.depthdeck.invoke(arguments[0], arguments[1]).catch(() => {});",
                         command, args or {})
            return True
        except WebDriverError:
            return False

    # --- window -----------------------------------------------------------------------------

    def title(self) -> str:
        return self._call("GET", "/title")

    def window_rect(self) -> dict:
        return self._call("GET", "/window/rect")

    def set_window_rect(self, **rect: int) -> dict:
        return self._call("POST", "/window/rect", rect)

    def screenshot(self, path: str) -> str:
        data = base64.b64decode(self._call("GET", "/screenshot"))
        with open(path, "wb") as f:
            f.write(data)
        return path

    # --- waiting ----------------------------------------------------------------------------

    def wait_ready(self, timeout: float = 20) -> None:
        """Waits until the page has loaded and its bridge is defined."""
        self.wait_for(lambda: self.execute(
            "return document.readyState === 'complete' && !!window.depthdeck;"),
            timeout, "the page to load")

    def wait_for(self, predicate: Callable[[], Any], timeout: float = 10, what: str = "condition"):
        return _wait(predicate, timeout, what)

    def wait_for_text(self, element_id: str, expected: str, timeout: float = 10) -> str:
        """Waits until the element's textContent equals `expected`."""
        return _wait(lambda: self.text_content(self.find(element_id)) == expected and expected,
                     timeout, f"#{element_id} to read {expected!r}")

    # --- end --------------------------------------------------------------------------------

    def delete(self) -> None:
        if not self.closed:
            self.closed = True
            if self in self.driver.sessions:
                self.driver.sessions.remove(self)
            try:
                self._call("DELETE", "", timeout=20)
            except (WebDriverError, OSError):
                pass

    def __enter__(self) -> "Session":
        return self

    def __exit__(self, *exc) -> None:
        self.delete()
