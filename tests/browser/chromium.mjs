// The browser tests' Chromium: Debian's, headless, driven over the DevTools protocol by
// puppeteer-core, with a profile of its own in a scratch folder and nothing that reaches beyond
// loopback (no background networking, updates, sync or QUIC).
import fs from "node:fs";
import path from "node:path";
import puppeteer from "puppeteer-core";

// Returns: the browser, started from the executable chromium with a new profile under scratch,
// its pages at viewport ({width, height, isMobile, hasTouch, deviceScaleFactor}).
export function launchChromium(chromium, scratch, viewport) {
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--window-size=" + viewport.width + "," + viewport.height];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  return puppeteer.launch({
    executablePath: chromium, headless: false, args,
    userDataDir: fs.mkdtempSync(path.join(scratch, "profile-")),
    defaultViewport: viewport,
  });
}

// Returns: the controls of page that are shown and smaller than 44 px either way, as
// "name WxH" (a checkbox counts by its label, which a finger touches); none is the aim.
export function smallTouchTargets(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll("button, select, input, label.button, summary")]
      .filter((e) => e.offsetParent !== null && e.type !== "file")
      .map((e) => [e.id || e.className || e.tagName,
                   (e.type === "checkbox" ? e.closest("label") || e : e).getBoundingClientRect()])
      .filter(([, r]) => r.width < 44 || r.height < 44)
      .map(([name, r]) => name + " " + Math.round(r.width) + "x" + Math.round(r.height)));
}
