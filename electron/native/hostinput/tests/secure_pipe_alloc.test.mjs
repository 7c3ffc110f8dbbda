// The secure-desktop pipe client when memory runs out, through a test build of the client's own
// code whose allocations can be made to fail: the reader's buffer ends the connection as a
// failed read does, and an open that fails anywhere after it opened the pipe closes what it made.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';

import { eventually, sim } from './harness.mjs';
import { AGENT_IMAGE, PipeEnd, secureMachine, startPipeServer } from './secure_machine.mjs';

const client = createRequire(import.meta.url)(
  path.join(process.env.ORV_ADDON_DIR, 'secure_pipe_alloc.node'));
const { secureDesktopPipeOpen: open, secureDesktopPipeWrite: write,
  secureDesktopPipeClose: close } = client;
const READ_SIZE = 65536;
const ERROR_NOT_ENOUGH_MEMORY = 8;

// The closes of this process's pipe handles, which the platform journals.
const closes = () => sim.journal('pipes')
  .filter((r) => r.event === 'cancel' && r.call === 'close' && r.pid === process.pid).length;

test('no memory for the reader\'s buffer ends the connection with 8, and the shell goes on', async (t) => {
  secureMachine(t);
  // The server reads until its client's end is closed. (It writes nothing: a write after the
  // client went fails, and the server would end with ERROR_NO_DATA.)
  const server = await startPipeServer(t, { image: AGENT_IMAGE }, ['hold']);
  client.failAllocationOfSize(READ_SIZE);
  const end = new PipeEnd();
  assert.equal(open(false, end.onData, end.onClose), true);
  t.after(close);
  assert.equal(await end.closed(), ERROR_NOT_ENOUGH_MEMORY);
  assert.deepEqual(end.closeCodes, [ERROR_NOT_ENOUGH_MEMORY]);
  assert.equal(end.bytes.length, 0);
  // The pipe was given back without the shell's close.
  assert.equal(await server.exited, 0);
  assert.equal(write(Buffer.alloc(1)), false);
  // With memory back, the next open reads as ever.
  const next = await startPipeServer(t, { image: AGENT_IMAGE }, ['write:100:100', 'hold']);
  const again = new PipeEnd();
  assert.equal(open(false, again.onData, again.onClose), true);
  await eventually(() => again.bytes.length === 100, 'the bytes');
  close();
  assert.equal(await next.exited, 0);
});

test('an open that runs out of memory after it opened the pipe closes the pipe', async (t) => {
  secureMachine(t);
  const f = () => {};
  // Each of the open's allocations in turn fails, until one open gets through.
  let afterOpen = 0;
  for (let n = 1; ; n++) {
    assert.ok(n < 200, 'an open that gets through');
    const server = await startPipeServer(t, { image: AGENT_IMAGE }, ['hold']);
    const before = closes();
    client.failAllocationAfter(n);
    const result = open(false, f, f);
    client.failAllocationAfter(0);
    if (result === true) {
      close();
      assert.equal(await server.exited, 0);
      break;
    }
    assert.equal(result, false, `allocation ${n}`);
    if (closes() > before) {
      // The pipe had been opened, and it was closed again: the server sees its client go.
      afterOpen++;
      assert.equal(await server.exited, 0);
    } else {
      // It failed before the pipe was opened: the server still waits for a client, and gets
      // one. (A connection lost with its handle open would keep the one instance busy.)
      assert.equal(open(false, f, f), true, `the pipe free after allocation ${n}`);
      close();
      assert.equal(await server.exited, 0);
    }
    assert.equal(write(Buffer.alloc(1)), false);
  }
  assert.ok(afterOpen > 0, 'allocations after the pipe was opened');
});
