// Keeps the web view's own alert and confirm in place: a later assignment to them is
// ignored without an error, also in strict-mode code, so the assigning script runs on.
(() => {
  for (const name of ["alert", "confirm"]) {
    const own = window[name];
    if (typeof own !== "function") continue;
    Object.defineProperty(window, name, {
      configurable: true,
      enumerable: true,
      get: () => own,
      set: () => {},
    });
  }
})();
