// The stuck-button watchdog, on a machine whose clock moves only when the test advances it. The
// machine has been up for 30 days, so its performance counter in nanoseconds is far beyond 64
// bits: the watchdog's clock must not overflow.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { MOUSE, TAG, hostinput, mouse, pause, sentCalls, sim, useMachine } from './harness.mjs';

const THIRTY_DAYS_MS = 30 * 24 * 3600 * 1000;

// One machine for the file: the watchdog's clock, like the process's, only moves forward.
const cleanups = [];
before(() => useMachine({ after: (f) => cleanups.push(f) }, { clock: { mode: 'manual', uptimeMs: THIRTY_DAYS_MS } }));
after(() => cleanups.forEach((f) => f()));

// Advances the machine clock in steps, giving the watchdog a moment of real time after each.
async function advance(ms, step = ms) {
  for (let done = 0; done < ms; done += step) {
    sim.advanceClock(Math.min(step, ms - done));
    await pause(2);
  }
}

// Lets the heartbeat lapse after everything queued so far has been sent, and returns those
// calls and the watchdog's release. The watchdog looks every 120 ms: once the clock stands 599 ms
// after the last aliveTick its next look is due at most 120 ms later, so at 720 ms it has looked
// and released, whatever real time the thread took to get there.
async function lapse(aliveAt) {
  const before = await sentCalls();
  await advance(599 - (sim.clockNowMs() - aliveAt));
  await pause(50);
  assert.deepEqual(sim.journal('input'), [], 'released before 600 ms had passed');
  await advance(120);
  await pause(1);
  await advance(1);
  const [release, ...more] = await eventuallySent();
  assert.deepEqual(more, []);
  const after = release.t / 1e6 - aliveAt;
  assert.ok(after >= 600 && after <= 720, `released ${after} ms after aliveTick`);
  return { before: before.map((c) => c.records), release: release.records };
}

async function eventuallySent() {
  const deadline = Date.now() + 30000;
  while (sim.journal('input').length === 0) {
    if (Date.now() > deadline) throw new Error('nothing was sent');
    await pause(2);
  }
  const calls = sim.journal('input');
  sim.clearJournal('input');
  return calls;
}

const flagsOf = (batches) => batches.map((records) => records.map((r) => r.flags));

test('a held button is not released before the first aliveTick, and then 600 ms after the last', async () => {
  assert.equal(hostinput.mouseButton(0, true), true);
  await advance(5000, 125);
  const aliveAt = sim.clockNowMs();
  assert.equal(hostinput.aliveTick(), true);
  const { before, release } = await lapse(aliveAt);
  assert.deepEqual(flagsOf(before), [[MOUSE.LEFTDOWN]]);
  assert.deepEqual(release, [mouse({ flags: MOUSE.LEFTUP, extraInfo: TAG })]);
  // That was the only release: nothing is held any more.
  await advance(1000, 125);
  assert.deepEqual(await sentCalls(), []);
});

test('the heartbeat keeps a held button down', async () => {
  hostinput.aliveTick();
  hostinput.mouseButton(1, true);
  for (let i = 0; i < 20; i++) {
    await advance(500, 125);
    assert.equal(hostinput.aliveTick(null, 'anything'), true);
  }
  const { before, release } = await lapse(sim.clockNowMs());
  assert.deepEqual(flagsOf(before), [[MOUSE.RIGHTDOWN]]);
  assert.deepEqual(release, [mouse({ flags: MOUSE.RIGHTUP, extraInfo: TAG })]);
});

test('all held buttons are released in one tagged call: left, right, middle', async () => {
  const aliveAt = sim.clockNowMs();
  hostinput.aliveTick();
  hostinput.mouseButton(2, true);
  hostinput.mouseButton(0, true);
  hostinput.mouseButton(1, true, 10, 10);
  const { release } = await lapse(aliveAt);
  assert.deepEqual(release, [
    mouse({ flags: MOUSE.LEFTUP, extraInfo: TAG }),
    mouse({ flags: MOUSE.RIGHTUP, extraInfo: TAG }),
    mouse({ flags: MOUSE.MIDDLEUP, extraInfo: TAG }),
  ]);
});

test('a button released before the lapse is not released again', async () => {
  const aliveAt = sim.clockNowMs();
  hostinput.aliveTick();
  hostinput.mouseButton(0, true);
  hostinput.mouseButton(2, true);
  hostinput.mouseButton(0, false);
  // The middle button, still held, shows that the watchdog acted, and without the left one.
  const { release } = await lapse(aliveAt);
  assert.deepEqual(release, [mouse({ flags: MOUSE.MIDDLEUP, extraInfo: TAG })]);
});

test('the held mask follows what was sent when a position cannot be placed', async (t) => {
  t.after(() => sim.setLive('/monitors/0', {}));
  const aliveAt = sim.clockNowMs();
  hostinput.aliveTick();
  hostinput.mouseButton(1, true);  // held throughout, to show when the watchdog acted
  hostinput.mouseButton(0, true, 100, 100);
  sim.setLive('/monitors/0', { rect: [0, 0, 1, 1] });
  // The release cannot be placed, but it is sent where the cursor is, so the left button is not
  // left down; the press cannot be placed, so it is neither made nor held.
  assert.equal(hostinput.mouseButton(0, false, 100, 100), false);
  assert.equal(hostinput.mouseButton(2, true, 100, 100), false);
  const { before, release } = await lapse(aliveAt);
  assert.deepEqual(flagsOf(before), [[MOUSE.RIGHTDOWN], [MOUSE.LEFTDOWN | 0xc001], [MOUSE.LEFTUP]]);
  assert.deepEqual(release, [mouse({ flags: MOUSE.RIGHTUP, extraInfo: TAG })]);
});

test('a release never overtakes a press still waiting in the queue', async () => {
  hostinput.aliveTick();
  await advance(700);  // the heartbeat has lapsed; nothing is held yet
  // A long text keeps the sender busy while the press waits behind it and the watchdog looks.
  hostinput.typeText('x'.repeat(5000));
  hostinput.mouseButton(0, true);
  await advance(120);
  const calls = [];
  while (!calls.some((c) => c.records[0].flags === MOUSE.LEFTUP)) calls.push(...(await eventuallySent()));
  const kinds = calls.map((c) => (c.records[0].type === 'mouse' ? c.records[0].flags : 'text'));
  assert.deepEqual(kinds, ['text', MOUSE.LEFTDOWN, MOUSE.LEFTUP]);
});
