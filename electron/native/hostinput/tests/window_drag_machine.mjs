// A window for the remote dragging tests and the steps they take with it: a caption press, a
// move, delivery to the window's thread (this one).
import { hostinput, sim, useMachine, sentCalls } from './harness.mjs';

// The window's rectangle; its caption band is y 108 to 130, its client area starts at (108, 131).
export const RECT = [100, 100, 500, 400];
export const PRESS = { x: 300, y: 115 };  // on the caption

export const handleBuffer = (handle) => {
  const b = Buffer.alloc(8);
  b.writeBigUInt64LE(BigInt(handle));
  return b;
};

export function machine(t, changes = {}) {
  useMachine(t, { monitors: [{ rect: [0, 0, 1920, 1080], primary: true }], ...changes });
  const window = sim.createWindow({ rect: RECT });
  t.after(() => sim.destroyWindow(window));
  return window;
}

// Sends what the addon queued, then lets the window's thread (this one) take its messages; what
// the window's own procedure received.
export async function deliver(window) {
  await sentCalls();
  sim.pumpMessages();
  return sim.windowMessages(window);
}
export const pressCaption = (window) => (hostinput.mouseButton(0, true, PRESS.x, PRESS.y), deliver(window));
export const moveTo = (window, x, y) => (hostinput.mouseMoveAbs(x, y), deliver(window));
export const moveLoops = () => sim.journal('movesize');
export const named = (got, message) => got.filter((m) => m.message === message);
