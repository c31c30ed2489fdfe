// The report pages' path strip in headless Chromium: the golden pages of
// tests/fixtures/report for trouble in the presenter's own network, in the
// provider's, beyond it, and a clean run. Each strip must show its three
// segments in order with their states in words and colours, its hops with
// address and median, fit its card, and turn dark on paper; a page without
// path data has no strip. Environment:
//   PV_FIXTURES  tests/fixtures/report
//   PV_OUT       a folder for the screenshots

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { chromium } from "playwright-core";
import { colourCounts, hex } from "./png_colours.mjs";

const out = mkdtempSync(join(process.env.PV_OUT, "path-"));
const kColour = { clean: "rgb(61, 220, 151)", degraded: "rgb(255, 107, 107)", unknown: "rgb(139, 154, 171)" };
const kPrint = { clean: "rgb(26, 158, 99)", degraded: "rgb(217, 54, 54)", unknown: "rgb(136, 136, 136)" };
const kSegs = ["pc-router", "router-provider", "provider-harbor"];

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
  { name: "path-own-network", states: [["degraded", "clean", "clean"]],
    where: "the presenter's own network (Wi-Fi, cable, router)" },
  { name: "path-provider", states: [["clean", "degraded", "clean"]], where: "the internet provider's network" },
  { name: "path-beyond", states: [["clean", "clean", "degraded"]], where: "beyond the provider" },
  { name: "path-clean", states: [["clean", "clean", "clean"]], where: null },
  { name: "multi-stream-path", states: [["clean", "clean", "degraded"], ["clean", "clean", "degraded"]],
    where: "beyond the provider" },
];

// What the page shows of each strip, read from the DOM.
function readStrips(page) {
  return page.evaluate(() => [...document.querySelectorAll(".path")].map((strip) => {
    const card = strip.closest(".card").getBoundingClientRect();
    const box = strip.getBoundingClientRect();
    return {
      inCard: box.left >= card.left && box.right <= card.right,
      hops: [...strip.querySelectorAll(".hop")].map((h) => ({
        name: h.querySelector(".hn").textContent,
        addr: h.querySelector("code")?.textContent ?? "",
        notes: [...h.querySelectorAll(".ha")].map((n) => n.textContent),
      })),
      segs: [...strip.querySelectorAll(".seg")].map((s) => {
        const st = getComputedStyle(s);
        const r = s.getBoundingClientRect();
        return { seg: s.dataset.seg, cls: s.className, text: s.textContent, colour: st.borderTopColor,
          style: st.borderTopStyle, width: st.borderTopWidth, textColour: st.color, w: r.width };
      }),
    };
  }));
}

for (const p of pages) {
  test(`${p.name}: the strip shows where the trouble sat`, async () => {
    const page = await browser.newPage();
    await page.goto(pathToFileURL(join(process.env.PV_FIXTURES, p.name + ".html")).href);
    const strips = await readStrips(page);
    assert.equal(strips.length, p.states.length);
    strips.forEach((strip, i) => {
      assert.ok(strip.inCard, `strip ${i} inside its card`);
      assert.deepEqual(strip.hops.map((h) => h.name), ["PC", "router", "provider", "harbor"]);
      assert.deepEqual(strip.hops.map((h) => h.addr), ["", "198.18.1.1", "198.18.2.1", "198.18.3.10"]);
      for (const h of strip.hops.slice(1)) assert.match(h.notes[0], /^median \d+ ms$/, `${h.name}: ${h.notes}`);
      assert.deepEqual(strip.segs.map((s) => s.seg), kSegs);
      strip.segs.forEach((s, k) => {
        const want = p.states[i][k];
        assert.equal(s.cls, "seg " + want, `${s.seg} class`);
        assert.equal(s.text, want, `${s.seg} named in words`);
        assert.equal(s.colour, kColour[want], `${s.seg} colour`);
        assert.equal(s.style, want === "unknown" ? "dashed" : "solid");
        assert.equal(s.width, "6px");
        assert.ok(s.w > 40, `${s.seg} wide enough to see (${s.w} px)`);
      });
    });
    const where = await page.locator(".where").allTextContents();
    if (p.where) assert.ok(where.length >= 1 && where.every((w) => w === "Where on the path: " + p.where), where.join());
    else assert.equal(where.length, 0);

    // The colours really reach the screen: each segment's bar is painted in
    // its state's colour.
    const strip = page.locator(".path").first();
    const shot = await strip.screenshot({ path: join(out, p.name + "-strip.png") });
    const want = p.states[0];
    const seen = await colourCounts(browser, shot, ["clean", "degraded"].map((s) => hex(
      s === "clean" ? "#3ddc97" : "#ff6b6b")), 3);
    const expect = { clean: want.filter((s) => s === "clean").length, degraded: want.filter((s) => s === "degraded").length };
    if (expect.clean) assert.ok(seen.counts[0] > 100 * expect.clean, `clean pixels ${seen.counts[0]}`);
    else assert.equal(seen.counts[0], 0);
    if (expect.degraded) assert.ok(seen.counts[1] > 100 * expect.degraded, `degraded pixels ${seen.counts[1]}`);
    else assert.equal(seen.counts[1], 0);
    await page.locator(".card.verdict").screenshot({ path: join(out, p.name + ".png") });

    // On paper: dark texts, deeper colours, borders that print without
    // backgrounds.
    await page.emulateMedia({ media: "print" });
    const printed = await readStrips(page);
    for (const s of printed[0].segs) assert.equal(s.colour, kPrint[s.cls.slice(4)], `${s.seg} printed`);
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector(".path .hn")).color),
      "rgb(17, 17, 17)");
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector(".path")).backgroundColor),
      "rgb(255, 255, 255)");
    await page.locator(".path").first().screenshot({ path: join(out, p.name + "-strip-print.png") });
    await page.close();
  });
}

test("pages without path data have no strip", async () => {
  for (const name of ["single-stream", "multi-stream", "multi-stream-none"]) {
    const page = await browser.newPage();
    await page.goto(pathToFileURL(join(process.env.PV_FIXTURES, name + ".html")).href);
    assert.equal(await page.locator(".path").count(), 0, name);
    assert.equal(await page.locator(".where").count(), 0, name);
    await page.close();
  }
});
