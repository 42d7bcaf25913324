// The console around the call form: every command the native side knows
// (window.__velmoraCommandCatalog, put into the page by the native side),
// and every plug-in operation ("plugin:NAME|OP"), filterable, with its
// arguments and the windows that may call it; picking one fills the form with
// an arguments template, the fields of records and lists included. The log,
// right below the answer, keeps each answer and each event of the window
// with the time it came; it is the page's one list of events.
"use strict";

(() => {
  const catalog = window.__velmoraCommandCatalog;
  const velmora = window.__velmora;
  const form = document.getElementById("call-form");
  const answer = document.getElementById("answer");
  if (!Array.isArray(catalog) || !velmora || !form || !answer) return;
  const kMaxLogEntries = 100;

  // ---- the command list ----
  const windowLabel = velmora.windowLabel;
  const section = document.createElement("section");
  section.id = "console";
  section.innerHTML = `
    <h2>Log</h2>
    <ol id="console-log"></ol>
    <h2>Commands <small>for window <code></code></small></h2>
    <label>filter <input id="command-filter" type="search" autocomplete="off" spellcheck="false"></label>
    <span id="command-count"></span>
    <ul id="command-list"></ul>`;
  section.querySelector("code").textContent = windowLabel;
  // Below the call form and its answer: the form keeps the first place in
  // the page's focus order, and the log is seen without scrolling past the
  // commands (both lists scroll in their own boxes).
  answer.after(section);
  const list = section.querySelector("#command-list");
  const filter = section.querySelector("#command-filter");
  const count = section.querySelector("#command-count");
  const log = section.querySelector("#console-log");

  // A window pattern of the access table ("*", "note_*") as a test of a label.
  function matchesWindow(pattern, label) {
    const escaped = pattern.replace(/[.+^${}()|\\]/g, "\\$&").replace(/\*/g, ".*").replace(/\?/g, ".");
    return new RegExp(`^${escaped}$`).test(label);
  }

  function signature(command) {
    const shown = command.arguments.map((argument) => `${argument.name}${argument.optional ? "?" : ""}: ${argument.type}`);
    return `(${shown.join(", ")})`;
  }

  // The native side's example of each argument (records with their fields);
  // null for an optional one without fields (left out).
  function argumentsTemplate(command) {
    const template = {};
    for (const argument of command.arguments) template[argument.name] = argument.example ?? null;
    return JSON.stringify(template, null, 2);
  }

  function pick(command) {
    form.elements.command.value = command.name;
    form.elements.args.value = argumentsTemplate(command);
    form.elements.args.focus();
  }

  function applyFilter() {
    const words = filter.value.trim().toLowerCase().split(/\s+/).filter(Boolean);
    let shown = 0;
    for (const item of list.children) {
      const visible = words.every((word) => item.dataset.command.includes(word));
      item.hidden = !visible;
      if (visible) shown += 1;
    }
    count.textContent = `${shown} of ${catalog.length}`;
  }
  // Every command's entry, built once the page has shown its first frame:
  // some 400 entries take WebKit longer to make and lay out than the rest of
  // the page, which needs none of them (a hidden page builds them once it is
  // first shown). The filter works from then on.
  function buildList() {
    for (const command of catalog) {
      const item = document.createElement("li");
      item.dataset.command = command.name;
      const allowed = command.windows.some((pattern) => matchesWindow(pattern, windowLabel));
      item.dataset.allowed = String(allowed);
      item.dataset.available = String(command.available);
      const name = document.createElement("button");
      name.type = "button";
      name.className = "command-name";
      name.textContent = command.name;
      name.addEventListener("click", () => pick(command));
      const details = document.createElement("span");
      details.className = "command-details";
      details.textContent = ` ${signature(command)} · ${command.mode}` +
        (command.takesWindow ? " · acts on the calling window" : "") +
        ` · windows ${command.windows.join(", ") || "none"}` +
        (allowed ? "" : ` · not for ${windowLabel}`) +
        (command.available ? "" : " · not in this build");
      item.append(name, details);
      list.append(item);
    }
    filter.addEventListener("input", applyFilter);
    applyFilter();
  }
  requestAnimationFrame(() => setTimeout(buildList));

  // ---- the log ----
  // One clock for every entry, made once (toLocaleTimeString with options
  // makes a format each time it is called).
  const clock = new Intl.DateTimeFormat(undefined, { hour: "numeric", minute: "numeric", second: "numeric", hour12: false });
  // Once the log is full, its oldest entry is written over and comes first:
  // the page makes no element for an event past the bound.
  function addToLog(kind, text, event) {
    while (log.children.length > kMaxLogEntries) log.lastElementChild.remove();
    const full = log.children.length === kMaxLogEntries;
    const entry = full ? log.lastElementChild : document.createElement("li");
    const time = full ? entry.querySelector("time") : document.createElement("time");
    const said = full ? time.nextSibling : document.createTextNode("");
    entry.dataset.kind = kind;
    if (event !== undefined) entry.dataset.event = event;
    else delete entry.dataset.event;
    const now = new Date();
    time.dateTime = now.toISOString();
    time.textContent = clock.format(now) + `.${String(now.getMilliseconds()).padStart(3, "0")}`;
    said.data = ` ${text}`;
    if (!full) entry.append(time, said);
    log.prepend(entry);
  }

  // The form's outcome shows in #answer; the command is the one submitted.
  let called = "";
  form.addEventListener("submit", () => { called = form.elements.command.value.trim(); }, true);
  new MutationObserver(() => {
    const state = answer.dataset.state;
    if (state === "resolved" || state === "rejected") addToLog(state, `${called} → ${answer.textContent}`);
  }).observe(answer, { attributes: true, attributeFilter: ["data-state"] });

  velmora.listen("*", (payload, name) => addToLog("event", `${name} ${JSON.stringify(payload)}`, name));
})();
