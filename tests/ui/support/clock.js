// Simulated time for one test: timers and Date.now move only when told to.

/** Lets every promise that needs no timer settle. */
export const settle = () => new Promise(setImmediate);

/** @param t the test's context, which puts the real clock back when the test ends */
export function useClock(t, start = 1e12) {
  const timers = new Set();
  let now = start;

  const schedule =
    (repeats) =>
    (action, ms = 0) => {
      const timer = { action, at: now + ms, every: repeats ? Math.max(ms, 1) : 0 };
      timers.add(timer);
      return timer;
    };
  t.mock.method(Date, 'now', () => now);
  t.mock.method(globalThis, 'setTimeout', schedule(false));
  t.mock.method(globalThis, 'setInterval', schedule(true));
  for (const name of ['clearTimeout', 'clearInterval'])
    t.mock.method(globalThis, name, (timer) => timers.delete(timer));

  return {
    /** Runs the timers that fall due, in order, letting promises settle after each. */
    async advance(ms) {
      const end = now + ms;
      for (;;) {
        await settle();
        const [next] = [...timers].filter((timer) => timer.at <= end).sort((a, b) => a.at - b.at);
        if (!next) break;
        now = next.at;
        if (next.every) next.at += next.every;
        else timers.delete(next);
        next.action();
      }
      now = end;
    },
  };
}
