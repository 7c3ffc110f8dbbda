// Runs OrvendeliaCapture against the current machine and reads its bytes back.
import { spawn, execFileSync } from 'node:child_process';
import { writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { binDir } from './machine.mjs';

export const capturePath = path.join(binDir, 'OrvendeliaCapture');

// Starts the helper. `script(helper)` drives it: helper.waitFor(event), helper.send(line),
// helper.end(). Resolves when the process has exited, with its bytes.
export function runCapture(args, script, { timeoutMs = 60000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(capturePath, args, { stdio: ['pipe', 'pipe', 'pipe'] });
    const out = [];
    let err = '';
    const waiters = [];
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`capture helper did not exit in time; events so far:\n${err}`));
    }, timeoutMs);
    const check = () => {
      for (let i = waiters.length - 1; i >= 0; i--) {
        const w = waiters[i];
        const found = parseEvents(err, { strict: false }).filter((e) => e.event === w.event);
        if (found.length >= w.count) {
          waiters.splice(i, 1);
          w.resolve(found[w.count - 1]);
        }
      }
    };
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => {
      err += d.toString('utf8');
      check();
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
      send(line) {
        child.stdin.write(line);
      },
      end() {
        child.stdin.end();
      },
      // The reader of the packets goes away.
      closeOutput() {
        child.stdout.destroy();
      },
      packets() {
        return parsePackets(Buffer.concat(out), { partial: true });
      },
    };
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout: Buffer.concat(out), stderr: err });
    });
    Promise.resolve(script ? script(helper) : helper.end()).catch((e) => {
      child.kill('SIGKILL');
      reject(e);
    });
  });
}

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

// Packets: 4-byte big-endian length of the payload, keyframe byte (0 or 1), payload.
export function parsePackets(buffer, { partial = false } = {}) {
  const packets = [];
  let offset = 0;
  while (offset + 5 <= buffer.length) {
    const length = buffer.readUInt32BE(offset);
    const kind = buffer[offset + 4];
    if (offset + 5 + length > buffer.length) break;
    if (kind !== 0 && kind !== 1) throw new Error(`bad kind byte ${kind} at ${offset}`);
    packets.push({ keyframe: kind === 1, payload: buffer.subarray(offset + 5, offset + 5 + length) });
    offset += 5 + length;
  }
  if (!partial && offset !== buffer.length) throw new Error(`${buffer.length - offset} stray bytes after packets`);
  return packets;
}

// What ffprobe, a decoder nobody here wrote, makes of the packets' payloads.
export function probe(packets, codec) {
  const dir = mkdtempSync(path.join(tmpdir(), 'orv-probe-'));
  try {
    const file = path.join(dir, codec === 'hevc' ? 'stream.hevc' : 'stream.h264');
    writeFileSync(file, Buffer.concat(packets.map((p) => p.payload)));
    const json = execFileSync('ffprobe', [
      '-v', 'error', '-f', codec === 'hevc' ? 'hevc' : 'h264', '-show_streams', '-show_frames',
      '-select_streams', 'v:0', '-of', 'json', file,
    ], { maxBuffer: 64 * 1024 * 1024 }).toString();
    const result = JSON.parse(json);
    const stream = result.streams[0];
    return {
      codec: stream.codec_name,
      width: stream.width,
      height: stream.height,
      profile: stream.profile,
      frames: result.frames.length,
      keyframes: result.frames.filter((f) => f.key_frame === 1).length,
      pictureTypes: result.frames.map((f) => f.pict_type).join(''),
    };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
