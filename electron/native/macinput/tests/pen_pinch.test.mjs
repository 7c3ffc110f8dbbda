// Tablet pen and magnify gesture input of both builds.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { ARM64, T, X86_64, extraBytes, posted, sim, useMachine } from './harness.mjs';

const require = createRequire(import.meta.url);
const arm = require(ARM64);
const x86 = require(X86_64);

// The phase and magnification bytes that a gesture event's records carry.
function gesture(e) {
  const tail = extraBytes(e);
  assert.equal(tail.length, 260);
  assert.deepEqual([...tail.subarray(0, 4)], [0x00, 0xc0, 0x10, 0x6d]);
  return { type: e.type, x: e.x, y: e.y, tap: e.tap, phase: tail.readUInt32BE(196 + 3 * 8 + 4),
           magnification: [...tail.subarray(196 + 5 * 8 + 4, 196 + 6 * 8)] };
}
const ZERO = [0, 0, 0, 0];

test('pinch begins a gesture where the pointer is and steps by delta / 500 in single precision', (t) => {
  useMachine(t);
  arm.pinch(1, 2, 50);
  arm.pinchAt(100, 200, -25);
  assert.deepEqual(posted().map(gesture), [
    { type: T.GESTURE, x: 960, y: 600, tap: 1, phase: 1, magnification: ZERO },
    { type: T.GESTURE, x: 960, y: 600, tap: 1, phase: 2, magnification: [0x3d, 0xcc, 0xcc, 0xcd] },
    { type: T.GESTURE, x: 960, y: 600, tap: 1, phase: 2, magnification: [0xbd, 0x4c, 0xcc, 0xcd] },
  ]);
  arm.pinchStartAt(10, 10);
  arm.pinchStartAt(30, 40);
  arm.pinchEnd(0, 0);
  arm.pinchEnd(0, 0);
  assert.deepEqual(posted().map((e) => [gesture(e).phase, e.x, e.y]),
    [[4, 960, 600], [1, 10, 10], [4, 10, 10], [1, 30, 40], [4, 30, 40]]);
  arm.pinchAt(5, 6);
  arm.pinchEnd();
  assert.deepEqual(posted().map((e) => [gesture(e).phase, e.x, e.y]), [[1, 0, 0], [2, 0, 0], [4, 0, 0]]);
});

test('the x86_64 pinch posts plain magnify events at each call point', (t) => {
  useMachine(t);
  x86.pinch(10, 20, 50);
  x86.pinch(11, 21, -100);
  x86.pinchEnd(12, 22);
  x86.pinchEnd(12, 22);
  assert.deepEqual(posted().map((e) => [e.type, e.x, e.y, e.tap, e.fields[132], e.doubleFields[113]]), [
    [T.MAGNIFY, 10, 20, 0, 1, 0], [T.MAGNIFY, 10, 20, 0, 4, 0.1], [T.MAGNIFY, 11, 21, 0, 4, -0.2],
    [T.MAGNIFY, 12, 22, 0, 8, 0],
  ]);
});

const proximity = (enter, eraser = false) => ({
  28: 1, 29: 1, 30: 0, 31: 1, 32: 0, 33: 0, 34: 1, 35: 1, 36: 0x25c7, 37: eraser ? 3 : 1, 38: enter ? 1 : 0,
});
const tablet = (buttons, extra = {}) => ({ 7: 1, 24: 1, 15: 100, 16: 200, 17: 0, 18: buttons, ...extra });

for (const [name, addon] of [['arm64', arm], ['x86_64', x86]]) {
  test(`${name}: a pen stroke from out of proximity, clamped tablet fields`, (t) => {
    useMachine(t);
    addon.penPoint(5, 6, 1, 1.5, 120, -45, 30, 100, 200, 0);
    addon.penPoint(7, 8, 2, 0.5, 0, 0, 0, 100, 200, 0);
    addon.penPoint(9, 9, 3, -1, 0, 0, 0, 100, 200, 0);
    const events = posted();
    assert.deepEqual(events.map((e) => [e.type, e.x, e.y]),
      [[T.PROXIMITY, 5, 6], [T.LEFT_DOWN, 5, 6], [T.LEFT_DRAGGED, 7, 8], [T.LEFT_UP, 9, 9]]);
    assert.deepEqual(events[0].fields, proximity(true));
    assert.deepEqual(events[1].fields, tablet(0, { 1: 1, 3: 0 }));
    assert.deepEqual(events[1].doubleFields, { 2: 1, 19: 1, 20: 1, 21: -0.5, 22: 30, 23: 0 });
    assert.deepEqual(events[2].fields, tablet(0, { 3: 0 }));
    assert.equal(events[3].fields[1], 1);
    assert.equal(events[3].doubleFields[19], 0);
    addon.penPoint(1, 2, 3);
    addon.penReset();
    assert.deepEqual(posted().map((e) => [e.type, e.fields[38]]), [[T.PROXIMITY, 0]]);
    addon.penReset();
    assert.deepEqual(posted(), []);
  });
}

test('arm64: the barrel button turns the pen into a right button and back', (t) => {
  useMachine(t);
  arm.penPoint(5, 5, 1, 0.5, 0, 0, 0, 1, 2, 0);
  posted();
  arm.penPoint(6, 6, 2, 0.5, 0, 0, 0, 1, 2, 2);
  arm.penPoint(7, 7, 2, 0.5, 0, 0, 0, 1, 2, 2);
  arm.penPoint(8, 8, 0, 0.5, 0, 0, 0, 1, 2, 0);
  const events = posted();
  assert.deepEqual(events.map((e) => [e.type, e.x, e.fields[1], e.fields[3], e.fields[38]]), [
    [T.LEFT_UP, 6, 1, 0, undefined], [T.PROXIMITY, 6, undefined, undefined, 0],
    [T.RIGHT_DOWN, 6, 1, 1, undefined], [T.RIGHT_DRAGGED, 7, 1, 1, undefined],
    [T.RIGHT_UP, 8, 1, 1, undefined], [T.PROXIMITY, 8, undefined, undefined, 1],
  ]);
  assert.equal(events[0].fields[18], 0);
  assert.equal(events[2].fields[7], undefined);
  arm.penPoint(8, 8, 0, 0, 0, 0, 0, 0, 0, 2);
  arm.penReset();
  assert.deepEqual(posted().map((e) => e.type), [T.PROXIMITY, T.RIGHT_DOWN, T.RIGHT_UP]);
});

test('x86_64: the barrel button is only a tablet button', (t) => {
  useMachine(t);
  x86.penPoint(5, 5, 2, 0.5, 0, 0, 0, 1, 2, 2);
  assert.deepEqual(posted().map((e) => [e.type, e.fields[18]]), [[T.PROXIMITY, undefined], [T.LEFT_DRAGGED, 2]]);
  x86.penReset();
});

test('penProximity: its result, the focusing and its failure', (t) => {
  useMachine(t, { processes: [{ pid: 5000300, image: 'C:\\Apps\\Paint.exe' }] });
  assert.equal(arm.penProximity(1, 2, true), undefined);
  assert.deepEqual(posted(), []);
  assert.equal(arm.penProximity(1, 2, true, false, 0), true);
  assert.equal(arm.penProximity('a', 2, false, true), true);
  assert.deepEqual(posted().map((e) => [e.type, e.x, e.y, e.fields[37], e.fields[38]]),
    [[T.PROXIMITY, 1, 2, 1, 1], [T.PROXIMITY, 960, 600, 3, 0]]);
  assert.deepEqual(sim.journal('accessibility'), []);

  const before = sim.liveCFObjects();
  assert.equal(arm.penProximity(1, 2, true, false, 5000300), true);
  assert.equal(sim.liveState().accessibility.frontmost, 5000300);
  assert.equal(posted().length, 1);
  assert.equal(arm.penProximity(1, 2, true, false, 4999999), false, 'no such process');
  sim.setLive('/accessibility/trusted', false);
  assert.equal(arm.penProximity(1, 2, true, false, 5000300), false, 'not trusted');
  assert.deepEqual(posted(), []);
  assert.equal(sim.liveCFObjects(), before, 'the application element is released every time');
  assert.equal(x86.penProximity(1, 2, true, false, 5000300), undefined);
  arm.penReset();
  x86.penReset();
});
