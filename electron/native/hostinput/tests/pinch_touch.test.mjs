// The pinch on a system that cannot make a synthetic touchpad: a two-contact touch screen.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { WIDE_SCREEN, hostinput, sim, useMachine } from './harness.mjs';
import { injectedFrames, pointerEvents } from './pointer_frames.mjs';

const { pinchStart, pinch, pinchEnd, pinchBackend, pinchLastError, penReset } = hostinput;
const ONE_SCREEN = [{ name: '\\\\.\\DISPLAY1', rect: [0, 0, 1920, 1080], primary: true }];
const machine = (t, monitors) => useMachine(t, {
  monitors, loader: { missingExports: ['user32.dll!CreateSyntheticPointerDevice2'] },
});
const contacts = () => injectedFrames().map((frames) => frames.map((f) => f.pixel));

test('contacts are touch frames around the clamped centre', (t) => {
  machine(t, ONE_SCREEN);
  assert.equal(pinchBackend(), 'touch-fallback');
  const [created] = pointerEvents('create');
  assert.deepEqual([created.type, created.maxCount, created.feedback], ['touch', 2, 3]);
  assert.equal(pinchStart(5, 1079), true);
  const [[first, second]] = injectedFrames();
  assert.deepEqual(first, {
    type: 'touch', id: 1, flags: 0x12006, pixel: [0, 1077], pixelRaw: [0, 1077],
    himetric: [0, 0], time: 0, history: 1, button: 0,
    touch: { flags: 0, mask: 7, contact: [-2, 1075, 2, 1079], contactRaw: [-2, 1075, 2, 1079],
      orientation: 90, pressure: 512 },
  });
  assert.deepEqual([second.id, second.flags, second.pixel], [2, 0x10006, [80, 1077]]);
  // Shrinking stops at a separation of 8, where a small step moves nothing and sends nothing.
  for (let i = 0; i < 9; i++) assert.equal(pinch(0, 0, -500), true);
  assert.deepEqual(contacts().at(-1), [[32, 1077], [48, 1077]]);
  assert.equal(pinch(0, 0, 10), true);
  assert.deepEqual(contacts(), []);
  assert.equal(pinchEnd(), true);
  assert.deepEqual(injectedFrames().map((frames) => frames.map((f) => f.flags)), [[0x42000, 0x40000]]);
});

test('positions are relative to the virtual screen', (t) => {
  machine(t, WIDE_SCREEN);  // from (-1920, 0)
  assert.equal(pinchStart(-1900, 500), true);
  assert.deepEqual(contacts(), [[[0, 500], [80, 500]]]);
  assert.equal(pinchEnd(), true);
});

test('a refused end keeps the pinch: the next start, or a reset, lifts both contacts first', (t) => {
  machine(t, ONE_SCREEN);
  const flags = () => injectedFrames().map((frames) => frames.map((f) => f.flags));
  assert.equal(pinchStart(500, 500), true);
  injectedFrames();
  sim.injectFault('InjectSyntheticPointerInput', 1, 87);
  assert.equal(pinchEnd(), false);
  assert.equal(pinchLastError(), 87);
  // The device still holds both contacts: a new start lifts them, then begins.
  assert.equal(pinchStart(600, 500), true);
  assert.deepEqual(flags(), [[0x42000, 0x40000], [0x12006, 0x10006]]);
  sim.injectFault('InjectSyntheticPointerInput', 1, 87);
  assert.equal(pinchEnd(), false);
  assert.equal(penReset(), true);
  assert.deepEqual(flags(), [[0x42000, 0x40000]]);
  assert.equal(pinchEnd(), true);
  assert.deepEqual(flags(), []);
  assert.equal(pinchStart(500, 500), true);
  assert.equal(pinchLastError(), 0);
  assert.equal(pinchEnd(), true);
});
