// focusWindowAt and getWindowBounds against a scripted window list.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { ARM64, sim, useMachine } from './harness.mjs';

const require = createRequire(import.meta.url);
const m = require(ARM64);

const EDITOR = 5000300;
const MAIL = 5000400;
// Front to back: a menu above everything, the editor's two windows, the mail window, a
// minimised window, this process's own window and the desktop.
const machine = () => ({
  processes: [{ pid: EDITOR, image: 'C:\\Apps\\Editor.exe' }, { pid: MAIL, image: 'C:\\Apps\\Mail.exe' }],
  windows: [
    { class: 'Menu', process: MAIL, rect: [0, 0, 400, 30], layer: 24 },
    { class: 'Doc', process: EDITOR, rect: [100, 100, 500, 400] },
    { class: 'Palette', process: EDITOR, rect: [600, 100, 700, 200] },
    { class: 'Mail', process: MAIL, rect: [0, 0, 800, 600] },
    { class: 'Hidden', process: MAIL, rect: [900, 900, 1000, 1000], minimised: true },
    { class: 'Own', process: process.pid, rect: [1000, 0, 1200, 200] },
    { class: 'Desktop', process: EDITOR, rect: [0, 0, 1920, 1200], layer: -2147483603 },
  ],
});

const axCalls = () => {
  const calls = sim.journal('accessibility').map((r) => [r.call.replace('AXUIElement', ''), r.app, r.window ?? 0, r.attribute ?? r.action, r.result]);
  sim.clearJournal('accessibility');
  return calls;
};

test('focusWindowAt picks the frontmost normal window of another process and raises it', (t) => {
  useMachine(t, machine());
  const before = sim.liveCFObjects();
  assert.equal(m.focusWindowAt(10, 10), true, 'under the menu lies the mail window');
  assert.deepEqual(axCalls(), [
    ['SetAttributeValue', MAIL, 0, 'AXFrontmost', 0],
    ['PerformAction', MAIL, 4, 'AXRaise', 0],
    ['SetAttributeValue', MAIL, 4, 'AXMain', 0],
    ['SetAttributeValue', MAIL, 4, 'AXFocused', 0],
  ]);
  assert.equal(sim.liveState().accessibility.frontmost, MAIL);
  assert.equal(m.focusWindowAt(150, 150), true);
  assert.deepEqual(axCalls().map((c) => c.slice(0, 3)), [['SetAttributeValue', EDITOR, 0],
    ['PerformAction', EDITOR, 2], ['SetAttributeValue', EDITOR, 2], ['SetAttributeValue', EDITOR, 2]]);
  assert.equal(sim.liveCFObjects(), before, 'every list, element and value is released');
});

test('focusWindowAt is false where only the desktop, own or hidden windows lie, and for bad points', (t) => {
  useMachine(t, machine());
  for (const [x, y] of [[1500, 1000], [1100, 100], [950, 950]]) assert.equal(m.focusWindowAt(x, y), false, `${x},${y}`);
  assert.equal(m.focusWindowAt('10', 10), false);
  assert.equal(m.focusWindowAt(10), false);
  assert.deepEqual(axCalls(), []);
  sim.injectFault('CGWindowListCopyWindowInfo', 1, 1);
  assert.equal(m.focusWindowAt(10, 10), false);
});

test('focusWindowAt with a pid makes it frontmost whether or not a window of it is there', (t) => {
  useMachine(t, machine());
  assert.equal(m.focusWindowAt(1500, 1000, EDITOR), true);
  assert.deepEqual(axCalls(), [['SetAttributeValue', EDITOR, 0, 'AXFrontmost', 0]]);
  assert.equal(m.focusWindowAt(650, 150, EDITOR), true);
  assert.deepEqual(axCalls().map((c) => c[2]), [0, 3, 3, 3]);
  sim.setLive('/accessibility/trusted', false);
  assert.equal(m.focusWindowAt(650, 150, EDITOR), false, 'refused without accessibility access');
});

test('getWindowBounds reads numbers and decimal texts and reports on-screen windows only', (t) => {
  useMachine(t, machine());
  const doc = { x: 100, y: 100, width: 400, height: 300, targetPid: EDITOR, physical: false };
  assert.deepEqual(Object.keys(m.getWindowBounds(2)), ['x', 'y', 'width', 'height', 'targetPid', 'physical']);
  for (const arg of [2, 2.9, '2', '  2', '+2']) assert.deepEqual(m.getWindowBounds(arg), doc, String(arg));
  assert.deepEqual(m.getWindowBounds('  12'), null, 'window 12 does not exist');
  for (const arg of [0, -5, 4294967296, NaN, Infinity, 1e300, '', '2x', '2\u0000x', '2\u0000', '-1', '0x2', ' ', true, {}, 5])
    assert.equal(m.getWindowBounds(arg), null, String(arg));
  assert.equal(m.getWindowBounds(), null);
  assert.equal(m.getWindowBounds('000000000000000000000000000000002'), null, 'a text is read to 31 bytes');
  sim.injectFault('CGWindowListCopyWindowInfo', 1, 1);
  assert.equal(m.getWindowBounds(2), null);
});
