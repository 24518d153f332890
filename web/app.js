// The built-in page: shows what the host tells it and lets a user try any command.
const shell = window.__PELLUCOR_SHELL__;
const $ = (id) => document.getElementById(id);

function show(element, value) {
  element.textContent = typeof value === "string" ? value : JSON.stringify(value, null, 2);
}

show($("page-global"), window.__PELLUCOR_DESKTOP__ ?? "(none)");

if (!shell) {
  show($("version"), "(not running inside the Pellucor host)");
} else {
  shell.app.getVersion().then((v) => show($("version"), v), (e) => show($("version"), String(e)));

  $("command-form").addEventListener("submit", async (event) => {
    event.preventDefault();
    const answer = $("command-answer");
    let args;
    try {
      args = JSON.parse($("command-args").value || "{}");
    } catch (e) {
      answer.className = "failed";
      show(answer, `The arguments are not JSON: ${e.message}`);
      return;
    }
    try {
      const value = await shell.core.invoke($("command-name").value, args);
      answer.className = "answered";
      show(answer, value === null ? "null" : value);
    } catch (e) {
      answer.className = "failed";
      show(answer, e);
    }
  });

  const listening = new Set();
  $("listen-form").addEventListener("submit", async (event) => {
    event.preventDefault();
    const name = $("event-name").value.trim();
    if (!name || listening.has(name)) return;
    listening.add(name);
    await shell.event.listen(name, (e) => {
      const item = document.createElement("li");
      item.textContent = `${new Date().toLocaleTimeString()} ${e.event} ${JSON.stringify(e.payload)}`;
      $("events").prepend(item);
    });
  });
}
