// Waiting in node tests for what other threads or processes do.

export const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` until it gives a value, for up to 30 s of real time (the machine clock may be
// stopped); the wait only bounds a hang, it measures nothing.
export async function eventually(probe, what) {
  const deadline = Date.now() + 30000;
  for (;;) {
    const value = probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await pause(2);
  }
}
