// The shell's script interface for pages: window.__PELLUCOR_SHELL__. Every call to the host
// is a command sent over the invoke channel and answered with a Promise.
(() => {
  if (window.__PELLUCOR_SHELL__) return;
  const IPC = "pellucor-ipc://localhost/";
  // The host's ceiling for the arguments of one command, written in by the host. Arguments past
  // it are refused here, before the engine copies them into the host.
  const ARGUMENT_LIMIT = __PELLUCOR_ARGUMENT_LIMIT__;

  // The body as sent, or null when it is larger than the ceiling.
  function bounded(raw, args) {
    if (raw) return args.byteLength > ARGUMENT_LIMIT ? null : args;
    const text = JSON.stringify(args ?? {});
    // UTF-8 takes at least one byte and at most three for each UTF-16 unit.
    if (text.length > ARGUMENT_LIMIT) return null;
    if (text.length * 3 <= ARGUMENT_LIMIT) return text;
    const bytes = new TextEncoder().encode(text);
    return bytes.byteLength > ARGUMENT_LIMIT ? null : bytes;
  }

  function invoke(cmd, args = {}) {
    const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const body = bounded(raw, args);
    if (body === null) return Promise.reject(`Command ${cmd}: the arguments are larger than ${ARGUMENT_LIMIT} bytes`);
    return fetch(IPC + encodeURIComponent(cmd), {
      method: "POST",
      body,
      headers: { "Content-Type": raw ? "application/octet-stream" : "application/json" },
    }).then(async (response) => {
      const text = await response.text();
      const value = text === "" ? null : JSON.parse(text);
      if (response.ok) return value;
      throw value;
    });
  }

  // Event listeners of this page, by event name then id. The host only sends an event to a
  // page that listens for it.
  const listeners = new Map();
  let nextHandler = 1;

  function deliver(event, payload, id) {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    for (const [handlerId, handler] of [...forEvent]) {
      try {
        handler({ event, id: handlerId, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }
  Object.defineProperty(window, "__PELLUCOR_SHELL_DELIVER__", { value: deliver });

  async function unlisten(event, eventId) {
    const forEvent = listeners.get(event);
    if (forEvent) {
      forEvent.delete(eventId);
      if (forEvent.size === 0) listeners.delete(event);
    }
    await invoke("plugin:event|unlisten", { event, eventId });
  }

  async function listen(event, handler, options = {}) {
    const id = nextHandler++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    await invoke("plugin:event|listen", { event, target: options.target ?? { kind: "Any" }, handler: id });
    return () => unlisten(event, id);
  }

  async function once(event, handler, options = {}) {
    const stop = await listen(event, (e) => { stop(); handler(e); }, options);
    return stop;
  }

  const event = {
    listen,
    once,
    unlisten,
    emit: (name, payload) => invoke("plugin:event|emit", { event: name, payload }),
    emitTo: (target, name, payload) => invoke("plugin:event|emit_to", { target, event: name, payload }),
  };

  const command = (facility, name, args) => invoke(`plugin:${facility}|${name}`, args);

  const app = {
    getName: () => command("app", "name"),
    getVersion: () => command("app", "version"),
    getIdentifier: () => command("app", "identifier"),
    getBundleType: () => command("app", "bundle_type"),
    getShellVersion: () => command("app", "shell_version"),
    supportsMultipleWindows: () => command("app", "supports_multiple_windows"),
  };

  function windowHandle(label) {
    const ask = (name) => () => command("window", name, { label });
    return {
      label,
      title: ask("title"),
      isVisible: ask("is_visible"),
      isMinimized: ask("is_minimized"),
      isMaximized: ask("is_maximized"),
      isFocused: ask("is_focused"),
      isFullscreen: ask("is_fullscreen"),
      innerSize: ask("inner_size"),
      outerSize: ask("outer_size"),
      scaleFactor: ask("scale_factor"),
      theme: ask("theme"),
      toggleMaximize: ask("internal_toggle_maximize"),
      listen: (name, handler) => listen(name, handler, { target: { kind: "Window", label } }),
    };
  }
  const currentLabel = () => window.__PELLUCOR_SHELL_LABEL__ ?? "main";

  const windowApi = {
    getCurrentWindow: () => windowHandle(currentLabel()),
    getAllWindows: () => command("window", "get_all_windows").then((labels) => labels.map(windowHandle)),
  };

  const webview = {
    getCurrentWebview: () => ({ label: currentLabel() }),
    getAllWebviews: () => command("webview", "get_all_webviews"),
  };

  const pass = (facility, names) =>
    Object.fromEntries(names.map((name) => [name, (args) => command(facility, name, args)]));

  const shell = {
    app,
    core: { invoke, isShell: () => true },
    dpi: {
      LogicalSize: class { constructor(width, height) { this.type = "Logical"; this.width = width; this.height = height; } },
      PhysicalSize: class { constructor(width, height) { this.type = "Physical"; this.width = width; this.height = height; } },
    },
    event,
    image: pass("image", ["new", "from_bytes", "from_path", "rgba", "size"]),
    menu: pass("menu", ["new", "append", "items", "popup"]),
    mocks: {},
    path: pass("path", ["basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"]),
    tray: pass("tray", ["new", "get_by_id", "remove_by_id"]),
    webview,
    webviewWindow: { getCurrentWebviewWindow: windowApi.getCurrentWindow },
    window: windowApi,
  };
  Object.defineProperty(window, "__PELLUCOR_SHELL__", { value: shell, enumerable: true });
})();
