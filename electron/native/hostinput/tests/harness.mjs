// Shared set-up of the hostinput suites: the addon and simhost.node in one process (so they see
// one machine), a fresh machine per test, and the SendInput calls the machine journaled.
import { createRequire } from 'node:module';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const require = createRequire(import.meta.url);
export const sim = require(path.join(process.env.ORV_ADDON_DIR, 'simhost.node'));
export const ADDON = path.join(process.env.ORV_ADDON_DIR, 'hostinput.node');
export const hostinput = require(ADDON);

// InjectedEventTag, read from the header that every input part includes.
const header = readFileSync(new URL('../injected_event_tag.h', import.meta.url), 'utf8');
export const TAG = Number(/InjectedEventTag = (0x[0-9A-Fa-f]+)/.exec(header)[1]);

export const MOUSE = {
  MOVE: 0x0001, LEFTDOWN: 0x0002, LEFTUP: 0x0004, RIGHTDOWN: 0x0008, RIGHTUP: 0x0010,
  MIDDLEDOWN: 0x0020, MIDDLEUP: 0x0040, WHEEL: 0x0800, HWHEEL: 0x1000, MOVE_NOCOALESCE: 0x2000,
  VIRTUALDESK: 0x4000, ABSOLUTE: 0x8000,
};
export const KEY = { EXTENDEDKEY: 0x1, KEYUP: 0x2, UNICODE: 0x4, SCANCODE: 0x8 };
export const ABSOLUTE_MOVE = MOUSE.MOVE | MOUSE.VIRTUALDESK | MOUSE.ABSOLUTE;

// The virtual screen of two monitors, 3840 x 1080 with its origin at (-1920, 0).
export const WIDE_SCREEN = [
  { name: '\\\\.\\DISPLAY2', rect: [-1920, 0, 0, 1080] },
  { name: '\\\\.\\DISPLAY1', rect: [0, 0, 1920, 1080], primary: true },
];

// A fresh machine for one test: the default description with `changes` over its sections.
export function useMachine(t, changes = {}) {
  const root = mkdtempSync(path.join(tmpdir(), 'hostinput-'));
  sim.createRoot(root, { ...sim.defaultDescription(), ...changes });
  sim.useRoot(root);
  // A program the test started can still be writing its journal while it ends: removal retries
  // until the folder is empty, so the test's later clean-up (an open pipe's close) still runs.
  t.after(() => rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 50 }));
  return root;
}

import { eventually, pause } from '../../../../tests/lib/waits.mjs';

export { eventually, pause };

// A key-up of a virtual key that no keyboard has: queued last, it shows when everything queued
// before it has been sent.
const SENTINEL_VK = 0xff;
const isSentinel = (call) => call.records?.length === 1 && call.records[0].vk === SENTINEL_VK;

// Every SendInput call journaled so far, once all input queued until now has been sent. The
// journal is emptied for the next step.
export async function sentCalls() {
  hostinput.keyUp(SENTINEL_VK);
  const calls = await eventually(() => {
    const all = sim.journal('input');
    return all.some(isSentinel) ? all : null;
  }, 'the queued input');
  sim.clearJournal('input');
  return calls.filter((call) => !isSentinel(call));
}

// The records of those calls, one list per call.
export async function sentBatches() {
  return (await sentCalls()).map((call) => call.records);
}

// A record as the addon builds it: every field not named is 0.
export const mouse = (fields) => ({ type: 'mouse', dx: 0, dy: 0, mouseData: 0, flags: 0, time: 0, extraInfo: 0, ...fields });
export const key = (fields) => ({ type: 'keyboard', vk: 0, scan: 0, flags: 0, time: 0, extraInfo: 0, ...fields });
// Wheel data is a DWORD on the wire; the tests speak of it signed.
export const wheelData = (value) => value >>> 0;
