// Worker threads load the addon too, and every environment acts on the one process-wide state:
// the synthetic-pointer functions looked up once, the pen and the pinch, the layout saved before
// the virtual display became the only one with its error text, and the elevation cache. Two
// environments at once, each starting at the same moment and going over the same calls.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Worker } from 'node:worker_threads';

import { ADDON, hostinput, sim, useMachine } from './harness.mjs';

// Runs `body` (the text of a function of the addon and the worker's index, giving what the
// worker reports) in two workers released together; their reports, by index.
function inTwoEnvironments(body) {
  const start = new Int32Array(new SharedArrayBuffer(4));
  const source = `
    const { parentPort, workerData } = require('node:worker_threads');
    const hostinput = require(workerData.addon);
    Atomics.add(workerData.start, 0, 1);
    while (Atomics.load(workerData.start, 0) < 2) {}
    parentPort.postMessage((${body})(hostinput, workerData.index));
  `;
  return Promise.all([0, 1].map((index) => new Promise((resolve, reject) => {
    const worker = new Worker(source, { eval: true, workerData: { addon: ADDON, index, start } });
    let report;
    worker.on('message', (m) => { report = m; });
    worker.on('error', reject);
    worker.on('exit', (code) => (code === 0 ? resolve(report) : reject(new Error(`worker exited with ${code}`))));
  })));
}

test('the pen and the pinch from two environments: one lookup, one device each, nothing torn', async (t) => {
  useMachine(t);
  const reports = await inTwoEnvironments(`(h, index) => {
    const results = [];
    for (let i = 0; i < 300; i++) {
      results.push(h.isSupported(), h.pinchBackend());
      h.penInject({ phase: i % 7, x: 10 * index + i, y: 20 });
      h.pinchStart(100 + index, 100);
      h.pinch(0, 0, index ? 50 : -50);
      h.pinchEnd();
      if (i % 50 === 0) h.penReset();
      results.push(h.pinchLastError());
    }
    h.penReset();
    return results;
  }`);
  for (const results of reports) {
    assert.deepEqual([...new Set(results)].sort(), [0, 'precision-touchpad', true].sort());
  }
  const created = sim.journal('pointer').filter((r) => r.event === 'create');
  // The pinch's touchpad once; pen devices as the resets required.
  assert.equal(created.filter((r) => r.type === 'touchpad').length, 1);
  assert.equal(hostinput.pinchEnd(), true);
});

const DISPLAYS = [
  { name: '\\\\.\\DISPLAY1', rect: [0, 0, 1920, 1080], primary: true },
  { name: '\\\\.\\DISPLAY2', rect: [1920, 0, 3200, 800] },
  { name: '\\\\.\\DISPLAY3', rect: [3200, 0, 4480, 720], friendlyName: 'Orvendelia Virtual Display',
    outputTechnology: 'indirectVirtual', modes: [{ width: 1280, height: 720 }] },
];

test('the virtual-only layout from two environments: saved once, put back whole', async (t) => {
  useMachine(t, { monitors: DISPLAYS });
  const reports = await inTwoEnvironments(`(h) => {
    const results = [];
    for (let i = 0; i < 100; i++) {
      results.push(h.setRemoteVirtualDisplayOnly(true), h.getRemoteVirtualDisplayOnlyError());
      results.push(h.configureDisplayLayout([]), h.listDisplayPaths().length > 0);
      results.push(h.setRemoteVirtualDisplayOnly(false), h.getRemoteVirtualDisplayOnlyError());
      h.foregroundElevated();
    }
    return results;
  }`);
  for (const results of reports) assert.deepEqual([...new Set(results)].sort(), ['', true].sort());
  assert.deepEqual(hostinput.listDisplayPaths().map((p) => p.gdiName),
    ['\\\\.\\DISPLAY1', '\\\\.\\DISPLAY2', '\\\\.\\DISPLAY3']);
  // Nothing is left saved: a disable here applies nothing.
  sim.clearJournal('display');
  assert.equal(hostinput.setRemoteVirtualDisplayOnly(false), true);
  assert.deepEqual(sim.journal('display'), []);
});
