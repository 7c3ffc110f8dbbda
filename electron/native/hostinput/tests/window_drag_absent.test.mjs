// A system whose user32 lacks EnterMoveSizeLoop: remote window dragging cannot be enabled. Its
// own file, since the addon looks the export up once per process.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { hostinput, sim, useMachine } from './harness.mjs';

test('without EnterMoveSizeLoop no window can be dragged remotely', (t) => {
  useMachine(t, { loader: { missingExports: ['user32.dll!EnterMoveSizeLoop'] } });
  const window = sim.createWindow({ rect: [100, 100, 500, 400] });
  t.after(() => sim.destroyWindow(window));
  const handle = Buffer.alloc(8);
  handle.writeBigUInt64LE(BigInt(window));
  assert.equal(hostinput.enableRemoteWindowDrag(handle), false);
});
