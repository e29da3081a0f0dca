// keyglow-host practice --web in a real browser at a phone's size: a practice of the right hand,
// a recorded take as the player (one that plays nothing for a minute, so the first step stays
// lit); headless Chromium (Debian's, through puppeteer-core) opens the page with its token,
// sees the practice's panel and the step's keys lit in the right hand's colour, checks every
// control for 44 px, pauses and sees "paused" on the panel and in the API, changes the tempo
// with the panel's slider, and starts again. The screenshot, web-practice-phone.png (390x844),
// goes to OUT_DIR.
//
// usage: node practice_test.mjs KEYGLOW_HOST CHROMIUM OUT_DIR
// Exit status 0: passed; 1: failed (the reason on standard error).
import fs from "node:fs";
import path from "node:path";
import { launchChromium, smallTouchTargets } from "./chromium.mjs";
import { noteTrack, writeMidi } from "./midi_file.mjs";
import { fail, pageAddress, scriptArgs, startProgram, until } from "./test_script.mjs";

const { program, chromium, outDir, scratch } = scriptArgs("practice_test.mjs", "keyglow-practice-browser-");

let step = "starting"; // what the test was doing, for its failure

async function main() {
  const piece = path.join(scratch, "two_hands.mid");
  writeMidi(piece, [noteTrack("Right hand", 1, [72, 74, 76, 77], 32), noteTrack("Left hand", 2, [48, 52, 55], 32)]);
  const take = path.join(scratch, "take.mid");
  writeMidi(take, [{ name: "", events: [[60 * 960, 0x90, 30, 100], [60 * 960 + 100, 0x80, 30, 0]] }]);
  const token = "practice-browser-token";

  const host = startProgram(program, ["practice", "--quiet", "--web", "127.0.0.1:0", "--web-token", token,
                                      "--player", take, "--hands", "right", piece]);
  let browser;
  try {
    const url = await pageAddress(host);

    browser = await launchChromium(chromium, scratch,
                                   { width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
    const page = await browser.newPage();
    const pageErrors = [];
    page.on("pageerror", (e) => pageErrors.push(String(e)));
    await page.goto(url, { waitUntil: "domcontentloaded" });
    const practice = () => page.evaluate(() => fetch("/api/practice").then((r) => r.json()));

    step = "finding the panel";
    // The panel, the first step lit in the right hand's colour, the legend of the hands.
    await page.waitForFunction(() => !document.getElementById("practice").classList.contains("hidden"), { timeout: 10000 });
    const status = await practice();
    const right = status.lights.find((l) => l.label === "right hand").code;
    await page.waitForFunction((code) => document.querySelector(`#keyboard [data-code="${code}"]`), { timeout: 10000 }, right);
    const legend = await page.$eval("#legend", (e) => e.textContent);
    if (!legend.includes("right hand") || !legend.includes("wrong key")) fail("the legend is '" + legend + "'");
    if (!await page.$eval("#channel-colours", (e) => e.classList.contains("hidden")))
      fail("a practice shows the channels' colours, which it does not light by");
    const keys = await page.$$eval("#keyboard [data-key]", (e) => e.length);
    if (keys >= 88) fail("the keyboard shows all " + keys + " keys, not the piece's octaves");

    step = "checking the touch targets";
    await page.click("#advanced summary");
    const small = await smallTouchTargets(page);
    if (small.length) fail("controls smaller than 44 px: " + small.join(", "));
    await page.click("#advanced summary");

    step = "pausing";
    await page.click("#practice-pause");
    await page.waitForFunction(() => document.getElementById("practice-state").textContent.startsWith("paused"),
                               { timeout: 5000 });
    if (!(await practice()).paused) fail("the panel says paused, the practice is not");
    const button = await page.$eval("#practice-pause", (e) => e.textContent);
    if (button !== "Start") fail("paused, the button says '" + button + "'");

    step = "changing the tempo";
    await page.$eval("#practice-tempo", (e) => {
      e.value = "60";
      e.dispatchEvent(new Event("input"));
      e.dispatchEvent(new Event("change"));
    });
    await until(async () => (await practice()).tempo_percent === 60, 5000, "the tempo to be 60%");
    await page.waitForFunction(() => document.getElementById("practice-tempo-value").textContent === "60", { timeout: 5000 });
    await page.screenshot({ path: path.join(outDir, "web-practice-phone.png") });

    step = "starting again";
    await page.click("#practice-pause");
    await until(async () => (await practice()).paused === false, 5000, "the practice to go on");
    await page.waitForFunction(() => !document.getElementById("practice-state").textContent.startsWith("paused"),
                               { timeout: 5000 });
    if (pageErrors.length) fail("the page threw: " + pageErrors.join("; "));
    console.log("practice browser test: the panel paused, at 60%, and went on; screenshot in " + outDir);
  } finally {
    if (browser) await browser.close();
    const { code, signal } = await host.stop("SIGINT");
    fs.rmSync(scratch, { recursive: true, force: true });
    if (signal || (code !== 0 && code !== 130)) fail("keyglow-host ended with " + (signal || code) + ":\n" + host.err);
  }
}

main().then(() => process.exit(0), (e) => {
  console.error("practice browser test failed while " + step + ": " + e.message);
  process.exit(1);
});
