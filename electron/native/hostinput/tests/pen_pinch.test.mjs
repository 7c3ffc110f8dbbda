// Synthetic pen and pinch on a system with every synthetic-pointer function: the pinch on the
// precision touchpad, the pen's frames, its reset and the support probe, checked in the frames
// the machine received.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { WIDE_SCREEN, hostinput, sim, useMachine } from './harness.mjs';
import { injectedFrames, pointerEvents } from './pointer_frames.mjs';

const { penInject, penReset, isSupported, pinchStart, pinch, pinchEnd, pinchBackend,
  pinchLastError } = hostinput;

// Two contacts' positions on the pad and the frame time of each injection since the last look.
const padFrames = () => injectedFrames().map((frames) => ({
  at: frames.map((f) => f.himetric), flags: frames.map((f) => f.flags), time: frames[0].time,
}));

test('a pinch on the precision touchpad', (t) => {
  useMachine(t);
  assert.equal(pinchBackend(), 'precision-touchpad');
  const [created] = pointerEvents('create');
  assert.deepEqual(created.descriptor, [5, 2, 3, 0, 0, 0, 10000, 6000, 3, 0]);
  assert.equal(pinchEnd(), true);
  assert.deepEqual(injectedFrames(), []);

  assert.equal(pinchStart(100, 100), true);
  assert.equal(pinch(0, 0, 500), true);  // factor clamped to 1.2: 1000 -> 1200
  assert.equal(pinch(0, 0, -50), true);  // 1200 -> 1080
  assert.deepEqual(padFrames(), [
    { at: [[4000, 3000], [6000, 3000]], flags: [0x4006, 0x4006], time: 1 },
    { at: [[3800, 3000], [6200, 3000]], flags: [0x4006, 0x4006], time: 9 },
    { at: [[3920, 3000], [6080, 3000]], flags: [0x4006, 0x4006], time: 17 },
  ]);
  // Growing stops at 4800, and each step still injects a frame.
  for (let i = 0; i < 12; i++) assert.equal(pinch(0, 0, 500), true);
  const grown = padFrames();
  assert.equal(grown.length, 12);
  assert.deepEqual(grown.slice(-4).map((f) => f.at), Array(4).fill([[200, 3000], [9800, 3000]]));
  assert.equal(pinchEnd(), true);
  assert.deepEqual(padFrames().map((f) => f.flags), [[0x4000, 0x4000]]);
  // A step without a pinch starts one first, where it says.
  assert.equal(pinch(10, 10, -500), true);
  assert.deepEqual(padFrames().map((f) => f.at[0]), [[4000, 3000], [4200, 3000]]);
  assert.equal(pinchEnd(), true);
  assert.equal(pinchLastError(), 0);
});

test('pinch calls that do not fit inject nothing', (t) => {
  useMachine(t);
  for (const call of [() => pinch(1, 2), () => pinch(1, 2, NaN), () => pinchStart('1', 2),
    () => pinchStart(1), () => pinchStart(Infinity, 0)]) {
    assert.equal(call(), false, String(call));
  }
  assert.deepEqual(injectedFrames(), []);
});

test('a refused step lifts both contacts and keeps its error', (t) => {
  useMachine(t);
  assert.equal(pinchStart(0, 0), true);
  sim.injectFault('InjectSyntheticPointerInput', 1, 87);
  assert.equal(pinch(0, 0, 100), false);
  assert.equal(pinchLastError(), 87);
  // The start, then the lift of both contacts (the refused step left no frame).
  assert.deepEqual(padFrames().map((f) => f.flags), [[0x4006, 0x4006], [0x4000, 0x4000]]);
  assert.equal(pinchEnd(), true);
  assert.deepEqual(injectedFrames(), []);
  assert.equal(pinchStart(0, 0), true);
  assert.equal(pinchLastError(), 0);
  pinchEnd();
});

test('a start while a pinch is active ends it first; a reset ends an active pinch', (t) => {
  useMachine(t);
  assert.equal(pinchStart(0, 0), true);
  assert.equal(pinch(0, 0, 500), true);
  injectedFrames();
  assert.equal(pinchStart(0, 0), true);
  assert.deepEqual(padFrames(), [
    { at: [[3800, 3000], [6200, 3000]], flags: [0x4000, 0x4000], time: 17 },
    { at: [[4000, 3000], [6000, 3000]], flags: [0x4006, 0x4006], time: 1 },
  ]);
  assert.equal(penReset(), true);
  assert.deepEqual(padFrames(), [{ at: [[4000, 3000], [6000, 3000]], flags: [0x4000, 0x4000], time: 9 }]);
  assert.equal(pinchEnd(), true);
  assert.deepEqual(injectedFrames(), []);
});

// The pen frame's fields that the cases below look at.
const penFields = (f) => ({
  flags: f.flags, button: f.button, at: f.pixel, pressure: f.pen.pressure,
  rotation: f.pen.rotation, tiltX: f.pen.tiltX, tiltY: f.pen.tiltY, penFlags: f.pen.flags,
});

test('pen frames by phase, with their pressure, tilt, rotation and buttons', (t) => {
  useMachine(t, { monitors: WIDE_SCREEN });  // the virtual screen starts at (-1920, 0)
  penReset();
  const base = { at: [1920, 0], pressure: 0, rotation: 0, tiltX: 0, tiltY: 0, penFlags: 0, button: 0 };
  // Each step in order: the object given and the frame expected.
  const steps = [
    [{ phase: 0, x: -1920.7, y: 0.9, pressure: 0.5 }, { flags: 0x22002, at: [0, 0], pressure: 512 }],
    [{ phase: 2.9, pressure: 0 }, { flags: 0x12006, button: 1, pressure: 1 }],
    [{ phase: 3, pressure: 3, tiltX: 120, tiltY: -30.5, twist: -Math.PI / 2 },
      { flags: 0x22006, pressure: 1024, tiltX: 90, tiltY: -31, rotation: 270 }],
    [{ phase: 3, barrelButton: true, eraser: true, twist: 2 * Math.PI },
      { flags: 0x22026, button: 3, pressure: 1, penFlags: 7 }],
    [{ phase: 4, barrelButton: true }, { flags: 0x42022, button: 2, penFlags: 1 }],
    [{ phase: 6, barrelButton: true }, { flags: 0x22000, button: 4 }],
    // A coordinate beyond 32 bits counts as 0.
    [{ phase: 0, x: 1e300, y: -1e300 }, { flags: 0x22002 }],
  ];
  for (const [given, expected] of steps) {
    assert.equal(penInject(given), true, JSON.stringify(given));
    const frames = injectedFrames();
    assert.equal(frames.length, 1);
    assert.deepEqual(penFields(frames[0][0]), { ...base, ...expected }, JSON.stringify(given));
  }
  for (const phase of [7, -1, '2', NaN, undefined]) {
    assert.equal(penInject({ phase }), false, String(phase));
  }
  assert.equal(penInject(), false);
  assert.equal(penInject(2), false);
  assert.deepEqual(injectedFrames(), []);
  // One device served every frame.
  assert.equal(pointerEvents('create').filter((r) => r.type === 'pen').length, 1);
  penReset();
});

test('a reset lifts the pen where it was, takes it out of range and destroys the device', (t) => {
  useMachine(t);
  penReset();
  assert.equal(penInject({ phase: 0, barrelButton: true, x: 50, y: 60 }), true);
  assert.equal(penInject({ phase: 2, x: 70, y: 80 }), true);
  injectedFrames();
  assert.equal(penReset(), true);
  assert.deepEqual(injectedFrames().map(([f]) => [f.flags, f.button, f.pixel, f.pen.mask]), [
    [0x42002, 2, [70, 80], 1], [0x22002, 4, [70, 80], 1], [0x22000, 0, [70, 80], 1],
  ]);
  assert.equal(pointerEvents('destroy').length, 1);
  // Nothing is left to lift; the next frame makes a new device.
  assert.equal(penReset(), true);
  assert.deepEqual(injectedFrames(), []);
  assert.equal(penInject({ phase: 0 }), true);
  assert.equal(pointerEvents('create').filter((r) => r.type === 'pen').length, 2);
  penReset();
});

test('a refused pen frame changes nothing the pen keeps', (t) => {
  useMachine(t);
  penReset();
  assert.equal(penInject({ phase: 0, x: 10, y: 20 }), true);
  sim.injectFault('InjectSyntheticPointerInput', 1, 87);
  assert.equal(penInject({ phase: 3, x: 30, y: 40, barrelButton: true }), false);
  injectedFrames();
  // Still only hovering where the last frame was, barrel up: the reset only leaves range there.
  assert.equal(penReset(), true);
  assert.deepEqual(injectedFrames().map(([f]) => [f.flags, f.button, f.pixel]), [[0x22000, 0, [10, 20]]]);
});

test('the support probe makes and destroys a pen device only when there is none', (t) => {
  useMachine(t);
  penReset();
  sim.clearJournal('pointer');
  assert.equal(isSupported(), true);
  assert.deepEqual(pointerEvents().map((r) => r.event), ['create', 'destroy']);
  assert.equal(penInject({ phase: 0 }), true);
  sim.clearJournal('pointer');
  assert.equal(isSupported(), true);
  assert.deepEqual(pointerEvents(), []);
  penReset();
  sim.injectFault('CreateSyntheticPointerDevice', 1, 8);
  assert.equal(isSupported(), false);
});
