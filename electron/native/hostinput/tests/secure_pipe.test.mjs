// The secure-desktop pipe client through the real addon: against the real agent (greeting,
// requests, a second open, close, a dropped or stalled agent), against a scripted server (the
// server check, chunking, the undelivered bound, the busy pipe), and across environments and
// process exit.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';
import { Worker } from 'node:worker_threads';

import { ADDON, eventually, hostinput, sim } from './harness.mjs';
import {
  AGENT_FOLDER, AGENT_IMAGE, DEFAULT_DESKTOP, DEV_AGENT_IMAGE, HELLO, PIPE_SERVER, PipeEnd,
  SHELL_IMAGE, USER, USER_WRITABLE, frame, grantShellQuery, secureMachine, setFileSecurity,
  startAgent, startAs, startPipeServer,
} from './secure_machine.mjs';

const { secureDesktopPipeOpen: open, secureDesktopPipeWrite: write,
  secureDesktopPipeClose: close } = hostinput;
const STOPPED = '{"event":"capture-stopped","reason":"lease"}';
const PIPE = '\\\\.\\pipe\\OrvendeliaSecureDesktop';

function openEnd(dev = false) {
  const end = new PipeEnd();
  assert.equal(open(dev, end.onData, end.onClose), true);
  return end;
}

// Opens once the agent has made its pipe.
async function openWhenServed() {
  return eventually(() => {
    try {
      return openEnd();
    } catch (e) {
      // Not made yet, or still serving the client before.
      if (/^CreateFileW error=(2|231)$/.test(e.message)) return null;
      throw e;
    }
  }, 'the agent\'s pipe');
}

// Blocks this JavaScript thread (not the addon's reader) until the server makes the host file.
function blockUntil(file, server) {
  const slot = new Int32Array(new SharedArrayBuffer(4));
  while (!existsSync(file)) {
    try {
      process.kill(server.pid, 0);
    } catch {
      throw new Error(`the server ended before ${path.basename(file)}`);
    }
    Atomics.wait(slot, 0, 0, 5);
  }
}

// Blocks this JavaScript thread until the reader has given up: as it ends it cancels whatever
// it still has pending on the pipe, and the platform journals that cancel (found or not).
function blockUntilReaderEnded() {
  const slot = new Int32Array(new SharedArrayBuffer(4));
  const deadline = Date.now() + 20000;
  const ended = (r) => r.event === 'cancel' && r.call === 'CancelIoEx' && r.pid === process.pid;
  while (!sim.journal('pipes').some(ended)) {
    if (Date.now() > deadline) throw new Error('the reader did not end');
    Atomics.wait(slot, 0, 0, 5);
  }
}

test('calls that do not fit do nothing', (t) => {
  secureMachine(t);
  const f = () => {};
  // No agent runs: an open that went ahead would throw.
  for (const args of [['true', f, f], [1, f, f], [false, f], [false, f, f, f], [false, 'x', f],
    [false, f, null]]) {
    assert.equal(open(...args), false, JSON.stringify(args.map(String)));
  }
  for (const args of [[Buffer.alloc(0)], [Buffer.alloc(65537)], ['abc'], [Buffer.alloc(1), 1],
    [Buffer.alloc(1)]]) {
    assert.equal(write(...args), false);
  }
  assert.equal(close(), true);
  assert.throws(() => open(false, f, f), { message: 'CreateFileW error=2' });
  assert.deepEqual(sim.journal('pipes'), []);
});

test('the agent greets, answers requests, and a close cancels the pending read', async (t) => {
  secureMachine(t);
  startAgent(t);
  const end = await openWhenServed();
  t.after(close);
  await eventually(() => end.events().length >= 2, 'the greeting');
  assert.deepEqual(end.events(), [HELLO, DEFAULT_DESKTOP]);
  const [connect] = sim.journal('pipes').filter((r) => r.event === 'connect');
  assert.equal(connect.impersonation, 'identification');
  // A second open leaves the first alone.
  assert.throws(() => open(false, () => {}, () => {}), { message: 'secure pipe already open' });
  // A renewed lease that is let lapse is reported when it runs out (3 s later). A release in
  // the same write as the renewal would report nothing: no pass saw the lease active.
  assert.equal(write(frame(1, [1])), true);
  await eventually(() => end.events().length === 3, 'the stop report');
  assert.equal(end.events()[2], STOPPED);
  // Each read was passed on as it came.
  assert.ok(end.chunks.every((c) => c.length >= 1 && c.length <= 65536));

  // The reader starts its next read once it has handed the last bytes over, which on a loaded
  // machine can come after the test saw them; a close before the read starts ends with 0. The
  // close comes once the platform shows the read waiting.
  await eventually(() => sim.pendingPipeReads(PIPE) === 1, 'the reader waiting in its read');
  assert.equal(close(), true);
  assert.equal(await end.closed(), 995);
  assert.deepEqual(end.closeCodes, [995]);
  assert.equal(write(frame(1, [1])), false);
  // The agent saw the client go and serves the next one.
  const next = await openWhenServed();
  await eventually(() => next.events().length >= 1, 'the second greeting');
  assert.equal(next.events()[0], HELLO);
});

// A scripted server started as the service starts the agent: whether it made the pipe's first
// instance ("listening"), or its exit code when it could not.
async function serverListens(t, steps) {
  const child = startAs(t, { image: AGENT_IMAGE }, PIPE_SERVER, ['release', ...steps]);
  grantShellQuery(child.pid);
  let out = '';
  for await (const data of child.stdout) {
    out += data;
    if (out.includes('listening')) return { listening: true };
  }
  return { listening: false, code: await child.exited };
}

test('a dropped agent ends the connection with the read error; its successor makes the pipe before the shell lets go', async (t) => {
  secureMachine(t);
  const agent = startAgent(t);
  const end = await openWhenServed();
  t.after(close);
  await eventually(() => end.events().length >= 1, 'the greeting');
  agent.kill('SIGKILL');
  assert.equal(await end.closed(), 109);
  assert.equal(write(frame(1, [1])), false);
  // By the time the shell hears of the end, the connection has given back its end of the old
  // instance: while that was open the name lived on, and the agent the service starts next
  // could not make its first instance (it ends at once). The shell has not called close.
  const successor = await serverListens(t, ['write:5:5', 'hold']);
  assert.deepEqual(successor, { listening: true });
  // The next open releases the closed connection and goes ahead.
  const next = openEnd();
  await eventually(() => next.bytes.length === 5, 'the new server\'s bytes');
  assert.deepEqual(end.closeCodes, [109]);
  close();
  // And a real agent, started after that, serves.
  startAgent(t);
  const last = await openWhenServed();
  await eventually(() => last.events().length >= 1, 'the new agent\'s greeting');
  assert.equal(last.events()[0], HELLO);
});

test('a write to an agent that stopped reading gives up after its time and closes', async (t) => {
  secureMachine(t);
  const agent = startAgent(t);
  const end = await openWhenServed();
  t.after(close);
  await eventually(() => end.events().length >= 2, 'the greeting');
  agent.kill('SIGSTOP');
  t.after(() => agent.kill('SIGCONT'));
  let writes = 0;
  while (write(Buffer.alloc(65536)) && writes < 64) writes++;
  assert.ok(writes < 64, 'a write failed');
  assert.ok([0, 995].includes(await end.closed()));
  assert.equal(write(Buffer.alloc(1)), false);
});

test('only the installed agent, running as LocalSystem from protected folders, is accepted', async (t) => {
  const cases = [
    { name: 'the agent', who: { image: AGENT_IMAGE }, ok: true },
    { name: 'the development agent on its pipe', who: { image: DEV_AGENT_IMAGE }, dev: true, ok: true },
    { name: 'a user\'s process', who: { image: AGENT_IMAGE, sid: USER } },
    { name: 'another image', who: { image: 'C:\\Temp\\OrvendeliaSecureAgent.exe' } },
    { name: 'the development agent on the release pipe', who: { image: DEV_AGENT_IMAGE } },
    { name: 'the release agent on the development pipe', who: { image: AGENT_IMAGE }, dev: true },
    { name: 'a folder users can write', who: { image: AGENT_IMAGE }, writable: AGENT_FOLDER },
    { name: 'an image users can write', who: { image: AGENT_IMAGE }, writable: AGENT_IMAGE },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      secureMachine(t);
      if (c.writable) setFileSecurity(c.writable, USER_WRITABLE);
      const server = await startPipeServer(t, c.who, ['hold'], c.dev);
      if (c.ok) {
        openEnd(c.dev);
        close();
      } else {
        assert.throws(() => open(c.dev ?? false, () => {}, () => {}),
          { message: 'server identity/ACL verification failed' });
      }
      // Either way the handle is closed: the server sees its client go.
      assert.equal(await server.exited, 0);
      assert.equal(write(Buffer.alloc(1)), false);
    });
  }
});

test('reads of a large write arrive in order in chunks of at most 64 KiB; a forced-off client, a busy pipe', async (t) => {
  const root = secureMachine(t);
  const go = path.join(root, 'go');
  await startPipeServer(t, { image: AGENT_IMAGE }, ['write:200000:200000', 'disconnect', `wait:${go}`]);
  const end = openEnd();
  t.after(close);
  assert.equal(await end.closed(), 233);
  assert.equal(end.bytes.length, 200000);
  assert.ok(end.bytes.every((b, i) => b === i % 251));
  assert.ok(end.chunks.length >= 4 && end.chunks.every((c) => c.length <= 65536));
  assert.throws(() => open(false, () => {}, () => {}), { message: 'CreateFileW error=231' });
  // The closed connection left no trace: the slot is free for the next open.
  assert.equal(close(), true);
});

test('more than 16 MiB undelivered ends the connection with 8 after what was queued', async (t) => {
  const root = secureMachine(t);
  const full = path.join(root, 'full');
  const over = path.join(root, 'over');
  const server = await startPipeServer(t, { image: AGENT_IMAGE },
    ['write:16777216:65536', `mark:${full}`, 'write:1:1', `mark:${over}`, 'hold']);
  const end = openEnd();
  t.after(close);
  // Exactly 16 MiB waits undelivered; one byte more ends the connection. The server's marks
  // come once the client's read took the bytes, which can be before the reader counted them:
  // JavaScript stays blocked until the reader has given up, so no delivery makes room first.
  blockUntil(full, server);
  blockUntil(over, server);
  blockUntilReaderEnded();
  assert.equal(await end.closed(), 8);
  assert.equal(end.bytes.length, 16777216);
  assert.ok(end.bytes.every((b, i) => b === i % 251));
});

test('a failed reader start gives false, closes the pipe and lets the callbacks go', async (t) => {
  secureMachine(t);
  const server = await startPipeServer(t, { image: AGENT_IMAGE }, ['hold']);
  setFlagsFromString('--expose-gc');
  const gc = runInNewContext('gc');
  const released = [];
  const registry = new FinalizationRegistry((name) => released.push(name));
  sim.injectFault('CreateThread', 1, 8);
  (() => {
    const end = new PipeEnd();
    registry.register(end.onData, 'onData');
    registry.register(end.onClose, 'onClose');
    assert.equal(open(false, end.onData, end.onClose), false);
  })();
  assert.equal(await server.exited, 0);
  await eventually(() => {
    gc();
    return released.length === 2;
  }, 'the callbacks collected');
  assert.equal(write(Buffer.alloc(1)), false);
});

// A worker that loads the addon, opens the pipe if asked (once the agent serves it) and tells its
// parent what arrives.
const WORKER = `
const { parentPort, workerData } = require('node:worker_threads');
const fs = require('node:fs');
const h = require(workerData.addon);
const slot = new Int32Array(new SharedArrayBuffer(4));
if (workerData.open) {
  for (let tries = 0; ; tries++) {
    try {
      h.secureDesktopPipeOpen(false, (b) => parentPort.postMessage(['data', b.length]),
        (code) => parentPort.postMessage(['close', code]));
      break;
    } catch (e) {
      if (tries > 500 || !/error=(2|231)$/.test(e.message)) throw e;
      Atomics.wait(slot, 0, 0, 10);
    }
  }
}
parentPort.postMessage(['loaded']);
// An open pipe does not keep the event loop alive: the worker lives until it is terminated.
if (workerData.open) parentPort.on('message', () => {});
if (workerData.blockUntil) {
  while (!fs.existsSync(workerData.blockUntil)) Atomics.wait(slot, 0, 0, 5);
  parentPort.postMessage(['blocked']);
  Atomics.wait(slot, 0, 0);
}`;

function startWorker(data) {
  const worker = new Worker(WORKER, { eval: true, workerData: { addon: ADDON, ...data } });
  const messages = [];
  worker.on('message', (m) => messages.push(m));
  worker.messages = messages;
  return worker;
}

test('the end of the environment that opened the pipe closes it, no other one', async (t) => {
  secureMachine(t);
  startAgent(t);
  await openWhenServed();
  t.after(close);
  // An environment that only loaded the addon ends: this one's pipe stays open.
  const other = startWorker({});
  await eventually(() => other.messages.length > 0, 'the worker');
  await other.terminate();
  assert.equal(write(frame(1, [1])), true);
  close();

  // A worker's open connection goes with it; the agent then serves this environment.
  const worker = startWorker({ open: true });
  await eventually(() => worker.messages.filter((m) => m[0] === 'data').length > 0, 'the worker\'s data');
  assert.throws(() => open(false, () => {}, () => {}), { message: 'secure pipe already open' });
  await worker.terminate();
  const end = await openWhenServed();
  await eventually(() => end.events()[0] === HELLO, 'the greeting');
});

test('a worker that ends with data still queued for it', async (t) => {
  const root = secureMachine(t);
  const sent = path.join(root, 'sent');
  const server = await startPipeServer(t, { image: AGENT_IMAGE },
    ['write:3000:1000', `mark:${sent}`, 'hold']);
  const worker = startWorker({ open: true, blockUntil: sent });
  await eventually(() => worker.messages.some((m) => m[0] === 'blocked'), 'the blocked worker');
  await worker.terminate();
  assert.deepEqual(worker.messages.map((m) => m[0]), ['loaded', 'blocked']);
  assert.equal(await server.exited, 0);
  assert.equal(write(Buffer.alloc(1)), false);
});

test('a process that ends with the pipe open exits cleanly and closes it', async (t) => {
  for (const ending of ['', 'process.exit(3);']) {
    secureMachine(t);
    const server = await startPipeServer(t, { image: AGENT_IMAGE }, ['hold']);
    const script = `const h = require(${JSON.stringify(ADDON)});
      if (h.secureDesktopPipeOpen(false, () => {}, () => {}) !== true) process.exit(9);
      ${ending}`;
    // Another shell process of the console user.
    const shell = startAs(t, { image: SHELL_IMAGE, sid: USER }, process.execPath, ['-e', script]);
    assert.equal(await shell.exited, ending ? 3 : 0);
    assert.equal(await server.exited, 0);
  }
});
