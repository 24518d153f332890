(() => {
  const shell = window.__PELLUCOR_SHELL__;
  if (!shell) return;
  Object.defineProperty(shell, "opener", {
    value: {
      openUrl: (url, openWith) => shell.core.invoke("plugin:opener|open_url", { url, with: openWith }),
      openPath: (path, openWith) => shell.core.invoke("plugin:opener|open_path", { path, with: openWith }),
      revealItemInDir: (path) => shell.core.invoke("plugin:opener|reveal_item_in_dir", { path }),
    },
    enumerable: true,
  });
})();
