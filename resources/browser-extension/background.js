// The extension's link to Velmora on this computer: a loopback HTTP bridge on
// one port of 43951-43959. Pairing works only while Velmora's pairing window
// is open (the user installs or retries in Velmora); it gives a credential
// that proves every later message. The credential and the port live in
// chrome.storage.local, so a restarted service worker carries on without
// pairing again.
"use strict";

const FIRST_PORT = 43951;
const LAST_PORT = 43959;
const PROTOCOL_VERSION = 2;
const BROWSER = navigator.userAgent.includes("Edg/") ? "edge" : "chrome";
const VERSION = chrome.runtime.getManifest().version;
const HEARTBEAT_ALARM = "velmora-heartbeat";
// The bridge takes at most 409,600 bytes per chunk and 64 chunks per image.
const MAX_CHUNK_BYTES = 409600;
const MAX_CHUNKS = 64;

// What the popup shows: "searching", "waiting_for_pairing", "connected",
// "outdated" or "not_found", with the port and the last refusal.
let status = { state: "searching", port: null, detail: null };

function bridgeMessage(type, credential, payload) {
  const body = {
    type,
    extensionId: chrome.runtime.id,
    browser: BROWSER,
    extensionVersion: VERSION,
    protocolVersion: PROTOCOL_VERSION,
  };
  if (credential) body.credential = credential;
  if (payload) body.payload = payload;
  return body;
}

// One POST to the bridge: {status, answer}, or null when nothing that speaks
// JSON answers on that port.
async function post(port, path, body) {
  let response;
  try {
    response = await fetch(`http://127.0.0.1:${port}${path}`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Velmora-Extension-Id": chrome.runtime.id },
      body: JSON.stringify(body),
      cache: "no-store",
      credentials: "omit",
    });
  } catch {
    return null;
  }
  try {
    const answer = await response.json();
    return answer && typeof answer === "object" ? { status: response.status, answer } : null;
  } catch {
    return null;
  }
}

function setStatus(state, port, detail) {
  status = { state, port: port ?? null, detail: detail ?? null };
  return status;
}

async function sayHello(port, credential, type) {
  const reply = await post(port, type === "heartbeat" ? "/v1/heartbeat" : "/v1/hello", bridgeMessage(type, credential));
  if (!reply) return null;
  if (reply.status === 200 && reply.answer.ok === true) return setStatus("connected", port);
  if (reply.status === 426) return setStatus("outdated", port, reply.answer.error);
  if (reply.status === 401) {
    // Velmora no longer knows this credential (its pairing was reset).
    await chrome.storage.local.remove(["credential"]);
    return null;
  }
  return setStatus("searching", port, reply.answer.error ?? `HTTP ${reply.status}`);
}

// Pairs with the Velmora whose pairing window is open, trying every port: on
// a machine with several bridges, the others refuse with "pairing_not_active".
async function pair() {
  let seen = null;
  for (let port = FIRST_PORT; port <= LAST_PORT; port++) {
    const reply = await post(port, "/v1/pair", bridgeMessage("pair_request"));
    if (!reply) continue;
    const credential = reply.answer.credential;
    if (reply.status === 200 && typeof credential === "string" && /^[0-9a-f]{64}$/.test(credential)) {
      await chrome.storage.local.set({ port, credential });
      return (await sayHello(port, credential, "extension_hello")) ?? setStatus("searching", port, "hello refused");
    }
    if (reply.status === 426) return setStatus("outdated", port, reply.answer.error);
    seen = seen ?? { port, error: reply.answer.error ?? `HTTP ${reply.status}` };
  }
  return seen ? setStatus("waiting_for_pairing", seen.port, seen.error) : setStatus("not_found");
}

// Uses the stored credential when Velmora still takes it, else pairs.
async function connect(type = "extension_hello") {
  const { port, credential } = await chrome.storage.local.get(["port", "credential"]);
  if (port && credential) {
    const answered = await sayHello(port, credential, type);
    if (answered) return answered;
  }
  return pair();
}

// The stored link once Velmora has taken it, or an error.
async function link() {
  let current = status;
  if (current.state !== "connected") current = await connect();
  if (current.state !== "connected") throw new Error(current.detail ?? current.state);
  const { port, credential } = await chrome.storage.local.get(["port", "credential"]);
  return { port, credential };
}

async function send(path, type, payload) {
  const { port, credential } = await link();
  const reply = await post(port, path, bridgeMessage(type, credential, payload));
  if (!reply) throw new Error("Velmora did not answer");
  if (reply.status !== 200) throw new Error(reply.answer.error ?? `HTTP ${reply.status}`);
  return reply.answer;
}

// Splits a data URL into pieces of at most MAX_CHUNK_BYTES UTF-8 bytes,
// never inside a character.
function chunks(text) {
  const pieces = [];
  let start = 0;
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const code = text.codePointAt(i);
    const size = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    if (bytes + size > MAX_CHUNK_BYTES) {
      pieces.push(text.slice(start, i));
      start = i;
      bytes = 0;
    }
    bytes += size;
    if (code >= 0x10000) i++;
  }
  pieces.push(text.slice(start));
  return pieces;
}

// Announces a drag; an image held as a data URL goes up in chunks first.
async function announceDrag(image) {
  const payload = {
    dragId: image.dragId,
    kind: image.kind,
    sourceType: image.sourceType,
    imageUrl: image.imageUrl ?? null,
    pageUrl: image.pageUrl ?? null,
    pageTitle: image.pageTitle ?? null,
    imageTitle: image.imageTitle ?? null,
    alt: image.alt ?? null,
    width: image.width ?? null,
    height: image.height ?? null,
  };
  if (image.dataUrl) {
    const pieces = chunks(image.dataUrl);
    if (pieces.length > MAX_CHUNKS) throw new Error("image_payload_too_large");
    const uploadId = "upload_" + crypto.randomUUID().replaceAll("-", "");
    for (let index = 0; index < pieces.length; index++) {
      await send("/v1/image-drag-chunk", "image_drag_chunk", {
        dragId: image.dragId,
        uploadId,
        chunkIndex: index,
        totalChunks: pieces.length,
        dataChunk: pieces[index],
      });
    }
    payload.uploadId = uploadId;
  }
  return send("/v1/image-drag-started", "image_drag_started", payload);
}

// The extension's message interface (content script and popup).
const handlers = {
  status: async () => ({ ok: true, ...status }),
  connect: async () => ({ ok: true, ...(await connect()) }),
  "image-drag": async (request) => ({ ok: true, answer: await announceDrag(request.image) }),
  "image-drag-cancelled": async (request) => ({
    ok: true,
    answer: await send("/v1/image-drag-cancelled", "image_drag_cancelled", { dragId: request.dragId }),
  }),
};

chrome.runtime.onMessage.addListener((request, _sender, respond) => {
  const handler = handlers[request?.type];
  if (!handler) return false;
  handler(request).then(respond, (error) => respond({ ok: false, error: String(error?.message ?? error) }));
  return true;  // answered asynchronously
});

chrome.alarms.onAlarm.addListener((alarm) => {
  if (alarm.name === HEARTBEAT_ALARM) connect("heartbeat");
});

// Velmora asks for a heartbeat every 60 seconds.
function start() {
  chrome.alarms.create(HEARTBEAT_ALARM, { periodInMinutes: 1 });
  connect();
}
chrome.runtime.onInstalled.addListener(start);
chrome.runtime.onStartup.addListener(start);
