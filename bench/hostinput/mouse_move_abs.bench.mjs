// mouseMoveAbs from a JavaScript loop: calls per second against a no-op Node-API function
// measured in the same run (and against a function that only reads two numbers and returns a
// boolean, what Node-API alone costs that signature), and the latency from the call to SendInput on the sender thread
// against the time this machine takes to wake a thread asleep on a condition variable, also
// measured in the same run. Goals: at least half the no-op call rate; p99 latency under 200
// microseconds.
//
//   cmake --build --preset release --target bench_hostinput
import { createRequire } from 'node:module';
import { closeSync, existsSync, mkdtempSync, openSync, readSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const require = createRequire(import.meta.url);
const addons = process.env.ORV_ADDON_DIR;
const sim = require(path.join(addons, 'simhost.node'));
const hostinput = require(path.join(addons, 'hostinput.node'));
const { noop, twoNumbers, wakeLatencies } = require(path.join(addons, 'bench_reference.node'));

// The simulated SendInput journals every call to a file, which the real one does not: on a
// memory file system that costs no disk stalls that would land in the latencies.
const memoryFs = existsSync('/dev/shm') ? '/dev/shm' : tmpdir();
const root = mkdtempSync(path.join(memoryFs, 'bench-hostinput-'));
sim.createRoot(root, sim.defaultDescription());
sim.useRoot(root);
const journalFile = path.join(root, 'journal', 'input.jsonl');

const CALLS = 200000;
const ROUNDS = 5;
const SENTINEL_VK = 0xff;

function callsPerSecond(call) {
  const start = process.hrtime.bigint();
  for (let i = 0; i < CALLS; i++) call(i % 1920, i % 1200);
  return CALLS / (Number(process.hrtime.bigint() - start) / 1e9);
}

// The journal's last record, read from the end of the file.
function lastRecord() {
  let size = 0;
  try { size = statSync(journalFile).size; } catch { return null; }
  const length = Math.min(size, 4096);
  const buffer = Buffer.alloc(length);
  const fd = openSync(journalFile, 'r');
  readSync(fd, buffer, 0, length, size - length);
  closeSync(fd);
  const lines = buffer.toString('utf8').trimEnd().split('\n');
  try { return JSON.parse(lines[lines.length - 1]); } catch { return null; }
}

// Waits until the sender has sent everything queued, then empties the journal.
async function drain() {
  hostinput.keyUp(SENTINEL_VK);
  for (;;) {
    const last = lastRecord();
    if (last?.records?.[0]?.vk === SENTINEL_VK) break;
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  sim.clearJournal('input');
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];

async function main() {
  const noopRates = [];
  const floorRates = [];
  const moveRates = [];
  callsPerSecond(noop);
  callsPerSecond(twoNumbers);
  callsPerSecond(hostinput.mouseMoveAbs);
  await drain();
  for (let round = 0; round < ROUNDS; round++) {
    noopRates.push(callsPerSecond(noop));
    floorRates.push(callsPerSecond(twoNumbers));
    moveRates.push(callsPerSecond(hostinput.mouseMoveAbs));
    await drain();
  }
  const best = (rates) => Math.max(...rates);
  const ratio = best(moveRates) / best(noopRates);

  // Latency: one call every millisecond, so that each finds the sender waiting, as remote input
  // does. The machine clock (real here) stamps the call, and the journal the moment SendInput
  // was entered.
  const SAMPLES = 3000;
  const calledAt = [];
  for (let i = 0; i < SAMPLES; i++) {
    const t = sim.clockNowMs();
    hostinput.mouseMoveAbs(i % 1920, 600);
    calledAt.push(t);
    while (sim.clockNowMs() - t < 1) { /* pace */ }
  }
  await new Promise((resolve) => setTimeout(resolve, 50));
  const sent = sim.journal('input');
  if (sent.length !== SAMPLES) throw new Error(`expected ${SAMPLES} SendInput calls, got ${sent.length}`);
  const latencies = sent.map((call, i) => (call.called / 1e6 - calledAt[i]) * 1000).sort((a, b) => a - b);
  const p50 = percentile(latencies, 0.5);
  const p99 = percentile(latencies, 0.99);

  const wakes = wakeLatencies(SAMPLES);

  const fmt = (n) => Math.round(n).toLocaleString('en-US');
  console.log(`no-op Node-API function   ${fmt(best(noopRates))} calls/s`);
  console.log(`two numbers in, boolean out ${fmt(best(floorRates))} calls/s (Node-API alone, ratio ${(best(floorRates) / best(noopRates)).toFixed(2)})`);
  console.log(`mouseMoveAbs              ${fmt(best(moveRates))} calls/s (${(best(moveRates) / best(floorRates)).toFixed(2)} of the Node-API floor)`);
  console.log(`ratio                     ${ratio.toFixed(2)} (goal >= 0.50) ${ratio >= 0.5 ? 'met' : 'MISSED'}`);
  console.log(`call -> SendInput         p50 ${p50.toFixed(1)} us, p99 ${p99.toFixed(1)} us (goal p99 < 200 us) ${p99 < 200 ? 'met' : 'MISSED'}`);
  console.log(`bare thread wake-up       p50 ${percentile(wakes, 0.5).toFixed(1)} us, p99 ${percentile(wakes, 0.99).toFixed(1)} us (reference)`);
  rmSync(root, { recursive: true, force: true });
}

await main();
