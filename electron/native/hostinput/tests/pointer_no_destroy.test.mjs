// The pen on a system that cannot destroy synthetic pointer devices.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { hostinput, useMachine } from './harness.mjs';
import { pointerEvents } from './pointer_frames.mjs';

test('the support probe keeps its device as the pen rather than make one per call', (t) => {
  useMachine(t, { loader: { missingExports: ['user32.dll!DestroySyntheticPointerDevice'] } });
  assert.equal(hostinput.isSupported(), true);
  assert.equal(hostinput.isSupported(), true);
  assert.equal(hostinput.penInject({ phase: 0 }), true);
  assert.equal(pointerEvents('create').length, 1);
  // A reset forgets the device; the next frame needs a new one.
  assert.equal(hostinput.penReset(), true);
  assert.equal(hostinput.penInject({ phase: 0 }), true);
  assert.equal(pointerEvents('create').length, 2);
  assert.deepEqual(pointerEvents('destroy'), []);
});
