// File lists on the clipboard: the DROPFILES bytes written and read, the path rule, every error
// text with its code, a clipboard held by another process, and the clipboard never left open.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { hostinput, sim, useMachine } from './harness.mjs';

const CF_HDROP = 15;
const CF_UNICODETEXT = 13;

// A machine with C:\data\a.txt, C:\data\b.txt, D:\x (a folder) and \\server\share\f.
function useFiles(t) {
  const root = useMachine(t);
  mkdirSync(path.join(root, 'drives', 'C', 'data'), { recursive: true });
  writeFileSync(path.join(root, 'drives', 'C', 'data', 'a.txt'), 'a');
  writeFileSync(path.join(root, 'drives', 'C', 'data', 'b.txt'), 'b');
  mkdirSync(path.join(root, 'drives', 'D', 'x'), { recursive: true });
  mkdirSync(path.join(root, 'shares', 'server', 'share'), { recursive: true });
  writeFileSync(path.join(root, 'shares', 'server', 'share', 'f'), 'f');
  sim.clearJournal('clipboard');
  return root;
}

const clipboard = () => sim.liveState().clipboard ?? {};
const notOpen = () => assert.equal(clipboard().open, undefined, 'the clipboard is left closed');

function rejects(call, message) {
  assert.throws(call, (e) => e instanceof Error && e.message === message && e.code === 'CLIPBOARD_ERROR', message);
  notOpen();
}

// UTF-16LE DROPFILES bytes of `paths`, as hex.
function dropFilesHex(paths) {
  const header = Buffer.alloc(20);
  header.writeUInt32LE(20, 0);
  header.writeUInt32LE(1, 16);
  const list = Buffer.from(paths.map((p) => p + '\0').join('') + '\0', 'utf16le');
  return Buffer.concat([header, list]).toString('hex');
}

test('a written list: the DROPFILES bytes, the change counter, and reading it back', (t) => {
  useFiles(t);
  const before = hostinput.clipboardChangeCount();
  assert.equal(hostinput.writeClipboardFiles(['C:\\data\\a.txt', 'd:/x', '\\\\server\\share\\f']), true);
  assert.notEqual(hostinput.clipboardChangeCount(), before);
  const set = sim.journal('clipboard').filter((r) => r.call === 'SetClipboardData');
  assert.equal(set.length, 1);
  assert.equal(set[0].format, CF_HDROP);
  assert.equal(set[0].bytes, dropFilesHex(['C:\\data\\a.txt', 'd:/x', '\\\\server\\share\\f']));
  notOpen();
  assert.deepEqual(hostinput.readClipboardFiles(), ['C:\\data\\a.txt', 'd:/x', '\\\\server\\share\\f']);
  notOpen();
});

test('one path of four units is a block of 32 bytes', (t) => {
  const root = useFiles(t);
  writeFileSync(path.join(root, 'drives', 'C', 'f'), '');
  assert.equal(hostinput.writeClipboardFiles(['C:\\f']), true);
  const bytes = Buffer.from(sim.journal('clipboard').at(-1).bytes, 'hex');
  assert.equal(bytes.length, 32);
  assert.deepEqual([...bytes.subarray(20)], [0x43, 0, 0x3a, 0, 0x5c, 0, 0x66, 0, 0, 0, 0, 0]);
});

test('the path rule', (t) => {
  useFiles(t);
  // Each refused before anything touches the clipboard.
  for (const bad of ['\\\\server', '\\\\?\\C:\\a', '\\\\.\\pipe\\x', 'relative\\path', 'C:a', '\\\\\\share\\f', '\\\\server\\', '\\\\server\\\\f', 'C:\\data\\a.txt\0x']) {
    rejects(() => hostinput.writeClipboardFiles([bad]), 'Invalid or missing clipboard file path');
    rejects(() => hostinput.clearClipboardFiles([bad]), 'Invalid clipboard file path');
  }
  rejects(() => hostinput.writeClipboardFiles(['C:\\data\\missing.txt']), 'Invalid or missing clipboard file path');
  rejects(() => hostinput.writeClipboardFiles(['C:\\data\\a.txt', 7]), 'Invalid clipboard file path');
  rejects(() => hostinput.writeClipboardFiles(['']), 'Invalid clipboard file path');
  rejects(() => hostinput.writeClipboardFiles(['C:\\' + 'x'.repeat(32765)]), 'Invalid clipboard file path');
  rejects(() => hostinput.clearClipboardFiles([{}]), 'Invalid clipboard file path');
  assert.deepEqual(sim.journal('clipboard'), []);
});

test('the argument count and the list length', (t) => {
  useFiles(t);
  const many = Array(257).fill('C:\\data\\a.txt');
  for (const fn of ['writeClipboardFiles', 'clearClipboardFiles']) {
    for (const args of [[[]], [many], ['C:\\data\\a.txt'], [['C:\\data\\a.txt'], 1], []]) {
      rejects(() => hostinput[fn](...args), 'Invalid clipboard files count');
    }
  }
  assert.equal(hostinput.writeClipboardFiles(Array(256).fill('C:\\data\\a.txt')), true);
  assert.equal(hostinput.readClipboardFiles().length, 256);
});

test('clearing only the exact list', (t) => {
  useFiles(t);
  const list = ['C:\\data\\a.txt', 'C:\\data\\b.txt'];
  hostinput.writeClipboardFiles(list);
  assert.equal(hostinput.clearClipboardFiles(['C:\\data\\b.txt', 'C:\\data\\a.txt']), false);
  assert.equal(hostinput.clearClipboardFiles(['C:\\data\\A.txt', 'C:\\data\\b.txt']), false);
  assert.equal(hostinput.clearClipboardFiles(['C:\\data\\a.txt']), false);
  assert.deepEqual(hostinput.readClipboardFiles(), list);
  // Existence is not asked for: the files may have gone since.
  assert.equal(hostinput.clearClipboardFiles(list), true);
  notOpen();
  assert.deepEqual(hostinput.readClipboardFiles(), []);
  assert.deepEqual(clipboard().formats, {});
});

// JavaScript strings and Windows names are both UTF-16: a character beyond U+FFFF is the same
// pair of units in the argument, in the name asked for on the drive, in the DROPFILES block and
// in what is read back.
test('a file whose name holds a character beyond U+FFFF', (t) => {
  const root = useFiles(t);
  const name = 'face \u{1F600}.txt';
  writeFileSync(path.join(root, 'drives', 'C', 'data', name), 'x');
  const file = 'C:\\data\\' + name;
  assert.equal(hostinput.writeClipboardFiles([file]), true);
  const set = sim.journal('clipboard').filter((r) => r.call === 'SetClipboardData');
  assert.equal(set.at(-1).bytes, dropFilesHex([file]));
  assert.deepEqual(hostinput.readClipboardFiles(), [file]);
  // A list another program wrote, with the pair and a lone surrogate, reads back unit for unit.
  const other = ['C:\\data\\\u{1F601}', 'C:\\data\\\uD83D'];
  sim.setLive('/clipboard/formats', { [CF_HDROP]: dropFilesHex(other) });
  assert.deepEqual(hostinput.readClipboardFiles(), other);
  assert.equal(hostinput.clearClipboardFiles(other), true);
  // Only the file's own character names it.
  rejects(() => hostinput.writeClipboardFiles(['C:\\data\\face \u{1F601}.txt']), 'Invalid or missing clipboard file path');
  notOpen();
});

test('a clipboard holding text, or a list it cannot use', (t) => {
  useFiles(t);
  sim.setLive('/clipboard/formats', { [CF_UNICODETEXT]: '68006900' + '0000' });
  assert.deepEqual(hostinput.readClipboardFiles(), []);
  assert.equal(hostinput.clearClipboardFiles(['C:\\data\\a.txt']), false);
  notOpen();

  sim.setLive('/clipboard/formats', { [CF_HDROP]: dropFilesHex(Array(257).fill('C:\\a')) });
  rejects(() => hostinput.readClipboardFiles(), 'Too many clipboard files (maximum 256)');
  sim.setLive('/clipboard/formats', { [CF_HDROP]: dropFilesHex(['C:\\a', 'relative']) });
  rejects(() => hostinput.readClipboardFiles(), 'Invalid clipboard file path');
  sim.setLive('/clipboard/formats', { [CF_HDROP]: dropFilesHex(['C:\\a']) });
  sim.injectFault('GetClipboardData', 1, 5);
  rejects(() => hostinput.readClipboardFiles(), 'Cannot read clipboard files');
  sim.injectFault('GetClipboardData', 1, 5);
  rejects(() => hostinput.clearClipboardFiles(['C:\\a']), 'Cannot read clipboard files');
  sim.injectFault('EmptyClipboard', 1, 5);
  rejects(() => hostinput.clearClipboardFiles(['C:\\a']), 'File clipboard cleanup failed');
  assert.deepEqual(hostinput.readClipboardFiles(), ['C:\\a']);
});

test('a clipboard held open by another process', (t) => {
  useFiles(t);
  sim.setLive('/clipboard/open', { process: 5000200, thread: 5000204 }); // explorer has it
  assert.deepEqual(hostinput.readClipboardFiles(), []); // nothing to read: not opened at all
  sim.setLive('/clipboard/formats', { [CF_HDROP]: dropFilesHex(['C:\\a']) });
  assert.throws(() => hostinput.readClipboardFiles(), { message: 'Cannot open clipboard', code: 'CLIPBOARD_ERROR' });
  assert.throws(() => hostinput.writeClipboardFiles(['C:\\data\\a.txt']), { message: 'Cannot open clipboard', code: 'CLIPBOARD_ERROR' });
  assert.throws(() => hostinput.clearClipboardFiles(['C:\\a']), { message: 'Cannot open clipboard', code: 'CLIPBOARD_ERROR' });
  assert.deepEqual(clipboard().formats, { [CF_HDROP]: dropFilesHex(['C:\\a']) }); // untouched
  sim.setLive('/clipboard/open', null);
  assert.deepEqual(hostinput.readClipboardFiles(), ['C:\\a']);
});

test('write failures: each text, and nothing left open', (t) => {
  useFiles(t);
  const cases = [
    ['GlobalAlloc', 'Clipboard allocation failed'],
    ['GlobalLock', 'Clipboard allocation lock failed'],
    ['CreateWindowExW', 'Cannot create clipboard owner'],
    ['OpenClipboard', 'Cannot open clipboard'],
    ['EmptyClipboard', 'File clipboard write failed'],
    ['SetClipboardData', 'File clipboard write failed'],
  ];
  for (const [point, message] of cases) {
    sim.injectFault(point, 1, 8);
    rejects(() => hostinput.writeClipboardFiles(['C:\\data\\a.txt']), message);
  }
  assert.equal(sim.journal('clipboard').filter((r) => r.call === 'SetClipboardData').length, 0);
  assert.equal(hostinput.writeClipboardFiles(['C:\\data\\a.txt']), true);
});

test('a write that fails after emptying the clipboard puts the user\'s contents back', (t) => {
  useFiles(t);
  const text = '68006900' + '0000';
  sim.setLive('/clipboard/formats', { [CF_UNICODETEXT]: text });
  sim.injectFault('SetClipboardData', 1, 8);
  rejects(() => hostinput.writeClipboardFiles(['C:\\data\\a.txt']), 'File clipboard write failed');
  assert.deepEqual(clipboard().formats, { [CF_UNICODETEXT]: text });
});

const CF_TEXT = 1, CF_BITMAP = 2, CF_METAFILEPICT = 3, CF_DSPBITMAP = 0x82, CF_PRIVATEFIRST = 0x200;
const WM_RENDERFORMAT = 0x305;
const ownWindows = () => sim.processWindows().filter((w) => w.class.toUpperCase() === 'STATIC');

test('a write reads nothing that an application would have to render', (t) => {
  useFiles(t);
  // An application owns the clipboard and has promised text it renders only when asked.
  const application = sim.createWindow({ style: 0 });
  t.after(() => sim.destroyWindow(application));
  sim.setLive('/clipboard', { owner: application, formats: { [CF_UNICODETEXT]: null, [CF_TEXT]: '6800' } });
  sim.clearJournal('clipboard');
  assert.equal(hostinput.writeClipboardFiles(['C:\\data\\a.txt']), true);
  assert.deepEqual(sim.windowMessages(application).filter((m) => m.message === WM_RENDERFORMAT), []);
  assert.deepEqual(sim.journal('clipboard').map((r) => r.call), ['EmptyClipboard', 'SetClipboardData']);
  notOpen();
  // It still owns its promise while the write fails: nothing was copied, nothing is put back.
  sim.setLive('/clipboard', { owner: application, formats: { [CF_UNICODETEXT]: null } });
  sim.injectFault('SetClipboardData', 1, 8);
  rejects(() => hostinput.writeClipboardFiles(['C:\\data\\a.txt']), 'File clipboard write failed');
  assert.deepEqual(sim.windowMessages(application).filter((m) => m.message === WM_RENDERFORMAT), []);
  assert.deepEqual(ownWindows(), []);
});

test('a failed write puts back only what is global memory: no handle that emptying freed', (t) => {
  useFiles(t);
  const text = '68006900' + '0000';
  sim.setLive('/clipboard/formats', {
    [CF_UNICODETEXT]: text,
    [CF_METAFILEPICT]: '08000000' + '00000000' + '00000000' + '341200000000000000',
    [CF_BITMAP]: '0102', [CF_DSPBITMAP]: '0304', [CF_PRIVATEFIRST]: '0506', 0xc100: '3c623e',
  });
  sim.injectFault('SetClipboardData', 1, 8);
  rejects(() => hostinput.writeClipboardFiles(['C:\\data\\a.txt']), 'File clipboard write failed');
  assert.deepEqual(clipboard().formats, { [CF_UNICODETEXT]: text, 0xc100: '3c623e' });
  assert.deepEqual(ownWindows(), []);
});

test('an allocation that fails while the clipboard is open is an error, and leaves it closed and owning nothing', (t) => {
  useFiles(t);
  const text = '68006900' + '0000';
  sim.setLive('/clipboard/formats', { [CF_UNICODETEXT]: text });
  // The list's block is made; the copy of the user's text is not.
  sim.injectFault('GlobalAlloc', 1, 8, 1);
  rejects(() => hostinput.writeClipboardFiles(['C:\\data\\a.txt']), 'Clipboard allocation failed');
  assert.deepEqual(clipboard().formats, { [CF_UNICODETEXT]: text });
  assert.deepEqual(ownWindows(), []);
  assert.equal(hostinput.writeClipboardFiles(['C:\\data\\a.txt']), true);
  assert.deepEqual(ownWindows(), []);
});

test('a list whose element getter throws: the caller gets its exception, and the clipboard is not touched', (t) => {
  useFiles(t);
  for (const fn of ['writeClipboardFiles', 'clearClipboardFiles']) {
    const list = ['C:\\data\\a.txt'];
    Object.defineProperty(list, 1, { get() { throw new RangeError('no path'); }, enumerable: true });
    assert.throws(() => hostinput[fn](list), { name: 'RangeError', message: 'no path' });
  }
  assert.deepEqual(sim.journal('clipboard'), []);
  notOpen();
});
