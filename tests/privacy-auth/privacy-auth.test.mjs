// OrvendeliaPrivacyAuth run for real on simulated machines: the mode its raw command line
// selects, its output bytes, the one-byte go-ahead, the lock timelines on a manual machine clock
// and its exit codes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { freshMachine, sim, binDir } from '../lib/machine.mjs';
import { eventually } from '../lib/waits.mjs';

const helperPath = path.join(binDir, 'OrvendeliaPrivacyAuth');
const simhostPath = path.join(binDir, 'simhost');

// Starts the helper with exactly `commandLine` as the text after its name (the identity record
// of the shell that becomes the helper through exec carries the raw command line).
function start(commandLine) {
  const identity = JSON.stringify({ commandLine: `OrvendeliaPrivacyAuth.exe ${commandLine}` });
  const child = spawn('/bin/sh', ['-c', '"$1" identity $$ "$2" >/dev/null && exec "$3"', 'sh', simhostPath, identity, helperPath], {
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const out = [];
  let err = '';
  child.stdout.on('data', (d) => out.push(d));
  child.stderr.on('data', (d) => { err += d; });
  child.stdin.on('error', () => {});
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  let done = null;
  exited.then((r) => { done = r; });
  return {
    child,
    output: () => Buffer.concat(out).toString('latin1'),
    stderr: () => err,
    send: (bytes) => child.stdin.write(bytes),
    end: () => child.stdin.end(),
    exited: () => done,
    async exit(ms = 20000) {
      const timer = setTimeout(() => child.kill('SIGKILL'), ms);
      const r = await exited;
      clearTimeout(timer);
      return { ...r, output: Buffer.concat(out).toString('latin1') };
    },
    async waitOutput(text, ms = 10000) {
      const end = Date.now() + ms;
      while (!Buffer.concat(out).toString('latin1').includes(text)) {
        if (Date.now() > end || done) throw new Error(`no "${text}" in ${JSON.stringify(Buffer.concat(out).toString('latin1'))}`);
        await sleep(10);
      }
    },
  };
}

const sessionEvents = (event) => sim.journal('sessions').filter((r) => r.event === event);

// A manual clock and a machine whose logon screen locks 150 ms after LockWorkStation (or not at
// all).
function machine(t, { honoured = true, locked = [] } = {}) {
  freshMachine(t, (d) => {
    d.clock = { ...d.clock, mode: 'manual' };
    d.sessionLock = { lockDelayMs: 150, honoured, locked };
  });
}

// Sends the go-ahead and waits until the helper has locked and its poll timer runs (a poll has
// asked for the session state after the lock): the machine time the timers were started at.
async function goAhead(h, bytes = '1') {
  await h.waitOutput('\n', 10000);
  const queriesBefore = sessionEvents('query').length;
  h.send(bytes);
  const lock = await eventually(() => sessionEvents('LockWorkStation')[0], 'LockWorkStation');
  // Both timers (the limit's and the poll's) are set right after the lock request, before the
  // clock moves.
  const timers = await eventually(() => {
    const set = sim.journal('timers').filter((r) => r.pid === h.child.pid);
    return set.length === 2 && set;
  }, 'the timers');
  assert.deepEqual(timers.map((r) => r.setAt), [lock.t, lock.t]);
  await eventually(() => {
    if (sessionEvents('query').slice(queriesBefore).some((q) => q.t > lock.t)) return true;
    sim.advanceClock(100);
    return false;
  }, 'the first poll');
  return lock.t / 1e6;
}

test('READY and the state line are raw bytes, then the closed input ends it with 1', async (t) => {
  machine(t);
  const h = start('');
  h.end();
  const r = await h.exit();
  assert.equal(r.code, 1);
  assert.equal(r.output, 'READY\nSESSION_UNLOCKED\n');
  assert.deepEqual(sessionEvents('LockWorkStation'), []);
});

test('a go-ahead other than the character 1 locks nothing', async (t) => {
  for (const bytes of ['2', '\n', '\x00']) {
    machine(t);
    const h = start('--lock-only');
    h.send(bytes);
    const r = await h.exit();
    assert.equal(r.code, 1, JSON.stringify(bytes));
    assert.equal(r.output, 'READY\nSESSION_UNLOCKED\n');
    assert.deepEqual(sessionEvents('LockWorkStation'), []);
  }
});

test('lock only: the lock is seen by a poll and ends it with 0; only the first byte is read', async (t) => {
  machine(t);
  const h = start('--lock-only');
  const startedMs = await goAhead(h, '1 and more');
  await eventually(() => { if (h.exited()) return true; sim.advanceClock(100); return false; }, 'the exit');
  const r = await h.exit();
  assert.equal(r.code, 0);
  assert.equal(r.output, 'READY\nSESSION_UNLOCKED\n');
  const lockedQuery = sessionEvents('query').find((q) => q.locked);
  assert.ok(lockedQuery.t / 1e6 >= startedMs + 150);
});

// The time limit of each mode on the machine clock, on a machine that never locks: lock only
// gives up after 10 s, lock and wait after 10 minutes. "--lock-only" with anything after it,
// and "--restore-on-exit" without its blank, are lock and wait.
for (const [commandLine, limitMs] of [
  ['--lock-only', 10000], ['--lock-only ', 600000], ['--lock-only x', 600000],
  ['--restore-on-exit', 600000], ['', 600000],
]) {
  test(`time limit of ${JSON.stringify(commandLine)}: ${limitMs} ms`, async (t) => {
    machine(t, { honoured: false });
    const h = start(commandLine);
    const startedMs = await goAhead(h);
    sim.advanceClock(startedMs + limitMs - 1 - sim.clockNowMs());
    await sleep(200);
    assert.equal(h.exited(), null, 'still watching just before the limit');
    sim.advanceClock(1);
    const r = await h.exit();
    assert.equal(r.code, 1);
    assert.equal(r.output, 'READY\nSESSION_UNLOCKED\n');
  });
}

test('lock and wait: locked, then unlocked by the person within the limit: 0', async (t) => {
  machine(t);
  const h = start('');
  await goAhead(h);
  await eventually(() => { if (sessionEvents('query').some((q) => q.locked)) return true; sim.advanceClock(100); return false; }, 'a poll that sees the lock');
  await sleep(100);
  assert.equal(h.exited(), null, 'a lock alone does not end lock and wait');
  sim.setSessionLocked(false);
  await eventually(() => { if (h.exited()) return true; sim.advanceClock(100); return false; }, 'the exit');
  assert.equal((await h.exit()).code, 0);
});

test('lock and wait: still locked at the limit: 1', async (t) => {
  machine(t);
  const h = start('');
  const startedMs = await goAhead(h);
  await eventually(() => { if (sessionEvents('query').some((q) => q.locked)) return true; sim.advanceClock(100); return false; }, 'a poll that sees the lock');
  sim.advanceClock(startedMs + 600000 - sim.clockNowMs());
  const r = await h.exit();
  assert.equal(r.code, 1);
});

test('a session locked already: SESSION_UNKNOWN, LockWorkStation still asked, lock only ends at the first poll', async (t) => {
  machine(t, { locked: [1] });
  const h = start('--lock-only');
  await goAhead(h);
  const r = await h.exit();
  assert.equal(r.code, 0);
  assert.equal(r.output, 'READY\nSESSION_UNKNOWN\n');
  assert.equal(sessionEvents('LockWorkStation').length, 1);
});

test('failures: window, notification, state query and LockWorkStation', async (t) => {
  for (const [point, output] of [
    ['CreateWindowExW', ''], ['WTSRegisterSessionNotification', ''],
  ]) {
    machine(t);
    sim.injectFault(point, 1, 8);
    const h = start('--lock-only');
    const r = await h.exit();
    assert.equal(r.code, 1, point);
    assert.equal(r.output, output, point);
  }
  machine(t);
  sim.injectFault('WTSQuerySessionInformationW', 1, 21);
  const unknown = start('--lock-only');
  unknown.end();
  assert.deepEqual(await unknown.exit(), { code: 1, signal: null, output: 'READY\nSESSION_UNKNOWN\n' });

  machine(t);
  sim.injectFault('LockWorkStation', 1, 5);
  const refused = start('--lock-only');
  refused.send('1');
  assert.deepEqual(await refused.exit(), { code: 1, signal: null, output: 'READY\nSESSION_UNLOCKED\n' });

  // Without its timers no poll would see the lock and no limit would end the watch.
  machine(t);
  sim.injectFault('SetTimer', 1, 8);
  const untimed = start('--lock-only');
  untimed.send('1');
  assert.deepEqual(await untimed.exit(), { code: 1, signal: null, output: 'READY\nSESSION_UNLOCKED\n' });
});

// ---- restore on exit, as the shell starts it: "--restore-on-exit " and the id of its process --

const displayCalls = () => sim.journal('display').filter((r) => r.call === 'SetDisplayConfig');

// A process of the machine (one with an identity there, as the shell has) for the helper to
// watch, ended by the test.
async function watched(t) {
  const identity = JSON.stringify({ commandLine: 'Orvendelia.exe' });
  const child = spawn('/bin/sh', ['-c', '"$1" identity $$ "$2" >/dev/null && exec sleep 600', 'sh', simhostPath, identity]);
  t.after(() => child.kill('SIGKILL'));
  await onTheMachine(child);
  return child;
}

// Once a process started through `simhost identity` has its identity on the machine (its user
// and session are taken then: from the console, so before any test moves the console away).
async function onTheMachine(child) {
  const record = path.join(sim.currentRoot(), 'processes', `${child.pid}.json`);
  await eventually(() => existsSync(record), 'the process on the machine');
}

test('restore on exit: nothing until the process ends, then the stored configuration is applied', async (t) => {
  machine(t);
  const shell = await watched(t);
  const h = start(`--restore-on-exit ${shell.pid}`);
  await sleep(500);
  assert.equal(h.exited(), null, 'still waiting for the process');
  assert.deepEqual(displayCalls(), []);
  shell.kill('SIGKILL');
  const r = await h.exit();
  assert.deepEqual({ code: r.code, output: r.output }, { code: 0, output: '' });
  assert.deepEqual(displayCalls().map((c) => [c.flags, c.paths, c.modes, c.result, c.applied]), [[0x8f, 0, 0, 0, true]]);
});

test('restore on exit: no process to wait for, or one gone already', async (t) => {
  for (const [commandLine, code, applied] of [
    ['--restore-on-exit 0', 1, 0], ['--restore-on-exit x', 1, 0], ['--restore-on-exit ', 1, 0],
    ['--restore-on-exit 4000000000', 0, 1],
  ]) {
    machine(t);
    const r = await start(commandLine).exit();
    assert.deepEqual({ code: r.code, output: r.output }, { code, output: '' }, commandLine);
    assert.equal(displayCalls().length, applied, commandLine);
  }
});

test('restore on exit: a wait that fails applies nothing while the shell may still run', async (t) => {
  machine(t);
  const shell = await watched(t);
  sim.injectFault('WaitForSingleObject', 1, 6);
  const r = await start(`--restore-on-exit ${shell.pid}`).exit();
  assert.equal(r.code, 1);
  assert.equal(shell.exitCode, null, 'the shell still runs');
  assert.deepEqual(displayCalls(), []);
});

// When the process ends while the session cannot have its displays changed (another session is
// at the console, or it is locked), the helper waits for the session to have the console again.
for (const [name, away, back] of [
  ['another session at the console', () => spawnSync(simhostPath, ['session', 'console', '2']),
    () => spawnSync(simhostPath, ['session', 'console', '1'])],
  ['no session at the console', () => spawnSync(simhostPath, ['session', 'console', '0xFFFFFFFF']),
    () => spawnSync(simhostPath, ['session', 'console', '1'])],
  ['the session locked', () => sim.setSessionLocked(true), () => sim.setSessionLocked(false)],
]) {
  test(`restore on exit with ${name}: applied once the session has the console again`, async (t) => {
    freshMachine(t, (d) => { d.sessions = [{ id: 1, user: 'user', console: true }, { id: 2 }]; });
    const shell = await watched(t);
    const h = start(`--restore-on-exit ${shell.pid}`);
    await onTheMachine(h.child);
    away();
    shell.kill('SIGKILL');
    await eventually(() => displayCalls().length === 1, 'the refused attempt');
    assert.equal(displayCalls()[0].result, 5, 'ERROR_ACCESS_DENIED');
    await sleep(300);
    assert.equal(h.exited(), null, 'waiting for the console');
    back();
    const r = await h.exit();
    assert.deepEqual({ code: r.code, output: r.output }, { code: 0, output: '' });
    assert.deepEqual(displayCalls().map((c) => [c.result, c.applied ?? false]), [[5, false], [0, true]]);
  });
}

// A refusal (injected) after which the helper finds its session on the console, as when the
// console went and came back around the call: tried again rather than given up, whether it
// comes as the process ends or once the session is back from a lock.
test('restore on exit: a refusal with the session on the console is tried again', async (t) => {
  const refuse = () => sim.injectFault('SetDisplayConfig', 1, 5);
  for (const [name, beforeEnd, afterEnd, calls] of [
    ['as the process ends', refuse, async () => {}, [[0, true]]],
    ['once the session is back from a lock', () => sim.setSessionLocked(true), async () => {
      // Refused, and the session then seen locked: the helper waits for the unlock.
      await eventually(() => sessionEvents('query').some((q) => q.locked), 'the locked session seen');
      refuse();
      sim.setSessionLocked(false);
    }, [[5, false], [0, true]]],
  ]) {
    freshMachine(t, (d) => { d.sessions = [{ id: 1, user: 'user', console: true }, { id: 2 }]; });
    const shell = await watched(t);
    const h = start(`--restore-on-exit ${shell.pid}`);
    beforeEnd();
    shell.kill('SIGKILL');
    await afterEnd();
    const r = await h.exit();
    assert.deepEqual({ code: r.code, output: r.output }, { code: 0, output: '' }, name);
    assert.deepEqual(displayCalls().map((c) => [c.result, c.applied ?? false]), calls, name);
  }
});
