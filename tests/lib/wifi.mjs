// Runs OrvendeliaWifiDirect against the current machine and reads its event lines back.
import path from 'node:path';
import { binDir, sim } from './machine.mjs';
import { runEventProgram } from './event_program.mjs';

export const wifiPath = path.join(binDir, 'OrvendeliaWifiDirect');

// Starts the helper: see runEventProgram. Its event lines come on standard output;
// helper.exited() tells whether it has ended.
export function runWifi(args, script, { timeoutMs = 60000 } = {}) {
  return runEventProgram(wifiPath, args, script, {
    name: 'wifi helper',
    eventStream: 'stdout',
    encoding: 'latin1',
    timeoutMs,
    more: ({ child }) => ({ exited: () => child.exitCode !== null || child.signalCode !== null }),
  });
}

// The journal's records of one kind (`what`).
export function wifiJournal(what) {
  return sim.journal('wifi').filter((r) => !what || r.what === what);
}
