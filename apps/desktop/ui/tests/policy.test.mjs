// The content security policy as the page is served with it: the page's own script and nonce
// style are admitted; an inline script, a style attribute, a fetch to another origin, a frame and
// an object are blocked, and the loopback sink they aim at receives nothing.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { READY, flush, launchBrowser, openPage, startPageServer, startSink } from "./harness.mjs";

let sink;
let server;
let browser;
before(async () => {
  sink = await startSink();
  server = await startPageServer(sink.url);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
  await sink?.close();
});

// Gives the browser time to make (and the sink to receive) any request it would make.
async function settleNetwork(page) {
  await page.waitForLoadState("networkidle");
  await new Promise((r) => setTimeout(r, 300));
}

describe("the served page", () => {
  test("carries the policy with a fresh nonce per load, and runs its own script and style", async () => {
    const nonces = [];
    for (let load = 0; load < 2; ++load) {
      const { page, response } = await openPage(browser, server.origin, {
        connection_status: { ok: READY },
      });
      await flush(page);
      const policy = response.headers()["content-security-policy"];
      const m = /style-src 'self' 'unsafe-inline' 'nonce-(\d+)'/.exec(policy);
      assert.ok(m, policy);
      assert.match(policy, /script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='$/);
      assert.ok(policy.startsWith("default-src 'self'; connect-src ipc: http://ipc.localhost;"));
      const pageNonce = await page.evaluate(() => document.querySelector("style").nonce);
      assert.equal(pageNonce, m[1]);
      nonces.push(m[1]);
      // The script ran (it found the bridge) and the nonce style applies.
      assert.equal(
        await page.evaluate(() => document.getElementById("status").textContent),
        "Connected — org_a — watching",
      );
      assert.equal(
        await page.evaluate(() => getComputedStyle(document.getElementById("msg")).color),
        "rgb(180, 83, 9)",
      );
      assert.deepEqual(await page.evaluate(() => window.__violations), []);
      await page.close();
    }
    assert.notEqual(nonces[0], nonces[1]);
  });

  test("blocks what the page might be made to add", async () => {
    const { page } = await openPage(browser, server.origin);
    await flush(page);
    const result = await page.evaluate(async (sinkUrl) => {
      const script = document.createElement("script");
      script.textContent = "window.injectedScriptRan = true;";
      document.body.appendChild(script);

      const styled = document.createElement("p");
      styled.setAttribute("style", "color: rgb(255, 0, 0)");
      document.body.appendChild(styled);

      let fetched;
      try {
        await fetch(`${sinkUrl}fetch`);
        fetched = "reached";
      } catch (e) {
        fetched = "blocked";
      }

      const frame = document.createElement("iframe");
      frame.src = `${sinkUrl}frame`;
      document.body.appendChild(frame);
      return {
        scriptRan: window.injectedScriptRan === true,
        attributeColor: getComputedStyle(styled).color,
        fetched,
      };
    }, sink.url);
    await settleNetwork(page);
    assert.equal(result.scriptRan, false);
    assert.notEqual(result.attributeColor, "rgb(255, 0, 0)");
    assert.equal(result.fetched, "blocked");
    const directives = (await page.evaluate(() => window.__violations)).map((v) => v.directive);
    for (const d of ["script-src-elem", "style-src-attr", "connect-src", "frame-src"]) {
      assert.ok(directives.includes(d), `no ${d} violation in ${directives}`);
    }
    assert.deepEqual(sink.requests, []);
    await page.close();
  });
});

describe("a page with inline content under the same policy", () => {
  test("its inline script, style attribute, frame and object are blocked", async () => {
    const { page } = await openPage(browser, server.origin, {}, { path: "/probe/index.html" });
    await settleNetwork(page);
    const result = await page.evaluate(() => ({
      inlineScriptRan: window.inlineScriptRan === true,
      byAttribute: getComputedStyle(document.getElementById("by-attribute")).color,
      byNonce: getComputedStyle(document.getElementById("by-nonce")).color,
    }));
    assert.equal(result.inlineScriptRan, false);
    assert.notEqual(result.byAttribute, "rgb(255, 0, 0)");
    assert.equal(result.byNonce, "rgb(0, 0, 255)");
    const directives = (await page.evaluate(() => window.__violations)).map((v) => v.directive);
    for (const d of ["script-src-elem", "style-src-attr", "frame-src", "object-src"]) {
      assert.ok(directives.includes(d), `no ${d} violation in ${directives}`);
    }
    assert.deepEqual(sink.requests, []);
    await page.close();
  });
});
