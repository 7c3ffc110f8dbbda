// The event tap: what it reports of local input, what suppression lets through, its queue
// limit, and starting and stopping it (also from a worker that ends).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { Worker } from 'node:worker_threads';
import { ARM64, SIMHOST, T, eventually, pause, posted, sim, useMachine } from './harness.mjs';

const require = createRequire(import.meta.url);
const m = require(ARM64);

function tapMachine(t, changes) {
  useMachine(t, changes);
  t.after(() => m.stopInputTap());
}

function recorder() {
  const events = [];
  const callback = function (e) {
    assert.equal(this, globalThis);
    events.push(e);
  };
  return { events, callback };
}

const local = (event) => sim.macLocalInput(event);
const report = (fields) => ({ type: 'mm', x: 960, y: 600, button: 0, dx: 0, dy: 0, pixel: false, keycode: 0, mods: 0, repeat: false, ...fields });

test('startInputTap wants a function and a trusted process', (t) => {
  tapMachine(t, { accessibility: { trusted: false } });
  for (const args of [[], [42], ['f']]) {
    assert.throws(() => m.startInputTap(...args), { name: 'TypeError', message: 'startInputTap(callback) requires a function' });
  }
  assert.equal(m.startInputTap(() => {}), false);
  assert.equal(m.stopInputTap(), undefined);
});

test('local input is reported as the tap sees it', async (t) => {
  tapMachine(t);
  const { events, callback } = recorder();
  assert.equal(m.startInputTap(callback), true);
  assert.equal(m.startInputTap(() => assert.fail('the second callback is not used')), true);
  const inputs = [
    [{ type: T.RIGHT_DOWN, x: 10.5, y: 20, fields: { 3: 1 } }, { type: 'md', x: 10.5, y: 20, button: 1 }],
    [{ type: T.OTHER_UP, x: 1, y: 2, fields: { 3: 3 }, flags: 0x100000 }, { type: 'mu', x: 1, y: 2, button: 3, mods: 8 }],
    [{ type: T.LEFT_DRAGGED, x: 5, y: 6 }, { type: 'mm', x: 5, y: 6 }],
    [{ type: T.KEY_DOWN, x: 5, y: 6, fields: { 9: 0, 8: 1 }, flags: 0x60000 }, { type: 'kd', keycode: 0, repeat: true, mods: 3 }],
    [{ type: T.KEY_UP, x: 5, y: 6, fields: { 9: 12 } }, { type: 'ku', keycode: 12 }],
    [{ type: T.FLAGS, x: 5, y: 6, fields: { 9: 56 }, flags: 0x20000 }, { type: 'flags', keycode: 56, mods: 1 }],
    [{ type: T.SCROLL, x: 5, y: 6, fields: { 88: 0, 11: -1, 12: 2 } }, { type: 'wh', dy: -1, dx: 2 }],
    [{ type: T.SCROLL, x: 5, y: 6, fields: { 88: 1 }, doubleFields: { 96: 2.5, 97: -0.5 } }, { type: 'wh', pixel: true, dy: 2.5, dx: -0.5 }],
    [{ type: T.PROXIMITY }, null],
  ];
  for (const [input] of inputs) assert.equal(local(input), true);
  const expected = inputs.filter(([, r]) => r).map(([i, r]) => report({ x: i.x, y: i.y, ...r }));
  await eventually(() => events.length >= expected.length, 'the reports');
  assert.deepEqual(events, expected);
  assert.deepEqual(Object.keys(events[0]), ['type', 'x', 'y', 'button', 'dx', 'dy', 'pixel', 'keycode', 'mods', 'repeat']);
});

test('suppression swallows local and untagged input, lets tagged input and the way out through', async (t) => {
  tapMachine(t);
  const { events, callback } = recorder();
  m.setInputSuppressed(true);
  assert.equal(m.startInputTap(callback), true);
  const escape = (type, flags) => local({ type, flags, fields: { 9: 53 } });
  assert.equal(local({ type: T.LEFT_DOWN }), false);
  assert.equal(escape(T.FLAGS, 0xe0000), false);
  assert.equal(escape(T.KEY_DOWN, 0x1e0000), true, 'Shift+Control+Option+Escape, command too');
  assert.equal(escape(T.KEY_UP, 0xe0000), true, 'and the key-up of that Escape');
  assert.equal(escape(T.KEY_UP, 0xe0000), false, 'a key-up without that key-down is like any other');
  assert.equal(escape(T.KEY_DOWN, 0x60000), false, 'without option');
  await eventually(() => events.length === 6, 'six reports');
  assert.deepEqual(events.map((e) => e.type), ['md', 'flags', 'kd', 'ku', 'ku', 'kd']);
  posted();
  m.keyDown(0x7e);
  m.click(3, 4);
  assert.deepEqual(posted().map((e) => [e.type, e.delivered]), [[T.KEY_DOWN, true], [T.LEFT_DOWN, false], [T.LEFT_UP, false]]);
  await eventually(() => events.length === 8, 'the click reported');
  assert.deepEqual(events.slice(6).map((e) => [e.type, e.x, e.y]), [['md', 3, 4], ['mu', 3, 4]]);
  for (const [flag, suppressed] of [[undefined, false], [2, true], ['yes', false], [true, true], [0, false], [true, true]]) {
    flag === undefined ? m.setInputSuppressed() : m.setInputSuppressed(flag);
    assert.equal(local({ type: T.MOVED }), !suppressed, String(flag));
  }
  m.stopInputTap();
  assert.equal(local({ type: T.MOVED }), true, 'stopping clears the suppression');
  m.setInputSuppressed(true);
  assert.equal(local({ type: T.MOVED }), true, 'the flag waits for the tap');
  m.setInputSuppressed(false);
});

test('while JavaScript is busy at most 512 reports wait, in order; the rest are dropped', async (t) => {
  tapMachine(t);
  const { events, callback } = recorder();
  m.setInputSuppressed(true);
  assert.equal(m.startInputTap(callback), true);
  const burst = Array.from({ length: 600 }, (_, i) => JSON.stringify({ type: T.MOVED, x: i, y: 1 }));
  // The node thread waits for the other process, which moves the mouse 600 times.
  const run = spawnSync(SIMHOST, ['mac', 'input', ...burst], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  assert.deepEqual(run.stdout.trim().split('\n'), Array(600).fill('swallowed'), 'suppression does not wait for JavaScript');
  await eventually(() => events.length >= 512, 'the queued reports');
  await pause(100);
  assert.equal(events.length, 512);
  assert.deepEqual(events.map((e) => e.x), Array.from({ length: 512 }, (_, i) => i));
  m.setInputSuppressed(false);
});

test('the tap comes back after the system disables it, and restarts with a new callback', async (t) => {
  tapMachine(t);
  const first = recorder();
  assert.equal(m.startInputTap(first.callback), true);
  for (const notice of [0xffffffff, 0xfffffffe]) {
    sim.macTapNotice(notice);
    await eventually(() => { local({ type: T.MOVED, x: 7, y: 7 }); return first.events.length > 0; }, 'the tap enabled again');
    first.events.length = 0;
  }
  m.stopInputTap();
  local({ type: T.MOVED });
  const second = recorder();
  assert.equal(m.startInputTap(second.callback), true);
  local({ type: T.MOVED, x: 9, y: 9 });
  await eventually(() => second.events.length === 1, 'the new callback');
  await pause(20);
  assert.equal(first.events.length, 0);
});

test('a stop right after the start, before the tap thread runs its loop, ends the thread', (t) => {
  tapMachine(t);
  for (let i = 0; i < 20; ++i) {
    // The tap thread signals that its loop is there, then is held up before running it.
    sim.injectFault('CFRunLoopRun.late', 1, 20);
    assert.equal(m.startInputTap(() => {}), true);
    m.stopInputTap();
  }
  assert.equal(m.stopInputTap(), undefined);
});

test('a tap started in a worker ends with the worker', async (t) => {
  tapMachine(t);
  const worker = new Worker(`
    const { parentPort } = require('node:worker_threads');
    const m = require(${JSON.stringify(ARM64)});
    m.setInputSuppressed(true);
    parentPort.postMessage(m.startInputTap(() => {}));
    // Stays until told to end, so the check below sees its tap at work.
    parentPort.once('message', () => parentPort.close());
  `, { eval: true });
  const [started] = await new Promise((resolve) => worker.once('message', (v) => resolve([v])));
  assert.equal(started, true);
  await eventually(() => local({ type: T.MOVED }) === false, 'the worker suppresses input');
  const exited = new Promise((resolve) => worker.once('exit', resolve));
  worker.postMessage('end');
  await exited;
  assert.equal(local({ type: T.MOVED }), true, 'its tap is gone with it');
  const { events, callback } = recorder();
  assert.equal(m.startInputTap(callback), true);
  local({ type: T.MOVED, x: 4, y: 4 });
  await eventually(() => events.length === 1, 'the main thread\'s callback');
});

test('two environments starting and stopping the tap at once leave one working tap', async (t) => {
  tapMachine(t);
  const before = sim.liveCFObjects();
  const rounds = 40;
  // Both threads wait at the gate, then start and stop the process's one tap as fast as they can.
  // The gate opens only once the worker is at it: a worker still starting up (slow under
  // ThreadSanitizer) could otherwise begin after the main thread's rounds were over.
  const gate = new Int32Array(new SharedArrayBuffer(4));
  const worker = new Worker(`
    const { parentPort, workerData } = require('node:worker_threads');
    const m = require(${JSON.stringify(ARM64)});
    parentPort.postMessage('ready');
    Atomics.wait(workerData.gate, 0, 0);
    for (let i = 0; i < ${rounds}; i++) {
      m.startInputTap(() => {});
      m.setInputSuppressed(i % 2);
      m.stopInputTap();
    }
    parentPort.postMessage('done');
  `, { eval: true, workerData: { gate } });
  t.after(() => worker.terminate());
  const exited = new Promise((resolve) => worker.once('exit', resolve));
  // A worker that ends early (it failed) ends the wait too, and the test with it.
  const next = (what) => Promise.race([
    new Promise((resolve) => worker.once('message', resolve)),
    exited.then(() => { throw new Error(`the worker ended before it was ${what}`); }),
  ]);
  await next('ready');
  const done = next('done');
  Atomics.store(gate, 0, 1);
  Atomics.notify(gate, 0);
  for (let i = 0; i < rounds; i++) {
    assert.equal(m.startInputTap(() => {}), true);
    m.stopInputTap();
  }
  await done;
  await exited;
  const { events, callback } = recorder();
  assert.equal(m.startInputTap(callback), true);
  local({ type: T.MOVED, x: 3, y: 3 });
  await eventually(() => events.length === 1, 'the report of a tap started afterwards');
  m.stopInputTap();
  assert.equal(local({ type: T.MOVED }), true, 'no tap left behind');
  assert.equal(sim.liveCFObjects(), before, 'every port, source and run loop released');
});
