// Headless Chromium against a running pathvigil-share, driven by
// share_e2e.py, which reads the one JSON line this prints. Environment:
//   PV_REPORT_URL    link of a real uploaded report
//   PV_HOSTILE_URL   link of an uploaded page whose scripts would change its
//                    title, set a cookie, navigate and call home
//   PV_DESK_URL, PV_DESK_PASSWORD, PV_REPORT_TOKEN, PV_REPORT_LIKELY
//   PV_OUT           folder for the screenshots and the browser profile

import { mkdtempSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

const out = process.env.PV_OUT;
const browser = await chromium.launchPersistentContext(mkdtempSync(join(out, "profile-")), {
  executablePath: "/usr/bin/chromium",
  headless: true,
  viewport: { width: 1100, height: 800 },
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
const res = {};
try {
  const report = await browser.newPage();
  await report.goto(process.env.PV_REPORT_URL, { waitUntil: "load" });
  res.reportTitle = await report.title();
  res.reportShot = join(out, "share-report.png");
  await report.screenshot({ path: res.reportShot, fullPage: true });

  const hostile = await browser.newPage();
  await hostile.goto(process.env.PV_HOSTILE_URL, { waitUntil: "load" });
  // Longer than the page's refresh (1 s) would take to fire.
  await hostile.waitForTimeout(2500);
  res.hostileTitle = await hostile.title();
  res.hostileUrlAfter = hostile.url();
  res.hostileShot = join(out, "share-hostile.png");
  await hostile.screenshot({ path: res.hostileShot });
  const cookies = await browser.cookies();
  res.hostileCookie = cookies.find((c) => c.name === "stolen")?.value ?? null;

  const desk = await browser.newPage();
  await desk.goto(process.env.PV_DESK_URL, { waitUntil: "load" });
  await desk.fill('input[name="password"]', process.env.PV_DESK_PASSWORD);
  await Promise.all([desk.waitForURL(/\/desk$/), desk.click('button[type="submit"]')]);
  await desk.waitForLoadState("load");
  const badge = desk.locator(`tr:has(a[href="/diag/${process.env.PV_REPORT_TOKEN}"]) .badge`);
  res.deskBadge = (await badge.count()) > 0 ? await badge.first().textContent() : null;
  res.deskHasRow = res.deskBadge === process.env.PV_REPORT_LIKELY;
  res.deskShot = join(out, "share-desk.png");
  await desk.screenshot({ path: res.deskShot, fullPage: true });
} catch (e) {
  res.error = String(e);
} finally {
  await browser.close();
}
console.log(JSON.stringify(res));
