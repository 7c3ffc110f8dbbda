// A process whose manifest does not ask for Common Controls 6 (node.exe, a shell build without
// the dependency) gets comctl32 version 5.82, which exports GetWindowSubclass only as ordinal 411,
// without its name: the addon finds it by that ordinal, and remote dragging works there as with
// version 6. Its own file, since the addon looks the function up once per process.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { hostinput, sim, useMachine, sentCalls } from './harness.mjs';

const WM_NCLBUTTONDOWN = 0xa1;
const RECT = [100, 100, 500, 400];
const PRESS = { x: 300, y: 115 };  // on the caption

async function deliver(window) {
  await sentCalls();
  sim.pumpMessages();
  return sim.windowMessages(window);
}

test('with comctl32 5.82 a caption press is tracked and a move past the threshold starts the move loop', async (t) => {
  // The move loop refuses here, so its call shows in the journal without taking this thread.
  useMachine(t, {
    monitors: [{ rect: [0, 0, 1920, 1080], primary: true }],
    moveSizeLoop: { result: 0 },
    loader: { missingExports: ['comctl32.dll!GetWindowSubclass'] },
  });
  const window = sim.createWindow({ rect: RECT });
  t.after(() => sim.destroyWindow(window));
  const handle = Buffer.alloc(8);
  handle.writeBigUInt64LE(BigInt(window));
  assert.equal(hostinput.enableRemoteWindowDrag(handle), true);
  assert.equal(hostinput.enableRemoteWindowDrag(handle), true, 'the subclass is found again');

  hostinput.mouseButton(0, true, PRESS.x, PRESS.y);
  const pressed = await deliver(window);
  assert.deepEqual(pressed.filter((m) => m.message === WM_NCLBUTTONDOWN), [], 'the press is held back');
  hostinput.mouseMoveAbs(PRESS.x + 10, PRESS.y);
  await deliver(window);
  assert.deepEqual(sim.journal('movesize').map((r) => [r.by, r.start]), [
    ['EnterMoveSizeLoop', [PRESS.x, PRESS.y]], ['caption', [PRESS.x, PRESS.y]],
  ]);
  hostinput.mouseButton(0, false, PRESS.x + 10, PRESS.y);
  await deliver(window);
});
