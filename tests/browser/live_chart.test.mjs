// The window page's live charts in headless Chromium, against a real
// UiController served by ui_test_host (as in page.test.mjs): one chart per
// stream with its RTT line, the outage while a stream's connection is gone
// and the failed probes while the server refuses them; every status answer
// continues exactly where the page's cursor said. Environment:
//   PV_UI_HOST   the ui_test_host binary
//   PV_PAGE      src/ui/page.html
//   PV_OUT       a folder for reports and screenshots

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { blend, colourCounts, hex } from "./png_colours.mjs";

const out = mkdtempSync(join(process.env.PV_OUT, "live-"));
const TWO = [
  { remote: "198.51.100.7", port: 8005, pid: 41, process: "butt", score: 9 },
  { remote: "198.51.100.8", port: 8005, pid: 42, process: "<img src=x onerror=alert(1)>", score: 7 },
];
const kLine = hex("#3d8fd1");
const kOutage = blend(hex("#ff6b6b"), 0.18, hex("#1a222c"));
const kFail = hex("#ff6b6b");

let host;
let base;
let browser;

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

test("live charts: line, outage and failed probes per stream, each sample sent once", async () => {
  await setHost("/test/scan", TWO);
  await setHost("/test/table", TWO);
  await setHost("/test/probe", { fail: false });
  const page = await browser.newPage();
  // Every status call and its answer, as the page sent and received them.
  const calls = [];
  page.on("request", (req) => {
    if (req.url().endsWith("/call/status")) calls.push({ args: JSON.parse(req.postData()), answer: req.response() });
  });
  await page.goto(base + "/");
  await page.waitForFunction(() => document.getElementById("status").textContent.startsWith("Ready"), null,
    { timeout: 15000 });
  assert.equal(await page.locator("#liveCharts .lc").count(), 0);
  await page.click("#btnStart");
  await page.waitForFunction(() => document.querySelectorAll("#liveCharts .lc-rtt").length === 2, null,
    { timeout: 15000 });

  // The server refuses probes for a while, then the second stream's
  // connection is gone for a while.
  await setHost("/test/probe", { fail: true });
  await page.waitForFunction(() => document.querySelectorAll("#liveCharts .lc-fail").length === 2, null,
    { timeout: 15000 });
  await page.waitForTimeout(600);
  await setHost("/test/probe", { fail: false });
  await setHost("/test/table", [TWO[0]]);
  await page.waitForFunction(() => document.querySelectorAll("#liveCharts .lc-down").length >= 1, null,
    { timeout: 15000 });
  await page.waitForTimeout(1500);
  await setHost("/test/table", TWO);
  await page.waitForTimeout(1500);

  const charts = page.locator("#liveCharts .lc-svg");
  assert.equal(await charts.count(), 2);
  const names = await page.locator("#liveCharts .lc-name").allTextContents();
  assert.deepEqual(names.map((n) => n.split("  ")[0]), ["198.51.100.7:8005", "198.51.100.8:8005"]);
  assert.ok(names[1].includes("<img src=x onerror=alert(1)>"), names[1]);  // shown as text
  assert.equal(await page.locator("#liveCharts img").count(), 0);
  // Only the second stream was down.
  assert.equal(await charts.nth(0).locator(".lc-down").count(), 0);
  assert.ok((await charts.nth(1).locator(".lc-down").count()) >= 1);
  for (let i = 0; i < 2; i++) {
    const box = await charts.nth(i).boundingBox();
    assert.ok(box.width > 580 && box.width < 640, `chart ${i} width ${box.width}`);
    assert.ok(Math.abs(box.height - (box.width * 88) / 600) < 2, `chart ${i} height ${box.height}`);
  }
  const shot = await page.locator("#liveCharts").screenshot({ path: join(out, "live-charts.png") });
  await page.screenshot({ path: join(out, "live-window.png"), fullPage: true });
  const seen = await colourCounts(browser, shot, [kLine, kOutage, kFail]);
  assert.ok(seen.counts[0] > 40, `RTT line pixels ${seen.counts[0]}`);
  assert.ok(seen.counts[1] > 40, `outage pixels ${seen.counts[1]}`);
  assert.ok(seen.counts[2] > 4, `failed-probe pixels ${seen.counts[2]}`);

  // Each answer starts where the cursor of its call left off, and the page
  // passes the last answer's end as its next cursor.
  const next = new Map();
  let answers = 0;
  for (const c of calls) {
    const resp = await c.answer;
    if (!resp) continue;
    const wrapped = await resp.json();
    if (!wrapped.ok) continue;
    const r = JSON.parse(wrapped.text);
    const since = (c.args[0] && c.args[0].since) || {};
    for (const st of r.streams || []) {
      if (!st.chart) continue;
      answers++;
      if (next.has(st.key)) assert.equal(since[st.key], next.get(st.key), `cursor of ${st.key}`);
      if (since[st.key] !== undefined) assert.equal(st.chart.from, since[st.key], `answer of ${st.key}`);
      assert.equal(st.chart.points.length, st.chart.next - st.chart.from);
      next.set(st.key, st.chart.next);
    }
  }
  assert.ok(answers > 10, `${answers} chart answers`);

  await page.click("#btnStop");
  await page.waitForFunction(() => document.getElementById("pill").textContent === "idle", null,
    { timeout: 30000 });
  await page.close();
});
