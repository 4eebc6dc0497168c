// The window's page in headless Chromium, served as the shell serves it, with the bridge stubbed:
// texts, button states, each button's flow, the refresh rules and the update-status event.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import {
  READY,
  SOURCES,
  flush,
  launchBrowser,
  openPage,
  setAnswer,
  settle,
  startPageServer,
  status,
  stubCalls,
} from "./harness.mjs";

let server;
let browser;
before(async () => {
  server = await startPageServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

async function view(page) {
  return page.evaluate(() => {
    const b = (id) => ({
      text: document.getElementById(id).textContent,
      disabled: document.getElementById(id).disabled,
    });
    return {
      status: document.getElementById("status").textContent,
      dot: document.getElementById("dot").classList.contains("connected"),
      connect: b("connect"),
      start: b("start"),
      syncNow: b("sync-now"),
      disconnect: b("disconnect"),
      update: b("update"),
      msg: document.getElementById("msg").textContent,
      sources: [...document.querySelectorAll("#sources .row")].map((r) => r.textContent),
    };
  });
}

async function open(answers, options) {
  const { page } = await openPage(browser, server.origin, answers, options);
  await flush(page);
  return page;
}

describe("before the first answers", () => {
  test("checking, grey dot, only connect and update enabled", async () => {
    const page = await open({ connection_status: { hold: true }, detect_sources: { hold: true } });
    const v = await view(page);
    assert.equal(v.status, "Checking…");
    assert.equal(v.dot, false);
    assert.deepEqual(v.connect, { text: "Connect…", disabled: false });
    assert.deepEqual(v.start, { text: "Start syncing", disabled: true });
    assert.deepEqual(v.syncNow, { text: "Sync now", disabled: true });
    assert.deepEqual(v.disconnect, { text: "Disconnect", disabled: true });
    assert.deepEqual(v.update, { text: "Update to latest", disabled: false });
    assert.equal(v.msg, "");
    assert.deepEqual(v.sources, []);
    const texts = await page.evaluate(() => ({
      h1: document.querySelector("h1").textContent,
      sub: document.querySelector(".sub").textContent,
      footer: document.querySelector(".footer").textContent,
      bold: document.querySelector(".footer b").textContent,
      title: document.title,
    }));
    assert.deepEqual(texts, {
      h1: "Wendlow Desktop",
      sub: "Sync your local coding-agent transcripts to Wendlow.",
      footer: "Nothing is uploaded until you click Start syncing.",
      bold: "Start syncing",
      title: "Wendlow Desktop",
    });
    await page.close();
  });
});

describe("status", () => {
  const cases = [
    {
      name: "not connected",
      status: status(),
      text: "Not connected",
      dot: false,
      connect: "Connect…",
      ready: false,
      disconnect: false,
    },
    {
      name: "usable",
      status: READY,
      text: "Connected — org_a — watching",
      dot: true,
      connect: "Reconnect…",
      ready: true,
      disconnect: true,
    },
    {
      name: "no credential",
      status: { ...READY, credential_present: false },
      text: "Connected (org_a) — sign in again",
      dot: true,
      connect: "Reconnect…",
      ready: false,
      disconnect: true,
    },
    {
      name: "expired",
      status: { ...READY, expired: true },
      text: "Connected (org_a) — sign in again",
      dot: true,
      connect: "Reconnect…",
      ready: false,
      disconnect: true,
    },
    {
      name: "sync error, message left out",
      status: { ...READY, sync: "error" },
      text: "Connected — org_a — error",
      dot: true,
      connect: "Reconnect…",
      ready: true,
      disconnect: true,
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const page = await open({ connection_status: { ok: c.status } });
      const v = await view(page);
      assert.equal(v.status, c.text);
      assert.equal(v.dot, c.dot);
      assert.equal(v.connect.text, c.connect);
      assert.equal(v.connect.disabled, false);
      assert.equal(v.start.disabled, !c.ready);
      assert.equal(v.syncNow.disabled, !c.ready);
      assert.equal(v.disconnect.disabled, !c.disconnect);
      await page.close();
    });
  }

  test("outside texts are shown as text, never as markup", async () => {
    const evil = '<img src=x id="injected">';
    const page = await open({
      connection_status: { ok: { ...READY, org_id: evil } },
      detect_sources: { ok: [{ source: evil, supported: true, location: evil, file_count: 1 }] },
      run_sync: { err: evil },
    });
    const v = await view(page);
    assert.equal(v.status, `Connected — ${evil} — watching`);
    await page.click("#sync-now");
    await flush(page);
    assert.equal((await view(page)).msg, evil);
    assert.equal(await page.evaluate(() => document.getElementById("injected")), null);
    await page.close();
  });
});

describe("sources", () => {
  test("one row per source, in the answer's order", async () => {
    const page = await open({
      detect_sources: {
        ok: [...SOURCES, { source: "other", supported: false, location: "x", file_count: 9 }],
      },
    });
    const rows = await page.evaluate(() =>
      [...document.querySelectorAll("#sources .row")].map((r) => ({
        name: r.querySelector(".src-name").textContent,
        meta: r.querySelector(".src-meta")?.textContent ?? null,
        tag: r.querySelector(".tag").textContent,
        tagClass: r.querySelector(".tag").className,
        text: r.textContent,
      })),
    );
    assert.deepEqual(rows, [
      { name: "claude", meta: "2 files · ~/.claude/projects", tag: "ready", tagClass: "tag ready", text: "claude2 files · ~/.claude/projects ready" },
      { name: "codex", meta: "1 files · ~/.codex/sessions", tag: "ready", tagClass: "tag ready", text: "codex1 files · ~/.codex/sessions ready" },
      { name: "cursor", meta: "0 files · (Cursor state store)", tag: "ready", tagClass: "tag ready", text: "cursor0 files · (Cursor state store) ready" },
      { name: "other", meta: null, tag: "unsupported", tagClass: "tag unsupported", text: "otherunsupported" },
    ]);
    await page.close();
  });
});

describe("refresh", () => {
  test("at load and every 4000 ms, with the same seven-command page", async () => {
    const page = await open({ connection_status: { ok: READY } });
    const count = async () =>
      (await stubCalls(page)).filter((c) => c === "connection_status").length;
    assert.equal(await count(), 1);
    await page.clock.runFor(3999);
    assert.equal(await count(), 1);
    await page.clock.runFor(1);
    await flush(page);
    assert.equal(await count(), 2);
    await page.clock.runFor(8000);
    await flush(page);
    assert.equal(await count(), 4);
    const calls = await page.evaluate(() => window.__stub.calls);
    for (const c of calls) assert.equal(c.args, undefined, `${c.command} got arguments`);
    await page.close();
  });

  test("a failing half shows its text alone; the other half still renders", async () => {
    const page = await open({
      connection_status: { ok: READY },
      detect_sources: { ok: SOURCES },
    });
    assert.equal((await view(page)).sources.length, 3);
    await setAnswer(page, "detect_sources", { err: "could not resolve home directory" });
    await setAnswer(page, "connection_status", { ok: { ...READY, sync: "syncing" } });
    await page.clock.runFor(4000);
    await flush(page);
    let v = await view(page);
    assert.equal(v.msg, "could not resolve home directory");
    assert.equal(v.status, "Connected — org_a — syncing");
    assert.equal(v.sources.length, 3, "the list stays as it was");
    // It is written again on every refresh.
    await page.evaluate(() => (document.getElementById("msg").textContent = ""));
    await page.clock.runFor(4000);
    await flush(page);
    v = await view(page);
    assert.equal(v.msg, "could not resolve home directory");
    await page.close();
  });

  test("a successful refresh leaves the message line alone", async () => {
    const page = await open({ connection_status: { ok: READY }, run_sync: { ok: null } });
    await page.click("#sync-now");
    await flush(page);
    assert.equal((await view(page)).msg, "Running a sync…");
    await page.clock.runFor(4000);
    await flush(page);
    assert.equal((await view(page)).msg, "Running a sync…");
    await page.close();
  });
});

describe("buttons", () => {
  test("connect: sign in, then the organisation; the button stays disabled meanwhile", async () => {
    const page = await open({ start_login: { hold: true } });
    await page.click("#connect");
    await flush(page);
    let v = await view(page);
    assert.equal(v.msg, "Opening your browser to sign in…");
    assert.equal(v.connect.disabled, true);
    // The poll goes on while the sign-in waits, and leaves the button disabled.
    await setAnswer(page, "connection_status", { ok: READY });
    await page.clock.runFor(4000);
    await flush(page);
    v = await view(page);
    assert.equal(v.status, "Connected — org_a — watching");
    assert.equal(v.connect.disabled, true);
    const before = (await stubCalls(page)).length;
    await settle(page, "start_login", { ok: "org_a" });
    await flush(page);
    v = await view(page);
    assert.equal(v.msg, "Connected to org_a.");
    assert.equal(v.connect.disabled, false);
    const after = await stubCalls(page);
    assert.ok(after.slice(before).includes("connection_status"), "refreshed afterwards");
    await page.close();
  });

  test("connect: a failed sign-in", async () => {
    const page = await open({ start_login: { err: "a sign-in is already in progress" } });
    await page.click("#connect");
    await flush(page);
    const v = await view(page);
    assert.equal(v.msg, "Login failed: a sign-in is already in progress");
    assert.equal(v.connect.disabled, false);
    await page.close();
  });

  const flows = [
    { id: "#start", command: "start_syncing", before: "Syncing… you can close this window; it keeps running in the menu bar." },
    { id: "#sync-now", command: "run_sync", before: "Running a sync…" },
  ];
  for (const f of flows) {
    test(`${f.command}: message before, unchanged on success, the error text on failure`, async () => {
      const page = await open({ connection_status: { ok: READY }, [f.command]: { hold: true } });
      await page.click(f.id);
      await flush(page);
      assert.equal((await view(page)).msg, f.before);
      const before = (await stubCalls(page)).length;
      await settle(page, f.command, { ok: null });
      await flush(page);
      assert.equal((await view(page)).msg, f.before);
      assert.ok((await stubCalls(page)).slice(before).includes("connection_status"));
      await setAnswer(page, f.command, { err: "login failed: browser closed" });
      await page.click(f.id);
      await flush(page);
      assert.equal((await view(page)).msg, "login failed: browser closed");
      await page.close();
    });
  }

  test("disconnect: no confirmation, then the message, or the error text", async () => {
    const page = await open({ connection_status: { ok: READY }, disconnect: { ok: null } });
    await setAnswer(page, "connection_status", { ok: status() });
    await page.click("#disconnect");
    await flush(page);
    let v = await view(page);
    assert.equal(v.msg, "Disconnected. Local credential removed.");
    assert.equal(v.status, "Not connected");
    await setAnswer(page, "connection_status", { ok: READY });
    await setAnswer(page, "disconnect", { err: "remove Collector Credential from OS keychain: locked" });
    await page.clock.runFor(4000);
    await flush(page);
    await page.click("#disconnect");
    await flush(page);
    v = await view(page);
    assert.equal(v.msg, "remove Collector Credential from OS keychain: locked");
    await page.close();
  });

  test("update: checking, then up to date; or the failure; the button comes back", async () => {
    const page = await open({ update_to_latest: { hold: true } });
    await page.click("#update");
    await flush(page);
    let v = await view(page);
    assert.deepEqual(v.update, { text: "Checking for updates…", disabled: true });
    assert.equal(v.msg, "Checking for the latest version…");
    await settle(page, "update_to_latest", { ok: { currentVersion: "0.1.25" } });
    await flush(page);
    v = await view(page);
    assert.equal(v.msg, "Wendlow Desktop 0.1.25 is up to date.");
    assert.deepEqual(v.update, { text: "Update to latest", disabled: false });

    await setAnswer(page, "update_to_latest", { err: "An update is already running." });
    await page.click("#update");
    await flush(page);
    v = await view(page);
    assert.equal(v.msg, "Update failed: An update is already running.");
    assert.deepEqual(v.update, { text: "Update to latest", disabled: false });
    await page.close();
  });
});

describe("update status", () => {
  test("the event and the refresh drive the update button", async () => {
    const page = await open();
    const apply = async (payload) => {
      await page.evaluate((p) => window.__stub.emit("desktop-update-status", p), payload);
      return (await view(page)).update;
    };
    assert.deepEqual(await page.evaluate(() => window.__stub.listeners.map((l) => l.event)), [
      "desktop-update-status",
    ]);
    assert.deepEqual(await apply({ status: "installing", version: "0.2.0" }), {
      text: "Installing 0.2.0…",
      disabled: true,
    });
    assert.deepEqual(await apply({ status: "upToDate", version: "0.1.25" }), {
      text: "Update to latest",
      disabled: false,
    });
    assert.deepEqual(await apply({ status: "checking" }), {
      text: "Checking for updates…",
      disabled: true,
    });
    assert.deepEqual(await apply({ status: "failed" }), { text: "Update to latest", disabled: false });
    // A refresh carries the update status too.
    await setAnswer(page, "connection_status", { ok: status({ update: { status: "checking" } }) });
    await page.clock.runFor(4000);
    await flush(page);
    assert.deepEqual((await view(page)).update, { text: "Checking for updates…", disabled: true });
    await page.close();
  });

  test("a refused subscription is shown", async () => {
    const page = await open({}, { listenError: "Command event:listen not allowed by ACL" });
    assert.equal(
      (await view(page)).msg,
      "Update status listener failed: Command event:listen not allowed by ACL",
    );
    await page.close();
  });
});
