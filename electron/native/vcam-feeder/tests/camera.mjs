// The virtual camera on a fresh machine for the feeder and registrar tests: the source library
// installed and its class registered, the registrar run as an administrator, the Frame Server
// in its own process, and the camera's picture as the conversion arithmetic defines it.
import { spawn, spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { binDir, freshMachine, sim } from '../../../../tests/lib/machine.mjs';

export { sim };
export const simhost = path.join(binDir, 'simhost');
export const registrar = path.join(binDir, 'OrvendeliaCameraRegistrar');
export const sourcePath = 'C:\\Program Files\\Orvendelia\\OrvendeliaCameraSource.dll';
export const feederPath = () => path.join(process.env.ORV_ADDON_DIR, 'vcam_feeder.node');
export const loadFeeder = () => createRequire(import.meta.url)(feederPath());

// A machine with the source library on it; `register` also registers its class.
export function cameraMachine(t, { register = true, change } = {}) {
  const machine = freshMachine(t, change);
  const dir = path.join(machine.root, 'drives', 'C', 'Program Files', 'Orvendelia');
  mkdirSync(dir, { recursive: true });
  copyFileSync(process.env.CAMERA_SOURCE_DLL, path.join(dir, 'OrvendeliaCameraSource.dll'));
  if (register) {
    const r = spawnSync(simhost, ['camera', 'register', sourcePath], { encoding: 'utf8' });
    if (r.status !== 0) throw new Error(`class registration failed: ${r.stdout}${r.stderr}`);
  }
  return machine;
}

// Runs the registrar (as an administrator unless `user`), with its bytes and exit code.
export function runRegistrar(args, { user = false } = {}) {
  const command = user ? [registrar, ...args] : ['as', '{"integrity":"high"}', registrar, ...args];
  const r = spawnSync(user ? registrar : simhost, user ? args : command, { encoding: 'utf8', timeout: 60000 });
  return { stdout: r.stdout, stderr: r.stderr, status: r.status };
}

// The Frame Server serving the registered camera; resolves once it has taken its first sample
// (so the frame section exists).
export async function startFrameServer(t, mediaType = 0) {
  const child = spawn(simhost, ['camera', 'serve', String(mediaType)], { stdio: ['pipe', 'pipe', 'pipe'] });
  const lines = createInterface({ input: child.stdout });
  const queue = [];
  const waiting = [];
  let errText = '';
  child.stderr.on('data', (d) => { errText += d; });
  lines.on('line', (l) => (waiting.length ? waiting.shift()(l) : queue.push(l)));
  const next = () => new Promise((resolve, reject) => {
    if (queue.length) return resolve(queue.shift());
    const timer = setTimeout(() => reject(new Error(`frame server silent: ${errText}`)), 20000);
    waiting.push((l) => { clearTimeout(timer); resolve(l); });
  });
  t.after(() => child.kill('SIGKILL'));
  const ready = await next();
  if (ready !== 'ready') throw new Error(`frame server: ${ready} ${errText}`);
  let n = 0;
  return {
    // One sample's picture (3110400 bytes), its time and duration.
    async sample() {
      const file = path.join(sim.currentRoot(), `sample-${n++}.nv12`);
      child.stdin.write(`sample ${file}\n`);
      const [word, time, duration] = (await next()).split(' ');
      if (word !== 'sample') throw new Error(`frame server: ${word}`);
      return { picture: readFileSync(file), time: Number(time), duration: Number(duration) };
    },
    async close() {
      child.stdin.write('quit\n');
      return next();
    },
  };
}

// ---- the picture as specified: one sample at a time, in doubles --------------------------

function sampleBilinear(plane, sw, sh, x, y, dw, dh) {
  const sx = ((x + 0.5) * sw) / dw - 0.5;
  const sy = ((y + 0.5) * sh) / dh - 0.5;
  const x0 = Math.min(Math.max(Math.floor(sx), 0), sw - 1);
  const y0 = Math.min(Math.max(Math.floor(sy), 0), sh - 1);
  const x1 = Math.min(x0 + 1, sw - 1);
  const y1 = Math.min(y0 + 1, sh - 1);
  const fx = Math.min(Math.max(sx - Math.floor(sx), 0), 1);
  const fy = Math.min(Math.max(sy - Math.floor(sy), 0), 1);
  const p = (px, py) => plane[py * sw + px];
  const v = (1 - fy) * (p(x0, y0) * (1 - fx) + p(x1, y0) * fx) + (p(x0, y1) * (1 - fx) + p(x1, y1) * fx) * fy;
  return Math.min(Math.max(Math.round(v), 0), 255);
}

function rotate(plane, w, h, r) {
  if (r === 0) return { plane, w, h };
  const out = new Uint8Array(w * h);
  if (r === 180) {
    for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) out[y * w + x] = plane[(h - 1 - y) * w + (w - 1 - x)];
    return { plane: out, w, h };
  }
  // New width h, height w.
  for (let y = 0; y < w; y++)
    for (let x = 0; x < h; x++)
      out[y * h + x] = r === 90 ? plane[(h - 1 - x) * w + y] : plane[x * w + (w - 1 - y)];
  return { plane: out, w: h, h: w };
}

function mirror(plane, w, h) {
  const out = new Uint8Array(plane.length);
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) out[y * w + x] = plane[y * w + (w - 1 - x)];
  return out;
}

// The camera picture for planes Y, U, V (no padding) of width x height.
export function expectedPicture({ y, u, v, width, height, rotation = 0, mirrored = false }) {
  let Y = rotate(y, width, height, rotation);
  let U = rotate(u, width / 2, height / 2, rotation);
  let V = rotate(v, width / 2, height / 2, rotation);
  if (mirrored) {
    Y = { ...Y, plane: mirror(Y.plane, Y.w, Y.h) };
    U = { ...U, plane: mirror(U.plane, U.w, U.h) };
    V = { ...V, plane: mirror(V.plane, V.w, V.h) };
  }
  const w = Y.w, h = Y.h;
  const out = new Uint8Array(3110400);
  out.fill(16, 0, 2073600);
  out.fill(128, 2073600);
  const s = Math.min(1080 / h, 1920 / w);
  const even = (n) => { const e = Math.trunc(n) & ~1; return e <= 2 ? 2 : e; };
  const dw = even(w * s), dh = even(h * s);
  const xo = Math.trunc((1920 - dw) / 2) & ~1, yo = Math.trunc((1080 - dh) / 2) & ~1;
  for (let yy = 0; yy < dh; yy++)
    for (let xx = 0; xx < dw; xx++) out[(yo + yy) * 1920 + xo + xx] = sampleBilinear(Y.plane, w, h, xx, yy, dw, dh);
  for (let yy = 0; yy < dh / 2; yy++)
    for (let xx = 0; xx < dw / 2; xx++) {
      const at = 2073600 + (yo / 2 + yy) * 1920 + xo + 2 * xx;
      out[at] = sampleBilinear(U.plane, w / 2, h / 2, xx, yy, dw / 2, dh / 2);
      out[at + 1] = sampleBilinear(V.plane, w / 2, h / 2, xx, yy, dw / 2, dh / 2);
    }
  return Buffer.from(out);
}

// The planes as one I420 picture.
export function i420(p) {
  return Buffer.concat([Buffer.from(p.y), Buffer.from(p.u), Buffer.from(p.v)]);
}

// Pushes a noise picture of that size and expects the camera's next sample to show it.
export async function pushAndSee(feeder, server, width, height, seed) {
  const p = noisePlanes(width, height, seed);
  if (!feeder.pushFrame(i420(p), { width, height })) throw new Error('the frame was not pushed');
  if (!(await server.sample()).picture.equals(expectedPicture(p))) throw new Error('the camera shows another picture');
}

// Planes that differ everywhere, from a seed.
export function noisePlanes(width, height, seed) {
  let state = seed >>> 0 || 1;
  const next = () => { state ^= state << 13; state >>>= 0; state ^= state >>> 17; state ^= state << 5; state >>>= 0; return state & 255; };
  const fill = (n) => Uint8Array.from({ length: n }, next);
  return { y: fill(width * height), u: fill((width / 2) * (height / 2)), v: fill((width / 2) * (height / 2)), width, height };
}
