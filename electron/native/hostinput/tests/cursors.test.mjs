// Hiding the system cursors through the worker, restoring them, and the current cursor's shape.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { Worker } from 'node:worker_threads';

import { ADDON, eventually, hostinput, pause, sim, useMachine } from './harness.mjs';

const IDS = [32512, 32513, 32514, 32515, 32516, 32642, 32643, 32644, 32645, 32646, 32648, 32649,
  32650, 32651];

// The changes to the system cursor set since the last call.
function changes() {
  const records = sim.journal('cursors');
  sim.clearJournal('cursors');
  return records.map((r) => (r.event === 'reload' ? 'reload' : r.id));
}
const replaced = () => Object.keys(sim.liveState().cursors?.replaced ?? {}).map(Number);

// Waits until the worker has acted on everything asked so far.
async function settled(count) {
  await eventually(() => sim.journal('cursors').length >= count, `${count} cursor changes`);
  await pause(30);
}

test('hiding replaces the fourteen standard cursors with blank ones once; showing reloads the scheme', async (t) => {
  useMachine(t);
  t.after(() => hostinput.restoreSystemCursors());
  assert.equal(hostinput.setCursorVisible(false), true);
  await settled(14);
  assert.ok(sim.journal('cursors').every((r) => r.blank === true));
  assert.deepEqual(changes(), IDS);
  assert.deepEqual(replaced().sort(), [...IDS].sort());
  hostinput.setCursorVisible(0);  // hidden already: nothing changes
  await pause(50);
  assert.deepEqual(changes(), []);
  hostinput.setCursorVisible('no');  // a text is no flag: visible
  await settled(1);
  assert.deepEqual(changes(), ['reload']);
  assert.deepEqual(replaced(), []);
});

test('requests that arrive while the worker hides are merged into the last', async (t) => {
  useMachine(t);
  t.after(() => hostinput.restoreSystemCursors());
  // The system is busy with the second cursor: the worker is still hiding when a show, a hide
  // and a show come in. It finishes the hide, then acts on the latest request only.
  sim.setClockManual(true);
  sim.injectFault('SetSystemCursor.late', 1, 1000, 1);
  hostinput.setCursorVisible(false);
  await eventually(() => sim.journal('cursors').length === 1, 'the first cursor replaced');
  hostinput.setCursorVisible(true);
  hostinput.setCursorVisible(false);
  hostinput.setCursorVisible(true);
  // The second cursor's wait is measured from whenever the worker gets to it, which may be after
  // any one advance: the clock moves on until the worker is through.
  await eventually(() => {
    sim.advanceClock(1000);
    return sim.journal('cursors').at(-1).event === 'reload';
  }, 'the scheme reloaded');
  assert.deepEqual(changes(), [...IDS, 'reload']);
  assert.deepEqual(replaced(), []);
});

test('restoreSystemCursors puts them back at once, and a later hide hides again', async (t) => {
  useMachine(t);
  hostinput.setCursorVisible(false);
  await settled(14);
  changes();
  assert.equal(hostinput.restoreSystemCursors(), true);
  assert.deepEqual(changes(), ['reload']);  // on the calling thread: no waiting
  hostinput.setCursorVisible(false);
  await settled(14);
  assert.equal(changes().length, 14);
  hostinput.restoreSystemCursors();
});

test('a cursor the system refuses is skipped; when none goes in, the same request is not retried', async (t) => {
  useMachine(t);
  sim.injectFault('SetSystemCursor', 1, 87);
  hostinput.setCursorVisible(false);
  await settled(13);
  assert.deepEqual(changes(), IDS.slice(1));
  hostinput.restoreSystemCursors();
  changes();
  sim.injectFault('CreateCursor', 14, 8);
  hostinput.setCursorVisible(false);
  await pause(100);
  assert.deepEqual(changes(), []);
  hostinput.setCursorVisible(false);
  await pause(50);
  assert.deepEqual(changes(), []);
  hostinput.setCursorVisible(true);  // nothing was replaced: nothing to reload
  await pause(50);
  hostinput.setCursorVisible(false);  // the opposite came in between: tried again
  await settled(14);
  hostinput.restoreSystemCursors();
});

test('cursorShape names every standard cursor of its table; anything else is "default"', (t) => {
  useMachine(t);
  const table = [
    [32512, 'default'], [32513, 'text'], [32649, 'pointer'], [32644, 'ew-resize'],
    [32645, 'ns-resize'], [32642, 'nwse-resize'], [32643, 'nesw-resize'], [32646, 'move'],
    [32514, 'wait'], [32650, 'progress'], [32515, 'crosshair'], [32648, 'not-allowed'],
    [32651, 'help'], [32516, 'default'], ['own', 'default'], [null, 'default'],
  ];
  for (const [shown, css] of table) {
    sim.setLive('/cursors/shown', JSON.stringify(shown));
    assert.equal(hostinput.cursorShape(), css, String(shown));
  }
  sim.setLive('/cursors/shown', 32513);
  sim.injectFault('GetCursorInfo', 1, 5);
  assert.equal(hostinput.cursorShape(), 'default');
  assert.equal(hostinput.cursorShape(), 'text');
});

test('an environment that ends while the cursors are hidden puts them back, and later hides still work', async (t) => {
  useMachine(t);
  const worker = new Worker(`
    const { parentPort, workerData } = require('node:worker_threads');
    require(workerData).setCursorVisible(false);
    parentPort.once('message', () => process.exit(0));
  `, { eval: true, workerData: ADDON });
  await settled(14);
  changes();
  worker.postMessage('end');
  await new Promise((resolve) => worker.on('exit', resolve));
  assert.deepEqual(changes(), ['reload']);
  hostinput.setCursorVisible(false);
  await settled(14);
  assert.equal(changes().length, 14);
  hostinput.restoreSystemCursors();
});

// A child that hides the cursors and exits once `replacedBefore` of them are replaced.
function hideThenExit(replacedBefore) {
  return spawnSync(process.execPath, ['-e', `
    const path = require('node:path');
    const sim = require(path.join(process.env.ORV_ADDON_DIR, 'simhost.node'));
    const hostinput = require(path.join(process.env.ORV_ADDON_DIR, 'hostinput.node'));
    hostinput.setCursorVisible(false);
    const until = Date.now() + 30000;
    while (sim.journal('cursors').length < ${replacedBefore} && Date.now() < until) {}
    process.exit(0);
  `], { encoding: 'utf8', timeout: 60000 });
}

test('the process ends half-way through a hide: what was replaced is put back', (t) => {
  useMachine(t);
  // The second cursor keeps the worker busy until the process has gone.
  sim.setClockManual(true);
  sim.injectFault('SetSystemCursor.late', 1, 60000, 1);
  const child = hideThenExit(1);
  assert.equal(child.status, 0, child.stderr);
  assert.deepEqual(changes(), [IDS[0], 'reload']);
  assert.deepEqual(replaced(), []);
});

test('the process ends while the cursors are hidden: they are put back', (t) => {
  useMachine(t);
  const child = hideThenExit(14);
  assert.equal(child.status, 0, child.stderr);
  assert.equal(changes().length, 15);
  assert.deepEqual(replaced(), []);
});
