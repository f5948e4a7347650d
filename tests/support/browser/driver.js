// Drives Debian's chromium through its DevTools protocol for the page tests:
// one browser for the life of this process, one page at a time. Reads one
// JSON command a line on stdin and answers each with one JSON line on stdout
// ({"ok":true,"value":...} or {"ok":false,"error":"..."}), which carries the
// command's "id" back, so that the caller can tell a late answer to a command
// it gave up on from the answer it waits for. The first line out is
// {"ok":true,"value":"ready"} once the browser runs.
"use strict";
const path = require("path");
const os = require("os");
const readline = require("readline");

const tools = process.env.OX_TOOLS_DIR || path.join(os.homedir(), ".cache", "oxbrindle", "tools");
const { chromium } = require(path.join(tools, "node_modules", "playwright-core"));
const executable = process.env.OX_CHROMIUM || "/usr/bin/chromium";
// What a page action may take: long enough for a browser sharing two busy
// cores with the tests, and below the caller's own limit (tests/support/
// Browser.h), so that the caller gets the driver's error, not silence.
const timeout = 30000;

let browser = null;
let page = null;

function reply(value) { process.stdout.write(JSON.stringify(value) + "\n"); }

let crashed = false;

async function newPage() {
  if (page && !page.isClosed()) await page.close().catch(() => {});
  crashed = false;
  page = await browser.newPage({ viewport: { width: 390, height: 844 } });
  page.setDefaultTimeout(timeout);
  page.on("crash", () => { crashed = true; });
  return page;
}

function withoutFragment(url) {
  const hash = url.indexOf("#");
  return hash < 0 ? url : url.slice(0, hash);
}

// Resolves (in the page) at the next change of the document, or after `ms`
// without one: the text a wait looks for cannot change without one.
function documentChanges(ms) {
  return new Promise((resolve) => {
    const observer = new MutationObserver(() => done());
    const timer = setTimeout(() => done(), ms);
    function done() {
      observer.disconnect();
      clearTimeout(timer);
      resolve(true);
    }
    observer.observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
  });
}

const commands = {
  // Opens the address in the one tab: its status. A page of its own each time
  // cost the browser a new context and renderer, four times what the
  // navigation costs. The pages keep nothing in the browser (no cookies, no
  // storage), and a navigation leaves nothing of the last document: a new
  // one at the same address (only its fragment changed would keep the old
  // document) goes by the blank page. A tab that crashed or closed is
  // replaced.
  async open({ url }) {
    if (!page || page.isClosed() || crashed) {
      await newPage();
    } else if (url !== "about:blank" && withoutFragment(page.url()) === withoutFragment(url)) {
      await page.goto("about:blank");
    }
    if (url === "about:blank") {
      await page.goto(url);
      return 0;
    }
    const response = await page.goto(url, { waitUntil: "domcontentloaded" });
    return response ? response.status() : 0;
  },
  // Waits until the first element of the selector is there (and visible).
  async waitFor({ selector }) {
    await page.locator(selector).first().waitFor({ state: "visible" });
    return true;
  },
  // Waits until the element shows the text exactly.
  async waitText({ selector, text }) {
    // Looked at through the locator (a function polled in the page would be
    // refused by the page's content security policy), again each time the
    // page's document changes: a look is a round trip through the browser's
    // protocol, and looking every 20 ms while a peer took its steps cost the
    // browser and this driver more than the page's own work.
    const deadline = Date.now() + timeout;
    let seen = null;
    for (;;) {
      seen = await page.locator(selector).first().textContent({ timeout: 1000 }).catch(() => null);
      if (seen === text) return true;
      const left = deadline - Date.now();
      if (left < 0) throw new Error(selector + " shows " + JSON.stringify(seen) + ", not " + JSON.stringify(text));
      // Never sooner than 20 ms after the last look: a page that changes
      // all the time is looked at no more often than before.
      const pause = new Promise((resolve) => setTimeout(resolve, 20));
      await page.evaluate(documentChanges, Math.min(left, 1000)).catch(() => {});
      await pause;
    }
  },
  async text({ selector }) { return await page.locator(selector).first().textContent(); },
  async count({ selector }) { return await page.locator(selector).count(); },
  async style({ selector, property }) {
    return await page.locator(selector).first().evaluate((e, p) => getComputedStyle(e)[p], property);
  },
  async attribute({ selector, name }) { return await page.locator(selector).first().getAttribute(name); },
  async box({ selector }) { return await page.locator(selector).first().boundingBox(); },
  async click({ selector }) { await page.locator(selector).first().click(); return true; },
  // Types the text key by key into the element (which takes the focus first).
  async type({ selector, text }) {
    await page.locator(selector).first().pressSequentially(text);
    return true;
  },
  // Clicks without waiting for the element to take clicks (a stale one).
  async clickNow({ selector }) {
    await page.locator(selector).first().dispatchEvent("click");
    return true;
  },
  async evaluate({ script }) { return await page.evaluate(script); },
  async screenshot({ file }) { await page.screenshot({ path: file }); return file; },
  async quit() { setImmediate(shutdown); return true; },
};

async function shutdown() {
  try { if (browser) await browser.close(); } catch (e) { /* going anyway */ }
  process.exit(0);
}

// Features of the browser's own window that the tests never show: each page
// of its own window made the browser load and keep drawing the address bar's
// suggestion popup in a renderer of its own, which cost more processor time
// than the page under test.
const idleFeatures = ["WebUIOmniboxPopup", "WebUIOmniboxAimPopup", "WebUIOmniboxFullPopup", "PreloadTopChromeWebUI"];

// The browser honours only the last --disable-features it is given, so the
// features above join the list the launcher passes itself; when the launcher
// does not say its list (another version), the browser keeps them.
function launchArguments() {
  const args = ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync"];
  let defaults = null;
  try {
    const switches = require(path.join(tools, "node_modules", "playwright-core", "lib", "server", "chromium",
      "chromiumSwitches.js"));
    defaults = switches.chromiumSwitches(false).find((arg) => arg.startsWith("--disable-features="));
  } catch (error) { /* not this launcher's layout */ }
  if (!defaults) return { args, ignoreDefaultArgs: [] };
  return { args: args.concat([defaults + "," + idleFeatures.join(",")]), ignoreDefaultArgs: [defaults] };
}

async function main() {
  // The launcher gives the browser a new empty profile of its own.
  const { args, ignoreDefaultArgs } = launchArguments();
  browser = await chromium.launch({
    executablePath: executable,
    headless: true,
    timeout: 180000,
    args,
    ignoreDefaultArgs,
  });
  reply({ ok: true, value: "ready" });
  const lines = readline.createInterface({ input: process.stdin });
  let queue = Promise.resolve();
  lines.on("line", (line) => {
    queue = queue.then(async () => {
      let id = null;
      try {
        const command = JSON.parse(line);
        id = command.id === undefined ? null : command.id;
        const run = commands[command.cmd];
        if (!run) throw new Error("no command " + command.cmd);
        reply({ id, ok: true, value: await run(command) });
      } catch (error) {
        reply({ id, ok: false, error: String(error && error.message || error).split("\n")[0] });
      }
    });
  });
  lines.on("close", () => { queue.then(shutdown); });
}

main().catch((error) => {
  reply({ ok: false, error: "the browser did not start: " + String(error && error.message || error).split("\n")[0] });
  process.exit(1);
});
