// A system whose user32 lacks EnterMoveSizeLoop: remote window dragging cannot be enabled. Its
// own file, since the addon looks the export up once per process.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { hostinput } from './harness.mjs';
import { handleBuffer, machine } from './window_drag_machine.mjs';

test('without EnterMoveSizeLoop no window can be dragged remotely', (t) => {
  const window = machine(t, { loader: { missingExports: ['user32.dll!EnterMoveSizeLoop'] } });
  assert.equal(hostinput.enableRemoteWindowDrag(handleBuffer(window)), false);
});
