// The report pages' charts in headless Chromium: the golden pages of
// tests/fixtures/report and a day-long page written by chart_pages. Each
// chart must be there, above its stream's tables, at the card's width, with
// the RTT line and the outage shading visible in the screenshot; printed,
// its texts turn dark. Environment:
//   PV_FIXTURES  tests/fixtures/report
//   PV_OUT       a folder with day-long.html, for the screenshots too

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { chromium } from "playwright-core";
import { blend, colourCounts, hex } from "./png_colours.mjs";

const out = mkdtempSync(join(process.env.PV_OUT, "report-"));
const kLine = hex("#5b9fd4");
const kOutage = blend(hex("#ff6b6b"), 0.18, hex("#1a222c"));  // shading over the card

let browser;
before(async () => {
  browser = await chromium.launchPersistentContext(mkdtempSync(join(out, "profile-")), {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport: { width: 1000, height: 900 },
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
});
after(async () => {
  if (browser) await browser.close();
});

const pages = [
  { name: "single-stream", file: join(process.env.PV_FIXTURES, "single-stream.html"), charts: 1, outage: [0] },
  { name: "multi-stream", file: join(process.env.PV_FIXTURES, "multi-stream.html"), charts: 2, outage: [0] },
  { name: "multi-stream-8", file: join(process.env.PV_FIXTURES, "multi-stream-8.html"), charts: 8, outage: [1, 3, 5, 7] },
  { name: "multi-stream-none", file: join(process.env.PV_FIXTURES, "multi-stream-none.html"), charts: 0, outage: [] },
  { name: "day-long", file: dayLongChart(), charts: 1, outage: [0], noTables: true },
];

// The day-long page holds 86,400 table rows, more than a browser lays out
// in a test's time on this machine: its head and its chart card, cut from
// the written page, make a page that draws the chart as the whole page does.
function dayLongChart() {
  const html = readFileSync(join(process.env.PV_OUT, "day-long.html"), "utf8");
  const head = html.slice(0, html.indexOf("<h1>"));
  const start = html.indexOf('<div class="card">\n<div class="label">Timeline</div>');
  const end = html.indexOf("</svg>\n</div>\n", start) + "</svg>\n</div>\n".length;
  assert.ok(start > 0 && end > start, "the day-long page has its chart card");
  const file = join(out, "day-long-chart.html");
  writeFileSync(file, head + html.slice(start, end) + "</body>\n</html>\n");
  return file;
}

for (const p of pages) {
  test(`${p.name}: a chart per stream with its line and outages`, async () => {
    const page = await browser.newPage();
    await page.goto(pathToFileURL(p.file).href, { timeout: 120000 });
    const charts = page.locator("svg.chart");
    assert.equal(await charts.count(), p.charts);
    await page.screenshot({ path: join(out, p.name + ".png") });
    for (let i = 0; i < p.charts; i++) {
      const chart = charts.nth(i);
      const box = await chart.boundingBox();
      // The card's width (1000 px less the page's and the card's padding),
      // at the chart's own proportions.
      assert.ok(box.width > 850 && box.width < 920, `chart ${i} width ${box.width}`);
      assert.ok(Math.abs(box.height - (box.width * 238) / 960) < 2, `chart ${i} height ${box.height}`);
      // Above its stream's tables: the next table or "No notable events."
      // in document order follows the chart.
      const below = await chart.evaluate((svg) => {
        const all = [...document.querySelectorAll("svg.chart, table, p.muted")];
        const next = all[all.indexOf(svg) + 1];
        return next ? next.getBoundingClientRect().top - svg.getBoundingClientRect().bottom : null;
      });
      if (!p.noTables) assert.ok(below !== null && below > 0, `chart ${i} above its tables (${below})`);

      const shot = await chart.screenshot({ path: join(out, `${p.name}-chart-${i}.png`) });
      // Only the plot (SVG units 52..948 by 38..178), not the legend's swatches.
      const k = box.width / 960;
      const plot = { x: 52 * k, y: 38 * k, width: 896 * k, height: 140 * k };
      const seen = await colourCounts(browser, shot, [kLine, kOutage], 3, plot);
      // Some charts hold only a short stretch of line (two samples).
      assert.ok(seen.counts[0] >= 5, `chart ${i}: RTT line pixels ${seen.counts[0]}`);
      if (p.outage.includes(i)) assert.ok(seen.counts[1] > 50, `chart ${i}: outage pixels ${seen.counts[1]}`);
      else assert.equal(seen.counts[1], 0, `chart ${i}: no outage, yet ${seen.counts[1]} shaded pixels`);
    }
    if (p.charts > 0) {
      // Readable on paper: dark text on white instead of the dark theme.
      const fill = () => page.evaluate(() => getComputedStyle(document.querySelector("svg.chart text")).fill);
      assert.equal(await fill(), "rgb(139, 154, 171)");
      await page.emulateMedia({ media: "print" });
      assert.equal(await fill(), "rgb(51, 51, 51)");
      // On its own white ground, whether or not backgrounds are printed.
      assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector("svg.chart")).backgroundColor),
        "rgb(255, 255, 255)");
      await page.screenshot({ path: join(out, p.name + "-print.png") });
    }
    await page.close();
  });
}
