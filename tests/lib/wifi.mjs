// Runs OrvendeliaWifiDirect against the current machine and reads its event lines back.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { binDir, sim } from './machine.mjs';
import { parseEvents } from './capture.mjs';

export const wifiPath = path.join(binDir, 'OrvendeliaWifiDirect');

// Starts the helper. `script(helper)` drives it: helper.waitFor(event, count), helper.send(line),
// helper.end(), helper.events(). Resolves when the process has exited, with its bytes.
export function runWifi(args, script, { timeoutMs = 60000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(wifiPath, args, { stdio: ['pipe', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    const waiters = [];
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`wifi helper did not exit in time; events so far:\n${out}`));
    }, timeoutMs);
    const check = () => {
      for (let i = waiters.length - 1; i >= 0; i--) {
        const w = waiters[i];
        const found = parseEvents(out, { strict: false }).filter((e) => e.event === w.event);
        if (found.length >= w.count) {
          waiters.splice(i, 1);
          w.resolve(found[w.count - 1]);
        }
      }
    };
    child.stdout.on('data', (d) => {
      out += d.toString('latin1');
      check();
    });
    child.stderr.on('data', (d) => {
      err += d.toString();
    });
    child.stdin.on('error', () => {});
    const helper = {
      pid: child.pid,
      waitFor(event, count = 1) {
        return new Promise((res) => {
          waiters.push({ event, count, resolve: res });
          check();
        });
      },
      events: () => parseEvents(out, { strict: false }),
      send: (line) => child.stdin.write(line),
      end: () => child.stdin.end(),
      exited: () => child.exitCode !== null || child.signalCode !== null,
    };
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout: Buffer.from(out, 'latin1'), text: out, stderr: err });
    });
    Promise.resolve(script ? script(helper) : helper.end()).catch((e) => {
      child.kill('SIGKILL');
      reject(e);
    });
  });
}

// Polls `probe` until it gives something truthy.
export async function until(probe, what, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = probe();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(5);
  }
}

// The journal's records of one kind (`what`).
export function wifiJournal(what) {
  return sim.journal('wifi').filter((r) => !what || r.what === what);
}
