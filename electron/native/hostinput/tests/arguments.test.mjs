// How every function reads its arguments: counts, numbers, finiteness, rounding, the 32-bit
// range, integers and flags. Each case checks the result and what reached SendInput.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { KEY, MOUSE, TAG, hostinput, key, mouse, sentBatches, sim, useMachine } from './harness.mjs';

const NOT_NUMBERS = [['12', 1], [1, '12'], [true, 1], [null, 1], [undefined, 1], [{}, 1], [10n, 1], [[1], 1]];
const NOT_FINITE = [[NaN, 1], [1, NaN], [Infinity, 1], [1, -Infinity]];

test('too few, non-number and non-finite arguments give false and inject nothing', async (t) => {
  useMachine(t);
  const positional = ['moveBy', 'moveTo', 'warpCursor', 'mouseMoveAbs', 'scrollCurrent'];
  const cases = [
    ...positional.flatMap((name) =>
      [[], [1], ...NOT_NUMBERS, ...NOT_FINITE].map((args) => [name, args])),
    ['mouseButton', []], ['mouseButton', [0]],
    ['wheel', []], ['wheel', [1]],
    ['keyDown', []], ['keyUp', []],
    ['typeText', []], ['typeText', [42]], ['typeText', [null]], ['typeText', [new String('a')]],
    ['typeText', [['a']]],
  ];
  for (const [name, args] of cases) {
    assert.equal(hostinput[name](...args), false, `${name}(${args.map(String)})`);
  }
  assert.deepEqual(await sentBatches(), []);
  assert.deepEqual(sim.journal('cursor'), []);
});

test('positions and distances round half away from zero; outside int32 they become 0', async (t) => {
  useMachine(t);
  const cases = [
    [[0.5, -0.5], [1, -1]],
    [[1.5, -2.5], [2, -3]],
    [[2.4999, 0], [2, 0]],
    [[-0.4, 0.4], null],
    [[2 ** 31, 5], [0, 5]],
    [[-(2 ** 31), 0], [-(2 ** 31), 0]],
    [[2147483647.4, 1], [2147483647, 1]],
    [[2147483647.5, 0], null],
    [[1e20, -1e20], null],
  ];
  for (const [args, moved] of cases) {
    assert.equal(hostinput.moveBy(...args), true, `moveBy(${args})`);
    const expected = moved ? [[mouse({ dx: moved[0], dy: moved[1], flags: MOUSE.MOVE })]] : [];
    assert.deepEqual(await sentBatches(), expected, `moveBy(${args})`);
  }
  const placements = [[[2.5, -2.5], [3, -3]], [[1e10, 7], [0, 7]], [[-0.5, 0.49], [-1, 0]]];
  for (const [args, [x, y]] of placements) {
    assert.equal(hostinput.moveTo(...args), true);
    assert.equal(hostinput.warpCursor(...args), true);
  }
  const requested = sim.journal('cursor').map(({ x, y }) => [x, y]);
  assert.deepEqual(requested, placements.flatMap(([, at]) => [at, at]));
});

test('key codes, scan codes and buttons are 32-bit integers; non-numbers are 0', async (t) => {
  useMachine(t);
  // Virtual keys outside 1..254 break SendInput's documented rule; the machine journals it.
  const OUT_OF_RANGE = ['virtual-key-out-of-range'];
  const cases = [
    [[65.9], { vk: 65 }],
    [[-65.9], { vk: 0xffbf, broken: OUT_OF_RANGE }],
    [[2 ** 32 + 65], { vk: 65 }],
    [[0x10000 + 65], { vk: 65 }],
    [[NaN], { vk: 0 , broken: OUT_OF_RANGE }],
    [[Infinity], { vk: 0 , broken: OUT_OF_RANGE }],
    [['65'], { vk: 0 , broken: OUT_OF_RANGE }],
    [[true], { vk: 0 , broken: OUT_OF_RANGE }],
    [[65, 2 ** 16 + 30], { vk: 65, scan: 30, flags: KEY.SCANCODE }],
    [[65, 2 ** 32 + 30], { vk: 65, scan: 30, flags: KEY.SCANCODE }],
    [[65, -5], { vk: 65, scan: 0xfffb }],
    [[65, '30'], { vk: 65 }],
  ];
  for (const [args, fields] of cases) {
    assert.equal(hostinput.keyDown(...args), true, `keyDown(${args})`);
    assert.deepEqual(await sentBatches(), [[key({ ...fields, extraInfo: TAG })]], `keyDown(${args})`);
  }
  // The button number: 1 right, 2 middle, anything else (a non-number too) left.
  const buttons = [[1, MOUSE.RIGHTDOWN], [2, MOUSE.MIDDLEDOWN], [0, MOUSE.LEFTDOWN], [7, MOUSE.LEFTDOWN],
    [1.7, MOUSE.RIGHTDOWN], [2 ** 32 + 2, MOUSE.MIDDLEDOWN], ['1', MOUSE.LEFTDOWN], [null, MOUSE.LEFTDOWN]];
  for (const [button, flags] of buttons) {
    assert.equal(hostinput.mouseButton(button, true), true);
    assert.deepEqual(await sentBatches(), [[mouse({ flags, extraInfo: TAG })]], `mouseButton(${button})`);
    hostinput.mouseButton(button, false);
    await sentBatches();
  }
});

test('flags are booleans, or numbers whose 32-bit value is not 0', async (t) => {
  useMachine(t);
  const cases = [
    [true, true], [false, false], [1, true], [-1, true], [0.5, false], [2 ** 32, false],
    [2 ** 32 + 1, true], [NaN, false], ['yes', false], ['true', false], [{}, false], [null, false],
    [undefined, false],
  ];
  for (const [flag, set] of cases) {
    assert.equal(hostinput.keyDown(65, 0, flag), true);
    assert.equal(hostinput.mouseButton(2, flag), true);
    assert.equal(hostinput.wheel(0, 1, flag), true);
    const expected = [
      [key({ vk: 65, flags: set ? KEY.EXTENDEDKEY : 0, extraInfo: TAG })],
      [mouse({ flags: set ? MOUSE.MIDDLEDOWN : MOUSE.MIDDLEUP, extraInfo: TAG })],
      // In wheel-delta units 1 is one unit; in notches it is 120.
      [mouse({ mouseData: set ? 1 : 120, flags: MOUSE.WHEEL, extraInfo: TAG })],
    ];
    assert.deepEqual(await sentBatches(), expected, `flag ${String(flag)}`);
    hostinput.mouseButton(2, false);
    await sentBatches();
  }
});

test('arguments beyond those a function uses are ignored', async (t) => {
  useMachine(t);
  assert.equal(hostinput.keyUp(65, 0, false, 'extra'), true);
  assert.equal(hostinput.moveBy(1, 2, 3), true);
  assert.equal(hostinput.typeText('a', 'b'), true);
  assert.equal(hostinput.mediaKey(175, 'extra'), undefined);
  // Direct and queued calls may interleave in the journal: compare the sizes only.
  assert.deepEqual((await sentBatches()).map((b) => b.length).sort(), [1, 1, 2, 2]);
});

test('mediaKey throws RangeError for a key outside 1..255 and sends nothing', async (t) => {
  useMachine(t);
  for (const args of [[], [0], [256], ['175'], [-1], [NaN], [Infinity], [null], [2 ** 32]]) {
    assert.throws(() => hostinput.mediaKey(...args),
      (e) => e instanceof RangeError && e.message === 'mediaKey: vk out of range',
      `mediaKey(${args.map(String)})`);
  }
  assert.deepEqual(await sentBatches(), []);
  // The key is read as a 32-bit integer: truncated and wrapped.
  for (const [arg, vk] of [[1.9, 1], [255, 255], [2 ** 32 + 175, 175]]) {
    assert.equal(hostinput.mediaKey(arg), undefined);
    // 255 is outside the virtual keys SendInput documents (1..254): journaled as such.
    const broken = vk === 255 ? { broken: ['virtual-key-out-of-range'] } : {};
    const down = key({ vk, flags: KEY.EXTENDEDKEY, extraInfo: TAG, ...broken });
    assert.deepEqual(await sentBatches(), [[down, { ...down, flags: KEY.EXTENDEDKEY | KEY.KEYUP }]]);
  }
});
