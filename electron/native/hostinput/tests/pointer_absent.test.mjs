// Pen and pinch on a system without the synthetic-pointer functions: nothing is injected, and
// the functions give their failure values.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { hostinput, sim, useMachine } from './harness.mjs';

test('without the synthetic-pointer functions', (t) => {
  useMachine(t, { loader: { missingExports: ['user32.dll!CreateSyntheticPointerDevice'] } });
  const h = hostinput;
  assert.equal(h.pinchBackend(), 'unavailable');
  assert.deepEqual([h.pinchStart(1, 1), h.pinch(1, 1, 5), h.penInject({ phase: 0 }), h.isSupported()],
    [false, false, false, false]);
  assert.deepEqual([h.pinchEnd(), h.penReset(), h.pinchLastError()], [true, true, 0]);
  assert.deepEqual(sim.journal('pointer'), []);
});
