// The input tap's cost per event in the low-level hook chain: the time from the machine handing
// a local mouse event to the chain to the chain's verdict, with the tap running and JavaScript
// busy (this loop never yields, so the tap's queue fills and stays full), against the same chain
// with an empty hook on a thread of its own, measured in the same run, rounds alternating. Goal:
// p99 within 20 microseconds of the empty hook's: the hook never waits for JavaScript.
//
//   cmake --build --preset release --target bench_input_tap
import { createRequire } from 'node:module';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const require = createRequire(import.meta.url);
const addons = process.env.ORV_ADDON_DIR;
const sim = require(path.join(addons, 'simhost.node'));
const hostinput = require(path.join(addons, 'hostinput.node'));
const { startEmptyHook, stopEmptyHook } = require(path.join(addons, 'bench_empty_hook.node'));

// The machine journals every event that meets a hook, to a file: on a memory file system that
// costs no disk stalls that would land in the times.
const memoryFs = existsSync('/dev/shm') ? '/dev/shm' : tmpdir();
const root = mkdtempSync(path.join(memoryFs, 'bench-input-tap-'));
sim.createRoot(root, sim.defaultDescription());
sim.useRoot(root);

const EVENTS = 5000;
const ROUNDS = 6;

// Microseconds per event, each from the hand-over to the chain to its verdict.
function measure() {
  const times = new Float64Array(EVENTS);
  for (let i = 0; i < EVENTS; i++) {
    const start = process.hrtime.bigint();
    sim.localInput({ type: 'mouse', dx: i % 2 ? 1 : -1, dy: 0, flags: 1 });
    times[i] = Number(process.hrtime.bigint() - start) / 1000;
  }
  sim.clearJournal('hooks');
  sim.clearJournal('local-input');
  return [...times];
}

// The machine's own handling of an event with no hook at all, for scale.
const bare = () => measure();

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];

const empty = [], tap = [], none = [];
bare();
let delivered = 0;
for (let round = 0; round < ROUNDS; round++) {
  none.push(...bare());
  if (!startEmptyHook()) throw new Error('the empty hook did not start');
  empty.push(...measure());
  stopEmptyHook();
  if (!hostinput.startInputTap(() => { delivered++; })) throw new Error('the tap did not start');
  tap.push(...measure());
  hostinput.stopInputTap();
}
for (const list of [empty, tap, none]) list.sort((a, b) => a - b);

const row = (name, list) =>
  `${name.padEnd(26)} p50 ${percentile(list, 0.5).toFixed(1)} us, p99 ${percentile(list, 0.99).toFixed(1)} us`;
console.log(row('no hook (machine alone)', none));
console.log(row('empty hook (reference)', empty));
console.log(row('input tap, JavaScript busy', tap));
const gap = percentile(tap, 0.99) - percentile(empty, 0.99);
console.log(`p99 over the empty hook    ${gap.toFixed(1)} us (goal <= 20 us) ${gap <= 20 ? 'met' : 'MISSED'}; ` +
  `ratio ${(percentile(tap, 0.99) / percentile(empty, 0.99)).toFixed(2)}`);
rmSync(root, { recursive: true, force: true });
