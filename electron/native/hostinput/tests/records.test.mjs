// The records each function sends: flags, coordinates, wheel data, tags, and whether they go
// through the queue (sent by the sender thread, in order) or at once (on the JavaScript thread).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  ABSOLUTE_MOVE, KEY, MOUSE, TAG, WIDE_SCREEN, hostinput, key, mouse, sentBatches, sentCalls,
  sim, useMachine, wheelData,
} from './harness.mjs';

// On Linux the main thread's id is the process id: direct calls come from it.
const JS_THREAD = process.pid;

test('mouseMoveAbs normalises desktop pixels across the virtual screen, negative origin included', async (t) => {
  useMachine(t, { monitors: WIDE_SCREEN });
  const cases = [
    [[-1920, 0], [0, 0]],
    [[1919, 1079], [65535, 65535]],
    [[0, 540], [32776, 32798]],  // 1920 * 65535 / 3839 = 32776.04, 540 * 65535 / 1079 = 32797.87
    [[5000, -10], [65535, 0]],
    [[-1e9, 1e300], [0, 65535]],
    [[-1920.4, 0.5], [0, 30]],
  ];
  for (const [[x, y]] of cases) assert.equal(hostinput.mouseMoveAbs(x, y), true);
  const calls = await sentCalls();
  assert.deepEqual(calls.map((c) => c.records),
    cases.map(([, [dx, dy]]) => [mouse({ dx, dy, flags: ABSOLUTE_MOVE, extraInfo: TAG })]));
  assert.ok(calls.every((c) => c.tid !== JS_THREAD && c.inserted === 1));
});

test('mouseMoveAbs needs a virtual screen at least two pixels wide and high', async (t) => {
  const screens = [
    [[{ rect: [0, 0, 1, 1080] }], false],
    [[{ rect: [0, 0, 1920, 1] }], false],
    [[], false],
    [[{ rect: [5, -3, 7, -1] }], true],
  ];
  for (const [monitors, works] of screens) {
    useMachine(t, { monitors });
    assert.equal(hostinput.mouseMoveAbs(6, -2), works, JSON.stringify(monitors));
    const expected = works ? [[mouse({ dx: 65535, dy: 65535, flags: ABSOLUTE_MOVE, extraInfo: TAG })]] : [];
    assert.deepEqual(await sentBatches(), expected);
  }
});

test('mouseButton sends the button change alone, or with an absolute move when given a position', async (t) => {
  useMachine(t, { monitors: WIDE_SCREEN });
  const cases = [
    [[1, true], MOUSE.RIGHTDOWN],
    [[1, false], MOUSE.RIGHTUP],
    [[2, true], MOUSE.MIDDLEDOWN],
    [[2, false], MOUSE.MIDDLEUP],
    [[0, true, 100], MOUSE.LEFTDOWN],
    [[0, false, 100, NaN], MOUSE.LEFTUP],
    [[7, true, -1920, 0], MOUSE.LEFTDOWN | ABSOLUTE_MOVE],
    [[7, false, 1919, 1079, 'extra'], MOUSE.LEFTUP | ABSOLUTE_MOVE],
  ];
  for (const [args] of cases) assert.equal(hostinput.mouseButton(...args), true);
  const expected = cases.map(([args, flags]) => {
    const at = flags & MOUSE.ABSOLUTE ? (args[2] === -1920 ? 0 : 65535) : 0;
    return [mouse({ dx: at, dy: at, flags, extraInfo: TAG })];
  });
  assert.deepEqual(await sentBatches(), expected);
});

test('mouseButton with a position on a degenerate screen presses nothing but still releases', async (t) => {
  useMachine(t, { monitors: [{ rect: [0, 0, 1, 1] }] });
  assert.equal(hostinput.mouseButton(0, true, 10, 10), false);
  assert.deepEqual(await sentBatches(), []);
  assert.equal(hostinput.mouseButton(0, false, 10, 10), false);
  assert.deepEqual(await sentBatches(), [[mouse({ flags: MOUSE.LEFTUP, extraInfo: TAG })]]);
});

test('wheel sends whole units and carries the fraction to the next call', async (t) => {
  // The carry lives as long as the process: this is the only test here that turns the wheel.
  useMachine(t);
  const steps = [
    // [arguments, vertical units, horizontal units]
    [[0, 0.3], 36, 0],
    [[0, 0.004], 0, 0],  // keeps 0.48
    [[0, 0.004], 1, 0],  // reaches 0.96: sends 1, keeps -0.04
    [[0, 0.004], 0, 0],  // 0.44
    [[0, -0.44 / 120], 0, 0],  // back to 0
    [[0, 10.4, true], 10, 0],  // keeps 0.4
    [[0, 10.4, true], 11, 0],  // 10.8: sends 11, keeps -0.2
    [[0, 0.2, true], 0, 0],  // back to 0
    [[0, 1], 120, 0],
    [[0, -1], -120, 0],
    [[0.5, 0], 0, 60],
    [[1, 1], 120, 120],
    [[Infinity, 1], 120, 0],  // an amount that is not a finite number counts as 0
    [['1', NaN], 0, 0],
    // Amounts too large for a wheel record are dropped whole: the carry stays usable.
    [[0, 1e300, true], 0, 0],
    [[0, 0.6, true], 1, 0],  // keeps -0.4
    [[0, 1e307], 0, 0],  // 120 times that is not finite
    [[0, 0.4, true], 0, 0],  // -0.4 + 0.4: nothing left
    [[-1e10, 0], 0, 0],
    [[0, 0, true], 0, 0],
    [[0, -2, 'notches'], -240, 0],
  ];
  for (const [args, v, h] of steps) {
    assert.equal(hostinput.wheel(...args), true);
    const expected = [];
    if (v) expected.push(mouse({ mouseData: wheelData(v), flags: MOUSE.WHEEL, extraInfo: TAG }));
    if (h) expected.push(mouse({ mouseData: wheelData(h), flags: MOUSE.HWHEEL, extraInfo: TAG }));
    assert.deepEqual(await sentBatches(), expected.length ? [expected] : [], `wheel(${args})`);
  }
});

test('scrollCurrent sends notches toward the user for a positive dy, untagged', async (t) => {
  useMachine(t);
  const cases = [
    [[0, 1], -120, 0],
    [[0, -1], 120, 0],
    [[0.5, 0], 0, 60],
    [[1, -1], 120, 120],
    [[0.004, 0.004], 0, 0],
    [[0, 0], 0, 0],
    [[0, 2 ** 31], 0, 0],
  ];
  for (const [args, v, h] of cases) {
    assert.equal(hostinput.scrollCurrent(...args), true);
    const expected = [];
    if (v) expected.push(mouse({ mouseData: wheelData(v), flags: MOUSE.WHEEL }));
    if (h) expected.push(mouse({ mouseData: wheelData(h), flags: MOUSE.HWHEEL }));
    assert.deepEqual(await sentBatches(), expected.length ? [expected] : [], `scrollCurrent(${args})`);
  }
});

test('keyDown and keyUp queue one tagged key record', async (t) => {
  useMachine(t);
  hostinput.keyDown(65, 0);
  hostinput.keyDown(0, 30);
  hostinput.keyUp(0x25, 0x4b, true);
  hostinput.keyUp(0x5b, 0, 1);
  assert.deepEqual(await sentBatches(), [
    [key({ vk: 65, extraInfo: TAG })],
    [key({ scan: 30, flags: KEY.SCANCODE, extraInfo: TAG })],
    [key({ vk: 0x25, scan: 0x4b, flags: KEY.SCANCODE | KEY.EXTENDEDKEY | KEY.KEYUP, extraInfo: TAG })],
    [key({ vk: 0x5b, flags: KEY.EXTENDEDKEY | KEY.KEYUP, extraInfo: TAG })],
  ]);
});

test('typeText sends a down and an up per UTF-16 unit, in one call', async (t) => {
  useMachine(t);
  assert.equal(hostinput.typeText(''), true);
  assert.deepEqual(await sentBatches(), []);
  const text = 'aé😀\u{10FFFF}z';  // two characters outside the Basic Multilingual Plane
  assert.equal(hostinput.typeText(text), true);
  const units = [...Array(text.length).keys()].map((i) => text.charCodeAt(i));
  assert.equal(units.length, 7);
  const records = units.flatMap((scan) => [
    key({ scan, flags: KEY.UNICODE, extraInfo: TAG }),
    key({ scan, flags: KEY.UNICODE | KEY.KEYUP, extraInfo: TAG }),
  ]);
  assert.deepEqual(await sentBatches(), [records]);
  // A lone surrogate is a unit like any other.
  assert.equal(hostinput.typeText('\ud800'), true);
  assert.deepEqual((await sentBatches())[0].map((r) => r.scan), [0xd800, 0xd800]);
});

test('queued batches are sent one call each, in the order queued, by one sender thread', async (t) => {
  useMachine(t);
  // Enough batches to fill several of the queue's storage blocks, a text larger than one block,
  // and twice over, so that the second round runs through blocks the first one emptied.
  const vks = [...Array(2500).keys()].map((i) => (i % 250) + 1);
  for (let round = 0; round < 2; round++) {
    for (const vk of vks) hostinput.keyDown(vk);
    hostinput.typeText('xyz'.repeat(400));
    hostinput.mouseMoveAbs(0, 0);
    const calls = await sentCalls();
    assert.equal(calls.length, vks.length + 2);
    assert.deepEqual(calls.slice(0, vks.length).map((c) => c.records[0].vk), vks);
    const text = calls[vks.length].records;
    assert.equal(text.length, 2400);
    assert.deepEqual(text.slice(0, 4).map((r) => r.scan), [0x78, 0x78, 0x79, 0x79]);
    assert.equal(calls[vks.length + 1].records[0].type, 'mouse');
    const senders = new Set(calls.map((c) => c.tid));
    assert.equal(senders.size, 1);
    assert.ok(!senders.has(JS_THREAD));
  }
});

test('the direct functions send at once from the calling thread, untagged', async (t) => {
  useMachine(t);
  const cases = [
    [() => hostinput.moveBy(3, -4), true, [mouse({ dx: 3, dy: -4, flags: MOUSE.MOVE })]],
    [() => hostinput.moveBy(0.4, -0.4), true, null],
    [() => hostinput.clickCurrent(), true,
      [mouse({ flags: MOUSE.LEFTDOWN }), mouse({ flags: MOUSE.LEFTUP })]],
    [() => hostinput.mouseDown(), true, [mouse({ flags: MOUSE.LEFTDOWN })]],
    [() => hostinput.mouseUp('ignored'), true, [mouse({ flags: MOUSE.LEFTUP })]],
  ];
  for (const [call, result, records] of cases) {
    sim.clearJournal('input');
    assert.equal(call(), result);
    // Sent before the call returned: in the journal already, without waiting for the queue.
    const journaled = sim.journal('input');
    assert.deepEqual(journaled.map((c) => c.records), records ? [records] : []);
    assert.ok(journaled.every((c) => c.tid === JS_THREAD));
  }
  sim.clearJournal('input');
  hostinput.mediaKey(175);
  const [media] = sim.journal('input');
  assert.equal(media.tid, JS_THREAD);
  assert.deepEqual(media.records, [
    key({ vk: 175, flags: KEY.EXTENDEDKEY, extraInfo: TAG }),
    key({ vk: 175, flags: KEY.EXTENDEDKEY | KEY.KEYUP, extraInfo: TAG }),
  ]);
  assert.deepEqual(await sentBatches(), [media.records]);
});

test('the direct functions report what SendInput inserted; queued ones cannot', async (t) => {
  useMachine(t);
  const ERROR_ACCESS_DENIED = 5;
  sim.injectFault('SendInput', 1, ERROR_ACCESS_DENIED);
  assert.equal(hostinput.moveBy(1, 1), false);
  sim.injectFault('SendInput', 1, ERROR_ACCESS_DENIED);
  assert.equal(hostinput.mouseDown(), false);
  sim.injectFault('SendInput', 1, ERROR_ACCESS_DENIED);
  assert.equal(hostinput.mouseUp(), false);
  sim.injectFault('SendInput.short', 1, 1);  // only the first of the two records goes in
  assert.equal(hostinput.clickCurrent(), false);
  sim.injectFault('SendInput', 1, ERROR_ACCESS_DENIED);
  assert.equal(hostinput.mediaKey(175), undefined);
  const direct = sim.journal('input').map((c) => [c.requested, c.inserted]);
  assert.deepEqual(direct, [[1, 0], [1, 0], [1, 0], [2, 1], [2, 0]]);
  sim.clearJournal('input');
  // A queued batch is success once queued; the system's refusal is not seen by the caller.
  sim.injectFault('SendInput', 1, ERROR_ACCESS_DENIED);
  assert.equal(hostinput.keyDown(65), true);
  const [refused] = await sentCalls();
  assert.equal(refused.inserted, 0);
  assert.equal(refused.error, ERROR_ACCESS_DENIED);
});

test('moveTo and warpCursor place the cursor without input records', async (t) => {
  useMachine(t, { monitors: WIDE_SCREEN });
  assert.equal(hostinput.moveTo(-100.5, 20.2), true);
  assert.equal(hostinput.warpCursor(5000, 5000), true);
  sim.injectFault('SetCursorPos', 1, 5);
  assert.equal(hostinput.warpCursor(1, 1), false);
  // The cursor stays on the screen.
  assert.deepEqual(sim.journal('cursor').map(({ x, y, position }) => [x, y, position]),
    [[-101, 20, [-101, 20]], [5000, 5000, [1919, 1079]]]);
  assert.deepEqual(await sentBatches(), []);
});
