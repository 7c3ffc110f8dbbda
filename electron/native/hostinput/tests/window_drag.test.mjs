// enableRemoteWindowDrag on a window of this JavaScript thread: an injected caption press is held
// back and tracked, a move past the drag threshold hands the window to the system's move loop at
// the press point, and cancelling input (Escape, a local press, a release) ends tracking. The
// window records what reaches its own procedure; the test pumps its queue on this thread.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Worker } from 'node:worker_threads';
import path from 'node:path';

import { hostinput, sim, useMachine, sentCalls, TAG } from './harness.mjs';

const WM = {
  KEYDOWN: 0x100, CANCELMODE: 0x1f, NCMOUSEMOVE: 0xa0, NCLBUTTONDOWN: 0xa1, MOUSEMOVE: 0x200, LBUTTONDOWN: 0x201,
  CAPTURECHANGED: 0x215, MOVE: 0x3, ENTERSIZEMOVE: 0x231, EXITSIZEMOVE: 0x232,
};
const HTCAPTION = 2;
const MK_LBUTTON = 1;
const VK_ESCAPE = 0x1b;
const LEFTDOWN = 0x2;

// The window's rectangle; its caption band is y 108 to 130, its client area starts at (108, 131).
const RECT = [100, 100, 500, 400];
const CLIENT = { x: 108, y: 131 };
const PRESS = { x: 300, y: 115 };

const handleBuffer = (handle) => {
  const b = Buffer.alloc(8);
  b.writeBigUInt64LE(BigInt(handle));
  return b;
};
const pointParam = (x, y) => (((y & 0xffff) << 16) | (x & 0xffff)) >>> 0;

function machine(t, changes = {}) {
  useMachine(t, { monitors: [{ rect: [0, 0, 1920, 1080], primary: true }], ...changes });
  const window = sim.createWindow({ rect: RECT });
  t.after(() => sim.destroyWindow(window));
  return window;
}

// Sends what the addon queued, then lets the window's thread (this one) take its messages; what
// the window's own procedure received.
async function deliver(window) {
  await sentCalls();
  sim.pumpMessages();
  return sim.windowMessages(window);
}
const pressCaption = (window) => (hostinput.mouseButton(0, true, PRESS.x, PRESS.y), deliver(window));
const moveTo = (window, x, y) => (hostinput.mouseMoveAbs(x, y), deliver(window));
const moveLoops = () => sim.journal('movesize');
const named = (got, message) => got.filter((m) => m.message === message);

test('refused arguments, and windows that are not this thread\'s own root window', async (t) => {
  const window = machine(t);
  const child = sim.createWindow({ rect: [10, 10, 50, 50], style: 0x50000000, parent: window });
  const cases = [
    [[], 'no argument'],
    [[handleBuffer(window).subarray(0, 4)], 'a 4-byte Buffer'],
    [[Buffer.concat([handleBuffer(window), Buffer.alloc(1)])], 'a 9-byte Buffer'],
    [[window], 'a number'],
    [[handleBuffer(window), handleBuffer(window)], 'two arguments'],
    [[handleBuffer(0x12345)], 'no window'],
    [[handleBuffer(child)], 'a child window'],
  ];
  for (const [args, what] of cases) assert.equal(hostinput.enableRemoteWindowDrag(...args), false, what);

  // A window of another thread of this process.
  const worker = new Worker(`
    const { parentPort, workerData } = require('node:worker_threads');
    const sim = require(workerData.simhost);
    const window = sim.createWindow({ rect: [600, 100, 900, 400] });
    parentPort.postMessage(window);
    parentPort.once('message', () => { sim.destroyWindow(window); parentPort.close(); });
  `, { eval: true, workerData: { simhost: path.join(process.env.ORV_ADDON_DIR, 'simhost.node') } });
  const other = await new Promise((resolve) => worker.once('message', resolve));
  assert.equal(hostinput.enableRemoteWindowDrag(handleBuffer(other)), false, 'another thread\'s window');
  worker.postMessage('done');
  await new Promise((resolve) => worker.once('exit', resolve));
});

// Drives a move loop from another thread, as the remote person's input does while this thread is
// inside the loop: waits for the loop to start, then makes the machine's moves and ends with the
// button coming up (or Escape).
function driveMoveLoop(steps) {
  const worker = new Worker(`
    const { workerData } = require('node:worker_threads');
    const sim = require(workerData.simhost);
    const pause = (ms) => Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);
    for (const end = Date.now() + 10000;
         !sim.journal('movesize').some((r) => r.by === 'EnterMoveSizeLoop'); pause(5))
      if (Date.now() > end) throw new Error('the move loop did not start');
    for (const record of workerData.steps) sim.localInput(record);
  `, { eval: true, workerData: { simhost: path.join(process.env.ORV_ADDON_DIR, 'simhost.node'), steps } });
  return new Promise((resolve, reject) => { worker.once('error', reject); worker.once('exit', resolve); });
}
const MOVE = 0x1, LEFTUP = 0x4;
const shifted = ([l, t, r, b], dx, dy) => [l + dx, t + dy, r + dx, b + dy];
const bounds = (window) => {
  const b = hostinput.getWindowBounds(window);
  return [b.x, b.y, b.x + b.width, b.y + b.height];
};

test('twice gives true, and one subclass starts one move loop at the press point', async (t) => {
  const window = machine(t, { input: { mouse: { acceleration: 0 } } });
  const WS_CHILD_VISIBLE = 0x50000000;
  const child = sim.createWindow({ rect: [10, 10, 60, 40], style: WS_CHILD_VISIBLE, parent: window });
  const childBefore = bounds(child);
  assert.equal(hostinput.enableRemoteWindowDrag(handleBuffer(window)), true);
  assert.equal(hostinput.enableRemoteWindowDrag(handleBuffer(window)), true);

  const pressed = await pressCaption(window);
  assert.deepEqual(named(pressed, WM.NCLBUTTONDOWN), [], 'the injected caption press is held back');

  // Below the threshold (4 pixels): the move reaches the window, tagged, and nothing starts.
  const near = await moveTo(window, PRESS.x + 3, PRESS.y + 3);
  assert.deepEqual(named(near, WM.MOUSEMOVE), [
    { message: WM.MOUSEMOVE, wParam: MK_LBUTTON, lParam: pointParam(PRESS.x + 3 - CLIENT.x, PRESS.y + 3 - CLIENT.y), extraInfo: TAG },
  ]);
  assert.deepEqual(moveLoops(), []);

  // Past it: the move is swallowed and the move loop starts at the press point. The loop takes
  // the move posted for it, then follows the pointer until the button comes up.
  const driven = driveMoveLoop([{ type: 'mouse', dx: 40, dy: 25, flags: MOVE }, { type: 'mouse', flags: LEFTUP }]);
  const far = await moveTo(window, PRESS.x + 10, PRESS.y);
  await driven;
  assert.deepEqual(named(far, WM.MOUSEMOVE), [], 'the loop takes the pointer\'s moves');
  assert.deepEqual(far.filter((m) => [WM.ENTERSIZEMOVE, WM.EXITSIZEMOVE].includes(m.message)).map((m) => m.message),
    [WM.ENTERSIZEMOVE, WM.EXITSIZEMOVE]);
  assert.deepEqual(named(far, WM.MOVE).map((m) => m.lParam), [
    pointParam(CLIENT.x + 10, CLIENT.y), pointParam(CLIENT.x + 50, CLIENT.y + 25),
  ]);
  const loops = moveLoops();
  assert.equal(loops.length, 2);
  assert.equal(loops[0].by, 'EnterMoveSizeLoop');
  assert.equal(loops[0].hwnd, window);
  assert.deepEqual(loops[0].start, [PRESS.x, PRESS.y]);
  assert.equal(loops[0].flags, 9);
  assert.equal(loops[0].result, 1);
  assert.deepEqual([loops[1].by, loops[1].cancelled, loops[1].rect], ['moveSizeLoopEnd', false, shifted(RECT, 50, 25)]);
  assert.deepEqual(bounds(window), shifted(RECT, 50, 25), 'the window is where the pointer took it');
  assert.deepEqual(bounds(child), shifted(childBefore, 50, 25), 'its child went along');
});

test('Escape in the move loop puts the window back', async (t) => {
  const window = machine(t, { input: { mouse: { acceleration: 0 } } });
  assert.equal(hostinput.enableRemoteWindowDrag(handleBuffer(window)), true);
  await pressCaption(window);
  const driven = driveMoveLoop([
    { type: 'mouse', dx: 30, dy: 30, flags: MOVE },
    { type: 'keyboard', vk: VK_ESCAPE }, { type: 'keyboard', vk: VK_ESCAPE, flags: 0x2 },
    { type: 'mouse', flags: LEFTUP },
  ]);
  const got = await moveTo(window, PRESS.x + 10, PRESS.y);
  await driven;
  assert.ok(named(got, WM.MOVE).length >= 2, 'it moved, then went back');
  assert.deepEqual(moveLoops().map((r) => [r.by, r.cancelled ?? null]), [['EnterMoveSizeLoop', null], ['moveSizeLoopEnd', true]]);
  assert.deepEqual(bounds(window), RECT);
  await deliver(window);
});

test('what cancels tracking: Escape, a local press, a release; the window still gets it', async (t) => {
  const window = machine(t);
  assert.equal(hostinput.enableRemoteWindowDrag(handleBuffer(window)), true);
  const cancellers = [
    ['Escape', () => hostinput.keyDown(VK_ESCAPE), (got) => {
      assert.equal(named(got, WM.CANCELMODE).length, 1, 'WM_CANCELMODE');
      const keys = named(got, WM.KEYDOWN);
      assert.equal(keys.length, 1, 'the key still reaches the window');
      assert.equal(keys[0].wParam, VK_ESCAPE);
      hostinput.keyUp(VK_ESCAPE);
    }],
    ['a local press', () => sim.localInput({ type: 'mouse', flags: LEFTDOWN }), (got) => {
      const presses = named(got, WM.LBUTTONDOWN);
      assert.equal(presses.length, 1, 'the local press reaches the window');
      assert.equal(presses[0].extraInfo, 0);
    }],
    ['a release', () => hostinput.mouseButton(0, false, PRESS.x, PRESS.y), () => {}],
  ];
  for (const [what, cancel, check] of cancellers) {
    await pressCaption(window);
    cancel();
    const got = await deliver(window);
    assert.equal(named(got, WM.CAPTURECHANGED).length, 1, `${what}: the capture is given up`);
    check(got);
    // Tracking has ended: a move past the threshold reaches the window and starts nothing.
    const moved = await moveTo(window, PRESS.x + 20, PRESS.y);
    const moves = moved.filter((m) => (m.message === WM.MOUSEMOVE || m.message === WM.NCMOUSEMOVE) && m.extraInfo === TAG);
    assert.equal(moves.length, 1, `${what}: the move reaches the window`);
    assert.deepEqual(moveLoops(), [], what);
    hostinput.mouseButton(0, false, PRESS.x, PRESS.y);
    await deliver(window);
  }
});

test('a local caption press goes to the default caption handling', async (t) => {
  const window = machine(t);
  assert.equal(hostinput.enableRemoteWindowDrag(handleBuffer(window)), true);
  hostinput.mouseMoveAbs(PRESS.x, PRESS.y);
  await deliver(window);
  sim.localInput({ type: 'mouse', flags: LEFTDOWN });
  const got = await deliver(window);
  assert.deepEqual(named(got, WM.NCLBUTTONDOWN), [
    { message: WM.NCLBUTTONDOWN, wParam: HTCAPTION, lParam: pointParam(PRESS.x, PRESS.y), extraInfo: 0 },
  ]);
  assert.deepEqual(moveLoops().map((r) => [r.by, r.start]), [['caption', [PRESS.x, PRESS.y]]]);
  sim.localInput({ type: 'mouse', flags: 0x4 });
  await deliver(window);
});

test('when the move loop refuses, the press goes to the default caption handling', async (t) => {
  const window = machine(t, { moveSizeLoop: { result: 0 } });
  assert.equal(hostinput.enableRemoteWindowDrag(handleBuffer(window)), true);
  await pressCaption(window);
  const got = await moveTo(window, PRESS.x, PRESS.y + 30);
  assert.deepEqual(named(got, WM.NCLBUTTONDOWN), [
    { message: WM.NCLBUTTONDOWN, wParam: HTCAPTION, lParam: pointParam(PRESS.x, PRESS.y), extraInfo: 0 },
  ]);
  assert.deepEqual(moveLoops().map((r) => [r.by, r.start, r.result ?? null]), [
    ['EnterMoveSizeLoop', [PRESS.x, PRESS.y], 0],
    ['caption', [PRESS.x, PRESS.y], null],
  ]);
  hostinput.mouseButton(0, false, PRESS.x, PRESS.y + 30);
  await deliver(window);
});

test('destroying the window while tracking frees its state and gives up the capture', async (t) => {
  const window = machine(t);
  assert.equal(hostinput.enableRemoteWindowDrag(handleBuffer(window)), true);
  await pressCaption(window);
  assert.equal(sim.destroyWindow(window), true);
  // Escape now meets no hook of the gone window; a new window gets it as any key.
  const next = sim.createWindow({ rect: RECT });
  t.after(() => sim.destroyWindow(next));
  hostinput.keyDown(VK_ESCAPE);
  hostinput.keyUp(VK_ESCAPE);
  const got = await deliver(next);
  assert.equal(named(got, WM.KEYDOWN).length, 1);
  assert.equal(named(got, WM.CANCELMODE).length, 0);
  // The new window is not subclassed: its caption press is its own.
  await pressCaption(next);
  const moved = await moveTo(next, PRESS.x + 20, PRESS.y);
  assert.deepEqual(moveLoops().map((r) => r.by), ['caption']);
  assert.ok(moved.length > 0);
  hostinput.mouseButton(0, false, PRESS.x, PRESS.y);
  await deliver(next);
});
