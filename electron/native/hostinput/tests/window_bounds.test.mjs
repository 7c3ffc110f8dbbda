// getWindowBounds over the machine's windows: the handle as a number or as decimal text, the
// frame without the invisible borders, and null for every window it cannot describe.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { hostinput, sim, useMachine } from './harness.mjs';

// Handles of the machine's windows follow their index.
const handle = (index) => 0x10010 + 0x10 * index;

const windows = [
  // A window with 7-pixel invisible borders on three sides.
  { class: 'Framed', process: 5000200, rect: [93, 200, 1107, 907], frame: [100, 200, 1100, 900] },
  { class: 'Plain', process: 5000200, rect: [-1800, 40, -1000, 640] },
  { class: 'Minimised', process: 5000200, rect: [0, 0, 800, 600], minimised: true },
  { class: 'Hidden', process: 5000200, rect: [0, 0, 800, 600], visible: false },
  { class: 'Empty', process: 5000200, rect: [10, 10, 10, 300] },
  { class: 'Closed', process: 5000200, rect: [0, 0, 800, 600] },
];

function machine(t) {
  useMachine(t, { windows });
  sim.setLive('/windows/5', { closed: true });
}

test('the frame in desktop pixels, from the number or its decimal digits alike', (t) => {
  machine(t);
  const framed = { x: 100, y: 200, width: 1000, height: 700, physical: true };
  assert.deepEqual(hostinput.getWindowBounds(handle(0)), framed);
  assert.deepEqual(Object.keys(hostinput.getWindowBounds(handle(0))), ['x', 'y', 'width', 'height', 'physical']);
  for (const text of [String(handle(0)), `  ${handle(0)}`, `+${handle(0)}`]) {
    assert.deepEqual(hostinput.getWindowBounds(text), framed, text);
  }
  assert.deepEqual(hostinput.getWindowBounds(handle(0) + 0.9), framed, 'a fraction is cut off');
  // Without frame bounds the window's rectangle is the frame.
  assert.deepEqual(hostinput.getWindowBounds(handle(1)), { x: -1800, y: 40, width: 800, height: 600, physical: true });
});

test('the rectangle when the frame bounds cannot be read; null when neither can', (t) => {
  machine(t);
  sim.injectFault('DwmGetWindowAttribute', 1, 0x80004005);
  assert.deepEqual(hostinput.getWindowBounds(handle(0)), { x: 93, y: 200, width: 1014, height: 707, physical: true });
  sim.injectFault('DwmGetWindowAttribute', 1, 0x80004005);
  sim.injectFault('GetWindowRect', 1, 5);
  assert.equal(hostinput.getWindowBounds(handle(0)), null);
});

test('null for windows it cannot describe and for handles that are no handles', (t) => {
  machine(t);
  const cases = [
    [handle(2), 'minimised'], [handle(3), 'hidden'], [handle(4), 'no width'], [handle(5), 'closed'],
    [0x999, 'no window'], [0, 'zero'], [-handle(0), 'negative'], [NaN, 'NaN'], [Infinity, 'infinite'],
    [2 ** 64, 'past 64 bits'], [1e300, 'huge'], ['0x10010', 'hexadecimal text'], ['', 'empty text'],
    [`${handle(0)} `, 'text with a blank after'], [`${handle(0)}x`, 'trailing letters'],
    ['99999999999999999999999', 'text past 64 bits'], [`${'0'.repeat(30)}${handle(0)}`, 'digits past 31 bytes'],
    [BigInt(handle(0)), 'a BigInt'], [{}, 'an object'], [undefined, 'undefined'],
  ];
  for (const [value, what] of cases) assert.equal(hostinput.getWindowBounds(value), null, what);
  assert.equal(hostinput.getWindowBounds(), null, 'no argument');
});
