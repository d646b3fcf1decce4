// What the shell puts into the page: the bridge to the backend (`invoke`, `listen`) and, when
// timing is on, the render-timing hook that benchmarks read. Command and event names come from
// contract.js.

// The shell defines window.depthdeck before any script runs. Without it (page opened outside
// the application) commands fail and no events arrive, but the page still loads.
const bridge = window.depthdeck || {
  invoke: () => Promise.reject('backend bridge unavailable'),
  listen: () => {},
};

// Render timings of "depth-update" handling and draw counters, read by benchmarks. The shell
// defines the hook only when timing is on (DEPTHDECK_TIMING=1); otherwise nothing is recorded.
export const perf = window.__depthdeckPerf || null;
const MAX_PERF_SAMPLES = 1000;

export function invoke(cmd, args) {
  try {
    return Promise.resolve(bridge.invoke(cmd, args || {}));
  } catch (err) {
    return Promise.reject(err);
  }
}

// Commands whose result nobody waits for; a failure is only logged.
export function fireAndForget(cmd, args) {
  invoke(cmd, args).catch((err) => console.error(cmd + ' failed:', err));
}

export function listen(event, handler) {
  bridge.listen(event, (e) => {
    try {
      handler(e && e.payload !== undefined ? e.payload : {});
    } catch (err) {
      console.error(event + ' handler failed:', err);
    }
  });
}

export function errorText(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string') return err.message;
  return String(err);
}

// Keeps the time one "depth-update" took to handle, the newest MAX_PERF_SAMPLES of them.
export function recordRenderTime(ms) {
  if (!perf) return;
  perf.renderSamples.push(ms);
  if (perf.renderSamples.length > MAX_PERF_SAMPLES) perf.renderSamples.shift();
}
