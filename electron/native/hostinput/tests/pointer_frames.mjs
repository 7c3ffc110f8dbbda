// What the machine's synthetic pointer devices received: the journal of the pointer family.
import { sim } from './harness.mjs';

export function pointerEvents(event) {
  const all = sim.journal('pointer');
  return event ? all.filter((r) => r.event === event) : all;
}

let root = null;
let seen = 0;
// The frames of each injection since the last call (of this machine), one list per call.
export function injectedFrames() {
  const all = pointerEvents('inject');
  if (sim.currentRoot() !== root || all.length < seen) {
    root = sim.currentRoot();
    seen = 0;
  }
  const fresh = all.slice(seen);
  seen = all.length;
  return fresh.map((r) => r.frames);
}
