// A process whose manifest does not ask for Common Controls 6 (node.exe, a shell build without
// the dependency) gets comctl32 version 5.82, which exports GetWindowSubclass only as ordinal 411,
// without its name: the addon finds it by that ordinal, and remote dragging works there as with
// version 6. Its own file, since the addon looks the function up once per process.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { hostinput } from './harness.mjs';
import {
  PRESS, handleBuffer, machine, deliver, pressCaption, moveTo, moveLoops, named,
} from './window_drag_machine.mjs';

const WM_NCLBUTTONDOWN = 0xa1;

test('with comctl32 5.82 a caption press is tracked and a move past the threshold starts the move loop', async (t) => {
  // The move loop refuses here, so its call shows in the journal without taking this thread.
  const window = machine(t, {
    moveSizeLoop: { result: 0 },
    loader: { missingExports: ['comctl32.dll!GetWindowSubclass'] },
  });
  assert.equal(hostinput.enableRemoteWindowDrag(handleBuffer(window)), true);
  assert.equal(hostinput.enableRemoteWindowDrag(handleBuffer(window)), true, 'the subclass is found again');

  assert.deepEqual(named(await pressCaption(window), WM_NCLBUTTONDOWN), [], 'the press is held back');
  await moveTo(window, PRESS.x + 10, PRESS.y);
  assert.deepEqual(moveLoops().map((r) => [r.by, r.start]), [
    ['EnterMoveSizeLoop', [PRESS.x, PRESS.y]], ['caption', [PRESS.x, PRESS.y]],
  ]);
  hostinput.mouseButton(0, false, PRESS.x + 10, PRESS.y);
  await deliver(window);
});
