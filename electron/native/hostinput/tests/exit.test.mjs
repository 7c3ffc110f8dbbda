// The process may end while batches wait in the queue and the sender and the watchdog run:
// the exit-time destructors free the queue under the threads' feet, and nothing may break.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';

import { sim, useMachine } from './harness.mjs';

const script = (ending) => `
  const path = require('node:path');
  const hostinput = require(path.join(process.env.ORV_ADDON_DIR, 'hostinput.node'));
  hostinput.aliveTick();
  hostinput.mouseButton(0, true);
  for (let i = 0; i < 5000; i++) {
    hostinput.typeText('queued at exit ' + i);
    hostinput.mouseMoveAbs(i % 1920, i % 1200);
  }
  ${ending}
`;

for (const [how, ending] of [
  ['process.exit', 'process.exit(0);'],
  ['the end of the script', ''],
  ['an uncaught exception', 'setImmediate(() => { throw new Error("late"); });'],
]) {
  test(`the process exits cleanly at ${how} with input still queued`, (t) => {
    useMachine(t);  // the child runs on it through PLATFORM_SIM_ROOT
    const child = spawnSync(process.execPath, ['-e', script(ending)], { encoding: 'utf8', timeout: 120000 });
    assert.equal(child.signal, null, child.stderr);
    assert.equal(child.status, ending.includes('throw') ? 1 : 0, child.stderr);
    assert.doesNotMatch(child.stderr, /Sanitizer|runtime error|Assertion|terminate called/);
  });
}

test('batches still queued at exit are freed unsent: nothing is sent once the exit-time clean-up has run', (t) => {
  useMachine(t);
  const PRESSES = 200000;
  const child = spawnSync(process.execPath, ['-e', `
    const path = require('node:path');
    // Loaded first, so its exit record is written after the addon's exit-time destructors.
    const sim = require(path.join(process.env.ORV_ADDON_DIR, 'simhost.node'));
    const hostinput = require(path.join(process.env.ORV_ADDON_DIR, 'hostinput.node'));
    for (let i = 0; i < ${PRESSES}; i++) hostinput.keyDown(65);
    sim.journalAtExit();
    process.exit(0);
  `], { encoding: 'utf8', timeout: 120000 });
  assert.equal(child.status, 0, child.stderr);
  const [exit] = sim.journal('exit');
  assert.equal(exit.pid, child.pid);
  const sent = sim.journal('input').filter((call) => call.pid === child.pid);
  assert.ok(sent.length < PRESSES, 'the process exited with presses still queued');
  const late = sent.filter((call) => call.t > exit.t);
  assert.equal(late.length, 0, `${late.length} SendInput calls after the exit-time clean-up`);
});
