// What the benches of the livestream tap learn of the sender's encoded pictures.

/**
 * Makes the page call `window.onUnit(message)` for each encoded unit that the tap's encoders' worker hands back
 * ({layer, key, timestamp, captured, data}). Call it before the tap starts.
 */
export const watchUnits = (page) =>
  page.evaluate(() => {
    const Thread = window.Worker;
    window.Worker = class extends Thread {
      constructor(url, options) {
        super(url, options);
        this.addEventListener('message', ({ data }) => {
          if (data?.type === 'unit') window.onUnit?.(data);
        });
      }
    };
  });
