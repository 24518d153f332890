(() => {
  const shell = window.__PELLUCOR_SHELL__;
  if (!shell) return;
  const call = (name) => () => shell.core.invoke(`plugin:autostart|${name}`);
  Object.defineProperty(shell, "autostart", {
    value: { enable: call("enable"), disable: call("disable"), isEnabled: call("is_enabled") },
    enumerable: true,
  });
})();
