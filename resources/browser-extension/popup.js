// The toolbar popup: the link's state, and a button that connects again
// (pairing when Velmora's pairing window is open).
"use strict";

const labels = {
  searching: "正在寻找 Velmora…",
  waiting_for_pairing: "请在 Velmora 中点击“重新连接”，然后再试",
  connected: "已连接 Velmora",
  outdated: "网页采集插件需要更新",
  not_found: "没有找到正在运行的 Velmora",
};

function show(reply) {
  const state = document.getElementById("state");
  state.dataset.state = reply?.state ?? "error";
  state.textContent = reply?.ok ? labels[reply.state] ?? reply.state : String(reply?.error ?? "error");
}

document.getElementById("connect").addEventListener("click", async () => {
  show(await chrome.runtime.sendMessage({ type: "connect" }));
});
chrome.runtime.sendMessage({ type: "status" }).then(show);
