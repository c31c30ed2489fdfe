// The built-in page in headless Chromium against a real UiController served
// by ui_test_host. Run by run_browser_tests.sh (which installs
// playwright-core with npm ci); environment:
//   PV_UI_HOST   the ui_test_host binary
//   PV_PAGE      src/ui/page.html
//   PV_OUT       a folder for reports and screenshots

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

const out = mkdtempSync(join(process.env.PV_OUT, "run-"));
const shots = (name) => join(out, name + ".png");
const THREE = [
  { remote: "198.51.100.7", port: 8005, pid: 41, process: "butt", score: 9 },
  { remote: "198.51.100.8", port: 8005, pid: 42, process: "ffmpeg", score: 7 },
  { remote: "198.51.100.9", port: 8000, pid: 43, process: "darkice", score: 5 },
];
const READY3 = "Ready \u2014 3 live stream(s). Start monitors all of them.";

let host;
let base;
let browser;

// One host process per test file; its controller spans every test, as the
// window's spans every run, so tests set the state they need first.
before(async () => {
  host = spawn(process.env.PV_UI_HOST, [process.env.PV_PAGE, join(out, "reports")], {
    stdio: ["ignore", "pipe", "inherit"],
    env: { ...process.env, PATHVIGIL_SHARE_BASE: "http://127.0.0.1:9" },
  });
  const port = await new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error("ui_test_host did not start")), 20000);
    host.stdout.on("data", (d) => {
      text += d;
      const m = /port (\d+)/.exec(text);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    });
    host.on("exit", (code) => reject(new Error("ui_test_host ended with " + code)));
  });
  base = `http://127.0.0.1:${port}`;
  // A fresh profile folder each run (playwright passes it as --user-data-dir).
  browser = await chromium.launchPersistentContext(mkdtempSync(join(out, "profile-")), {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport: { width: 680, height: 760 },
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
});

after(async () => {
  if (browser) await browser.close();
  if (host && host.exitCode === null) host.kill("SIGTERM");
});

async function setHost(path, body) {
  const r = await fetch(base + path, { method: "POST", body: JSON.stringify(body) });
  assert.equal(r.status, 200, path);
}

async function newPage() {
  const page = await browser.newPage();
  // Record every text the status line shows, from the first one on.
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
  await page.goto(base + "/");
  return page;
}

const text = (page, id) => page.locator("#" + id).textContent();
const logLines = async (page) => {
  const t = await text(page, "log");
  return t === "" ? [] : t.split("\n");
};
const waitText = (page, id, want, timeout = 15000) =>
  page.waitForFunction(([i, w]) => document.getElementById(i).textContent === w, [id, want], { timeout });

test("start-up shows Starting…, then scanning, then the first scan's answer", async () => {
  await setHost("/test/scan", THREE);
  const page = await newPage();
  await waitText(page, "status", READY3);
  const seen = await page.evaluate(() => window.__statusSeen);
  assert.equal(await page.evaluate(() => window.__statusFirst), "Starting…");
  assert.ok(seen.indexOf("Scanning for live encoder connections…") >= 0, JSON.stringify(seen));
  assert.ok(seen.indexOf(READY3) > seen.indexOf("Scanning for live encoder connections…"));
  assert.equal(await text(page, "target"),
    "3 stream(s): 198.51.100.7:8005 \u00b7 198.51.100.8:8005 \u00b7 198.51.100.9:8000");
  assert.equal(await text(page, "pill"), "idle");
  assert.equal(await page.title(), "Tessivane Pathvigil");
  assert.deepEqual(await logLines(page),
    ["Ready. Streams are detected automatically \u2014 Start watches all of them (new ones auto-added)."]);
  assert.equal(await page.locator("#btnStart").isEnabled(), true);
  assert.equal(await page.locator("#btnStop").isEnabled(), false);
  assert.equal(await page.locator("#btnShare").isEnabled(), false);
  assert.equal(await page.locator("#btnOpen").isEnabled(), false);
  assert.equal(await text(page, "shareHost"), "127.0.0.1");
  await page.screenshot({ path: shots("startup") });
  await page.close();
});

test("the connection list is numbered and keeps its selection across scans", async () => {
  await setHost("/test/scan", THREE);
  const page = await newPage();
  await waitText(page, "status", READY3);
  const options = await page.locator("#cands option").allTextContents();
  assert.deepEqual(options, [
    "1. butt \u2192 198.51.100.7:8005  (score 9)",
    "2. ffmpeg \u2192 198.51.100.8:8005  (score 7)",
    "3. darkice \u2192 198.51.100.9:8000  (score 5)",
  ]);
  assert.equal(await page.locator("#cands").inputValue(), "0");
  await page.selectOption("#cands", "2");
  // The next quiet scan (every 5 s) refills the list with a fourth row.
  await setHost("/test/scan", [...THREE, { remote: "203.0.113.4", port: 8005, pid: 44, process: "obs", score: 3 }]);
  await page.waitForFunction(() => document.querySelectorAll("#cands option").length === 4, null, { timeout: 15000 });
  assert.equal(await page.locator("#cands").inputValue(), "2");
  // A scan that finds nothing empties the list.
  await setHost("/test/scan", []);
  await waitText(page, "status",
    "Waiting \u2014 start encoding (BUTT, SAM, RadioBOSS\u2026). Detected streams appear automatically.");
  assert.equal(await page.locator("#cands option").count(), 0);
  assert.equal(await text(page, "target"), "\u2014");
  await page.close();
});

test("Start, polling with badge states, Stop with a report", async () => {
  await setHost("/test/scan", THREE);
  await setHost("/test/table", [THREE[1]]);
  const page = await newPage();
  await waitText(page, "status", READY3);
  await page.click("#btnStart");
  await page.waitForFunction(() => document.getElementById("pill").textContent === "tcp up", null,
    { timeout: 15000 });
  assert.equal(await page.locator("#btnStart").isEnabled(), false);
  assert.equal(await page.locator("#btnStop").isEnabled(), true);
  await waitText(page, "target", "3 stream(s) \u00b7 1 up / 2 down");
  assert.equal(await text(page, "status"), "Monitoring 3 stream(s) independently");
  const metrics = (await text(page, "metrics")).split("\n");
  assert.equal(metrics.length, 3);
  assert.match(metrics[1], /^198\.51\.100\.8:8005  UP  \d\d:\d\d:\d\d  tcp=UP /);
  const log = await logLines(page);
  assert.match(log[1], /^\d\d:\d\d:\d\d  Tracking 3 stream\(s\) independently \(new ones auto-added\)$/);
  assert.ok(log.some((l) => l.includes("[198.51.100.8:8005] [connected] ")), log.join("\n"));
  await page.screenshot({ path: shots("monitoring-up") });

  await setHost("/test/table", []);
  await page.waitForFunction(() => document.getElementById("pill").textContent === "tcp down", null,
    { timeout: 15000 });
  assert.ok((await page.locator("#pill").getAttribute("class")).includes("down"));
  await page.screenshot({ path: shots("monitoring-down") });

  await page.click("#btnStop");
  await waitText(page, "status", "Stopped \u2014 report saved locally (upload failed)", 30000);
  assert.equal(await text(page, "pill"), "idle");
  assert.equal(await text(page, "metrics"), "\u2014");
  assert.equal(await page.locator("#btnShare").isEnabled(), true);
  assert.equal(await page.locator("#btnOpen").isEnabled(), true);
  assert.equal(await page.locator("#btnStop").isEnabled(), false);
  const after = await logLines(page);
  assert.ok(after.some((l) => l.startsWith("VERDICT (3 streams): ")), after.join("\n"));
  assert.ok(after.some((l) => l.startsWith("Local report: ")));
  assert.ok(after.some((l) => l.startsWith("Upload failed: ")));
  // The share button retries the upload; it fails again, and says so.
  await page.click("#btnShare");
  await page.waitForFunction(() => document.getElementById("log").textContent.includes("Share failed: "), null,
    { timeout: 30000 });
  await page.screenshot({ path: shots("stopped") });
  await page.close();
});

test("a status answer that arrives after Stop leaves the badge idle", async () => {
  await setHost("/test/scan", THREE);
  await setHost("/test/table", [THREE[0]]);
  const page = await newPage();
  await waitText(page, "status", READY3);
  await page.click("#btnStart");
  await page.waitForFunction(() => document.getElementById("pill").textContent === "tcp up", null,
    { timeout: 15000 });
  // Hold the next status call in the browser, so that its answer comes from
  // the controller only after the Stop has ended the run.
  let release;
  const released = new Promise((r) => { release = r; });
  let heldOne;
  const held = new Promise((r) => { heldOne = r; });
  await page.route("**/call/status", async (route) => {
    heldOne();
    await released;
    await route.continue();
  });
  await held;
  await page.click("#btnStop");
  await waitText(page, "status", "Stopped — report saved locally (upload failed)", 30000);
  assert.equal(await text(page, "pill"), "idle");
  const answered = page.waitForResponse((r) => r.url().endsWith("/call/status"));
  release();
  const late = await (await answered).json();
  assert.equal(JSON.parse(late.text).monitoring, false);
  // Let the page's poll loop take the answer in before looking.
  await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
  assert.equal(await text(page, "pill"), "idle");
  assert.equal(await text(page, "status"), "Stopped — report saved locally (upload failed)");
  await page.unroute("**/call/status");
  await page.close();
});

test("a Start refused by the controller shows its error", async () => {
  await setHost("/test/scan", THREE);
  const first = await newPage();
  const second = await newPage();
  await waitText(first, "status", READY3);
  await waitText(second, "status", READY3);
  await first.click("#btnStart");
  await first.waitForFunction(() => document.getElementById("pill").textContent !== "idle", null,
    { timeout: 15000 });
  await second.click("#btnStart");
  await waitText(second, "status", "already monitoring");
  assert.equal(await text(second, "pill"), "idle");
  assert.equal(await second.locator("#btnStart").isEnabled(), true);
  assert.equal(await second.locator("#btnStop").isEnabled(), false);
  await second.screenshot({ path: shots("start-refused") });
  await first.click("#btnStop");
  await first.waitForFunction(() => document.getElementById("pill").textContent === "idle", null,
    { timeout: 30000 });
  await first.close();
  await second.close();
});

test("the event log keeps 250 lines and a second run repeats none of the first", async () => {
  await setHost("/test/scan", THREE);
  await setHost("/test/table", THREE);
  const page = await newPage();
  await waitText(page, "status", READY3);

  // First run: short, with its own lines.
  await page.click("#btnStart");
  await page.waitForFunction(() => document.getElementById("pill").textContent === "tcp up", null,
    { timeout: 15000 });
  await page.click("#btnStop");
  await page.waitForFunction(() => document.getElementById("pill").textContent === "idle", null,
    { timeout: 30000 });
  const firstRun = await logLines(page);

  // Second run: every line once, however the lines reached the page. (Its
  // start lines carry the time of day, so begin in a later second: two runs
  // started within one second announce themselves with equal lines.)
  await page.waitForTimeout(1100);
  await page.click("#btnStart");
  await page.waitForFunction(() => document.getElementById("pill").textContent === "tcp up", null,
    { timeout: 15000 });
  await page.waitForTimeout(1500);  // several status answers with the whole list
  await page.click("#btnStop");
  await page.waitForFunction(() => document.getElementById("pill").textContent === "idle", null,
    { timeout: 30000 });
  const both = await logLines(page);
  const counts = new Map();
  for (const l of both) counts.set(l, (counts.get(l) || 0) + 1);
  const repeated = [...counts].filter(([l, n]) => n > 1 && !l.startsWith("Share"));
  assert.deepEqual(repeated, [], "lines shown twice");
  assert.ok(both.length > firstRun.length);
  assert.deepEqual(both.slice(0, firstRun.length), firstRun);

  // 300 more lines while monitoring: the page keeps the newest 250.
  await page.click("#btnStart");
  await page.waitForFunction(() => document.getElementById("pill").textContent === "tcp up", null,
    { timeout: 15000 });
  const extra = Array.from({ length: 300 }, (_, i) => `test line ${String(i).padStart(3, "0")}`);
  await setHost("/test/lines", extra);
  await page.waitForFunction(() => document.getElementById("log").textContent.includes("test line 299"), null,
    { timeout: 15000 });
  const log = await logLines(page);
  assert.equal(log.length, 250);
  // The stream's own events may still come after the injected lines (a
  // slow run reaches tx_stall); each of them pushes one more test line out.
  const last = log.lastIndexOf("test line 299");
  assert.ok(last >= 0);
  const after = log.slice(last + 1);
  assert.deepEqual(after.filter((l) => l.startsWith("test line")), [], "test lines after the last one");
  const label = (i) => `test line ${String(i).padStart(3, "0")}`;
  assert.ok(log.includes(label(50 + after.length)));
  assert.ok(!log.includes(label(49 + after.length)));
  await page.screenshot({ path: shots("log-250") });
  await page.click("#btnStop");
  await page.waitForFunction(() => document.getElementById("pill").textContent === "idle", null,
    { timeout: 30000 });
  const final = await logLines(page);
  assert.ok(final.length <= 250);
  await page.close();
});

test("the page is the one in the program (no outside fetches)", async () => {
  const page = readFileSync(process.env.PV_PAGE, "utf8");
  assert.ok(!/\b(src|href)\s*=\s*"https?:/i.test(page));
});
