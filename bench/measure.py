#!/usr/bin/env python3
"""Measurements of the real viewer (not a test; prints figures, asserts nothing).

    python3 bench/measure.py --viewer BUILD/desktop/depthdeck \
        --sim BUILD/tools/depthdeck-relay-sim [startup] [render] [memory]

startup  Start-up to first paint. The viewer runs directly (no WebDriver) under a private Xvfb
         with DEPTHDECK_TIMING=1 and logs, relative to its own process start, when the window was
         built, when the page finished loading and when the first frame after the load was drawn
         (two animation frames after the load). Also reported: the wall time from spawning the
         process to reading the "First frame drawn" line. Several runs; median and range.
render   Render time of one "depth-update" at depth 50 with three exchanges per level, from the
         page's own window.__depthdeckPerf.renderSamples (performance.now() around the handler;
         the viewer defines that hook only with DEPTHDECK_TIMING=1, which this mode sets).
         (a) through the real backend: a scripted simulator gets a snapshot of 150 levels x 3
             exchanges a side, the page asks set_depth 50, then 100 single depth frames are pushed
             150 ms apart, each giving one emission;
         (b) synthetic: the same kind of payload dispatched 100 times to the page's listeners
             through the bridge's event dispatcher, one per animation frame.
tradeflood  Command round trips and a Disconnect click under a flood of trade prints: --trades
         prints a second (default 70,000) are pushed through a scripted simulator's control
         interface; meanwhile the page runs get_state round trips back to back for --seconds (at
         most 20), summarised (median, p90, maximum); then Disconnect is clicked and the time
         until the page shows "Disconnected" is reported. The rate the prints reach the tape is
         read from it (each print's time field is its number in the flood).
pingflood   VmRSS of the viewer before and after a hostile relay (in this script) sends
         --pings WebSocket ping frames (default 1,000,000, 125-byte payloads) and no data, and
         again 10 s later.
replay   Entries a second of a replay with the page: the viewer replays --recording (default: the
         benchmark build's ten-minute market recording) at --speed max under a private Xvfb;
         timed from its "Replaying" log line to its "Replay finished" line. Several runs.
replayopen  get_state round trips while the viewer opens a zstd "bomb": a recording of a few
         hundred kilobytes that expands to --bomb-mb megabytes of valid lines (default 4000), made
         with the zstd program. The viewer is started on it with --replay (through WebKitWebDriver);
         the page runs get_state round trips back to back until the replay has read the file (or
         --seconds, at most 60) and they are summarised; also the time until the page's first
         replay status that is not "reading".
memory   VmRSS of the viewer and its WebKit child processes after N seconds (default 60) of the
         simulator's synthetic market at --rate 2000, the viewer started on a symbol (through
         WebKitWebDriver, only to read the page's update counter at each checkpoint); with each
         checkpoint the CPU share of one core each process used since the previous one.
"""

from __future__ import annotations

import argparse
import base64
import hashlib
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

import harness  # noqa: E402
from harness import Stack, descendants, process_name, rss_kib, wait_until  # noqa: E402
from webdriver import Xvfb, end_process  # noqa: E402


def spawn_viewer(args: list[str], env_extra: dict[str, str], log_path: str):
    env = dict(os.environ)
    env.update(env_extra)
    log = open(log_path, "wb")
    process = subprocess.Popen([harness.viewer_binary(), *args], env=env, stdout=log,
                               stderr=subprocess.STDOUT)
    return process, log


def stop_tree(process: subprocess.Popen) -> None:
    tree = descendants(process.pid)
    end_process(process)
    harness._kill_pids(tree)


# ---------------------------------------------------------------------------------------------

def measure_startup(runs: int) -> None:
    print(f"== startup: {runs} runs, DEPTHDECK_TIMING=1, no relay (no symbol)")
    pattern = re.compile(r"(Window built|Page loaded|First frame drawn) (\d+) ms after process start")
    results = {"Window built": [], "Page loaded": [], "First frame drawn": [], "wall": []}
    with tempfile.TemporaryDirectory(prefix="depthdeck-measure-") as tmp, Xvfb() as display:
        home = os.path.join(tmp, "home")
        os.makedirs(home)
        for run in range(runs):
            log_path = os.path.join(tmp, f"startup-{run}.log")
            started = time.monotonic()
            process, log = spawn_viewer([], {"DISPLAY": display.name, "HOME": home,
                                             "NO_COLOR": "1", "DEPTHDECK_TIMING": "1"}, log_path)
            try:
                def first_frame():
                    with open(log_path, "r", encoding="utf-8", errors="replace") as f:
                        return "First frame drawn" in f.read()
                wait_until(first_frame, 30, "the first-frame log line", interval=0.005)
                wall = (time.monotonic() - started) * 1000
            finally:
                stop_tree(process)
                log.close()
            with open(log_path, "r", encoding="utf-8", errors="replace") as f:
                text = f.read()
            found = {m.group(1): int(m.group(2)) for m in pattern.finditer(text)}
            for key, value in found.items():
                results[key].append(value)
            results["wall"].append(round(wall))
            print(f"  run {run + 1}: {found} spawn-to-line {wall:.0f} ms")
    for key, values in results.items():
        if values:
            print(f"  {key}: median {statistics.median(values):.0f} ms "
                  f"(min {min(values)}, max {max(values)}) over {len(values)} runs")


def measure_replay(runs: int, recording: str) -> None:
    print(f"== replay: {runs} runs of {recording} at --speed max, with the page")
    started_pattern = re.compile(r"Replaying .* \((\d+) entries")
    rates = []
    with tempfile.TemporaryDirectory(prefix="depthdeck-measure-") as tmp, Xvfb() as display:
        home = os.path.join(tmp, "home")
        os.makedirs(home)
        for run in range(runs):
            log_path = os.path.join(tmp, f"replay-{run}.log")
            process, log = spawn_viewer(["--replay", recording, "--speed", "max"],
                                        {"DISPLAY": display.name, "HOME": home, "NO_COLOR": "1"},
                                        log_path)
            try:
                def log_text() -> str:
                    with open(log_path, "r", encoding="utf-8", errors="replace") as f:
                        return f.read()
                wait_until(lambda: started_pattern.search(log_text()), 120, "the Replaying line",
                           interval=0.005)
                started = time.monotonic()
                wait_until(lambda: "Replay finished" in log_text(), 1800, "the Replay finished line",
                           interval=0.005)
                seconds = time.monotonic() - started
            finally:
                stop_tree(process)
                log.close()
            entries = int(started_pattern.search(log_text()).group(1))
            rates.append(entries / seconds)
            print(f"  run {run + 1}: {entries} entries in {seconds:.2f} s = {entries / seconds:,.0f}/s")
    print(f"  entries per second: median {statistics.median(rates):,.0f} "
          f"(min {min(rates):,.0f}, max {max(rates):,.0f}) over {len(rates)} runs")


def make_zstd_bomb(path: str, megabytes: int) -> None:
    """A recording of `megabytes` MB of identical valid lines, zstd-compressed."""
    line = ('{"t":1,"wall":"2026-03-02T14:30:00.000000Z","feed":"l2","symbol":"BOMB","event":"close",'
            '"text":"shutdown"}\n').encode()
    chunk = line * ((1 << 20) // len(line))
    with open(path, "wb") as out:
        zstd = subprocess.Popen(["zstd", "-q", "-3", "-c"], stdin=subprocess.PIPE, stdout=out)
        for _ in range(megabytes):
            zstd.stdin.write(chunk)
        zstd.stdin.close()
        zstd.wait()


def measure_replay_open(megabytes: int, seconds: int) -> None:
    seconds = min(seconds, 60)
    with tempfile.TemporaryDirectory(prefix="depthdeck-measure-") as tmp:
        bomb = os.path.join(tmp, "bomb.jsonl.zst")
        make_zstd_bomb(bomb, megabytes)
        print(f"== replay open: get_state round trips while the viewer opens a {os.path.getsize(bomb):,}-byte"
              f" zstd recording expanding to about {megabytes:,} MB")
        started = time.monotonic()
        stack = Stack("measure-replay-open").start(["--replay", bomb, "--speed", "max"])
        try:
            stack.session.wait_ready()
            ready = time.monotonic()
            # A blocked round trip may take longer than WebDriver's default 30-s script limit.
            stack.session._call("POST", "/timeouts", {"script": (seconds + 120) * 1000})
            result = stack.session.execute_async(
                """const [seconds, done] = arguments;
                   const times = [];
                   let read = null;
                   const t0 = performance.now();
                   window.depthdeck.listen('replay-status', (p) => {
                     if (read === null && p.state !== 'reading') read = performance.now() - t0;
                   });
                   (async () => {
                     while (read === null && performance.now() - t0 < seconds * 1000) {
                       const t = performance.now();
                       await window.depthdeck.invoke('get_state', {});
                       times.push(performance.now() - t);
                     }
                     done([times, read]);
                   })();""", seconds, timeout=seconds + 120)
            times, read = result
            print(f"  window ready {ready - started:.1f} s after the start")
            summarize("get_state round trip", times)
            print("  first status after reading: "
                  + (f"{read / 1000:.1f} s after the page's first round trip" if read is not None
                     else f"not within {seconds} s"))
        finally:
            stack.stop()


# ---------------------------------------------------------------------------------------------

EXCHANGES = ["NSDQ", "ARCA", "EDGX", "BATS", "IEX", "MEMX", "NYSE", "CSFB", "GSCO", ""]


def deep_snapshot(levels: int) -> dict:
    bids, asks = [], []
    for i in range(levels):
        for k in range(3):
            position = i * 3 + k
            bids.append({"position": position, "price": round(10.00 - i * 0.01, 2),
                         "size": 100 + 10 * k + i, "exchange": EXCHANGES[(i + k) % 10]})
            asks.append({"position": position, "price": round(10.01 + i * 0.01, 2),
                         "size": 100 + 10 * k + i, "exchange": EXCHANGES[(i + k + 3) % 10]})
    return {"type": "snapshot", "bids": bids, "asks": asks}


def synthetic_payload(n: int) -> dict:
    def side(base: float, step: float, shift: int) -> list[dict]:
        out = []
        for i in range(50):
            ex = [[EXCHANGES[(i + k + shift) % 10], 100 + 10 * k + (n + i) % 50] for k in range(3)]
            ex.sort(key=lambda pair: -pair[1])
            out.append({"price": round(base + step * i, 2), "total_size": sum(s for _, s in ex),
                        "exchanges": ex})
        return out
    return {"bids": side(10.00, -0.01, 0), "asks": side(10.01, 0.01, 3), "spread": 0.01,
            "best_bid": 10.0, "best_ask": 10.01, "update_count": 1000 + n, "pressure": 1.02,
            "pressure_z": 0.3, "cumulative_delta": 1.5, "upticks": 3, "downticks": 2,
            "total_volume": 1234567.0, "vwap": 10.0042}


def summarize(label: str, samples: list[float]) -> None:
    samples = sorted(samples)
    p90 = samples[int(0.9 * (len(samples) - 1))]
    print(f"  {label}: n={len(samples)} median {statistics.median(samples):.3f} ms, "
          f"p90 {p90:.3f} ms, min {samples[0]:.3f}, max {samples[-1]:.3f}")


def measure_render() -> None:
    print("== render of one depth-update at depth 50, 3 exchanges per level")
    stack = Stack("measure-render").start(lambda sim: ["--remote", sim.l2_url],
                                          extra_env={"DEPTHDECK_TIMING": "1"})
    try:
        s = stack
        wait_until(lambda: s.js("return document.readyState === 'complete' && "
                                "!!window.__depthdeckPerf;"), 15, "the page")
        s.js("window.__depthdeckPerf.renderSamples.length = 0;")
        payloads = [synthetic_payload(n) for n in range(100)]
        s.session.execute_async(
            "const payloads = arguments[0], done = arguments[1]; let i = 0;"
            "const step = () => { if (i === payloads.length) { done(true); return; }"
            "  window.__depthdeckDispatch([['depth-update', payloads[i++]]]);"
            "  requestAnimationFrame(step); };"
            "requestAnimationFrame(step);", payloads, timeout=60)
        synthetic = s.js("return window.__depthdeckPerf.renderSamples.slice();")
        summarize("synthetic dispatch", synthetic)
        # performance.now() is coarse in WebKit (whole milliseconds here): the mean over 100
        # back-to-back handler runs, timed as one block, resolves below a millisecond.
        block = s.js(
            "const payloads = arguments[0]; const t0 = performance.now();"
            "for (const p of payloads) window.__depthdeckDispatch([['depth-update', p]]);"
            "document.body.offsetHeight;"  # include one layout of the final ladder
            "return performance.now() - t0;", payloads)
        print(f"  synthetic back-to-back: 100 updates in {block:.1f} ms, "
              f"mean {block / 100:.3f} ms per update (one layout at the end)")
        block = s.js(
            "const payloads = arguments[0]; const t0 = performance.now();"
            "for (const p of payloads) {"
            "  window.__depthdeckDispatch([['depth-update', p]]); document.body.offsetHeight; }"
            "return performance.now() - t0;", payloads)
        print(f"  synthetic back-to-back with a layout after each: 100 updates in {block:.1f} ms, "
              f"mean {block / 100:.3f} ms per update")
        field = s.session.find("symbol-input")
        s.session.send_keys(field, "ABAT\n")
        s.wait_text("status-text", "ABAT")
        wait_until(lambda: s.sim.connections()["l2"] == 1, 10, "the L2 connection")
        assert s.session.invoke("set_depth", {"depth": 50}) == {"ok": None}
        s.sim.push_l2(deep_snapshot(150))
        wait_until(lambda: s.text("update-count") == "Updates: 900", 20, "the snapshot")
        wait_until(lambda: s.js("return document.querySelectorAll('#book-body tr').length;") == 150,
                   10, "150 ladder rows")
        s.js("window.__depthdeckPerf.renderSamples.length = 0;")
        for n in range(100):
            s.sim.push_l2({"type": "depth", "position": n % 150, "operation": 1, "side": "bid",
                           "price": round(10.00 - (n % 150) // 3 * 0.01, 2), "size": 500 + n,
                           "exchange": EXCHANGES[n % 10]})
            time.sleep(0.15)
        wait_until(lambda: s.text("update-count") == "Updates: 1000", 10, "the last frame")
        time.sleep(0.3)
        real = s.js("return window.__depthdeckPerf.renderSamples.slice();")
        rows = s.js("return document.querySelectorAll('#book-body tr').length;")
        print(f"  ladder rows drawn per update: {rows}")
        summarize("backend emissions", real)

    finally:
        stack.stop()


# ---------------------------------------------------------------------------------------------

def status_kib(pid: int, field: str) -> int:
    try:
        with open(f"/proc/{pid}/status", "r", encoding="utf-8") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu_seconds(pid: int) -> float:
    """User plus system CPU time the process has used so far (0 when it is gone)."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read().decode("utf-8", "replace")
    except OSError:
        return 0.0
    fields = stat[stat.rindex(")") + 2:].split()  # the fields after the command name
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure_memory(seconds: int, rate: int) -> None:
    print(f"== memory after {seconds} s of the synthetic market at --rate {rate}")
    # Started through WebDriver only to read the page's update counter at each checkpoint (the
    # evidence that the market really flows); nothing else is driven.
    stack = Stack("measure-memory", sim_args=["--mode", "market", "--rate", str(rate)]).start(
        lambda sim: ["ABAT", "--remote", sim.l2_url])
    try:
        s = stack
        if s.viewer_pid is None:
            raise RuntimeError("viewer process not found")
        started = time.monotonic()
        previous_cpu: dict[int, float] = {}
        previous_at = started
        for mark in sorted({m for m in (10, 30, 60, 120, 240) if m < seconds} | {seconds}):
            time.sleep(max(0.0, started + mark - time.monotonic()))
            tree = [s.viewer_pid] + descendants(s.viewer_pid)
            parts = [(p, process_name(p), rss_kib(p)) for p in tree]
            parts = [(p, n, r) for p, n, r in parts if r is not None]
            total = sum(r for _, _, r in parts)
            detail = ", ".join(f"{n}[{p}] {r / 1024:.1f} MiB (anon {status_kib(p, 'RssAnon') / 1024:.1f})"
                               for p, n, r in parts)
            page = s.js("return [document.getElementById('update-count').textContent,"
                        " document.getElementById('tas-body').rows.length,"
                        " document.getElementById('book-body').rows.length];")
            print(f"  t={mark:>3} s: total {total / 1024:.1f} MiB: {detail}; page: {page[0]}, "
                  f"{page[1]} tape rows, {page[2]} ladder rows")
            # CPU share of one core since the previous checkpoint, per process.
            now = time.monotonic()
            cpu = {p: cpu_seconds(p) for p, _, _ in parts}
            shares = ", ".join(f"{n} {100 * (cpu[p] - previous_cpu.get(p, 0.0)) / (now - previous_at):.0f} %"
                               for p, n, _ in parts)
            print(f"         cpu since {previous_at - started:.0f} s: {shares}")
            previous_cpu, previous_at = cpu, now
    finally:
        stack.stop()


# ---------------------------------------------------------------------------------------------

def measure_trade_flood(rate: int, seconds: int) -> None:
    seconds = min(seconds, 20)
    print(f"== trade flood: about {rate:,} prints a second offered through the simulator's control"
          f" interface; get_state round trips for {seconds} s, then a Disconnect click")
    stack = Stack("measure-trades").start(lambda sim: ["ABAT", "--remote", sim.l2_url])
    stop = threading.Event()
    batch = max(1, rate // 10)

    def feed() -> None:
        n = 0
        while not stop.is_set():
            started = time.monotonic()
            lines = []
            for _ in range(batch):
                n += 1
                price = 10 + (n * 7919 % 13) / 100
                lines.append(f'{{"type":"trade","time":"{n}","price":{price:.2f},'
                             f'"size":{n % 900 + 100},"exchange":"ARCA"}}')
            stack.sim._http("POST", "/control/l2", "\n".join(lines) + "\n")
            time.sleep(max(0.0, 0.1 - (time.monotonic() - started)))

    feeder = threading.Thread(target=feed, daemon=True)
    try:
        s = stack
        wait_until(lambda: s.sim.connections().get("l2") == 1, 20, "the viewer's relay connection")
        feeder.start()
        wait_until(lambda: s.js("return document.getElementById('tas-body').rows.length;") > 0,
                   30, "the first print on the tape")
        time.sleep(2)

        def newest_print() -> int:
            text = s.js("const r = document.getElementById('tas-body').rows[0];"
                        " return r ? r.cells[0].textContent : '0';")
            return int(text or 0)

        first_print, first_at = newest_print(), time.monotonic()
        times = s.session.execute_async(
            """const [seconds, done] = arguments;
               const times = [];
               const end = performance.now() + seconds * 1000;
               (async () => {
                 while (performance.now() < end) {
                   const t0 = performance.now();
                   await window.depthdeck.invoke('get_state', {});
                   times.push(performance.now() - t0);
                 }
                 done(times);
               })();""", seconds, timeout=seconds + 120)
        last_print, last_at = newest_print(), time.monotonic()
        rate_seen = (last_print - first_print) / (last_at - first_at)
        print(f"  prints reaching the tape: {rate_seen:,.0f} per second "
              f"(print {first_print} to {last_print} in {last_at - first_at:.1f} s)")
        summarize("get_state round trip", times)
        click_ms = s.session.execute_async(
            """const done = arguments[0];
               const status = document.getElementById('status-text');
               const t0 = performance.now();
               document.getElementById('connect-btn').click();
               const check = () => status.textContent === 'Disconnected'
                   ? done(performance.now() - t0) : setTimeout(check, 1);
               check();""", timeout=120)
        print(f"  Disconnect click to 'Disconnected' shown: {click_ms:.1f} ms")
    finally:
        stop.set()
        stack.stop()


def ping_flood_relay(pings: int, go: threading.Event, served: list) -> tuple[socket.socket, threading.Thread]:
    """A WebSocket server on 127.0.0.1 that answers one handshake, waits for `go`, then sends
    `pings` ping frames (125-byte payloads) and nothing else, reading and discarding what the
    client sends (its pongs)."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)

    def serve() -> None:
        conn, _ = listener.accept()
        request = b""
        while b"\r\n\r\n" not in request:
            request += conn.recv(4096)
        key = re.search(rb"Sec-WebSocket-Key: *([^\r\n]+)", request, re.IGNORECASE).group(1)
        accept = base64.b64encode(hashlib.sha1(key + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11")
                                  .digest())
        conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                     b"Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + b"\r\n\r\n")
        served.append(conn)  # kept open (and silent) after the flood
        threading.Thread(target=lambda: _drain(conn), daemon=True).start()
        go.wait()
        frame = b"\x89\x7d" + b"p" * 125
        chunk = frame * 1000
        sent = 0
        while sent < pings:
            n = min(1000, pings - sent)
            conn.sendall(chunk if n == 1000 else frame * n)
            sent += n

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    return listener, thread


def _drain(conn: socket.socket) -> None:
    try:
        while conn.recv(65536):
            pass
    except OSError:
        pass


def measure_ping_flood(pings: int) -> None:
    print(f"== ping flood: {pings} WebSocket pings from a hostile relay, no data")
    served: list = []
    go = threading.Event()
    listener, thread = ping_flood_relay(pings, go, served)
    port = listener.getsockname()[1]
    with tempfile.TemporaryDirectory(prefix="depthdeck-measure-") as tmp, Xvfb() as display:
        home = os.path.join(tmp, "home")
        os.makedirs(home)
        log_path = os.path.join(tmp, "viewer.log")
        process, log = spawn_viewer(["ABAT", "--remote", f"ws://127.0.0.1:{port}/api/ws/l2"],
                                    {"DISPLAY": display.name, "HOME": home, "NO_COLOR": "1"},
                                    log_path)
        try:
            wait_until(lambda: served, 30, "the viewer's connection")
            time.sleep(5)
            before = status_kib(process.pid, "VmRSS")
            started = time.monotonic()
            go.set()
            thread.join(timeout=900)
            flood_s = time.monotonic() - started
            time.sleep(2)
            after = status_kib(process.pid, "VmRSS")
            time.sleep(10)
            later = status_kib(process.pid, "VmRSS")
            print(f"  viewer VmRSS: {before / 1024:.1f} MiB connected before the flood, "
                  f"{after / 1024:.1f} MiB 2 s after it was sent ({flood_s:.1f} s), "
                  f"{later / 1024:.1f} MiB 10 s later")
        finally:
            stop_tree(process)
            log.close()
            for conn in served:
                conn.close()
            listener.close()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--viewer", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--rate", type=int, default=2000)
    parser.add_argument("--trades", type=int, default=70000)
    parser.add_argument("--pings", type=int, default=1000000)
    parser.add_argument("--bomb-mb", type=int, default=4000)
    parser.add_argument("--recording", default=os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "build", "main", "bench", "market-10min.jsonl.zst"))
    parser.add_argument("what", nargs="*", default=["startup", "render", "memory"])
    options = parser.parse_args()
    os.environ["DEPTHDECK_BIN"] = os.path.abspath(options.viewer)
    os.environ["DEPTHDECK_RELAY_SIM_BIN"] = os.path.abspath(options.sim)
    for what in options.what:
        {"startup": lambda: measure_startup(options.runs),
         "render": measure_render,
         "memory": lambda: measure_memory(options.seconds, options.rate),
         "tradeflood": lambda: measure_trade_flood(options.trades, options.seconds),
         "pingflood": lambda: measure_ping_flood(options.pings),
         "replay": lambda: measure_replay(options.runs, os.path.abspath(options.recording)),
         "replayopen": lambda: measure_replay_open(options.bomb_mb, options.seconds)}[what]()
    return 0


if __name__ == "__main__":
    sys.exit(main())
