// The web page in a real browser: `keyglow-host play --web` plays a test file with a DDP output
// to a receiver on loopback; headless Chromium (Debian's, driven over the DevTools protocol by
// puppeteer-core) opens the page with its token, waits for keys to light, checks that the
// legend lists the channels the piece plays by their track's name (the drums dark) and no
// other and that the keyboard is zoomed to the piece's octaves, changes channel 1's colour
// through the page's own control, and checks that both the page and the DDP frames show the
// new colour. It saves a screenshot of the page.
//
// usage: node page_test.mjs KEYGLOW_HOST CHROMIUM OUT_DIR
// Exit status 0: passed; 1: failed (the reason on standard error).
import dgram from "node:dgram";
import fs from "node:fs";
import path from "node:path";
import { launchChromium } from "./chromium.mjs";
import { writeMidi } from "./midi_file.mjs";
import { fail, pageAddress, scriptArgs, startProgram, until } from "./test_script.mjs";

const { program, chromium, outDir, scratch } = scriptArgs("page_test.mjs", "keyglow-browser-");

// A Standard MIDI File, format 0, 480 ticks a beat at 120 bpm (1 ms a tick is 1.0417 ticks), its
// track named "Chords": channel 1 plays C4-E4-G4 chords, a new one every 250 ms with the
// previous one held until then, for `seconds` seconds, so keys stay lit in channel 1's colour
// the whole time; channel 10 (the drums, dark) a bass drum with the first.
function writeTestFile(file, seconds) {
  const step = 240; // ticks: 250 ms
  const chords = [[60, 64, 67], [62, 65, 69], [64, 67, 71]];
  const events = [[0, 0x99, 36, 100]];
  const count = seconds * 4;
  for (let i = 0; i <= count; ++i) {
    if (i > 0) for (const n of chords[(i - 1) % chords.length]) events.push([i * step, 0x80, n, 0]);
    if (i < count) for (const n of chords[i % chords.length]) events.push([i * step, 0x90, n, 100]);
  }
  writeMidi(file, [{ name: "Chords", events }], 0);
}

// A DDP receiver on loopback: every complete frame (the packets up to one with the push flag),
// as an array of "#rrggbb" pixels, with the time it came.
function ddpReceiver() {
  const socket = dgram.createSocket("udp4");
  const frames = [];
  let pending = [];
  const errors = [];
  socket.on("message", (msg) => {
    if (msg.length < 10) return errors.push("a packet of " + msg.length + " bytes");
    const flags = msg[0], type = msg[2], dest = msg[3];
    const offset = msg.readUInt32BE(4), length = msg.readUInt16BE(8);
    if ((flags & 0xc0) !== 0x40 || type !== 0x0b || dest !== 1 || length !== msg.length - 10)
      return errors.push("a bad header " + msg.subarray(0, 10).toString("hex"));
    pending.push({ offset, data: msg.subarray(10) });
    if (!(flags & 0x01)) return;
    const size = Math.max(...pending.map((p) => p.offset + p.data.length));
    const rgb = Buffer.alloc(size);
    for (const p of pending) p.data.copy(rgb, p.offset);
    pending = [];
    const pixels = [];
    for (let i = 0; i + 2 < rgb.length; i += 3)
      pixels.push("#" + rgb.subarray(i, i + 3).toString("hex"));
    frames.push({ at: Date.now(), pixels });
  });
  return new Promise((resolve) =>
    socket.bind(0, "127.0.0.1", () => resolve({ port: socket.address().port, frames, errors, socket })));
}

// Waits until pred() holds, checking every 50 ms; fails with what after timeout ms.
async function main() {
  const song = path.join(scratch, "chords.mid");
  writeTestFile(song, 30);
  const ddp = await ddpReceiver();
  const token = "browser-test-token";

  // The program: its web page on a free port of loopback, with a token, and the DDP output.
  const host = startProgram(program, ["play", "--quiet", "--web", "127.0.0.1:0", "--web-token", token,
                                      "--out", "ddp://127.0.0.1:" + ddp.port, song]);
  let browser;
  try {
    const url = await pageAddress(host);

    browser = await launchChromium(chromium, scratch, { width: 1280, height: 1000 });
    const page = await browser.newPage();
    const pageErrors = [];
    page.on("pageerror", (e) => pageErrors.push(String(e)));
    await page.goto(url, { waitUntil: "domcontentloaded" });
    if (page.url().includes("token=")) fail("the token stayed in the address: " + page.url());

    // The legend: channel 1 by its track's name, the drums dark, no channel the piece does
    // not play; their controls folded away.
    await page.waitForSelector("#legend-dark", { timeout: 15000 });
    const legend = await page.evaluate(() => document.getElementById("legend").textContent);
    if (!legend.includes(": ch 1 Chords")) fail("the legend does not name channel 1 by its track: " + legend);
    const dark = await page.evaluate(() => document.getElementById("legend-dark").textContent);
    if (dark !== "dark: ch 10 Chords") fail("the legend's dark channels are '" + dark + "'");
    if (/ch (?!1 |10 )\d/.test(legend)) fail("the legend lists a channel the piece does not play: " + legend);
    const folded = await page.evaluate(() =>
      [...document.querySelectorAll("#other-channels select")].map((e) => e.id).join(" "));
    if (folded.includes("channel-1 ") || !folded.includes("channel-2")) fail("the folded channels are " + folded);

    // The keyboard shows the octaves the piece plays (C4 to B4, three octaves about them), not
    // all 88 keys; "All keys" shows them all.
    const shownNotes = () => page.$$eval("#keyboard [data-key]", (e) => e.map((k) => Number(k.dataset.note)));
    const zoomed = await shownNotes();
    if (zoomed.length >= 88 || Math.min(...zoomed) > 60 || Math.max(...zoomed) < 71)
      fail("the keyboard shows notes " + Math.min(...zoomed) + " to " + Math.max(...zoomed) + " (" + zoomed.length + " keys)");
    await page.click("#zoom");
    if ((await shownNotes()).length !== 88) fail("All keys does not show the 88 keys");
    await page.click("#zoom");

    // Keys light in channel 1's colour.
    const palette = await page.evaluate(() => fetch("/api/palette").then((r) => r.json()));
    const setup = await page.evaluate(() => fetch("/api/setup").then((r) => r.json()));
    const before = setup.channels["1"];
    const after = before === 5 ? 6 : 5;
    const litCodes = () => page.evaluate(() =>
      [...document.querySelectorAll("#keyboard [data-key]")].map((r) => Number(r.dataset.code || 0)));
    await page.waitForFunction(
      (code) => [...document.querySelectorAll("#keyboard [data-key]")].some((r) => r.dataset.code === String(code)),
      { timeout: 15000 }, before);
    await until(() => ddp.frames.some((f) => f.pixels.includes(palette.colours[before])), 10000,
                "a DDP frame in channel 1's colour " + palette.colours[before]);

    // Channel 1's colour, changed through the page's own control.
    const changedAt = Date.now();
    await page.select("#channel-1", String(after));
    await page.waitForFunction(
      (code) => [...document.querySelectorAll("#keyboard [data-key]")].some((r) => r.dataset.code === String(code)),
      { timeout: 10000 }, after);
    const codes = await litCodes();
    if (codes.includes(before)) fail("the page still shows the old colour " + before + " after the change");
    const fill = await page.evaluate((code) => {
      const r = [...document.querySelectorAll("#keyboard [data-key]")].find((e) => e.dataset.code === String(code));
      return getComputedStyle(r).backgroundColor;
    }, after);
    const hex = palette.colours[after];
    const rgb = "rgb(" + [1, 3, 5].map((i) => parseInt(hex.substr(i, 2), 16)).join(", ") + ")";
    if (fill !== rgb) fail("a key of code " + after + " is drawn " + fill + ", not " + rgb);
    const saved = await page.evaluate(() => fetch("/api/setup").then((r) => r.json()));
    if (saved.channels["1"] !== after) fail("the set-up says channel 1 is " + saved.channels["1"]);

    // The LEDs show it too: a DDP frame after the change in the new colour and none of the old.
    await until(() => ddp.frames.some((f) => f.at >= changedAt && f.pixels.includes(hex)), 10000,
                "a DDP frame in the new colour " + hex);
    await new Promise((r) => setTimeout(r, 700));
    for (const f of ddp.frames.filter((f) => f.at > changedAt + 500))
      if (f.pixels.includes(palette.colours[before])) fail("a DDP frame well after the change has the old colour");
    if (ddp.errors.length) fail("bad DDP packets: " + ddp.errors.slice(0, 3).join("; "));

    const shot = path.join(outDir, "web-page.png");
    await page.screenshot({ path: shot, fullPage: true });
    if (pageErrors.length) fail("the page threw: " + pageErrors.join("; "));
    console.log("browser test: keys lit, channel 1 changed from code " + before + " to " + after +
                " on the page and in " + ddp.frames.length + " DDP frames; screenshot " + shot);
  } finally {
    if (browser) await browser.close();
    const { code, signal } = await host.stop("SIGINT");
    ddp.socket.close();
    fs.rmSync(scratch, { recursive: true, force: true });
    if (signal || (code !== 0 && code !== 130)) fail("keyglow-host ended with " + (signal || code) + ":\n" + host.err);
  }
}

main().then(() => process.exit(0), (e) => {
  console.error("browser test failed: " + e.message);
  process.exit(1);
});
