// The window's script: shows the connection status and the detected transcript sources, and
// drives the application through its commands. It reaches the application only through the
// shell's bridge object; every text that comes from outside is set with textContent.
"use strict";

const bridge = window.__WENDLOW__;
const invoke = bridge.core.invoke;
const listen = bridge.event.listen;

const REFRESH_MS = 4000;
// Shown in place of a message that no longer holds once a sync has failed; the reason itself is
// in the tray menu's status line.
const SYNC_FAILED = "The last sync failed; the tray menu shows why.";

// The sync status of the last answer, to notice when a sync fails or recovers.
let lastSync = null;

function el(id) {
  return document.getElementById(id);
}

// The message line shows at most three lines; the whole text is its tooltip.
function msg(text) {
  const line = el("msg");
  line.textContent = text ? String(text) : "";
  line.title = line.textContent;
}

function errorText(err) {
  if (typeof err === "string") return err;
  if (err && typeof err.message === "string") return err.message;
  return String(err);
}

function applyUpdateStatus(status) {
  const button = el("update");
  const kind = status && status.status;
  button.disabled = kind === "checking" || kind === "installing";
  if (kind === "checking") {
    button.textContent = "Checking for updates…";
  } else if (kind === "installing") {
    button.textContent = `Installing ${status.version}…`;
  } else {
    button.textContent = "Update to latest";
  }
}

async function refreshStatus() {
  const status = await invoke("connection_status");
  el("dot").classList.toggle("connected", status.connected === true);
  const failed = status.connected === true && status.sync === "error";
  el("dot").classList.toggle("error", failed);
  if (failed && lastSync !== "error") {
    msg(SYNC_FAILED);
  } else if (!failed && lastSync === "error" && el("msg").textContent === SYNC_FAILED) {
    msg("");
  }
  lastSync = failed ? "error" : status.sync;
  let text;
  if (!status.connected) {
    text = "Not connected";
  } else if (!status.credential_present || status.expired) {
    text = `Connected (${status.org_id}) — sign in again`;
  } else {
    text = `Connected — ${status.org_id} — ${status.sync}`;
  }
  el("status").textContent = text;
  const ready = status.connected === true && status.credential_present === true && status.expired === false;
  el("connect").textContent = status.connected ? "Reconnect…" : "Connect…";
  el("start").disabled = !ready;
  el("sync-now").disabled = !ready;
  el("disconnect").disabled = status.connected !== true;
  applyUpdateStatus(status.update);
}

function sourceRow(s) {
  const row = document.createElement("div");
  row.className = "row";
  const name = document.createElement("span");
  name.className = "src-name";
  name.textContent = s.source;
  row.appendChild(name);
  const right = document.createElement("span");
  if (s.supported) {
    const meta = document.createElement("span");
    meta.className = "src-meta";
    meta.textContent = `${s.file_count} files · ${s.location}`;
    right.appendChild(meta);
    right.appendChild(document.createTextNode(" "));
    const tag = document.createElement("span");
    tag.className = "tag ready";
    tag.textContent = "ready";
    right.appendChild(tag);
  } else {
    const tag = document.createElement("span");
    tag.className = "tag unsupported";
    tag.textContent = "unsupported";
    right.appendChild(tag);
  }
  row.appendChild(right);
  return row;
}

async function refreshSources() {
  const sources = await invoke("detect_sources");
  const list = el("sources");
  list.replaceChildren();
  for (const s of sources) list.appendChild(sourceRow(s));
}

async function refresh() {
  const results = await Promise.allSettled([refreshStatus(), refreshSources()]);
  for (const r of results) {
    if (r.status === "rejected") msg(errorText(r.reason));
  }
}

el("connect").addEventListener("click", async () => {
  msg("Opening your browser to sign in…");
  el("connect").disabled = true;
  try {
    const org = await invoke("start_login");
    msg(`Connected to ${org}.`);
  } catch (err) {
    msg(`Login failed: ${errorText(err)}`);
  }
  el("connect").disabled = false;
  await refresh();
});

el("start").addEventListener("click", async () => {
  msg("Syncing… you can close this window; it keeps running in the menu bar.");
  try {
    await invoke("start_syncing");
  } catch (err) {
    msg(errorText(err));
  }
  await refresh();
});

el("sync-now").addEventListener("click", async () => {
  msg("Running a sync…");
  try {
    await invoke("run_sync");
  } catch (err) {
    msg(errorText(err));
  }
  await refresh();
});

el("disconnect").addEventListener("click", async () => {
  try {
    await invoke("disconnect");
    msg("Disconnected. Local credential removed.");
  } catch (err) {
    msg(errorText(err));
  }
  await refresh();
});

el("update").addEventListener("click", async () => {
  const button = el("update");
  button.disabled = true;
  button.textContent = "Checking for updates…";
  msg("Checking for the latest version…");
  try {
    const result = await invoke("update_to_latest");
    msg(`Wendlow Desktop ${result.currentVersion} is up to date.`);
  } catch (err) {
    msg(`Update failed: ${errorText(err)}`);
  }
  button.disabled = false;
  button.textContent = "Update to latest";
});

listen("desktop-update-status", (event) => applyUpdateStatus(event.payload)).catch((err) => {
  msg(`Update status listener failed: ${errorText(err)}`);
});

refresh();
setInterval(refresh, REFRESH_MS);
