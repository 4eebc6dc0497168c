// The page in a viewport of the window's fixed size (460 x 620): every state, with the longest
// texts it can show, fits without a scrollbar and with the footer in view; the dot of a failed
// sync is not green, and a message that no longer holds gives way to the failure's note.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { READY, flush, launchBrowser, openPage, setAnswer, startPageServer, status } from "./harness.mjs";

const WIDTH = 460;
const HEIGHT = 620;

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

const LONG_ORG = "org_" + "k".repeat(60);
const MANY_SOURCES = [
  { source: "claude", supported: true, location: "~/.claude/projects", file_count: 123456789 },
  { source: "codex", supported: true, location: "~/.codex/sessions", file_count: 987654321 },
  { source: "cursor", supported: true, location: "(Cursor state store)", file_count: 555555555 },
];
const INSECURE =
  "the collector secret never travels in clear text: the ingest URL must use https (plain http " +
  "only to a loopback address), not http://ingest.example.internal:8080/a/very/long/path/that/" +
  "keeps/going/and/going/until/the/line/wraps/many/times/over";
const KEYRING =
  "read Collector Credential from OS keychain: open keychain entry: GDBus.Error:org.freedesktop." +
  "DBus.Error.ServiceUnknown: The name org.freedesktop.secrets was not provided by any .service " +
  "files; the keyring daemon is not running or the collection is locked";

// Each state: the answers, then what the user did to reach it.
const states = [
  { name: "checking", answers: { connection_status: { hold: true }, detect_sources: { hold: true } } },
  { name: "not connected", answers: {} },
  { name: "connecting", answers: { start_login: { hold: true } }, click: "#connect" },
  { name: "sign-in refused", answers: { start_login: { err: INSECURE } }, click: "#connect" },
  {
    name: "syncing, long organisation",
    answers: { connection_status: { ok: { ...READY, org_id: LONG_ORG, sync: "syncing" } }, start_syncing: { hold: true } },
    click: "#start",
  },
  {
    name: "sync error",
    answers: { connection_status: { ok: { ...READY, org_id: LONG_ORG, sync: "error" } } },
  },
  {
    name: "keyring error",
    answers: { connection_status: { ok: READY }, disconnect: { err: KEYRING } },
    click: "#disconnect",
  },
  {
    name: "sign in again",
    answers: { connection_status: { ok: { ...READY, org_id: LONG_ORG, expired: true } } },
  },
  {
    name: "installing an update",
    answers: { connection_status: { ok: status({ update: { status: "installing", version: "10.200.3000-rc.1" } }) } },
  },
  { name: "update failed", answers: { update_to_latest: { err: INSECURE } }, click: "#update" },
];

async function measure(page) {
  return page.evaluate(() => {
    const root = document.scrollingElement;
    const footer = document.querySelector(".footer").getBoundingClientRect();
    return {
      scrollHeight: root.scrollHeight,
      scrollWidth: root.scrollWidth,
      footerBottom: Math.ceil(footer.bottom),
      msg: document.getElementById("msg").textContent,
    };
  });
}

describe("fits the window", () => {
  for (const s of states) {
    test(s.name, async () => {
      const { page } = await openPage(browser, server.origin, { detect_sources: { ok: MANY_SOURCES }, ...s.answers });
      await page.setViewportSize({ width: WIDTH, height: HEIGHT });
      await flush(page);
      if (s.click) {
        await page.click(s.click);
        await flush(page);
      }
      const m = await measure(page);
      assert.ok(m.scrollHeight <= HEIGHT, `${m.scrollHeight} px tall with message "${m.msg}"`);
      assert.ok(m.scrollWidth <= WIDTH, `${m.scrollWidth} px wide`);
      assert.ok(m.footerBottom <= HEIGHT, `the footer ends at ${m.footerBottom} px`);
      await page.close();
    });
  }
});

describe("a failed sync", () => {
  test("the dot is not green and the running message gives way to the failure", async () => {
    const { page } = await openPage(browser, server.origin, {
      connection_status: { ok: READY },
      run_sync: { ok: null },
    });
    await flush(page);
    const dot = () =>
      page.evaluate(() => getComputedStyle(document.getElementById("dot")).backgroundColor);
    const msg = () => page.evaluate(() => document.getElementById("msg").textContent);
    assert.equal(await dot(), "rgb(21, 128, 61)");
    await page.click("#sync-now");
    await flush(page);
    assert.equal(await msg(), "Running a sync…");

    await setAnswer(page, "connection_status", { ok: { ...READY, sync: "error" } });
    await page.clock.runFor(4000);
    await flush(page);
    assert.equal(await dot(), "rgb(220, 38, 38)");
    assert.equal(await msg(), "The last sync failed; the tray menu shows why.");
    // Written once: a message the user caused afterwards stays.
    await page.evaluate(() => (document.getElementById("msg").textContent = "later"));
    await page.clock.runFor(4000);
    await flush(page);
    assert.equal(await msg(), "later");

    await page.evaluate(() => (document.getElementById("msg").textContent = "The last sync failed; the tray menu shows why."));
    await setAnswer(page, "connection_status", { ok: READY });
    await page.clock.runFor(4000);
    await flush(page);
    assert.equal(await dot(), "rgb(21, 128, 61)");
    assert.equal(await msg(), "", "the note goes once the sync recovers");
    await page.close();
  });

  test("a long message is cut on screen and whole in its text and tooltip", async () => {
    const { page } = await openPage(browser, server.origin, { start_login: { err: INSECURE } });
    await page.setViewportSize({ width: WIDTH, height: HEIGHT });
    await flush(page);
    await page.click("#connect");
    await flush(page);
    const line = await page.evaluate(() => {
      const m = document.getElementById("msg");
      return { text: m.textContent, title: m.title, cut: m.scrollHeight > m.clientHeight };
    });
    assert.equal(line.text, `Login failed: ${INSECURE}`);
    assert.equal(line.title, line.text);
    assert.equal(line.cut, true);
    await page.close();
  });
});
