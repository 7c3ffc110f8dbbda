// enableRemoteWindowDrag on a window of this JavaScript thread: an injected caption press is held
// back and tracked, a move past the drag threshold hands the window to the system's move loop at
// the press point, and cancelling input (Escape, a local press, a release) ends tracking. The
// window records what reaches its own procedure; the test pumps its queue on this thread.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Worker } from 'node:worker_threads';
import path from 'node:path';

import { hostinput, sim, useMachine, sentCalls, TAG } from './harness.mjs';
import {
  RECT, PRESS, handleBuffer, machine, deliver, pressCaption, moveTo, moveLoops, named,
} from './window_drag_machine.mjs';

const WM = {
  KEYDOWN: 0x100, SYSKEYDOWN: 0x104, CANCELMODE: 0x1f, NCMOUSEMOVE: 0xa0, NCLBUTTONDOWN: 0xa1, NCLBUTTONUP: 0xa2,
  NCLBUTTONDBLCLK: 0xa3, MOUSEMOVE: 0x200, LBUTTONDOWN: 0x201, LBUTTONUP: 0x202, CAPTURECHANGED: 0x215, MOVE: 0x3,
  ENTERSIZEMOVE: 0x231, EXITSIZEMOVE: 0x232,
};
const HTCAPTION = 2;
const MK_LBUTTON = 1;
const VK_ESCAPE = 0x1b;
const LEFTDOWN = 0x2;

// The client area of the window (RECT) starts here.
const CLIENT = { x: 108, y: 131 };
const pointParam = (x, y) => (((y & 0xffff) << 16) | (x & 0xffff)) >>> 0;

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

// Every message that ends the tracking of a held-back caption press, each row acting the way the
// system would deliver it: input through the addon or the machine's own mouse, or the message
// sent (or posted, for a local press: posted messages carry no extra information) to the window.
// The window answers WM_CANCELMODE itself, so the default procedure never gives up the capture on
// the addon's behalf: each row shows the addon's own handling of its message. The move loop
// refuses on this machine, so a drag that starts when it should not shows in the journal (the
// loop's call, then the caption handling) without the loop taking this thread.
const send = (message, wParam = 0, lParam = 0) => ({ window }) => {
  sim.sendMessage(window, message, wParam, lParam);
  return sim.windowMessages(window);
};
const AT_PRESS = pointParam(PRESS.x, PRESS.y);
const POINTER = [WM.CAPTURECHANGED, WM.MOUSEMOVE, WM.LBUTTONUP, WM.NCMOUSEMOVE, WM.NCLBUTTONUP];
const ESCAPE_DOWN = 0x00010001;        // repeat count 1, scan code 1
const ALT_ESCAPE_DOWN = 0x20010001;    // the same with the context code: Alt is held
const VK_A = 0x41;
// Another window of this thread, away from the dragged one; made visible, it is the active one.
const otherWindow = (ctx) => {
  const other = sim.createWindow({ rect: [600, 450, 900, 700] });
  ctx.other = other;
  ctx.later.push(() => sim.destroyWindow(other));
  ctx.t.after(() => sim.destroyWindow(other));
  return other;
};
const passedOn = (message, wParam, lParam) => (got) =>
  assert.deepEqual(named(got, message).map((m) => [m.wParam, m.lParam]), [[wParam, lParam]], 'the window still gets it');

const ROWS = [
  { what: 'the injected release where the cursor is', act: ({ window }) => (hostinput.mouseButton(0, false), deliver(window)),
    check: (got) => assert.deepEqual(named(got, WM.LBUTTONUP).map((m) => m.extraInfo), [TAG], 'the release reaches the window') },
  // A release at a point moves there first: the move finds the button up already and ends the
  // tracking, so the release itself is hit-tested as any press or release without the capture.
  { what: 'the injected release at a point',
    act: ({ window }) => (hostinput.mouseButton(0, false, PRESS.x + 2, PRESS.y), deliver(window)),
    check: (got) => assert.deepEqual(got.filter((m) => POINTER.includes(m.message)).map((m) => [m.message, m.extraInfo]), [
      [WM.CAPTURECHANGED, TAG], [WM.MOUSEMOVE, TAG], [WM.NCLBUTTONUP, TAG],
    ], 'the capture goes at the move') },
  { what: 'WM_LBUTTONUP', sent: true, act: send(WM.LBUTTONUP, 0, pointParam(PRESS.x - CLIENT.x, PRESS.y - CLIENT.y)),
    check: passedOn(WM.LBUTTONUP, 0, pointParam(PRESS.x - CLIENT.x, PRESS.y - CLIENT.y)) },
  { what: 'WM_NCLBUTTONUP', sent: true, act: send(WM.NCLBUTTONUP, HTCAPTION, AT_PRESS),
    check: passedOn(WM.NCLBUTTONUP, HTCAPTION, AT_PRESS) },
  { what: 'WM_NCLBUTTONDBLCLK', sent: true, act: send(WM.NCLBUTTONDBLCLK, HTCAPTION, AT_PRESS),
    check: passedOn(WM.NCLBUTTONDBLCLK, HTCAPTION, AT_PRESS) },
  { what: 'WM_CANCELMODE', sent: true, act: send(WM.CANCELMODE), check: passedOn(WM.CANCELMODE, 0, 0) },
  { what: 'WM_CAPTURECHANGED: another window of the thread takes the capture', sent: true,
    act: (ctx) => {
      assert.equal(sim.setCapture(otherWindow(ctx)), ctx.window);
      return sim.windowMessages(ctx.window);
    },
    check: (got, ctx) => passedOn(WM.CAPTURECHANGED, 0, ctx.other)(got) },
  { what: 'WM_KEYDOWN Escape', sent: true, act: send(WM.KEYDOWN, VK_ESCAPE, ESCAPE_DOWN),
    check: passedOn(WM.KEYDOWN, VK_ESCAPE, ESCAPE_DOWN) },
  { what: 'WM_SYSKEYDOWN Escape', sent: true, act: send(WM.SYSKEYDOWN, VK_ESCAPE, ALT_ESCAPE_DOWN),
    check: passedOn(WM.SYSKEYDOWN, VK_ESCAPE, ALT_ESCAPE_DOWN) },
  { what: 'Escape typed remotely',
    act: (ctx) => {
      ctx.later.push(() => hostinput.keyUp(VK_ESCAPE));
      hostinput.keyDown(VK_ESCAPE);
      return deliver(ctx.window);
    },
    check: (got) => {
      assert.equal(named(got, WM.CANCELMODE).length, 1, 'WM_CANCELMODE');
      assert.deepEqual(named(got, WM.KEYDOWN).map((m) => m.wParam), [VK_ESCAPE], 'the key still reaches the window');
    } },
  { what: 'Escape typed into another window of the thread: the keyboard hook',
    act: (ctx) => {
      otherWindow(ctx);
      ctx.later.unshift(() => hostinput.keyUp(VK_ESCAPE));
      hostinput.keyDown(VK_ESCAPE);
      return deliver(ctx.window);
    },
    check: (got, ctx) => {
      assert.equal(named(got, WM.CANCELMODE).length, 1, 'WM_CANCELMODE');
      assert.deepEqual(named(got, WM.KEYDOWN), [], 'the key is not the dragged window\'s');
      assert.deepEqual(named(sim.windowMessages(ctx.other), WM.KEYDOWN).map((m) => m.wParam), [VK_ESCAPE],
        'the key still reaches its window');
    } },
  { what: 'a local press', act: ({ window }) => (sim.localInput({ type: 'mouse', flags: LEFTDOWN }), deliver(window)),
    check: (got) => assert.deepEqual(named(got, WM.LBUTTONDOWN).map((m) => m.extraInfo), [0], 'the local press reaches the window') },
  { what: 'a local caption press',
    act: ({ window }) => {
      assert.equal(sim.postMessage(window, WM.NCLBUTTONDOWN, HTCAPTION, AT_PRESS), true);
      sim.pumpMessages();
      return sim.windowMessages(window);
    },
    check: (got) => {
      passedOn(WM.NCLBUTTONDOWN, HTCAPTION, AT_PRESS)(got);
      assert.deepEqual(moveLoops().map((r) => [r.by, r.start]), [['caption', [PRESS.x, PRESS.y]]],
        'the default caption handling has it');
    } },
  { what: 'another key typed remotely', keeps: true,
    act: (ctx) => {
      ctx.later.push(() => hostinput.keyUp(VK_A));
      hostinput.keyDown(VK_A);
      return deliver(ctx.window);
    } },
  { what: 'WM_KEYDOWN of another key', keeps: true, sent: true, act: send(WM.KEYDOWN, VK_A, 0x001e0001) },
];

// A row's own machine and window, so that a row that fails leaves nothing to the next.
function dragWindow(t) {
  useMachine(t, { monitors: [{ rect: [0, 0, 1920, 1080], primary: true }], moveSizeLoop: { result: 0 } });
  const window = sim.createWindow({ rect: RECT, answers: [WM.CANCELMODE] });
  t.after(() => sim.destroyWindow(window));
  assert.equal(hostinput.enableRemoteWindowDrag(handleBuffer(window)), true);
  return { t, window, later: [] };
}
// What a move past the threshold started: the move loop's call, refused here, then the default
// caption handling of the press.
const START_ATTEMPT = [['EnterMoveSizeLoop', [PRESS.x, PRESS.y]], ['caption', [PRESS.x, PRESS.y]]];
const loopsSeen = () => moveLoops().map((r) => [r.by, r.start]);
const captureLost = (got) => named(got, WM.CAPTURECHANGED).length;
const runLater = (ctx) => { for (const step of ctx.later.splice(0)) step(); };

test('what ends the tracking of a caption press; the window still gets it', async (t) => {
  for (const row of ROWS) {
    await t.test(row.what, async (t) => {
      const ctx = dragWindow(t);
      const { window } = ctx;
      assert.deepEqual(named(await pressCaption(window), WM.NCLBUTTONDOWN), [], 'the press is held back');
      const got = await row.act(ctx);
      assert.equal(captureLost(got), row.keeps ? 0 : 1, row.keeps ? 'the capture is kept' : 'the capture is given up');
      row.check?.(got, ctx);
      await deliver(window);
      sim.clearJournal('movesize');
      runLater(ctx);
      // Once tracking has ended, a move past the threshold reaches the window and starts nothing.
      const moved = await moveTo(window, PRESS.x + 20, PRESS.y);
      const moves = moved.filter((m) => (m.message === WM.MOUSEMOVE || m.message === WM.NCMOUSEMOVE) && m.extraInfo === TAG);
      assert.equal(moves.length, row.keeps ? 0 : 1, row.keeps ? 'the move is taken' : 'the move reaches the window');
      assert.deepEqual(loopsSeen(), row.keeps ? START_ATTEMPT : []);
      hostinput.mouseButton(0, false, PRESS.x, PRESS.y);
      await deliver(window);
    });
  }
});

test('what ends handing over, after the threshold and before the start message', async (t) => {
  for (const row of ROWS.filter((r) => r.sent)) {
    await t.test(row.what, async (t) => {
      const ctx = dragWindow(t);
      const { window } = ctx;
      await pressCaption(window);
      // Past the threshold: the move is swallowed and the start message posted, not yet taken.
      hostinput.mouseMoveAbs(PRESS.x + 10, PRESS.y);
      await sentCalls();
      assert.equal(sim.pumpMessages(1), 1, 'the move alone');
      assert.deepEqual(sim.windowMessages(window), [], 'the move is swallowed');
      const got = await row.act(ctx);
      assert.ok(sim.pumpMessages() >= 1, 'the start message');
      got.push(...sim.windowMessages(window));
      assert.equal(captureLost(got), 1, 'the capture is given up');
      row.check?.(got, ctx);
      assert.deepEqual(loopsSeen(), row.keeps ? START_ATTEMPT : []);
      runLater(ctx);
      hostinput.mouseButton(0, false, PRESS.x, PRESS.y);
      await deliver(window);
    });
  }
});

// The move loop reads the press point in the thread's DPI awareness, which must be the window's
// (the one its thread had when it was made). This thread's awareness is put back after each test.
function useThreadDpiAwareness(t, awareness) {
  const before = sim.setThreadDpiAwareness(awareness);
  t.after(() => sim.setThreadDpiAwareness(before));
}

test('a thread whose DPI awareness is not the window\'s cannot drag it remotely', async (t) => {
  useMachine(t, { monitors: [{ rect: [0, 0, 1920, 1080], primary: true }] });
  useThreadDpiAwareness(t, 'unaware');
  const cases = [
    ['unaware', 'perMonitorV2', false],
    ['perMonitorV2', 'unaware', false],
    ['system', 'perMonitor', false],
    ['unaware', 'unawareGdiScaled', false],
    ['perMonitorV2', 'perMonitorV2', true],
    ['system', 'system', true],
  ];
  for (const [made, thread, enabled] of cases) {
    const what = `a window made ${made}, the thread ${thread}`;
    sim.setThreadDpiAwareness(made);
    const window = sim.createWindow({ rect: RECT });
    sim.setThreadDpiAwareness(thread);
    assert.equal(hostinput.enableRemoteWindowDrag(handleBuffer(window)), enabled, what);
    // Refused, the window is not subclassed: the injected caption press is its own.
    const pressed = await pressCaption(window);
    assert.equal(named(pressed, WM.NCLBUTTONDOWN).length, enabled ? 0 : 1, what);
    assert.deepEqual(moveLoops().map((r) => r.by), enabled ? [] : ['caption'], what);
    hostinput.mouseButton(0, false, PRESS.x, PRESS.y);
    await deliver(window);
    sim.destroyWindow(window);
    sim.clearJournal('movesize');
  }
});

test('a DPI mismatch that comes while tracking leaves the press to the default caption handling', async (t) => {
  useThreadDpiAwareness(t, 'perMonitorV2');
  // Were the loop called, it would refuse and show in the journal rather than take this thread.
  const window = machine(t, { moveSizeLoop: { result: 0 } });
  assert.equal(hostinput.enableRemoteWindowDrag(handleBuffer(window)), true);
  await pressCaption(window);
  sim.setThreadDpiAwareness('unaware');
  const got = await moveTo(window, PRESS.x + 10, PRESS.y);
  assert.equal(named(got, WM.CAPTURECHANGED).length, 1, 'the capture is given up');
  assert.deepEqual(named(got, WM.NCLBUTTONDOWN), [
    { message: WM.NCLBUTTONDOWN, wParam: HTCAPTION, lParam: pointParam(PRESS.x, PRESS.y), extraInfo: 0 },
  ], 'the held-back press, where it was made');
  assert.deepEqual(moveLoops().map((r) => [r.by, r.start]), [['caption', [PRESS.x, PRESS.y]]], 'no move loop');
  hostinput.mouseButton(0, false, PRESS.x + 10, PRESS.y);
  await deliver(window);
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

// GetWindowSubclass is looked up by its ordinal in the comctl32 the addon's other subclass
// functions come from; enabling checks that it sees the subclass just installed. The check before
// installing (the window has none yet) is the first call, the check after it the second.
test('a GetWindowSubclass that does not see the new subclass: it is taken off again', async (t) => {
  const window = machine(t, { moveSizeLoop: { result: 0 } });
  sim.injectFault('GetWindowSubclass', 1, 0, 1);
  assert.equal(hostinput.enableRemoteWindowDrag(handleBuffer(window)), false);
  // Not subclassed: the injected caption press is the window's own.
  const pressed = await pressCaption(window);
  assert.equal(named(pressed, WM.NCLBUTTONDOWN).length, 1, 'the press reaches the window');
  assert.deepEqual(moveLoops().map((r) => r.by), ['caption']);
  hostinput.mouseButton(0, false, PRESS.x, PRESS.y);
  await deliver(window);
  sim.clearJournal('movesize');
  // Without the fault it is installed.
  assert.equal(hostinput.enableRemoteWindowDrag(handleBuffer(window)), true);
  assert.deepEqual(named(await pressCaption(window), WM.NCLBUTTONDOWN), [], 'the press is held back');
  await moveTo(window, PRESS.x + 10, PRESS.y);
  assert.deepEqual(moveLoops().map((r) => [r.by, r.start]), [
    ['EnterMoveSizeLoop', [PRESS.x, PRESS.y]], ['caption', [PRESS.x, PRESS.y]],
  ]);
  hostinput.mouseButton(0, false, PRESS.x + 10, PRESS.y);
  await deliver(window);
});

test('when taking the subclass off fails too, it keeps its state until the window goes', async (t) => {
  const window = machine(t, { moveSizeLoop: { result: 0 } });
  sim.injectFault('GetWindowSubclass', 1, 0, 1);
  sim.injectFault('RemoveWindowSubclass', 1, 0);
  assert.equal(hostinput.enableRemoteWindowDrag(handleBuffer(window)), false);
  // The subclass stayed with its state: the next call finds it, and it tracks a caption press.
  assert.equal(hostinput.enableRemoteWindowDrag(handleBuffer(window)), true);
  assert.deepEqual(named(await pressCaption(window), WM.NCLBUTTONDOWN), [], 'the press is held back');
  await moveTo(window, PRESS.x + 10, PRESS.y);
  assert.deepEqual(moveLoops().map((r) => r.by), ['EnterMoveSizeLoop', 'caption']);
  hostinput.mouseButton(0, false, PRESS.x + 10, PRESS.y);
  await deliver(window);
  // Destroying the window frees the state (the sanitizer builds would see a leak or a double
  // free).
  assert.equal(sim.destroyWindow(window), true);
});
