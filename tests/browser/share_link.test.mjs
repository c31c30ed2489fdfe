// The window page's Start, Stop and Copy share link against a real
// pathvigil-share on loopback: ui_test_host (a real UiController, as in
// page.test.mjs) uploads to the service the test starts, with a data folder
// of its own. The link the page shows and the one put on the clipboard are
// the service's /diag/<token> link, and fetching it returns the written
// report page byte for byte. Environment:
//   PV_UI_HOST   the ui_test_host binary
//   PV_SHARE     the pathvigil-share binary
//   PV_PAGE      src/ui/page.html
//   PV_OUT       a folder for reports, the service's data and screenshots

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

const out = mkdtempSync(join(process.env.PV_OUT, "share-"));
const STREAM = [{ remote: "198.51.100.7", port: 8005, pid: 41, process: "butt", score: 9 }];

let share;
let shareBase;
let host;
let base;
let browser;

// Starts a program and resolves with the port it names on the stream given
// (a line matching re).
function started(proc, stream, re, what) {
  return new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error(what + " did not start: " + text)), 20000);
    stream.on("data", (d) => {
      text += d;
      const m = re.exec(text);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    });
    proc.on("exit", (code) => reject(new Error(what + " ended with " + code + ": " + text)));
  });
}

before(async () => {
  const env = { ...process.env };
  delete env.PATHVIGIL_SHARE_DESK_PASSWORD;
  share = spawn(process.env.PV_SHARE, ["--listen", "127.0.0.1:0", "--data", mkdtempSync(join(out, "data-"))], {
    stdio: ["ignore", "ignore", "pipe"],
    env,
  });
  const sharePort = await started(share, share.stderr, /listening on port (\d+)/, "pathvigil-share");
  shareBase = `http://127.0.0.1:${sharePort}`;
  host = spawn(process.env.PV_UI_HOST, [process.env.PV_PAGE, join(out, "reports")], {
    stdio: ["ignore", "pipe", "inherit"],
    env: { ...process.env, PATHVIGIL_SHARE_BASE: shareBase },
  });
  base = `http://127.0.0.1:${await started(host, host.stdout, /port (\d+)/, "ui_test_host")}`;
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
  if (share && share.exitCode === null) share.kill("SIGTERM");
});

async function setHost(path, body) {
  const r = await fetch(base + path, { method: "POST", body: JSON.stringify(body) });
  assert.equal(r.status, 200, path);
}

test("Start, Stop and Copy share link give the service's link to the uploaded page", async () => {
  await setHost("/test/scan", STREAM);
  await setHost("/test/table", STREAM);
  const page = await browser.newPage();
  await page.goto(base + "/");
  await page.waitForFunction(() => document.getElementById("status").textContent.startsWith("Ready"), null,
    { timeout: 15000 });
  await page.click("#btnStart");
  await page.waitForFunction(() => document.getElementById("pill").textContent === "tcp up", null,
    { timeout: 15000 });
  await page.waitForTimeout(1500);
  await page.click("#btnStop");
  await page.waitForFunction(() => document.getElementById("status").textContent.startsWith("Stopped"), null,
    { timeout: 30000 });
  assert.equal(await page.locator("#status").textContent(), "Stopped \u2014 share link copied to clipboard");

  const linkRe = new RegExp("^" + shareBase.replace(/\./g, "\\.") + "/diag/[A-Za-z0-9_-]{22,}$");
  const logLinks = async () =>
    (await page.locator("#log").textContent()).split("\n")
      .map((l) => /Share link \(copied\): (\S+)$/.exec(l)).filter(Boolean).map((m) => m[1]);
  const afterStop = await logLinks();
  assert.equal(afterStop.length, 1, afterStop.join("\n"));
  const link = afterStop[0];
  assert.match(link, linkRe);
  assert.equal(await (await fetch(base + "/test/clipboard")).text(), link);

  // Copy share link copies the same link again, without a second upload.
  await page.click("#btnShare");
  await page.waitForFunction(() => document.getElementById("status").textContent.startsWith("Share link copied"),
    null, { timeout: 30000 });
  const afterShare = await logLinks();
  assert.deepEqual(afterShare, [link, link]);
  assert.equal(await (await fetch(base + "/test/clipboard")).text(), link);
  await page.screenshot({ path: join(out, "share-link.png") });

  // The link serves the report page the Stop wrote, byte for byte.
  const reports = readdirSync(join(out, "reports")).filter((f) => f.endsWith(".html"));
  assert.equal(reports.length, 1, reports.join(" "));
  const written = readFileSync(join(out, "reports", reports[0]));
  const served = await fetch(link);
  assert.equal(served.status, 200);
  assert.match(served.headers.get("content-type"), /^text\/html/);
  assert.ok(Buffer.from(await served.arrayBuffer()).equals(written), "served page equals the written report");
  await page.close();
});
