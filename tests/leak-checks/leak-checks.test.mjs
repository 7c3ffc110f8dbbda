// The AddressSanitizer build checks every program a node test starts for leaks: a program of
// ours that loses memory ends with 23, also where it would have ended with a failure's code, and
// one that loses none ends with its own code and writes nothing extra.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { binDir, freshMachine } from '../lib/machine.mjs';

const probe = path.join(binDir, 'leak_probe');

test('a leak ends the program with 23 and its report names where the block was made', (t) => {
  freshMachine(t);
  const cases = [
    { args: ['0'], code: 0, leaks: false },
    { args: ['1'], code: 1, leaks: false },
    { args: ['0', 'leak'], code: 23, leaks: true },
    { args: ['1', 'leak'], code: 23, leaks: true },
  ];
  for (const c of cases) {
    const r = spawnSync(probe, c.args, { encoding: 'utf8', timeout: 60000 });
    assert.equal(r.signal, null, `${c.args}: ${r.stderr}`);
    assert.equal(r.status, c.code, `${c.args}: ${r.stderr}`);
    if (c.leaks) {
      assert.match(r.stderr, /ERROR: LeakSanitizer: detected memory leaks/);
      assert.match(r.stderr, /LoseBlock/);
    } else {
      assert.equal(r.stderr, '', String(c.args));
    }
  }
});
