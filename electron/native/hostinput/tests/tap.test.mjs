// The input tap: the hook thread's low-level hooks report the machine's own mouse and keyboard
// to JavaScript, let tagged injected input through untouched, and swallow local input on request.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Worker } from 'node:worker_threads';

import { ADDON, KEY, MOUSE, TAG, eventually, hostinput, pause, sentCalls, sim, useMachine } from './harness.mjs';

const WM = { KEYDOWN: 0x100, KEYUP: 0x101, SYSKEYDOWN: 0x104, MOUSEMOVE: 0x200 };
const VK = { LSHIFT: 0xa0, LCONTROL: 0xa2, LMENU: 0xa4, ESCAPE: 0x1b, A: 0x41 };

const localMouse = (fields) => sim.localInput({ type: 'mouse', ...fields });
const localKey = (vk, fields = {}) => sim.localInput({ type: 'keyboard', vk, ...fields });

// Starts the tap on a fresh machine; its events land in the returned list. Stopped after the test.
function tapped(t, changes) {
  useMachine(t, changes);
  const events = [];
  assert.equal(hostinput.startInputTap((e) => events.push(e)), true);
  t.after(() => hostinput.stopInputTap());
  return events;
}

// The hook records since the last call: what met the hooks and whether it was swallowed.
function hookRecords() {
  const records = sim.journal('hooks');
  sim.clearJournal('hooks');
  return records;
}

const tapEvent = (fields) => ({
  type: 'mm', x: 0, y: 0, button: 0, dx: 0, dy: 0, pixel: false, vk: 0, scan: 0,
  extended: false, mods: 0, repeat: false, ...fields,
});

test('local events are reported in order with every property in its place; tagged injected ones are not', async (t) => {
  // Without pointer acceleration a relative move of the machine's mouse is one pixel a unit.
  const events = tapped(t, { input: { cursor: [100, 100], mouse: { acceleration: 0 } } });
  localMouse({ dx: 10, dy: 5, flags: MOUSE.MOVE });
  localMouse({ flags: MOUSE.RIGHTDOWN });
  localMouse({ flags: 0x0100, mouseData: 2 });  // second X button up
  localMouse({ flags: MOUSE.WHEEL, mouseData: 120 });
  localMouse({ flags: MOUSE.HWHEEL, mouseData: 30 });
  localKey(0x25, { scan: 0x4b, flags: KEY.EXTENDEDKEY });
  localKey(0x25, { scan: 0x4b, flags: KEY.EXTENDEDKEY | KEY.KEYUP });
  hostinput.keyDown(VK.A);  // tagged: passes unreported
  hostinput.keyUp(VK.A);
  hostinput.moveBy(3, 0);   // injected without the tag: reported like local input
  await eventually(() => events.length >= 8, 'the events');
  await pause(50);
  assert.deepEqual(events, [
    tapEvent({ type: 'mm', x: 110, y: 105 }),
    tapEvent({ type: 'md', x: 110, y: 105, button: 1 }),
    tapEvent({ type: 'mu', x: 110, y: 105, button: 4 }),
    tapEvent({ type: 'wh', x: 110, y: 105, dy: 1 }),
    tapEvent({ type: 'wh', x: 110, y: 105, dx: 0.25 }),
    tapEvent({ type: 'kd', vk: 0x25, scan: 0x4b, extended: true }),
    tapEvent({ type: 'ku', vk: 0x25, scan: 0x4b, extended: true }),
    tapEvent({ type: 'mm', x: 113, y: 105 }),
  ]);
  assert.deepEqual(Object.keys(events[0]), Object.keys(tapEvent({})));
  // The tagged keys reached the hooks and the machine all the same.
  const tagged = hookRecords().filter((r) => r.extraInfo === TAG);
  assert.equal(tagged.length, 2);
  assert.ok(tagged.every((r) => r.swallowed === false));
});

test('suppression swallows local input, still reports it, and lets tagged input and the way out through', async (t) => {
  const events = tapped(t);
  hookRecords();
  assert.equal(hostinput.setInputSuppressed(1), null);
  localMouse({ dx: 7, dy: 0, flags: MOUSE.MOVE });
  localKey(VK.LSHIFT);
  localKey(VK.LCONTROL);
  localKey(VK.LMENU);
  localKey(VK.ESCAPE);
  localKey(VK.ESCAPE, { flags: KEY.KEYUP });
  localKey(VK.A);
  hostinput.keyDown(0x42);
  await eventually(() => events.length >= 7, 'the events');
  const records = await eventually(() => {
    const all = sim.journal('hooks');
    return all.length >= 8 ? all : null;
  }, 'the queued key');
  sim.clearJournal('hooks');
  const swallowed = records.map((r) => [r.hook, r.vk ?? null, r.swallowed]);
  assert.deepEqual(swallowed, [
    ['mouse', null, true],
    ['keyboard', VK.LSHIFT, true],
    ['keyboard', VK.LCONTROL, true],
    ['keyboard', VK.LMENU, true],
    ['keyboard', VK.ESCAPE, false],
    ['keyboard', VK.ESCAPE, false],
    ['keyboard', VK.A, true],
    ['keyboard', 0x42, false],
  ]);
  // The swallowed modifiers never reached the machine, yet show in the events through the
  // tracked mask.
  assert.deepEqual(events.map((e) => [e.type, e.vk, e.mods]), [
    ['mm', 0, 0], ['kd', VK.LSHIFT, 1], ['kd', VK.LCONTROL, 3], ['kd', VK.LMENU, 7],
    ['kd', VK.ESCAPE, 7], ['ku', VK.ESCAPE, 7], ['kd', VK.A, 7],
  ]);
  // setInputSuppressed clears the tracked mask; a text is no flag, so nothing is suppressed.
  hostinput.setInputSuppressed('yes');
  localKey(VK.A, { flags: KEY.KEYUP });
  await eventually(() => events.length >= 8, 'the release');
  assert.equal(events[7].mods, 0);
  assert.deepEqual(hookRecords().map((r) => r.swallowed), [false]);
});

test('tagged mouse input passes while input is suppressed, unreported; untagged injected input does not', async (t) => {
  const events = tapped(t);
  hostinput.setInputSuppressed(true);
  hostinput.mouseMoveAbs(500, 400);
  hostinput.mouseButton(0, true);
  hostinput.mouseButton(0, false, 600, 300);
  hostinput.wheel(0, 1);
  await sentCalls();
  hostinput.moveBy(5, 0);  // untagged
  const mouse = () => sim.journal('hooks').filter((r) => r.hook === 'mouse');
  const records = await eventually(() => {
    const all = mouse();
    return all.some((r) => r.extraInfo !== TAG) ? all : null;
  }, 'the mouse input');
  const tagged = records.filter((r) => r.extraInfo === TAG);
  assert.ok(tagged.length >= 4, `${tagged.length} tagged events met the hooks`);
  assert.ok(tagged.every((r) => r.swallowed === false));
  assert.deepEqual(records.filter((r) => r.extraInfo !== TAG).map((r) => r.swallowed), [true]);
  // The tagged moves reached the machine: the wheel turned where the last one left the cursor.
  assert.deepEqual(tagged.at(-1).pt, [600, 300]);
  await eventually(() => events.length >= 1, 'the untagged move');
  await sentCalls();
  assert.deepEqual(events.map((e) => e.type), ['mm']);
});

test('keyboard suppression swallows keys only; every stop clears both flags and the mask', async (t) => {
  const events = tapped(t);
  hookRecords();
  hostinput.setKeyboardSuppressed(true);
  localKey(VK.A);
  localMouse({ flags: MOUSE.LEFTDOWN });
  localMouse({ flags: MOUSE.LEFTUP });
  assert.deepEqual(hookRecords().map((r) => [r.hook, r.swallowed]),
    [['keyboard', true], ['mouse', false], ['mouse', false]]);
  assert.equal(hostinput.stopInputTap(), null);
  assert.equal(hostinput.stopInputTap(), null);  // stopped already: still null
  assert.equal(hostinput.startInputTap((e) => events.push(e)), true);
  localKey(VK.A, { flags: KEY.KEYUP });
  assert.deepEqual(hookRecords().map((r) => r.swallowed), [false]);
  // Flags set while stopped take effect once the tap runs.
  hostinput.stopInputTap();
  hostinput.setInputSuppressed(true);
  assert.equal(hostinput.startInputTap(() => {}), true);
  localKey(VK.A);
  assert.deepEqual(hookRecords().map((r) => r.swallowed), [true]);
});

test('a second start keeps the first callback; a missing or wrong callback is a TypeError', async (t) => {
  const events = tapped(t);
  const second = [];
  assert.equal(hostinput.startInputTap((e) => second.push(e)), true);
  localKey(VK.A);
  await eventually(() => events.length === 1, 'the event');
  await pause(20);
  assert.equal(second.length, 0);
  for (const args of [[], [42], ['f'], [null]]) {
    assert.throws(() => hostinput.startInputTap(...args),
      { name: 'TypeError', message: 'startInputTap(callback) requires a function' });
  }
});

test('while JavaScript is busy at most 512 events wait; they arrive later, in order', async (t) => {
  const events = tapped(t);
  for (let i = 1; i <= 1500; i++) localKey(VK.A, { scan: i % 0x10000 });
  await eventually(() => events.length >= 512, 'the queued events');
  await pause(100);
  assert.equal(events.length, 512);
  assert.deepEqual(events.map((e) => e.scan), [...Array(512).keys()].map((i) => i + 1));
});

// Runs `source` in a worker that loads the addon as `hostinput` and simhost.node as `sim`.
function inWorker(source, workerData = {}) {
  return new Worker(`
    const { parentPort, workerData } = require('node:worker_threads');
    const hostinput = require(workerData.addon);
    const sim = require(workerData.sim);
    ${source}
  `, { eval: true, workerData: { addon: ADDON, sim: ADDON.replace('hostinput.node', 'simhost.node'), ...workerData } });
}

const ended = (worker) => new Promise((resolve, reject) => {
  worker.on('error', reject);
  worker.on('exit', resolve);
});

test('a tap started in a worker stops when the worker ends; a worker can stop the main tap', async (t) => {
  useMachine(t);
  const worker = inWorker(`
    hostinput.startInputTap(() => {});
    parentPort.postMessage('started');
    parentPort.once('message', () => process.exit(0));
  `);
  await new Promise((resolve) => worker.once('message', resolve));
  hookRecords();
  localKey(VK.A);
  assert.equal(hookRecords().length, 1);
  worker.postMessage('end');
  await ended(worker);
  localKey(VK.A, { flags: KEY.KEYUP });
  assert.equal(hookRecords().length, 0, 'the worker\'s tap is gone with it');

  const events = [];
  assert.equal(hostinput.startInputTap((e) => events.push(e)), true);
  t.after(() => hostinput.stopInputTap());
  hostinput.setInputSuppressed(true);
  const stopper = inWorker('hostinput.stopInputTap();');
  await ended(stopper);
  localKey(VK.A);
  assert.equal(hookRecords().length, 0);
  assert.equal(sim.journal('local-input').length, 3);
  // The main environment starts it again; its own clean-up is still right.
  assert.equal(hostinput.startInputTap((e) => events.push(e)), true);
  localKey(VK.A, { flags: KEY.KEYUP });
  await eventually(() => events.length === 1, 'the event after the restart');
});

test('a hook thread that does not end within 5000 ms is left behind and the tap counts as stopped', async (t) => {
  tapped(t);
  sim.injectFault('PostThreadMessageW', 1, 1816);  // WM_QUIT never arrives
  // The stop waits on the machine clock; a worker moves it on while this thread waits.
  const flag = new Int32Array(new SharedArrayBuffer(4));
  const clock = inWorker(`
    const flag = new Int32Array(workerData.flag);
    while (Atomics.load(flag, 0) === 0) { sim.advanceClock(200); Atomics.wait(flag, 0, 0, 5); }
  `, { flag: flag.buffer });
  const before = sim.clockNowMs();
  assert.equal(hostinput.stopInputTap(), null);
  assert.ok(sim.clockNowMs() - before >= 5000, 'the stop waited out its 5000 ms');
  Atomics.store(flag, 0, 1);
  await ended(clock);
  hookRecords();
  localKey(VK.A);
  assert.equal(hookRecords().length, 0, 'its hooks were removed all the same');
  const events = [];
  assert.equal(hostinput.startInputTap((e) => events.push(e)), true);
  localKey(VK.A, { flags: KEY.KEYUP });
  await eventually(() => events.length === 1, 'the new tap\'s event');
  assert.equal(hookRecords().length, 1, 'only the new tap\'s hook saw it');
});

test('a hook thread whose message loop failed is not counted as running: the next start starts it again', async (t) => {
  useMachine(t);
  sim.injectFault('GetMessageW', 1, 1400);
  const events = [];
  assert.equal(hostinput.startInputTap((e) => events.push(e)), true);
  t.after(() => hostinput.stopInputTap());
  // The loop ends at once and the thread unhooks both hooks on its way out.
  await eventually(() => { hookRecords(); localKey(VK.A); return hookRecords().length === 0; }, 'the thread to end');
  assert.equal(hostinput.startInputTap((e) => events.push(e)), true);
  localKey(VK.A, { flags: KEY.KEYUP });
  await eventually(() => events.some((e) => e.type === 'ku'), 'an event of the new thread');
});

test('the process ends cleanly with the tap running and input suppressed', async (t) => {
  const { spawnSync } = await import('node:child_process');
  useMachine(t);
  for (const ending of ['process.exit(0);', '']) {
    const child = spawnSync(process.execPath, ['-e', `
      const path = require('node:path');
      const sim = require(path.join(process.env.ORV_ADDON_DIR, 'simhost.node'));
      const hostinput = require(path.join(process.env.ORV_ADDON_DIR, 'hostinput.node'));
      hostinput.startInputTap(() => {});
      hostinput.setInputSuppressed(true);
      for (let i = 0; i < 2000; i++) sim.localInput({ type: 'keyboard', vk: 0x41 });
      ${ending}
    `], { encoding: 'utf8', timeout: 60000 });
    assert.equal(child.signal, null, child.stderr);
    assert.equal(child.status, 0, child.stderr);
  }
});
