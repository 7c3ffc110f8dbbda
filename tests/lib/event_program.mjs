// Runs one of our helper programs against the current machine and reads its event lines back.
import { spawn } from 'node:child_process';

// Event lines: each ends in CR LF and is one JSON object whose first key is "event".
export function parseEvents(text, { strict = true } = {}) {
  const events = [];
  const lines = text.split('\n');
  const last = lines.pop();
  if (strict && last !== '') throw new Error(`unterminated event line: ${JSON.stringify(last)}`);
  for (const line of lines) {
    if (!line.endsWith('\r')) {
      if (strict) throw new Error(`event line without CR LF: ${JSON.stringify(line)}`);
      continue;
    }
    const event = JSON.parse(line.slice(0, -1));
    if (strict && Object.keys(event)[0] !== 'event') throw new Error(`first key is not "event": ${line}`);
    events.push(event);
  }
  return events;
}

// Starts `file`. `script(helper)` drives it: helper.waitFor(event, count), helper.send(line),
// helper.end(), helper.events(), plus what `more(program)` adds. Resolves when the process has
// exited, with its bytes (`text` is the event stream as read). The event lines come on
// `eventStream` ('stdout' or 'stderr'), read as `encoding`.
export function runEventProgram(file, args, script, { name, eventStream, encoding, timeoutMs, more }) {
  return new Promise((resolve, reject) => {
    const child = spawn(file, args, { stdio: ['pipe', 'pipe', 'pipe'] });
    const out = [];
    const err = [];
    let text = '';
    const waiters = [];
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${name} did not exit in time; events so far:\n${text}`));
    }, timeoutMs);
    const check = () => {
      for (let i = waiters.length - 1; i >= 0; i--) {
        const w = waiters[i];
        const found = parseEvents(text, { strict: false }).filter((e) => e.event === w.event);
        if (found.length >= w.count) {
          waiters.splice(i, 1);
          w.resolve(found[w.count - 1]);
        }
      }
    };
    for (const [stream, chunks] of [['stdout', out], ['stderr', err]]) {
      child[stream].on('data', (d) => {
        chunks.push(d);
        if (stream !== eventStream) return;
        text += d.toString(encoding);
        check();
      });
    }
    child.stdin.on('error', () => {});
    const helper = {
      pid: child.pid,
      waitFor(event, count = 1) {
        return new Promise((res) => {
          waiters.push({ event, count, resolve: res });
          check();
        });
      },
      events: () => parseEvents(text, { strict: false }),
      send: (line) => child.stdin.write(line),
      end: () => child.stdin.end(),
      ...(more ? more({ child, stdout: () => Buffer.concat(out) }) : {}),
    };
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout: Buffer.concat(out), stderr: Buffer.concat(err).toString(), text });
    });
    Promise.resolve(script ? script(helper) : helper.end()).catch((e) => {
      child.kill('SIGKILL');
      reject(e);
    });
  });
}
