// Runs OrvendeliaCapture against the current machine and reads its bytes back.
import { execFileSync } from 'node:child_process';
import { writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { binDir } from './machine.mjs';
import { parseEvents, runEventProgram } from './event_program.mjs';

export const capturePath = path.join(binDir, 'OrvendeliaCapture');

// Starts the helper: see runEventProgram. Its event lines come on standard error; standard
// output carries the packets (helper.packets(), helper.closeOutput() for a reader that goes away).
export function runCapture(args, script, { timeoutMs = 60000 } = {}) {
  return runEventProgram(capturePath, args, script, {
    name: 'capture helper',
    eventStream: 'stderr',
    encoding: 'utf8',
    timeoutMs,
    more: ({ child, stdout }) => ({
      closeOutput: () => child.stdout.destroy(),
      packets: () => parsePackets(stdout(), { partial: true }),
    }),
  });
}

export { parseEvents };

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
