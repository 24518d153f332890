(() => {
  const shell = window.__PELLUCOR_SHELL__;
  if (!shell) return;
  const call = (name) => (args) => shell.core.invoke(`plugin:notification|${name}`, args);
  Object.defineProperty(shell, "notification", {
    value: {
      isPermissionGranted: call("is_permission_granted"),
      requestPermission: call("request_permission"),
      sendNotification: (options) =>
        shell.core.invoke("plugin:notification|notify", { options: typeof options === "string" ? { title: options } : options }),
    },
    enumerable: true,
  });
})();
