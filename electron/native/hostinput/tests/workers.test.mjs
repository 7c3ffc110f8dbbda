// Worker threads load the addon too: every JavaScript environment of the process queues into the
// one queue and turns the one wheel, at the same time.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Worker } from 'node:worker_threads';

import { ADDON, MOUSE, sentCalls, useMachine } from './harness.mjs';

const WORKERS = 4;

// Runs `body` (the text of a function of the addon and the worker's index) in each worker.
function inWorkers(body) {
  const source = `
    const { workerData } = require('node:worker_threads');
    const hostinput = require(workerData.addon);
    (${body})(hostinput, workerData.index);
  `;
  return Promise.all([...Array(WORKERS).keys()].map((index) => new Promise((resolve, reject) => {
    const worker = new Worker(source, { eval: true, workerData: { addon: ADDON, index } });
    worker.on('error', reject);
    worker.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`worker exited with ${code}`))));
  })));
}

test('batches queued from several threads all arrive, each thread\'s in its order', async (t) => {
  useMachine(t);
  const PER_WORKER = 3000;
  await inWorkers(`(hostinput, index) => {
    for (let i = 1; i <= ${PER_WORKER}; i++) hostinput.keyDown(index + 1, i);
  }`);
  const calls = await sentCalls();
  for (let index = 0; index < WORKERS; index++) {
    const scans = calls.filter((c) => c.records[0].vk === index + 1).map((c) => c.records[0].scan);
    assert.deepEqual(scans, [...Array(PER_WORKER).keys()].map((i) => i + 1), `worker ${index}`);
  }
  assert.equal(calls.length, WORKERS * PER_WORKER);
});

test('wheel fractions turned from several threads at once add up: no carry is lost', async (t) => {
  useMachine(t);
  const PER_WORKER = 2000;
  // 0.004 notches is 0.48 of a wheel-delta unit: every other call sends nothing and leaves its
  // fraction in the carry for the next, whichever thread makes it.
  await inWorkers(`(hostinput) => {
    for (let i = 0; i < ${PER_WORKER}; i++) hostinput.wheel(0, 0.004);
  }`);
  const records = (await sentCalls()).flatMap((c) => c.records);
  assert.ok(records.every((r) => r.flags === MOUSE.WHEEL));
  const total = records.reduce((sum, r) => sum + (r.mouseData | 0), 0);
  const turned = WORKERS * PER_WORKER * 0.48;
  assert.ok(Math.abs(total - turned) <= 0.5 + 1e-6, `sent ${total} of ${turned} units`);
});
