(() => {
  const shell = window.__PELLUCOR_SHELL__;
  if (!shell) return;
  Object.defineProperty(shell, "updater", {
    value: { check: (options = {}) => shell.core.invoke("plugin:updater|check", options) },
    enumerable: true,
  });
})();
