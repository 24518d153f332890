(() => {
  const shell = window.__PELLUCOR_SHELL__;
  if (!shell) return;
  const call = (name) => (options = {}) => shell.core.invoke(`plugin:dialog|${name}`, { options });
  Object.defineProperty(shell, "dialog", {
    value: {
      open: call("open"),
      save: call("save"),
      message: (message, options = {}) => shell.core.invoke("plugin:dialog|message", { message, ...options }),
      ask: (message, options = {}) => shell.core.invoke("plugin:dialog|message", { message, kind: "ask", ...options }),
      confirm: (message, options = {}) => shell.core.invoke("plugin:dialog|message", { message, kind: "confirm", ...options }),
    },
    enumerable: true,
  });
})();
