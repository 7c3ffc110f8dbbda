// vcam_feeder.node in the main thread and in a worker at once: the environments share the
// feeder's connection and section, and one may close them while the other composes into them.
import assert from 'node:assert/strict';
import { on } from 'node:events';
import { test } from 'node:test';
import { Worker } from 'node:worker_threads';
import { cameraMachine, feederPath, loadFeeder, pushAndSee, runRegistrar, startFrameServer } from './camera.mjs';

const feeder = loadFeeder();

test('a worker pushes while the main thread connects, disconnects and asks', async (t) => {
  cameraMachine(t);
  runRegistrar(['install']);
  const server = await startFrameServer(t);
  assert.equal(feeder.connect(), true);
  // [0]: set to stop the workers; [1 + i]: worker i's pushes so far. Each picture is scaled
  // (320 x 1440 to 240 x 1080) and letterboxed, so that composing writes the whole slot,
  // bars and all, while the main thread comes by; a narrow picture keeps each one cheap.
  const shared = new Int32Array(new SharedArrayBuffer(12));
  const workers = [0, 1].map((index) => new Worker(`
    const { parentPort, workerData } = require('node:worker_threads');
    const feeder = require(workerData.addon);
    const picture = Buffer.alloc(320 * 1440 * 3 / 2, 0x50);
    const results = new Set();
    parentPort.postMessage('started');
    while (Atomics.load(workerData.shared, 0) === 0) {
      results.add(typeof feeder.pushFrame(picture, { width: 320, height: 1440 }));
      Atomics.add(workerData.shared, 1 + workerData.index, 1);
    }
    parentPort.postMessage([...results]);
  `, { eval: true, workerData: { addon: feederPath(), shared, index } }));
  // However the test ends, the workers stop: a failed assertion is reported, not hidden behind
  // workers that keep the process alive.
  t.after(() => {
    Atomics.store(shared, 0, 1);
    return Promise.all(workers.map((w) => w.terminate()));
  });
  // Each worker's messages, kept from the start (a worker that has posted its results may be
  // gone before the main thread looks again); its exit ends them, and its error throws.
  const inboxes = workers.map((w) => on(w, 'message', { close: ['exit'] }));
  const next = async (inbox) => {
    const { value, done } = await inbox.next();
    assert.ok(!done, 'a worker ended before it posted');
    return value[0];
  };
  for (const inbox of inboxes) assert.equal(await next(inbox), 'started');
  // The section is opened and closed under the workers, round after round: each time once
  // pushes go through again, so that the workers are composing when it is closed.
  const pushes = () => Atomics.load(shared, 1) + Atomics.load(shared, 2);
  let rounds = 0;
  while (rounds < 40 || Atomics.load(shared, 1) < 50 || Atomics.load(shared, 2) < 50) {
    assert.equal(feeder.connect(), true);
    const before = pushes(), deadline = Date.now() + 20000;
    while (pushes() < before + 2) assert.ok(Date.now() < deadline, 'the workers stopped pushing');
    feeder.getStats();
    JSON.parse(feeder.debugInfo());
    feeder.disconnect();
    rounds++;
  }
  Atomics.store(shared, 0, 1);
  for (const inbox of inboxes) assert.deepEqual(await next(inbox), ['boolean']);
  for (const inbox of inboxes) assert.equal((await inbox.next()).done, true);

  // Both carry on: a frame pushed now is what the camera shows.
  assert.equal(feeder.connect(), true);
  await pushAndSee(feeder, server, 48, 64, 9);
  feeder.disconnect();
  await server.close();
});
