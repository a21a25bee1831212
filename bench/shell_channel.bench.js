// How fast the page's channel to the shell carries the loopback bridges' batches: the hop that the native bench of
// the bridges leaves out. Run by scripts/bench under `scripts/isolated --desktop`.
import { Computer } from '../tests/e2e/support/computer.js';

const SECONDS = 3;
const computer = await Computer.launch();
try {
  // Up: batches of 40 datagrams of 1,200 bytes, each with its length, as the page sends them.
  const up = await computer.page.evaluate(async (seconds) => {
    const batch = new Uint8Array(40 * 1202);
    let sent = 0;
    const end = performance.now() + seconds * 1000;
    while (performance.now() < end) {
      await window.tavrinShell.invoke('udp_send', batch, { headers: { 'x-id': '999999' } }).catch(() => {});
      sent += batch.length;
    }
    return (sent * 8) / seconds / 1e6;
  }, SECONDS);
  // Down: the same size of batch back to the page, by the way that raw answers and streamed batches take.
  const file = computer.write('cache/id.tavrin.desktop/default/batch.bin', Buffer.alloc(40 * 1202));
  const down = await computer.page.evaluate(
    async (path, seconds) => {
      let received = 0;
      const end = performance.now() + seconds * 1000;
      while (performance.now() < end)
        received += (await window.tavrinShell.invoke('preview_text', { path })).byteLength;
      return (received * 8) / seconds / 1e6;
    },
    file,
    SECONDS,
  );
  console.log('page channel, one batch in flight at a time (Mbit/s)');
  console.log(`  page to shell: ${up.toFixed(0)}`);
  console.log(`  shell to page: ${down.toFixed(0)}`);
} finally {
  await computer.remove();
}
