// Shared set-up of the macinput suites: both builds of the addon and simhost.node in one
// process (one machine), a fresh machine per test, and the events the machine journaled.
import { createRequire } from 'node:module';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const require = createRequire(import.meta.url);
export const sim = require(path.join(process.env.ORV_ADDON_DIR, 'simhost.node'));
export const ARM64 = path.join(process.env.ORV_ADDON_DIR, 'macinput-arm64', 'macinput.node');
export const X86_64 = path.join(process.env.ORV_ADDON_DIR, 'macinput-x86_64', 'macinput.node');
export const SIMHOST = path.join(process.env.ORV_BIN_DIR, 'simhost');
export const HELPER = path.join(process.env.ORV_BIN_DIR, 'macinput-helper');

// Quartz event types.
export const T = {
  LEFT_DOWN: 1, LEFT_UP: 2, RIGHT_DOWN: 3, RIGHT_UP: 4, MOVED: 5, LEFT_DRAGGED: 6,
  RIGHT_DRAGGED: 7, KEY_DOWN: 10, KEY_UP: 11, FLAGS: 12, SCROLL: 22, PROXIMITY: 24,
  OTHER_DOWN: 25, OTHER_UP: 26, OTHER_DRAGGED: 27, GESTURE: 29, MAGNIFY: 30,
};
export const NON_COALESCED = 0x100;

const header = readFileSync(new URL('../../hostinput/injected_event_tag.h', import.meta.url), 'utf8');
export const TAG = Number(/InjectedEventTag = (0x[0-9A-Fa-f]+)/.exec(header)[1]);

// A fresh machine for one test: the default description with `changes` over its sections.
// The test process is trusted for accessibility unless the changes say otherwise.
export function useMachine(t, changes = {}) {
  const root = mkdtempSync(path.join(tmpdir(), 'macinput-'));
  sim.createRoot(root, { ...sim.defaultDescription(), accessibility: { trusted: true }, ...changes });
  sim.useRoot(root);
  t.after(() => rmSync(root, { recursive: true, force: true }));
  return root;
}

// The events that entered the machine since the last call, in order; the journal is emptied.
export function posted() {
  const events = sim.journal('events');
  sim.clearJournal('events');
  return events;
}

// An event as a test states it: type, location and the fields that matter. Every other field
// of the journaled event must be absent, so that a stray field shows.
export function shape(e) {
  const out = { type: e.type, x: e.x, y: e.y };
  if (Object.keys(e.fields).length) out.fields = e.fields;
  if (Object.keys(e.doubleFields).length) out.doubles = e.doubleFields;
  if (e.unicode) out.unicode = e.unicode;
  if (e.source !== null) out.source = e.source;
  if (e.tap !== 0) out.tap = e.tap;
  return out;
}

// The gesture records of a gesture event (hex of what follows its fields), as bytes.
export const extraBytes = (e) => Buffer.from(e.extra ?? '', 'hex');

import { eventually, pause } from '../../../../tests/lib/waits.mjs';

export { eventually, pause };
