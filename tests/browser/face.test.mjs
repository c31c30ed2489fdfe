// The browser face of the real pathvigil binary (PATHVIGIL_FACE=browser) in
// headless Chromium. Run by run_face_tests.sh; environment:
//   PV_BINARY    the pathvigil binary
//   PV_STUB_BIN  a folder with the stand-in browser ("browser") and the
//                stand-ins for xdg-open and the clipboard tools
//   PV_OUT       a folder for reports, logs and screenshots
//
// Each test starts its own program, watching a TCP listener of the test on
// loopback (--host/--port), with the share service a loopback server of the
// test. The program starts the stand-in browser, which records its command
// line; the test's Chromium opens the recorded URL as the app window would.

import { test, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import http from "node:http";
import net from "node:net";
import { join } from "node:path";
import { chromium } from "playwright-core";

const out = mkdtempSync(join(process.env.PV_OUT, "face-"));
const TITLE = "Tessivane Pathvigil v1.3.1";
const NO_WINDOW = "UI error: web view failed to start (is WebKitGTK installed and a display available?)\n" +
  "Falling back to console mode.\n\n";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(what, fn, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await sleep(100);
  }
}

let browser;
async function chromiumBrowser() {
  if (!browser) {
    browser = await chromium.launch({
      executablePath: "/usr/bin/chromium",
      headless: true,
      args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync"],
    });
  }
  return browser;
}
after(async () => { if (browser) await browser.close(); });

// The share service: records uploads, answers each with a link of its own.
async function shareService() {
  const uploads = [];
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (d) => { body += d; });
    req.on("end", () => {
      uploads.push({ path: req.url, body });
      res.setHeader("Content-Type", "application/json");
      res.end(JSON.stringify({ url: `http://127.0.0.1:${server.address().port}/diag/r${uploads.length}` }));
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { server, uploads, base: `http://127.0.0.1:${server.address().port}` };
}

// The harbor the manual target names, with an "encoder" connection to it.
async function harbor() {
  const sockets = new Set();
  const server = net.createServer((s) => { sockets.add(s); s.on("error", () => {}); s.resume(); });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const port = server.address().port;
  const encoder = net.connect(port, "127.0.0.1");
  encoder.on("error", () => {});
  await new Promise((r) => encoder.on("connect", r));
  return { server, port, encoder, sockets };
}

// Starts the program in browser-face mode; resolves once the stand-in
// browser has recorded its command line.
async function startFace(name, extraEnv = {}) {
  const dir = mkdtempSync(join(out, name + "-"));
  const share = await shareService();
  const target = await harbor();
  const argsFile = join(dir, "browser-args");
  const toolsLog = join(dir, "tools.log");
  writeFileSync(toolsLog, "");
  const reports = join(dir, "reports");
  const env = {
    ...process.env,
    PATHVIGIL_FACE: "browser",
    PATHVIGIL_BROWSER: join(process.env.PV_STUB_BIN, "browser"),
    PATHVIGIL_SHARE_BASE: share.base,
    PV_STANDIN_ARGS: argsFile,
    PV_TOOLS_LOG: toolsLog,
    PATH: process.env.PV_STUB_BIN + ":" + process.env.PATH,
    ...extraEnv,
  };
  delete env.WAYLAND_DISPLAY;
  const app = spawn(process.env.PV_BINARY,
    ["--host", "127.0.0.1", "--port", String(target.port), "--out", reports, "--interval", "500ms"],
    { env, stdio: ["ignore", "pipe", "pipe"] });
  const face = { dir, share, target, app, reports, toolsLog, argsFile, stdout: "", stderr: "", code: undefined };
  app.stdout.on("data", (d) => { face.stdout += d; });
  app.stderr.on("data", (d) => { face.stderr += d; });
  face.exited = new Promise((r) => app.on("exit", (code) => { face.code = code; r(code); }));
  face.cleanup = async () => {
    if (face.code === undefined) {
      // A test that failed half-way: end the program and remove the profile
      // folder it could not remove itself.
      app.kill("SIGTERM");
      await Promise.race([face.exited, sleep(10000)]);
      const recorded = existsSync(argsFile) ? readFileSync(argsFile, "utf8").split("\n") : [];
      const profile = recorded.find((a) => a.startsWith("--user-data-dir="));
      if (profile) rmSync(profile.slice("--user-data-dir=".length), { recursive: true, force: true });
    }
    writeFileSync(argsFile + ".quit", "");  // a stand-in browser left behind ends
    target.encoder.destroy();
    for (const s of target.sockets) s.destroy();
    target.server.close();
    share.server.close();
  };
  return face;
}

async function browserArgs(face) {
  const text = await until("the stand-in browser", () => existsSync(face.argsFile) && readFileSync(face.argsFile, "utf8"));
  const [pid, ...args] = text.trimEnd().split("\n");
  const app = args.find((a) => a.startsWith("--app="));
  return { pid: Number(pid), args, url: app ? app.slice("--app=".length) : "" };
}

async function openPage(face) {
  const { url } = await browserArgs(face);
  const context = await (await chromiumBrowser()).newContext({ viewport: { width: 680, height: 760 } });
  const page = await context.newPage();
  await page.addInitScript(() => {
    window.__statusSeen = [];
    // The page's script begins with DOM look-ups; the first of them shows
    // the status line as the document itself set it, before any scan.
    const byId = Document.prototype.getElementById;
    Document.prototype.getElementById = function (id) {
      if (window.__statusFirst === undefined) {
        const el = byId.call(this, "status");
        if (el) window.__statusFirst = el.textContent;
      }
      return byId.call(this, id);
    };
    document.addEventListener("DOMContentLoaded", () => {
      const el = document.getElementById("status");
      window.__statusSeen.push(el.textContent);
      new MutationObserver(() => window.__statusSeen.push(el.textContent))
        .observe(el, { childList: true, characterData: true, subtree: true });
    });
  });
  await page.goto(url);
  return { page, context, url };
}

const text = (page, id) => page.locator("#" + id).textContent();
const logLines = async (page) => {
  const t = await text(page, "log");
  return t === "" ? [] : t.split("\n");
};
const waitPill = (page, want, timeout = 20000) =>
  page.waitForFunction((w) => document.getElementById("pill").textContent === w, want, { timeout });
const waitStatus = (page, re, timeout = 20000) =>
  page.waitForFunction((src) => new RegExp(src).test(document.getElementById("status").textContent), re.source,
    { timeout });
const tools = (face) => readFileSync(face.toolsLog, "utf8").split("\n").filter(Boolean);
const reportFiles = (face) => (existsSync(face.reports) ? readdirSync(face.reports).sort() : []);

// Closes the page as the presenter closes the window, then expects the
// program to end by itself with 0.
async function closeAndExpectExit(face, context) {
  await context.close();
  const code = await Promise.race([face.exited, sleep(30000).then(() => "still running")]);
  assert.equal(code, 0, "program ends with 0 after the window closes\n" + face.stderr);
}

test("start-up: an app window of a private profile, the page, the first scan", async () => {
  const face = await startFace("startup");
  try {
    const { args, url } = await browserArgs(face);
    assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-f]{64}$/);
    const profile = args.find((a) => a.startsWith("--user-data-dir="))?.slice("--user-data-dir=".length);
    assert.ok(profile && existsSync(profile), "private profile folder exists: " + profile);
    assert.equal(statSync(profile).mode & 0o777, 0o700);
    for (const want of ["--window-size=680,760", "--no-first-run", "--disable-extensions"]) {
      assert.ok(args.includes(want), want + " in " + args.join(" "));
    }

    const { page, context } = await openPage(face);
    await waitStatus(page, /^(Ready|Waiting) \u2014 /);
    assert.equal(await page.title(), TITLE);
    const seen = await page.evaluate(() => window.__statusSeen);
    assert.equal(await page.evaluate(() => window.__statusFirst), "Starting…");
    assert.ok(seen.includes("Scanning for live encoder connections…"), JSON.stringify(seen));
    assert.equal(await text(page, "pill"), "idle");
    assert.equal(await text(page, "shareHost"), "127.0.0.1");
    assert.deepEqual((await logLines(page)).slice(0, 1),
      ["Ready. Streams are detected automatically \u2014 Start watches all of them (new ones auto-added)."]);
    assert.equal(await page.locator("#btnStart").isEnabled(), true);
    assert.equal(await page.locator("#btnStop").isEnabled(), false);
    // The list shows what the scan found, numbered like the window's.
    const options = await page.locator("#cands option").allTextContents();
    options.forEach((o, i) => assert.ok(o.startsWith(`${i + 1}. `), o));
    await page.screenshot({ path: join(face.dir, "startup.png") });

    await closeAndExpectExit(face, context);
    assert.deepEqual(reportFiles(face), [], "no run, no report");
    assert.equal(existsSync(profile), false, "the profile folder is removed");
    assert.equal(face.share.uploads.length, 0);
  } finally {
    await face.cleanup();
  }
});

test("Start, badges, Stop with a report, share and open", async () => {
  const face = await startFace("run");
  try {
    const { page, context } = await openPage(face);
    await waitStatus(page, /^(Ready|Waiting) \u2014 /);
    await page.click("#btnStart");
    await waitPill(page, "tcp up");
    assert.equal(await page.locator("#btnStart").isEnabled(), false);
    assert.equal(await page.locator("#btnStop").isEnabled(), true);
    await page.waitForFunction(() => document.getElementById("status").textContent.startsWith("Monitoring 1 stream"));
    const ep = `127.0.0.1:${face.target.port}`;
    assert.equal(await text(page, "target"), "1 stream(s) \u00b7 1 up / 0 down");
    assert.match(await text(page, "metrics"), new RegExp(`^${ep.replace(/\./g, "\\.")}  UP  `));
    await page.screenshot({ path: join(face.dir, "monitoring-up.png") });

    // The encoder's connection drops: the badge follows.
    face.target.encoder.destroy();
    for (const s of face.target.sockets) s.destroy();
    await waitPill(page, "tcp down");
    assert.ok((await page.locator("#pill").getAttribute("class")).includes("down"));
    await page.screenshot({ path: join(face.dir, "monitoring-down.png") });

    await page.click("#btnStop");
    await waitStatus(page, /^Stopped \u2014 share link copied to clipboard$/, 30000);
    assert.equal(await text(page, "pill"), "idle");
    assert.equal(face.share.uploads.length, 1);
    assert.equal(face.share.uploads[0].path, "/api/public/pathvigil");
    const link = `${face.share.base}/diag/r1`;
    const files = reportFiles(face);
    assert.deepEqual(files.map((f) => f.replace(/^pathvigil-\d{8}-\d{6}/, "")).sort(),
      ["-verdict.txt", ".csv", ".html"]);
    const log = await logLines(page);
    assert.ok(log.some((l) => l.startsWith("VERDICT (1 streams): ")), log.join("\n"));
    const local = log.find((l) => l.startsWith("Local report: "));
    assert.ok(local && local.endsWith(".html"), log.join("\n"));
    assert.ok(log.includes("Share link (copied): " + link), log.join("\n"));
    assert.deepEqual(tools(face), ["copy " + link]);

    await page.click("#btnShare");
    await waitStatus(page, /^Share link copied \u2014 paste it to Tessivane support$/);
    assert.equal(face.share.uploads.length, 1, "the stored link is copied again, not uploaded again");
    await page.click("#btnOpen");
    const report = local.slice("Local report: ".length);
    await until("xdg-open", () => tools(face).includes("open " + report));
    await page.screenshot({ path: join(face.dir, "stopped.png") });

    await closeAndExpectExit(face, context);
    assert.equal(reportFiles(face).length, 3, "closing an idle window writes no second report");
  } finally {
    await face.cleanup();
  }
});

test("the event log keeps the newest 250 lines", async () => {
  const face = await startFace("log");
  try {
    const { page, context } = await openPage(face);
    await waitStatus(page, /^(Ready|Waiting) \u2014 /);
    const first = (await logLines(page))[0];
    // Each run adds its start, verdict, report and link lines; runs follow
    // each other until the page has dropped its first line.
    let runs = 0;
    for (; runs < 80; runs++) {
      const lines = await logLines(page);
      if (lines.length >= 250 && lines[0] !== first) break;
      await page.click("#btnStart");
      // Start has answered once Stop is enabled; no need to wait for a probe.
      await page.waitForFunction(() => !document.getElementById("btnStop").disabled && !document.getElementById("status").textContent.startsWith("Starting"));
      await page.click("#btnStop");
      await waitStatus(page, /^Stopped \u2014 /, 30000);
      await page.waitForFunction(() => !document.getElementById("btnStart").disabled);
    }
    const lines = await logLines(page);
    assert.equal(lines.length, 250, `after ${runs} runs`);
    assert.notEqual(lines[0], first, "the oldest line is gone");
    assert.equal(lines[lines.length - 1], `Share link (copied): ${face.share.base}/diag/r${face.share.uploads.length}`);
    await page.screenshot({ path: join(face.dir, "log-250.png") });
    await closeAndExpectExit(face, context);
  } finally {
    await face.cleanup();
  }
});

// A request of its own to the program's port, with full control of the
// headers (fetch would set Host and Origin by itself).
function request(port, { method = "POST", path = "/call/start", headers = {}, body = "[]" }) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: "127.0.0.1", port, method, path, headers, setHost: false }, (res) => {
      let data = "";
      res.on("data", (d) => { data += d; });
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: data }));
    });
    req.on("error", reject);
    req.end(method === "GET" ? undefined : body);
  });
}

test("nobody but the page can drive it", async () => {
  const face = await startFace("security");
  try {
    const { page, context, url } = await openPage(face);
    await waitStatus(page, /^(Ready|Waiting) \u2014 /);
    const port = Number(new URL(url).port);
    const token = new URL(url).hash.slice("#token=".length);
    const own = {
      Host: `127.0.0.1:${port}`,
      Origin: `http://127.0.0.1:${port}`,
      "Content-Type": "application/json",
      "X-Pathvigil-Token": token,
      "X-Pathvigil-Session": "intruder",
    };
    const without = (key) => Object.fromEntries(Object.entries(own).filter(([k]) => k !== key));
    const cases = [
      { label: "no token", headers: without("X-Pathvigil-Token"), status: 403 },
      { label: "another token", headers: { ...own, "X-Pathvigil-Token": "0".repeat(64) }, status: 403 },
      { label: "a rebound host name", headers: { ...own, Host: `evil.example:${port}` }, status: 403 },
      { label: "a foreign Origin", headers: { ...own, Origin: "http://evil.example" }, status: 403 },
      { label: "GET instead of POST", method: "GET", headers: own, status: 405 },
      { label: "a form post", headers: { ...own, "Content-Type": "application/x-www-form-urlencoded" }, status: 415 },
      { label: "a preflight", method: "OPTIONS",
        headers: { ...without("X-Pathvigil-Token"), "Access-Control-Request-Method": "POST" }, status: 405 },
      { label: "a second page session", headers: own, status: 409 },
    ];
    for (const c of cases) {
      for (const path of ["/call/start", "/call/stop"]) {
        const r = await request(port, { method: c.method, path, headers: c.headers });
        assert.equal(r.status, c.status, `${c.label} ${path}: ${r.status} ${r.body}`);
        assert.equal(r.headers["access-control-allow-origin"], undefined, c.label);
        assert.equal(r.headers["cache-control"], "no-store", c.label);
      }
    }
    // The page from another Host is refused too; from its own it is no-store.
    assert.equal((await request(port, { method: "GET", path: "/", headers: { Host: `evil.example:${port}` } })).status, 403);
    const pageAnswer = await request(port, { method: "GET", path: "/", headers: { Host: `127.0.0.1:${port}` } });
    assert.equal(pageAnswer.status, 200);
    assert.equal(pageAnswer.headers["cache-control"], "no-store");

    // Nothing changed: no run started, no report, and the page's own Start
    // still begins the first run.
    await sleep(1200);
    assert.equal(await text(page, "pill"), "idle");
    assert.deepEqual(reportFiles(face), []);
    assert.equal(face.share.uploads.length, 0);
    await page.click("#btnStart");
    await waitPill(page, "tcp up");

    // A second window with the right address is refused while the first is open.
    const second = await context.newPage();
    await second.goto(url);
    await second.waitForFunction(() => /another window is already open/.test(document.getElementById("status").textContent),
      null, { timeout: 20000 });
    await second.close();
    await page.click("#btnStop");
    await waitStatus(page, /^Stopped \u2014 /, 30000);
    assert.equal(face.share.uploads.length, 1);
    await closeAndExpectExit(face, context);
  } finally {
    await face.cleanup();
  }
});

test("closing the browser while monitoring writes the report and ends with 0", async () => {
  const face = await startFace("close");
  try {
    const { args } = await browserArgs(face);
    const profile = args.find((a) => a.startsWith("--user-data-dir=")).slice("--user-data-dir=".length);
    const { page, context } = await openPage(face);
    await waitStatus(page, /^(Ready|Waiting) \u2014 /);
    await page.click("#btnStart");
    await waitPill(page, "tcp up");
    await closeAndExpectExit(face, context);
    assert.deepEqual(reportFiles(face).map((f) => f.replace(/^pathvigil-\d{8}-\d{6}/, "")).sort(),
      ["-verdict.txt", ".csv", ".html"]);
    assert.equal(face.share.uploads.length, 1, "the report is uploaded");
    assert.deepEqual(tools(face), [`copy ${face.share.base}/diag/r1`], "and its link copied");
    assert.equal(existsSync(profile), false, "the profile folder is removed");
  } finally {
    await face.cleanup();
  }
});

test("no browser: the window error, then the console run", async () => {
  const face = await startFace("nobrowser", { PATHVIGIL_BROWSER: join(out, "no-such-browser") });
  try {
    const code = await Promise.race([face.exited, sleep(5000).then(() => "running")]);
    // The console run goes on until it is stopped, as a presenter stops it.
    assert.equal(code, "running");
    assert.ok(face.stderr.startsWith(NO_WINDOW), face.stderr);
    await until("the console run", () => face.stdout.includes(`Using manual target 127.0.0.1:${face.target.port}`));
    face.app.kill("SIGINT");
    assert.equal(await face.exited, 0);
  } finally {
    await face.cleanup();
  }
});
