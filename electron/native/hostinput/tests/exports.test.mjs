import { test } from 'node:test';
import assert from 'node:assert/strict';

import { hostinput } from './harness.mjs';

// The whole function table, in its order.
const EXPECTED = [
  'clipboardChangeCount', 'readClipboardFiles', 'writeClipboardFiles', 'clearClipboardFiles',
  'secureDesktopPipeOpen', 'secureDesktopPipeWrite', 'secureDesktopPipeClose', 'penInject',
  'penReset', 'isSupported', 'enableRemoteWindowDrag', 'getWindowBounds', 'moveBy', 'clickCurrent',
  'moveTo', 'mouseDown', 'mouseUp', 'scrollCurrent', 'pinchStart', 'pinch', 'pinchEnd', 'pinchBackend',
  'pinchLastError', 'keyDown',
  'keyUp', 'typeText', 'mediaKey', 'toggleOutputMute', 'isOutputMuted', 'toggleMicMute',
  'isMicMuted', 'foregroundApp', 'foregroundElevated', 'mouseMoveAbs', 'wakeDisplay', 'mouseButton', 'wheel',
  'warpCursor', 'setCursorVisible', 'cursorShape', 'restoreSystemCursors', 'aliveTick',
  'startInputTap', 'stopInputTap', 'setInputSuppressed', 'setKeyboardSuppressed',
  'configureDisplayLayout', 'setRemoteVirtualDisplayOnly', 'setRemoteVirtualPrimary',
  'listDisplayPaths', 'getRemoteVirtualDisplayOnlyError', 'displayDeviceAt', 'displayModes',
  'setDisplayMode', 'restoreDisplayMode',
];

test('the exports are the registered functions, in registration order', () => {
  assert.deepEqual(Object.keys(hostinput), EXPECTED);
  for (const name of EXPECTED) {
    assert.equal(typeof hostinput[name], 'function', name);
    assert.equal(hostinput[name].name, name);
  }
});

test('every environment gets its own function objects', async () => {
  const { Worker } = await import('node:worker_threads');
  const worker = new Worker(
    `const { parentPort, workerData } = require('node:worker_threads');
     parentPort.postMessage(Object.keys(require(workerData)));`,
    { eval: true, workerData: process.env.ORV_ADDON_DIR + '/hostinput.node' });
  const [keys] = await Promise.all([
    new Promise((resolve, reject) => { worker.once('message', resolve); worker.once('error', reject); }),
  ]);
  assert.deepEqual(keys, EXPECTED);
  await worker.terminate();
});
