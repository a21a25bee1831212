// Stands in for the public internet, which a private test network never reaches: the page's connectivity checks
// get an answer while it is on, and fail as an unplugged cable would while it is off.

export const fakeInternet = (page) =>
  page.evaluate(() => {
    const real = window.fetch.bind(window);
    window.internet = true;
    window.fetch = (url, options) =>
      String(url).startsWith('https://')
        ? window.internet
          ? Promise.resolve(new Response(null, { status: 204 }))
          : Promise.reject(new TypeError('Failed to fetch'))
        : real(url, options);
  });

export const setInternet = (page, on) => page.evaluate((value) => (window.internet = value), on);
