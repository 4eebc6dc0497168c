// Shared set-up of the browser tests: the loopback server that serves the page as the shell does,
// a loopback "sink" that must never be reached, headless Chromium with a fresh profile, and the
// stubbed bridge the page talks to.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

const serverPath = process.env.WENDLOW_UI_TEST_SERVER;
const chromiumPath = process.env.CHROMIUM || "/usr/bin/chromium";

// A server on 127.0.0.1 that counts every request it gets.
export async function startSink() {
  const sink = { requests: [] };
  sink.server = createServer((req, res) => {
    sink.requests.push(req.url);
    res.writeHead(200, { "Content-Type": "text/plain", "Access-Control-Allow-Origin": "*" });
    res.end("reached");
  });
  await new Promise((resolve) => sink.server.listen(0, "127.0.0.1", resolve));
  sink.url = `http://127.0.0.1:${sink.server.address().port}/`;
  sink.close = () => new Promise((resolve) => sink.server.close(resolve));
  return sink;
}

// The page server; it ends when its standard input closes.
export async function startPageServer(sinkUrl) {
  if (!serverPath) throw new Error("WENDLOW_UI_TEST_SERVER is not set");
  const args = sinkUrl ? ["--sink", sinkUrl] : [];
  const child = spawn(serverPath, args, { stdio: ["pipe", "pipe", "inherit"] });
  const port = await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const m = /listening (\d+)/.exec(out);
      if (m) resolve(Number(m[1]));
    });
    child.on("exit", (code) => reject(new Error(`page server ended with ${code}`)));
  });
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () =>
      new Promise((resolve) => {
        child.on("exit", resolve);
        child.stdin.end();
      }),
  };
}

export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), "wendlow-ui-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    chromiumSandbox: false,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The bridge as the shell's script defines it, answering from window.__stub:
//   answers[command] = {ok: value} | {err: text} | {hold: true} (settled later by settle())
//   listenError: a text the event subscription is rejected with
// and recording every call in calls (command and arguments).
function installStubBridge(defaults) {
  const stub = {
    answers: defaults.answers,
    listenError: defaults.listenError,
    calls: [],
    listeners: [],
    pending: {},
  };
  window.__stub = stub;
  stub.settle = (command, outcome) => {
    const waiting = stub.pending[command] || [];
    delete stub.pending[command];
    for (const p of waiting) {
      if ("err" in outcome) p.reject(outcome.err);
      else p.resolve(outcome.ok);
    }
  };
  stub.emit = (event, payload) => {
    for (const l of stub.listeners) if (l.event === event) l.handler({ event, id: l.id, payload });
  };
  window.__WENDLOW__ = {
    core: {
      invoke(command, args) {
        stub.calls.push({ command, args });
        const answer = stub.answers[command];
        return new Promise((resolve, reject) => {
          if (!answer) return reject(`command ${command} not found`);
          if (answer.hold) {
            (stub.pending[command] = stub.pending[command] || []).push({ resolve, reject });
          } else if ("err" in answer) {
            reject(answer.err);
          } else {
            resolve(structuredClone(answer.ok));
          }
        });
      },
    },
    event: {
      listen(event, handler) {
        if (stub.listenError) return Promise.reject(stub.listenError);
        const id = stub.listeners.length + 1;
        stub.listeners.push({ event, handler, id });
        return Promise.resolve(() => {});
      },
    },
  };
}

export const SOURCES = [
  { source: "claude", supported: true, location: "~/.claude/projects", file_count: 2 },
  { source: "codex", supported: true, location: "~/.codex/sessions", file_count: 1 },
  { source: "cursor", supported: true, location: "(Cursor state store)", file_count: 0 },
];

export function status(fields = {}) {
  return {
    connected: false,
    org_id: null,
    credential_present: false,
    expired: false,
    sync: "paused",
    update: { status: "idle" },
    ...fields,
  };
}

export const READY = status({ connected: true, org_id: "org_a", credential_present: true, sync: "watching" });

// A new page with the stubbed bridge and a fake clock, loaded from the page server.
export async function openPage(browser, origin, answers = {}, options = {}) {
  const page = await browser.context.newPage();
  const violations = [];
  page.on("console", () => {});
  // Timers run only when a test moves the clock.
  const start = new Date("2026-01-01T00:00:00Z").getTime();
  await page.clock.install({ time: start });
  await page.clock.pauseAt(start + 1);
  await page.addInitScript(installStubBridge, {
    answers: {
      connection_status: { ok: status() },
      detect_sources: { ok: SOURCES },
      ...answers,
    },
    listenError: options.listenError || null,
  });
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener("securitypolicyviolation", (e) =>
      window.__violations.push({ directive: e.effectiveDirective, blocked: e.blockedURI }),
    );
  });
  const response = await page.goto(`${origin}${options.path || "/index.html"}`);
  return { page, response, violations };
}

export async function stubCalls(page) {
  return page.evaluate(() => window.__stub.calls.map((c) => c.command));
}

export async function setAnswer(page, command, answer) {
  await page.evaluate(([c, a]) => (window.__stub.answers[c] = a), [command, answer]);
}

export async function settle(page, command, outcome) {
  await page.evaluate(([c, o]) => window.__stub.settle(c, o), [command, outcome]);
}

// Lets the page's promise callbacks run (each evaluation is a task of its own, after which the
// microtasks of the one before have run).
export async function flush(page) {
  for (let i = 0; i < 4; ++i) await page.evaluate(() => undefined);
}
