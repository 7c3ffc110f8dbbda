// Display configuration around the remote virtual display, on machines of one to three displays:
// the results, the error texts, and the machine's monitors and display journal afterwards.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { Worker } from 'node:worker_threads';

import { ADDON, hostinput, sim, useMachine } from './harness.mjs';

const ERROR_GEN_FAILURE = 31;
const ERROR_INSUFFICIENT_BUFFER = 122;
const VIRTUAL_PATH = '\\\\?\\DISPLAY#QZX0000#1&2&0&UID256#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}';

const DELL_PATH = '\\\\?\\DISPLAY#DEL41B8#5&2f9a3c1&0&UID4352#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}';
const LAPTOP_PATH = '\\\\?\\DISPLAY#BOE0A81#4&1c5d2e7&0&UID4353#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}';
const primary = { name: '\\\\.\\DISPLAY1', rect: [0, 0, 1920, 1080], primary: true, friendlyName: 'DELL U2720Q', devicePath: DELL_PATH };
const laptop = { name: '\\\\.\\DISPLAY2', rect: [1920, 0, 3200, 800], outputTechnology: 'internal', friendlyName: 'Built-in', devicePath: LAPTOP_PATH };
const virtualDisplay = (changes = {}) => ({
  name: '\\\\.\\DISPLAY3', rect: [3200, 0, 4480, 720], friendlyName: 'Orvendelia Virtual Display',
  devicePath: VIRTUAL_PATH, outputTechnology: 'indirectVirtual',
  modes: [{ width: 1280, height: 720 }, { width: 1920, height: 1080 }], ...changes,
});

function useDisplays(t, monitors) {
  useMachine(t, { monitors });
  sim.clearJournal('display');
}

// What the desktop is now: each active monitor's name and rectangle, as every family sees it.
const desktop = () => hostinput.listDisplayPaths().map((p) => p.gdiName);
const applied = () => sim.journal('display').filter((r) => r.applied);
const rectOf = (name) => {
  const live = sim.liveState().monitors ?? [];
  const index = Number(name.at(-1)) - 1;
  return live[index]?.rect;
};

test('listDisplayPaths names every active path', (t) => {
  useDisplays(t, [primary, laptop, virtualDisplay()]);
  const all = [
    { gdiName: '\\\\.\\DISPLAY1', friendlyName: 'DELL U2720Q', devicePath: DELL_PATH, internal: false },
    { gdiName: '\\\\.\\DISPLAY2', friendlyName: 'Built-in', devicePath: LAPTOP_PATH, internal: true },
    { gdiName: '\\\\.\\DISPLAY3', friendlyName: 'Orvendelia Virtual Display', devicePath: VIRTUAL_PATH, internal: false },
  ];
  assert.deepEqual(hostinput.listDisplayPaths(), all);
  // A layout that changed between asking the sizes and the query is asked for again; one that
  // is still changing after a few tries, or any other failure, reads as no displays.
  for (const [times, code, expected] of [
    [1, ERROR_INSUFFICIENT_BUFFER, all],
    [100, ERROR_INSUFFICIENT_BUFFER, []],
    [1, ERROR_GEN_FAILURE, []],
  ]) {
    sim.clearFaults();
    sim.injectFault('QueryDisplayConfig', times, code);
    assert.deepEqual(hostinput.listDisplayPaths(), expected, `${times} x ${code}`);
  }
  sim.clearFaults();
});

test('the markers of the virtual display', (t) => {
  const cases = [
    [{ friendlyName: 'Orvendelia 1' }, 1],
    [{ friendlyName: 'my Vistrata screen' }, 1],
    [{ friendlyName: 'orvendelia' }, 0], // the friendly name is compared with its case
    [{ friendlyName: 'x', devicePath: '\\\\?\\DISPLAY#rodedi01#1' }, 1], // the path is not
    [{ friendlyName: 'x', devicePath: '\\\\?\\DISPLAY#qzx0000#1' }, 1],
    [{ friendlyName: 'x', devicePath: '\\\\?\\DISPLAY#QZX0000' }, 0],
  ];
  for (const [names, matches] of cases) {
    useDisplays(t, [primary, virtualDisplay({ devicePath: '\\\\?\\DISPLAY#SIM#1', ...names })]);
    const ok = hostinput.setRemoteVirtualDisplayOnly(true);
    assert.equal(ok, matches === 1, JSON.stringify(names));
    if (!ok) assert.equal(hostinput.getRemoteVirtualDisplayOnlyError(), `virtual path matches=${matches}`);
    hostinput.setRemoteVirtualDisplayOnly(false);
  }
});

test('virtual only, again, forced with a size, then the layout from before comes back', (t) => {
  useDisplays(t, [primary, laptop, virtualDisplay()]);
  const before = hostinput.listDisplayPaths();
  assert.equal(hostinput.setRemoteVirtualDisplayOnly(true), true);
  assert.deepEqual(desktop(), ['\\\\.\\DISPLAY3']);
  assert.deepEqual(rectOf('3'), [0, 0, 1280, 720]);
  assert.equal(hostinput.displayDeviceAt(10, 10), '\\\\.\\DISPLAY3');
  const calls = sim.journal('display').map((r) => r.flags);
  assert.deepEqual(calls, [0x8460, 0x84a0]);

  // Enabled already: nothing is applied.
  assert.equal(hostinput.setRemoteVirtualDisplayOnly(true), true);
  assert.equal(sim.journal('display').length, 2);

  // Forced while the virtual display is the only one: it is re-applied at the new size.
  assert.equal(hostinput.setRemoteVirtualDisplayOnly(true, undefined, true, 1920, 1080), true,
    hostinput.getRemoteVirtualDisplayOnlyError());
  assert.deepEqual(rectOf('3'), [0, 0, 1920, 1080]);

  assert.equal(hostinput.setRemoteVirtualDisplayOnly(false), true);
  assert.deepEqual(hostinput.listDisplayPaths(), before);
  assert.deepEqual(rectOf('1'), [0, 0, 1920, 1080]);
  assert.deepEqual(rectOf('3'), [3200, 0, 4480, 720]);
  assert.equal(hostinput.getRemoteVirtualDisplayOnlyError(), '');
  // Nothing saved any more: disable again is true and applies nothing.
  const count = sim.journal('display').length;
  assert.equal(hostinput.setRemoteVirtualDisplayOnly(false), true);
  assert.equal(sim.journal('display').length, count);
});

test('enable errors and the display chosen by name', (t) => {
  useDisplays(t, [virtualDisplay({ rect: [0, 0, 1280, 720], primary: true })]);
  assert.equal(hostinput.setRemoteVirtualDisplayOnly(true), false);
  assert.equal(hostinput.getRemoteVirtualDisplayOnlyError(), 'only 1 active path');

  useDisplays(t, [primary, virtualDisplay({ rect: [1920, 0, 3200, 720] }),
    virtualDisplay({ name: '\\\\.\\DISPLAY3', rect: [3200, 0, 4480, 720] })]);
  assert.equal(hostinput.setRemoteVirtualDisplayOnly(true), false);
  assert.equal(hostinput.getRemoteVirtualDisplayOnlyError(), 'virtual path matches=2');
  // Named, in other letter case: that display, whatever its markers.
  assert.equal(hostinput.setRemoteVirtualDisplayOnly(true, '\\\\.\\display1'), true);
  assert.deepEqual(desktop(), ['\\\\.\\DISPLAY1']);
  assert.equal(hostinput.setRemoteVirtualDisplayOnly(false), true);

  // A size the display cannot show fails validation; width without height keeps the size.
  useDisplays(t, [primary, virtualDisplay()]);
  assert.equal(hostinput.setRemoteVirtualDisplayOnly(true, 7, true, 1000, 700), false);
  assert.equal(hostinput.getRemoteVirtualDisplayOnlyError(), 'validate SetDisplayConfig=1610');
  assert.deepEqual(desktop().length, 2);
  assert.equal(hostinput.setRemoteVirtualDisplayOnly(true, null, false, 1920, 0), true);
  assert.deepEqual(rectOf('2'), [0, 0, 1280, 720]);
  hostinput.setRemoteVirtualDisplayOnly(false);

  // Arguments: enable must be a boolean.
  for (const args of [[], [1], ['true']]) {
    assert.equal(hostinput.setRemoteVirtualDisplayOnly(...args), false);
  }
  sim.injectFault('GetDisplayConfigBufferSizes', 1, ERROR_GEN_FAILURE);
  assert.equal(hostinput.setRemoteVirtualDisplayOnly(true), false);
  assert.equal(hostinput.getRemoteVirtualDisplayOnlyError(), 'QueryDisplayConfig failed');
});

test('disable falls back to the database, and keeps the saved layout when both fail', (t) => {
  useDisplays(t, [primary, laptop, virtualDisplay()]);
  assert.equal(hostinput.setRemoteVirtualDisplayOnly(true), true);
  sim.injectFault('SetDisplayConfig', 2, ERROR_GEN_FAILURE);
  assert.equal(hostinput.setRemoteVirtualDisplayOnly(false), false);
  assert.equal(hostinput.getRemoteVirtualDisplayOnlyError(), 'restore SetDisplayConfig=31');
  assert.deepEqual(desktop(), ['\\\\.\\DISPLAY3']);
  // The saved layout was kept: this try restores it.
  assert.equal(hostinput.setRemoteVirtualDisplayOnly(false), true);
  assert.equal(desktop().length, 3);

  // The saved layout refused, the database restores the boot layout.
  assert.equal(hostinput.setRemoteVirtualDisplayOnly(true), true);
  sim.clearJournal('display');
  sim.injectFault('SetDisplayConfig', 1, ERROR_GEN_FAILURE);
  assert.equal(hostinput.setRemoteVirtualDisplayOnly(false), true);
  assert.deepEqual(applied().map((r) => r.flags), [0x8f]);
  assert.equal(desktop().length, 3);
});

test('setRemoteVirtualPrimary moves every display so the virtual one is at the origin', (t) => {
  useDisplays(t, [primary, laptop, virtualDisplay()]);
  assert.equal(hostinput.setRemoteVirtualPrimary(), true);
  assert.deepEqual(rectOf('3'), [0, 0, 1280, 720]);
  assert.deepEqual(rectOf('1'), [-3200, 0, -1280, 1080]);
  assert.equal(sim.liveState().monitors[2].primary, true);
  sim.clearJournal('display');
  // Already there: nothing applied.
  assert.equal(hostinput.setRemoteVirtualPrimary(), true);
  assert.equal(sim.journal('display').length, 0);

  useDisplays(t, [primary, laptop]);
  assert.equal(hostinput.setRemoteVirtualPrimary(), false);
  assert.equal(hostinput.getRemoteVirtualDisplayOnlyError(), 'virtual path not active');
  assert.equal(hostinput.setRemoteVirtualPrimary('\\\\.\\DISPLAY2'), true);
  assert.equal(hostinput.getRemoteVirtualDisplayOnlyError(), '');
  assert.equal(hostinput.displayDeviceAt(0, 0), '\\\\.\\DISPLAY2');
});

test('configureDisplayLayout moves the displays that match, within 2 pixels', (t) => {
  useDisplays(t, [primary, laptop]);
  const move = (width, x) => [{ currentX: 1920, currentY: 0, width, height: 800, x, y: 0 }];
  assert.equal(hostinput.configureDisplayLayout(move(1282, -1280)), true);
  assert.deepEqual(rectOf('2'), [-1280, 0, 0, 800]);
  assert.deepEqual(applied().map((r) => r.flags), [0x6a0]);
  assert.equal(hostinput.configureDisplayLayout(move(1283, 1920).map((e) => ({ ...e, currentX: -1280 }))), false);
  sim.clearJournal('display');
  assert.equal(hostinput.configureDisplayLayout([]), true);
  assert.equal(hostinput.configureDisplayLayout([{ currentX: 5, currentY: 5, x: 5, y: 5 }]), true);
  assert.equal(sim.journal('display').length, 0);
  assert.throws(() => hostinput.configureDisplayLayout(3), { name: 'TypeError', message: 'layout must be an array' });
  assert.throws(() => hostinput.configureDisplayLayout(), { name: 'TypeError', message: 'layout must be an array' });
});

test('displayDeviceAt names the monitor under a point', (t) => {
  useDisplays(t, [primary, laptop]);
  assert.equal(hostinput.displayDeviceAt(1920, 799), '\\\\.\\DISPLAY2');
  assert.equal(hostinput.displayDeviceAt(-1, 0), null);
  assert.equal(hostinput.displayDeviceAt(5), null);
  assert.equal(hostinput.displayDeviceAt('5', 5), null);
});

test('an apply that fails after validation drops what it saved; a failed primary apply says so', (t) => {
  useDisplays(t, [primary, laptop, virtualDisplay()]);
  // The validation goes through, the apply after it fails.
  sim.injectFault('SetDisplayConfig', 1, ERROR_GEN_FAILURE, 1);
  assert.equal(hostinput.setRemoteVirtualDisplayOnly(true), false);
  assert.equal(hostinput.getRemoteVirtualDisplayOnlyError(), `apply SetDisplayConfig=${ERROR_GEN_FAILURE}`);
  // The refused apply changed nothing (an injected failure is not journaled).
  assert.deepEqual(sim.journal('display').map((r) => [r.flags, r.result]), [[0x8460, 0]]);
  assert.equal(desktop().length, 3);
  // Nothing was kept: a disable finds nothing to put back and applies nothing.
  sim.clearJournal('display');
  assert.equal(hostinput.setRemoteVirtualDisplayOnly(false), true);
  assert.deepEqual(applied(), []);
  // A later enable saves afresh, and its disable restores it.
  assert.equal(hostinput.setRemoteVirtualDisplayOnly(true), true);
  assert.equal(hostinput.setRemoteVirtualDisplayOnly(false), true);
  assert.equal(desktop().length, 3);

  sim.injectFault('SetDisplayConfig', 1, ERROR_GEN_FAILURE);
  assert.equal(hostinput.setRemoteVirtualPrimary(), false);
  assert.equal(hostinput.getRemoteVirtualDisplayOnlyError(), `primary SetDisplayConfig=${ERROR_GEN_FAILURE}`);
  assert.deepEqual(rectOf('3'), [3200, 0, 4480, 720]);
});

test('the virtual-only layout never goes into the database', (t) => {
  const secondVirtual = virtualDisplay({ name: '\\\\.\\DISPLAY4', rect: [4480, 0, 5760, 720],
    devicePath: VIRTUAL_PATH.replace('UID256', 'UID257') });
  // Each case owes the person the layout from before (kept in this process's memory, or in the
  // database only, when another process made the virtual display the only one) and gives a move
  // of a display that is on.
  const cases = [
    ['saved in this process', [primary, laptop, virtualDisplay()], () => {
      assert.equal(hostinput.setRemoteVirtualDisplayOnly(true), true);
      // The person turns the laptop's display back on meanwhile.
      sim.setLive('/monitors/1', { active: true, rect: [1280, 0, 2560, 800] });
      return { currentX: 1280, currentY: 0, width: 1280, height: 800, x: 1280, y: 100 };
    }],
    ['saved by another process', [primary, laptop, virtualDisplay(), secondVirtual], () => {
      // That process left only the virtual displays on; nothing is saved here.
      sim.setLive('/monitors', [{ active: false, primary: false }, { active: false },
        { rect: [0, 0, 1280, 720], primary: true }, { rect: [1280, 0, 2560, 720] }]);
      return { currentX: 1280, currentY: 0, width: 1280, height: 720, x: 1280, y: 100 };
    }],
  ];
  for (const [how, monitors, virtualOnly] of cases) {
    useDisplays(t, monitors);
    const move = virtualOnly();
    const database = sim.liveState().displayDatabase;
    sim.clearJournal('display');
    assert.equal(hostinput.configureDisplayLayout([move]), true, how);
    assert.deepEqual(applied().map((r) => r.flags), [0x4a0], how);
    assert.deepEqual(sim.liveState().displayDatabase, database, how);
    // So the layout from before still comes back, from memory or from the database.
    assert.equal(hostinput.setRemoteVirtualDisplayOnly(false), true, how);
    assert.equal(desktop().length, monitors.length, how);
    assert.deepEqual(rectOf('2'), [1920, 0, 3200, 800], how);
  }
});

test('configureDisplayLayout reads an entry that is no object as zeros, and applies nothing when a getter throws', (t) => {
  useDisplays(t, [primary, laptop]);
  const move = (x) => ({ currentX: 1920, currentY: 0, width: 1280, height: 800, x, y: 0 });
  const back = (x) => ({ currentX: x, currentY: 0, width: 1280, height: 800, x: 1920, y: 0 });
  // Each layout moves the laptop's display to -1280 (and the next one back): whatever stands
  // before or after the move is ignored, and nothing is thrown.
  const cases = [
    [[move(-1280), null], [back(-1280), null]],
    [[null, move(-1280)], [null, back(-1280)]],
    // eslint-disable-next-line no-sparse-arrays
    [[, move(-1280)], [undefined, back(-1280)]],
    [[5, 'x', move(-1280), true], [Symbol('s'), back(-1280)]],
  ];
  for (const [there, again] of cases) {
    sim.clearJournal('display');
    assert.equal(hostinput.configureDisplayLayout(there), true);
    assert.deepEqual(rectOf('2'), [-1280, 0, 0, 800]);
    assert.equal(hostinput.configureDisplayLayout(again), true);
    assert.deepEqual(rectOf('2'), [1920, 0, 3200, 800]);
    assert.deepEqual(applied().map((r) => r.flags), [0x6a0, 0x6a0]);
  }
  // A getter that throws: its exception reaches the caller, and nothing is applied, wherever the
  // entry stands.
  sim.clearJournal('display');
  const throwing = { get currentX() { throw new RangeError('no x'); } };
  const holed = [move(-1280)];
  Object.defineProperty(holed, 1, { get() { throw new RangeError('no entry'); } });
  for (const [layout, message] of [[[move(-1280), throwing], 'no x'], [[throwing, move(-1280)], 'no x'],
    [holed, 'no entry']]) {
    assert.throws(() => hostinput.configureDisplayLayout(layout), { name: 'RangeError', message });
  }
  assert.deepEqual(sim.journal('display'), []);
  assert.deepEqual(rectOf('2'), [1920, 0, 3200, 800]);
});

// A child on the test's machine that makes the virtual display the only one and then ends as
// `ending` says.
function enableThenEnd(ending) {
  return spawnSync(process.execPath, ['-e', `
    const path = require('node:path');
    const hostinput = require(path.join(process.env.ORV_ADDON_DIR, 'hostinput.node'));
    if (!hostinput.setRemoteVirtualDisplayOnly(true)) process.exit(9);
    ${ending}
  `], { encoding: 'utf8', timeout: 60000 });
}

test('the displays come back when the process that made the virtual one the only one ends', (t) => {
  for (const [how, ending, status] of [
    ['process.exit', 'process.exit(0);', 0],
    ['the end of the script', '', 0],
    ['an uncaught exception', 'setImmediate(() => { throw new Error("late"); });', 1],
  ]) {
    useDisplays(t, [primary, laptop, virtualDisplay()]);
    const child = enableThenEnd(ending);
    assert.equal(child.status, status, `${how}: ${child.stderr}`);
    assert.deepEqual(desktop(), ['\\\\.\\DISPLAY1', '\\\\.\\DISPLAY2', '\\\\.\\DISPLAY3'], how);
    assert.deepEqual(applied().map((r) => r.flags), [0x84a0, 0x84a0], how);
  }
});

test('the displays come back when the environment that saved the layout ends', async (t) => {
  useDisplays(t, [primary, laptop, virtualDisplay()]);
  const worker = new Worker(`
    const { parentPort, workerData } = require('node:worker_threads');
    parentPort.postMessage(require(workerData).setRemoteVirtualDisplayOnly(true));
  `, { eval: true, workerData: ADDON });
  const [enabled] = await Promise.all([
    new Promise((resolve) => worker.once('message', resolve)),
    new Promise((resolve) => worker.once('exit', resolve)),
  ]);
  assert.equal(enabled, true);
  assert.equal(desktop().length, 3);
  // Nothing is left saved: this environment's disable applies nothing.
  sim.clearJournal('display');
  assert.equal(hostinput.setRemoteVirtualDisplayOnly(false), true);
  assert.deepEqual(applied(), []);
});

test('after a process that was killed, a disable puts back the layout of the system\'s database', (t) => {
  useDisplays(t, [primary, laptop, virtualDisplay()]);
  const child = enableThenEnd('process.kill(process.pid, "SIGKILL");');
  assert.equal(child.signal, 'SIGKILL', child.stderr);
  assert.deepEqual(desktop(), ['\\\\.\\DISPLAY3']);
  sim.clearJournal('display');
  // The system's database refuses first: the failure is reported, and the next try succeeds.
  sim.injectFault('SetDisplayConfig', 1, ERROR_GEN_FAILURE);
  assert.equal(hostinput.setRemoteVirtualDisplayOnly(false), false);
  assert.equal(hostinput.getRemoteVirtualDisplayOnlyError(), `restore SetDisplayConfig=${ERROR_GEN_FAILURE}`);
  assert.deepEqual(desktop(), ['\\\\.\\DISPLAY3']);
  assert.equal(hostinput.setRemoteVirtualDisplayOnly(false), true);
  assert.equal(hostinput.getRemoteVirtualDisplayOnlyError(), '');
  assert.deepEqual(sim.journal('display').map((r) => r.flags), [0x8f]);
  assert.deepEqual(desktop(), ['\\\\.\\DISPLAY1', '\\\\.\\DISPLAY2', '\\\\.\\DISPLAY3']);
  assert.deepEqual(rectOf('3'), [3200, 0, 4480, 720]);
  // With the displays back, a disable has nothing to do.
  sim.clearJournal('display');
  assert.equal(hostinput.setRemoteVirtualDisplayOnly(false), true);
  assert.deepEqual(sim.journal('display'), []);
});
