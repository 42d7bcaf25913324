// The one script of every page. A page learns which window it is from its
// URL (?window=LABEL). In a browser it calls native commands over HTTP and
// receives the events of its window, and its channels' messages, over one
// WebSocket; in a window of the desktop's own (a web view with the "velmora"
// script message handler) both go through the web view's message channel,
// with the same frames. invoke, listen, openChannel and postMessage are the
// same in both.
// The call form shows each outcome in <pre id="answer"> with data-state
// "resolved" or "rejected".
"use strict";

// The page was opened with the run's token in its address; the answer set it
// as a cookie, so the address drops it and it stays out of the history.
(() => {
  const address = new URL(location.href);
  if (!address.searchParams.has("token")) return;
  address.searchParams.delete("token");
  history.replaceState(history.state, "", address);
})();

const velmora = (() => {
  const windowLabel =
    new URLSearchParams(location.search).get("window") || document.body.dataset.defaultWindow || "main";

  // Resolves with the command's JSON answer; rejects with its error value
  // (a text for every command of the application). Bytes (ArrayBuffer,
  // typed array or Blob) are sent as they are, for the commands that read
  // their arguments from the body and the headers.
  async function invoke(command, args = {}, { headers = {} } = {}) {
    const isBytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args) || args instanceof Blob;
    if (nativeChannel) return invokeNative(command, args, isBytes, headers);
    const url = `/__velmora/invoke/${encodeURIComponent(command)}?window=${encodeURIComponent(windowLabel)}`;
    let response;
    try {
      response = await fetch(url, {
        method: "POST",
        headers: { "Content-Type": isBytes ? "application/octet-stream" : "application/json", ...headers },
        body: isBytes ? args : JSON.stringify(args),
      });
    } catch (failure) {
      throw `the native side cannot be reached: ${failure.message}`;
    }
    const text = await response.text();
    let value;
    try {
      value = JSON.parse(text);
    } catch {
      value = text.trim(); // a refusal of the bridge itself is plain text
    }
    if (!response.ok) throw value;
    return value;
  }

  // ---- the web view's message channel (a window of the desktop's own) ----
  const nativeChannel = window.webkit?.messageHandlers?.velmora ?? null;
  const answers = new Map(); // call id -> { resolve, reject }
  let nextCall = 1;

  async function invokeNative(command, args, isBytes, headers) {
    const id = nextCall++;
    const call = { type: "invoke", id, command, headers };
    if (isBytes) {
      const bytes = new Uint8Array(args instanceof Blob ? await args.arrayBuffer() : ArrayBuffer.isView(args) ? args.buffer.slice(args.byteOffset, args.byteOffset + args.byteLength) : args);
      let text = "";
      for (let at = 0; at < bytes.length; at += 0x8000) text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
      call.bytes = btoa(text);
    } else {
      call.args = args;
    }
    return new Promise((resolve, reject) => {
      answers.set(id, { resolve, reject });
      nativeChannel.postMessage(JSON.stringify(call));
    });
  }

  function answered(frame) {
    const pending = answers.get(frame.id);
    answers.delete(frame.id);
    if (!pending) return;
    let value = frame.value;
    if ("bytes" in frame) {
      // Bytes come as a bridge page would read them: JSON when they are, else text.
      const text = new TextDecoder().decode(Uint8Array.from(atob(frame.bytes), (c) => c.charCodeAt(0)));
      try {
        value = JSON.parse(text);
      } catch {
        value = text;
      }
    }
    (frame.ok ? pending.resolve : pending.reject)(value);
  }

  // ---- the events socket ----
  const listeners = new Map(); // event name (or "*") -> Set of handlers
  const channels = new Map(); // channel id -> handler
  const opening = new Map(); // nonce -> { resolve, reject, onMessage }
  let nextNonce = 1;
  let socket;
  let socketOpen;

  function connect() {
    if (nativeChannel) {
      // The native side calls receive() with each frame; frames to it are posted.
      window.__velmoraNative = { receive: (frame) => (frame.type === "answer" ? answered(frame) : receive(frame)) };
      socketOpen = Promise.resolve({ send: (text) => nativeChannel.postMessage(text) });
      setConnection("open");
      return;
    }
    const scheme = location.protocol === "https:" ? "wss:" : "ws:";
    socket = new WebSocket(`${scheme}//${location.host}/__velmora/events?window=${encodeURIComponent(windowLabel)}`);
    socketOpen = new Promise((resolve, reject) => {
      socket.addEventListener("open", () => resolve(socket));
      socket.addEventListener("close", () => reject(new Error("the events socket is closed")));
    });
    socketOpen.catch(() => {}); // reported through the connection state instead
    socket.addEventListener("message", (message) => receive(JSON.parse(message.data)));
    socket.addEventListener("open", () => setConnection("open"));
    socket.addEventListener("close", () => {
      setConnection("closed");
      for (const pending of opening.values()) pending.reject("the events socket is closed");
      opening.clear();
    });
  }

  function receive(frame) {
    if ("event" in frame) {
      for (const name of [frame.event, "*"]) {
        for (const handler of listeners.get(name) ?? []) handler(frame.payload, frame.event);
      }
    } else if ("channel" in frame) {
      channels.get(frame.channel)?.(frame.message);
    } else if (frame.type === "channel_opened") {
      const pending = opening.get(frame.nonce);
      opening.delete(frame.nonce);
      if (!pending) return;
      channels.set(frame.id, pending.onMessage);
      pending.resolve({ id: frame.id, toString: () => `__CHANNEL__:${frame.id}` });
    } else if (frame.type === "error") {
      const pending = opening.get(frame.nonce);
      opening.delete(frame.nonce);
      if (pending) pending.reject(frame.message);
      else console.warn("velmora:", frame.message);
    }
  }

  // Calls `handler(payload, name)` for each event `name` sent to this
  // window ("*": every event). Returns the function that stops it.
  function listen(name, handler) {
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(handler);
    return () => listeners.get(name)?.delete(handler);
  }

  // A channel for a command to stream messages to `onMessage`; pass the
  // result (its text is "__CHANNEL__:ID") in the command's arguments.
  async function openChannel(onMessage) {
    const ready = await socketOpen;
    const nonce = nextNonce++;
    return new Promise((resolve, reject) => {
      opening.set(nonce, { resolve, reject, onMessage });
      ready.send(JSON.stringify({ type: "open_channel", nonce }));
    });
  }

  function setConnection(state) {
    const shown = document.getElementById("connection");
    if (shown) {
      shown.dataset.state = state;
      shown.textContent = state;
    }
  }

  // Posts `message` (any JSON value) to the native side's handlers of this
  // window's page messages; resolves once it is sent.
  async function postMessage(message) {
    const ready = await socketOpen;
    ready.send(JSON.stringify({ type: "page_message", message }));
  }

  connect();
  return { windowLabel, invoke, listen, openChannel, postMessage };
})();

// The scripts the shell puts into every page call commands through this name.
window.__velmora = velmora;

// ---- the page ----
(() => {
  const answer = document.getElementById("answer");
  const form = document.getElementById("call-form");
  const eventList = document.getElementById("events");
  const kMaxShownEvents = 200;

  document.getElementById("window-label").textContent = velmora.windowLabel;

  function show(state, value) {
    answer.dataset.state = state;
    answer.textContent = state === "pending" ? "" : JSON.stringify(value, null, 2) ?? String(value);
  }

  async function call(command, argsText) {
    let args;
    try {
      args = argsText.trim() === "" ? {} : JSON.parse(argsText);
    } catch (failure) {
      show("rejected", `the arguments are not valid JSON: ${failure.message}`);
      return;
    }
    show("pending");
    try {
      show("resolved", await velmora.invoke(command, args));
    } catch (error) {
      show("rejected", error);
    }
  }

  // A page without the list (the console's) logs its events itself.
  if (eventList) velmora.listen("*", (payload, name) => {
    const item = document.createElement("li");
    item.textContent = `${name} ${JSON.stringify(payload)}`;
    eventList.prepend(item);
    while (eventList.children.length > kMaxShownEvents) eventList.lastElementChild.remove();
  });

  form.addEventListener("submit", (submitted) => {
    submitted.preventDefault();
    call(form.elements.command.value.trim(), form.elements.args.value);
  });
})();
