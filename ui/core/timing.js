/** @param {number} ms @returns {Promise<void>} */
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** A function that runs `action` once the calls to it have paused. @param {number} ms @param {() => unknown} action */
export function debounce(ms, action) {
  /** @type {ReturnType<typeof setTimeout> | undefined} */
  let timer;
  return () => {
    clearTimeout(timer);
    timer = setTimeout(action, ms);
  };
}

/** Fails with `message` when the work takes longer. @template T @param {Promise<T>} work @param {number} ms @param {string} message @returns {Promise<T>} */
export function withTimeLimit(work, ms, message) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(message)), ms);
    work.then(resolve, reject).finally(() => clearTimeout(timer));
  });
}
