// What each build of macinput.node exports: its dynamic symbols and, once loaded, its
// JavaScript functions in registration order.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { ARM64, X86_64, useMachine } from './harness.mjs';

const require = createRequire(import.meta.url);

const ARM64_FUNCTIONS = [
  'click', 'clickCurrent', 'doubleClickSecond', 'doubleClickSecondCurrent', 'moveBy', 'mouseDown',
  'mouseDownCurrent', 'moveTo', 'mouseDrag', 'mouseDragBy', 'mouseUp', 'mouseUpCurrent', 'scroll',
  'scrollCurrent', 'scrollAt', 'pinch', 'pinchStart', 'pinchAt', 'pinchStartAt', 'focusWindowAt',
  'pinchEnd', 'penProximity', 'penPoint', 'penReset', 'getWindowBounds', 'keyDown', 'keyUp',
  'typeText', 'mouseMoveAbs', 'mouseButton', 'wheel', 'warpCursor', 'startInputTap',
  'stopInputTap', 'setInputSuppressed',
];
const X86_64_FUNCTIONS = ['click', 'scroll', 'pinch', 'pinchEnd', 'penProximity', 'penPoint', 'penReset'];

const dynamicSymbols = (file) =>
  execFileSync('nm', ['-D', '--defined-only', '--format=posix', file], { encoding: 'utf8' })
    .split('\n').filter(Boolean).map((line) => line.split(' ')[0]).sort();

test('the arm64 build exports the module entry points and the gesture function only', () => {
  assert.deepEqual(dynamicSymbols(ARM64),
    ['OVCreateMagnifyGestureEvent', 'napi_register_module_v1', 'node_api_module_get_api_version_v1']);
});

test('the x86_64 build exports the module entry points only', () => {
  assert.deepEqual(dynamicSymbols(X86_64), ['napi_register_module_v1', 'node_api_module_get_api_version_v1']);
});

test('each build registers its table in order', (t) => {
  useMachine(t);
  for (const [file, names] of [[ARM64, ARM64_FUNCTIONS], [X86_64, X86_64_FUNCTIONS]]) {
    const addon = require(file);
    assert.deepEqual(Object.keys(addon), names);
    assert.equal(names.length, file === ARM64 ? 35 : 7);
    for (const name of names) assert.equal(typeof addon[name], 'function', name);
  }
});
