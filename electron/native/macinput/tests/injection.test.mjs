// The pointer, button, scroll, keyboard and text functions of the arm64 build: each call's
// argument rules and the events it posts, read from the machine's journal.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { ARM64, NON_COALESCED, T, TAG, posted, shape, sim, useMachine } from './harness.mjs';

const require = createRequire(import.meta.url);
const m = require(ARM64);

// The default machine's cursor: the centre of its 1920 x 1200 monitor.
const CX = 960;
const CY = 600;
// Fields of an event from the addon's HID-state source, and of a tagged one.
const src = (fields = {}) => ({ ...fields, 45: 1 });
const tagged = (fields = {}) => src({ ...fields, 42: TAG });
const plain = (type, x, y) => ({ type, x, y, fields: { 3: 0 } });
const left = (type, x, y, clickState, pressure) => ({
  type, x, y, fields: src({ 1: clickState, 3: 0 }), ...(pressure ? { doubles: { 2: 1 } } : {}), source: 1,
});

const cases = [
  ['click at a point', () => m.click(10, 20), [plain(T.LEFT_DOWN, 10, 20), plain(T.LEFT_UP, 10, 20)]],
  ['click without numbers clicks at the origin', () => m.click('a'), [plain(T.LEFT_DOWN, 0, 0), plain(T.LEFT_UP, 0, 0)]],
  ['clickCurrent where the pointer is', () => m.clickCurrent(), [plain(T.LEFT_DOWN, CX, CY), plain(T.LEFT_UP, CX, CY)]],
  ['doubleClickSecond: a text counts as 0', () => m.doubleClickSecond('x', 5),
    [left(T.LEFT_DOWN, 0, 5, 2, true), left(T.LEFT_UP, 0, 5, 2, false)]],
  ['doubleClickSecond with one argument is at the origin', () => m.doubleClickSecond(7),
    [left(T.LEFT_DOWN, 0, 0, 2, true), left(T.LEFT_UP, 0, 0, 2, false)]],
  ['doubleClickSecondCurrent', () => m.doubleClickSecondCurrent(),
    [left(T.LEFT_DOWN, CX, CY, 2, true), left(T.LEFT_UP, CX, CY, 2, false)]],
  ['moveBy from the pointer', () => m.moveBy(5, -5), [plain(T.MOVED, CX + 5, CY - 5)]],
  ['moveBy without numbers stays put', () => m.moveBy(), [plain(T.MOVED, CX, CY)]],
  ['mouseDown', () => m.mouseDown(3, 4), [left(T.LEFT_DOWN, 3, 4, 1, true)]],
  ['mouseDownCurrent', () => m.mouseDownCurrent(), [left(T.LEFT_DOWN, CX, CY, 1, true)]],
  ['moveTo has no pressure', () => m.moveTo(3, 4), [left(T.MOVED, 3, 4, 1, false)]],
  ['mouseDrag', () => m.mouseDrag(3, 4), [left(T.LEFT_DRAGGED, 3, 4, 1, true)]],
  ['mouseDragBy with one argument drags where the pointer is', () => m.mouseDragBy(9), [left(T.LEFT_DRAGGED, CX, CY, 1, true)]],
  ['mouseDragBy: a text counts as 0', () => m.mouseDragBy(2, 'x'), [left(T.LEFT_DRAGGED, CX + 2, CY, 1, true)]],
  ['mouseUp', () => m.mouseUp(3, 4), [left(T.LEFT_UP, 3, 4, 1, false)]],
  ['mouseUpCurrent', () => m.mouseUpCurrent(), [left(T.LEFT_UP, CX, CY, 1, false)]],
  ['scroll: one pixel wheel at a point', () => m.scroll(10, 20, -7),
    [{ type: T.SCROLL, x: 10, y: 20, fields: { 88: 1 }, doubles: { 96: -7 } }]],
  ['scrollCurrent negates dx into wheel 2', () => m.scrollCurrent(3, 5),
    [{ type: T.SCROLL, x: CX, y: CY, fields: { 88: 1 }, doubles: { 96: 5, 97: -3 } }]],
  ['scrollCurrent: the most negative dx saturates', () => m.scrollCurrent(-2147483648, 0),
    [{ type: T.SCROLL, x: CX, y: CY, fields: { 88: 1 }, doubles: { 96: 0, 97: 2147483647 } }]],
  ['scrollAt with two arguments scrolls nothing at the origin', () => m.scrollAt(1, 2),
    [{ type: T.SCROLL, x: 0, y: 0, fields: src({ 88: 1 }), doubles: { 96: 0, 97: 0 }, source: 1 }]],
  ['scrollAt: a text counts as 0', () => m.scrollAt(1, 2, 'a', 4),
    [{ type: T.SCROLL, x: 1, y: 2, fields: src({ 88: 1 }), doubles: { 96: 4, 97: 0 }, source: 1 }]],
  ['keyDown sets exactly the flags of mods', () => m.keyDown(0x7e, 9),
    [{ type: T.KEY_DOWN, x: CX, y: CY, fields: tagged({ 9: 126 }), source: 1, flags: 0x120000 }]],
  ['keyDown keeps the low 16 bits of the key code', () => m.keyDown(0x1007e),
    [{ type: T.KEY_DOWN, x: CX, y: CY, fields: tagged({ 9: 126 }), source: 1, flags: 0 }]],
  ['keyUp: mods that are no number are none', () => m.keyUp(5, 'shift'),
    [{ type: T.KEY_UP, x: CX, y: CY, fields: tagged({ 9: 5 }), source: 1, flags: 0 }]],
  ['keyDown without arguments posts nothing', () => m.keyDown(), []],
  ['typeText with no text posts nothing', () => { m.typeText(''); m.typeText(5); m.typeText(); }, []],
];

for (const [name, run, expected] of cases) {
  test(name, (t) => {
    useMachine(t);
    assert.equal(run(), undefined);
    const events = posted();
    assert.deepEqual(events.map(shape), expected.map(({ flags, ...e }) => e));
    for (const [i, e] of expected.entries()) {
      assert.equal(events[i].flags, e.flags ?? NON_COALESCED, `flags of event ${i}`);
      assert.equal(events[i].delivered, true);
    }
  });
}

test('typeText cuts 20 units a chunk and never splits a surrogate pair', (t) => {
  useMachine(t);
  const units = (events) => events.filter((e, i) => i % 2 === 0).map((e) => e.unicode.length);
  m.typeText('a'.repeat(45));
  let events = posted();
  assert.deepEqual(events.map((e) => e.type), Array(3).fill([T.KEY_DOWN, T.KEY_UP]).flat());
  assert.deepEqual(units(events), [20, 20, 5]);
  for (const e of events) {
    assert.equal(e.flags, 0);
    assert.deepEqual(e.fields, tagged({ 9: 0 }));
  }
  const text = 'b'.repeat(19) + '\u{1F600}' + 'c'.repeat(9);
  assert.equal(text.length, 30);
  m.typeText(text);
  events = posted();
  assert.deepEqual(units(events), [19, 11]);
  assert.equal(events[2].unicode[0], 0xd83d);
  assert.deepEqual(events[0].unicode, events[1].unicode);
});

test('held buttons turn moves into drags until released', (t) => {
  useMachine(t);
  m.warpCursor(0, 0);
  posted();
  m.mouseButton(1, true);
  m.mouseMoveAbs(10, 20);
  m.mouseButton(1, false, 10, 20);
  m.mouseMoveAbs(11, 21);
  assert.deepEqual(posted().map(shape), [
    { type: T.RIGHT_DOWN, x: 0, y: 0, fields: tagged({ 1: 1, 3: 1 }), doubles: { 2: 1 }, source: 1 },
    { type: T.RIGHT_DRAGGED, x: 10, y: 20, fields: tagged({ 1: 1, 3: 1 }), doubles: { 2: 1 }, source: 1 },
    { type: T.RIGHT_UP, x: 10, y: 20, fields: tagged({ 1: 1, 3: 1 }), source: 1 },
    { type: T.MOVED, x: 11, y: 21, fields: tagged({ 3: 0 }), source: 1 },
  ]);
  // An unknown button is the left one; a NaN coordinate keeps the last position; a text is
  // neither a boolean nor a number, so it releases.
  m.mouseButton(5, true);
  m.mouseMoveAbs(30, 40);
  m.mouseButton(2, 1, NaN, 5);
  m.mouseMoveAbs(31, 41);
  m.mouseButton(2, 0);
  m.mouseButton(0, 'down');
  m.mouseButton(7);
  assert.deepEqual(posted().map((e) => [e.type, e.x, e.y, e.fields[3]]), [
    [T.LEFT_DOWN, 11, 21, 0],
    [T.LEFT_DRAGGED, 30, 40, 0],
    [T.OTHER_DOWN, 30, 40, 2],
    [T.LEFT_DRAGGED, 31, 41, 0],
    [T.OTHER_UP, 31, 41, 2],
    [T.LEFT_UP, 31, 41, 0],
  ]);
  m.mouseMoveAbs(1, 2);
  assert.equal(posted()[0].type, T.MOVED);
});

test('posted mouse events move the machine cursor and its buttons', (t) => {
  useMachine(t);
  m.mouseButton(0, true, 100, 200);
  m.clickCurrent();
  const [press, down, up] = posted();
  assert.deepEqual([press.x, press.y, down.x, down.y, up.x, up.y], [100, 200, 100, 200, 100, 200]);
  m.mouseButton(0, false);
});

test('wheel rounds half away from zero, drops zero and non-finite amounts, and scrolls at the last position', (t) => {
  useMachine(t);
  m.warpCursor(50, 60);
  assert.deepEqual(sim.journal('cursor').map((r) => [r.call, r.position ?? r.connected]), [
    ['CGWarpMouseCursorPosition', [50, 60]],
    ['CGAssociateMouseAndMouseCursorPosition', true],
  ]);
  m.wheel(0.4, -0.4);
  m.wheel(NaN, Infinity);
  m.wheel(1);
  assert.deepEqual(posted(), []);
  m.wheel(0, 2.5);
  m.wheel(-1.5, 0, true);
  m.wheel(1e12, 1, 0);
  assert.deepEqual(posted().map(shape), [
    { type: T.SCROLL, x: 50, y: 60, fields: tagged({ 88: 0, 11: 3, 12: 0 }), source: 1 },
    { type: T.SCROLL, x: 50, y: 60, fields: tagged({ 88: 1 }), doubles: { 96: 0, 97: -2 }, source: 1 },
    { type: T.SCROLL, x: 50, y: 60, fields: tagged({ 88: 0, 11: 1, 12: 0 }), source: 1 },
  ]);
});

// Every path that posts from the shared source leaves local input alone: the source's
// suppression interval is 0, where Quartz's default would hold the local mouse and keyboard back
// for a quarter of a second after each remote event.
test('events from the shared source hold no local input back', (t) => {
  useMachine(t, { clock: { ...sim.defaultDescription().clock, mode: 'manual' } });
  const calls = [
    () => m.keyDown(0x7e), () => m.typeText('a'), () => m.mouseMoveAbs(5, 5), () => m.mouseButton(0, true),
    () => m.mouseButton(0, false), () => m.wheel(0, 1), () => m.doubleClickSecond(5, 5), () => m.mouseDown(5, 5),
    () => m.scrollAt(5, 5, 1, 1),
  ];
  for (const call of calls) {
    call();
    assert.equal(sim.macLocalInput({ type: T.MOVED, x: 7, y: 7 }), true, String(call));
  }
  assert.ok(posted().filter((e) => e.source === 1).length >= calls.length);
});

test('a failed event is skipped silently', (t) => {
  useMachine(t);
  sim.injectFault('CGEventCreateMouseEvent', 1, 1);
  assert.equal(m.click(1, 2), undefined);
  assert.deepEqual(posted().map((e) => e.type), [T.LEFT_UP]);
  sim.injectFault('CGEventCreateKeyboardEvent', 1, 1);
  m.typeText('ab');
  assert.deepEqual(posted().map((e) => e.type), [T.KEY_UP]);
});
