// The bridge script the shell injects into the page (kUserScript in
// desktop/src/backend/page_bridge.cpp), run in a bare context: events that arrive before the page
// has registered a listener wait for it.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const source = readFileSync(new URL('../../desktop/src/backend/page_bridge.cpp', import.meta.url), 'utf8');
const script = /R"JS\(([\s\S]*?)\)JS"/.exec(source)[1];

// A fresh page with the bridge installed.
function page() {
  const window = { webkit: { messageHandlers: { depthdeck: { postMessage() {} } } } };
  const context = vm.createContext({ window, queueMicrotask, console, Promise, Map, Object, String });
  vm.runInContext(script, context);
  return window;
}

const batch = (...events) => events.map((e) => [e, { n: e }]);
const settle = () => new Promise((done) => setTimeout(done, 0));

test('batches before the first listener reach the listeners registered with it, in order', async () => {
  const w = page();
  w.__depthdeckDispatch(batch('connection-status', 'feed-status'));
  w.__depthdeckDispatch(batch('recording-status', 'feed-status'));
  const seen = [];
  w.depthdeck.listen('feed-status', (e) => seen.push(e.event));
  w.depthdeck.listen('recording-status', (e) => seen.push(e.event));
  w.depthdeck.listen('connection-status', (e) => seen.push(e.event));
  assert.deepEqual(seen, []);
  await settle();
  assert.deepEqual(seen, ['connection-status', 'feed-status', 'recording-status', 'feed-status']);
});

test('once released, batches go straight to the listeners; a later listener gets no old batch', async () => {
  const w = page();
  w.__depthdeckDispatch(batch('feed-status'));
  const first = [];
  w.depthdeck.listen('feed-status', (e) => first.push(e.payload.n));
  await settle();
  w.__depthdeckDispatch(batch('feed-status'));
  assert.deepEqual(first, ['feed-status', 'feed-status']);
  const late = [];
  w.depthdeck.listen('feed-status', (e) => late.push(e.payload.n));
  await settle();
  assert.deepEqual(late, []);
});

test('at most 1000 batches wait', async () => {
  const w = page();
  for (let i = 0; i < 1500; i++) w.__depthdeckDispatch([['trade-update', i]]);
  const seen = [];
  w.depthdeck.listen('trade-update', (e) => seen.push(e.payload));
  await settle();
  assert.equal(seen.length, 1000);
  assert.equal(seen[999], 999);
});
