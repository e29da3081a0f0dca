// keyglow-host serve in a real browser: the service runs with a DDP output to a receiver on
// loopback and an empty library; headless Chromium (Debian's, through puppeteer-core) opens its
// page at a phone's size, uploads a song through the page's file picker, finds it by the
// search, plays it and sees keys lit on the page and in the DDP frames, pauses (the frames stop
// changing), seeks by tapping the progress bar, starts a practice of the right hand with a
// recorded take of the library as the player and two of the folded practice options (the strip
// shows the steps), stops, finds the passage in the practice history, checks the
// performer view of a phone held sideways, and deletes the song. Screenshots at 390x844 (a phone) and 820x1180 (a tablet) go to OUT_DIR.
//
// usage: node serve_test.mjs KEYGLOW_HOST CHROMIUM OUT_DIR
// Exit status 0: passed; 1: failed (the reason on standard error).
import dgram from "node:dgram";
import fs from "node:fs";
import path from "node:path";
import { launchChromium, smallTouchTargets } from "./chromium.mjs";
import { noteTrack, writeMidi } from "./midi_file.mjs";
import { fail, scriptArgs, startProgram, until } from "./test_script.mjs";

const { program, chromium, outDir, scratch } = scriptArgs("serve_test.mjs", "keyglow-serve-browser-");

// A DDP receiver on loopback: every complete frame, as a string of its RGB bytes in hex, with
// the time it came.
function ddpReceiver() {
  const socket = dgram.createSocket("udp4");
  const frames = [];
  let pending = [];
  socket.on("message", (msg) => {
    if (msg.length < 10 || (msg[0] & 0xc0) !== 0x40) return;
    pending.push({ offset: msg.readUInt32BE(4), data: msg.subarray(10) });
    if (!(msg[0] & 0x01)) return;
    const size = Math.max(...pending.map((p) => p.offset + p.data.length));
    const rgb = Buffer.alloc(size);
    for (const p of pending) p.data.copy(rgb, p.offset);
    pending = [];
    frames.push({ at: Date.now(), hex: rgb.toString("hex"), lit: rgb.some((b) => b !== 0) });
  });
  return new Promise((resolve) =>
    socket.bind(0, "127.0.0.1", () => resolve({ port: socket.address().port, frames, socket })));
}

let step = "starting"; // what the test was doing, for its failure
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function main() {
  const song = path.join(scratch, "Two_hands.mid");
  writeMidi(song, [noteTrack("Right hand", 1, [72, 74, 76, 77], 60), noteTrack("Left hand", 2, [48, 52, 55], 60)]);
  const take = path.join(scratch, "Right_take.mid");
  writeMidi(take, [noteTrack("Take", 1, [72, 74, 76, 77], 16)]);
  const ddp = await ddpReceiver();

  const env = { ...process.env, XDG_DATA_HOME: path.join(scratch, "data") };
  delete env.STATE_DIRECTORY;
  const host = startProgram(program, ["serve", "--web", "127.0.0.1:0", "--no-live",
                                      "--out", "ddp://127.0.0.1:" + ddp.port], env);
  let browser;
  try {
    await until(() => /serving on port \d+/.test(host.out) || host.child.exitCode !== null, 20000, "serve to start");
    const match = /serving on port (\d+)/.exec(host.out);
    if (!match) fail("keyglow-host serve did not start:\n" + host.out + host.err);
    const url = "http://127.0.0.1:" + match[1] + "/";

    browser = await launchChromium(chromium, scratch,
                                   { width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
    const page = await browser.newPage();
    const pageErrors = [];
    page.on("pageerror", (e) => pageErrors.push(String(e)));
    page.on("dialog", (d) => d.accept());
    await page.goto(url, { waitUntil: "domcontentloaded" });
    const transport = () => page.evaluate(() => fetch("/api/transport").then((r) => r.json()));

    step = "checking the touch targets";
    // Touch targets: every visible control at least 44 px each way (a checkbox: its label),
    // the Advanced section's too.
    await page.click("#advanced summary");
    const small = await smallTouchTargets(page);
    if (small.length) fail("controls smaller than 44 px: " + small.join(", "));
    const enables = await page.$$eval("#enables input[type=checkbox]", (e) => e.length);
    if (enables !== 48) fail("Advanced holds " + enables + " colour enables, not 16 for each of 3 sources");
    await page.click("#advanced summary");

    step = "uploading";
    // Upload through the page's own picker, then find the songs by the search.
    const picker = await page.$("#file-input");
    await picker.uploadFile(song, take);
    await page.waitForFunction(() => document.querySelectorAll("#songs li.song").length === 2, { timeout: 10000 });
    await page.type("#search", "two hands");
    await page.waitForFunction(() => {
      const titles = [...document.querySelectorAll("#songs li.song .title")].map((e) => e.firstChild.textContent);
      return titles.length === 1 && titles[0] === "Two hands";
    }, { timeout: 5000 });
    const hands = await page.$eval("#songs li.song .hands", (e) => e.textContent);
    if (!/^Hands: right: Right hand \(track \d+\), left: Left hand \(track \d+\)$/.test(hands))
      fail("the song's hands show as '" + hands + "'");
    const songId = await page.$eval("#songs li.song", (e) => e.dataset.id);
    const takeId = (await page.evaluate(() => fetch("/api/songs?q=take").then((r) => r.json()))).songs[0].id;

    step = "playing";
    // Play: keys light on the page and on the strip; the keyboard zooms to the song's octaves.
    await page.click("#songs li.song button.play");
    await until(() => ddp.frames.some((f) => f.lit), 10000, "a lit DDP frame");
    await page.waitForFunction(() => document.querySelector("#keyboard [data-lit='1']"), { timeout: 10000 });
    const keys = await page.$$eval("#keyboard > div", (e) => e.length);
    if (keys >= 88) fail("the keyboard shows all " + keys + " keys, not the song's octaves");
    const legend = await page.$eval("#legend", (e) => e.textContent);
    if (!legend.includes("Right hand") || !legend.includes("Left hand")) fail("the legend is '" + legend + "'");

    step = "pausing";
    // Pause: the frames stop changing.
    await page.click("#pause");
    await until(async () => (await transport()).paused === true, 3000, "the song to pause");
    await sleep(200);
    const pausedAt = Date.now();
    await sleep(1500); // three beats, each of which would light another key
    const during = ddp.frames.filter((f) => f.at > pausedAt);
    const held = ddp.frames.filter((f) => f.at <= pausedAt).pop();
    if (during.some((f) => f.hex !== held.hex)) fail("the lights changed while paused");
    await page.screenshot({ path: path.join(outDir, "serve-phone.png") });

    step = "seeking";
    // Seek: a tap at three quarters of the progress bar.
    const bar = await page.$eval("#progress", (e) => { const r = e.getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; });
    await page.touchscreen.tap(bar[0] + bar[2] * 0.75, bar[1] + bar[3] / 2);
    await until(async () => {
      const t = await transport();
      return t.position_us >= 0.7 * t.length_us && t.position_us <= 0.8 * t.length_us;
    }, 3000, "the position to go to three quarters");
    await page.click("#pause"); // resume
    await until(async () => (await transport()).paused === false, 3000, "the song to resume");

    step = "practising";
    // Practice of the right hand, the recorded take as the player.
    await page.evaluate(() => { document.getElementById("search").value = ""; });
    await page.type("#search", " ");
    await page.waitForFunction(() => document.querySelectorAll("#songs li.song").length === 2, { timeout: 5000 });
    await page.click(`#songs li.song[data-id="${songId}"] button.practise`);
    await page.select("#practice-hands", "right");
    await page.select("#practice-player", takeId);
    // The rest of the practice's options, folded: their controls 44 px too; two of them set.
    await page.click("#practice-more summary");
    const smallOptions = await smallTouchTargets(page);
    if (smallOptions.length) fail("practice options smaller than 44 px: " + smallOptions.join(", "));
    await page.$eval("#practice-look-ahead", (e) => { e.value = "0"; });
    await page.$eval("#practice-tempo", (e) => { e.value = "80"; });
    const practiceFrom = Date.now();
    await page.click("#practice-start");
    await until(async () => (await transport()).playing === "practice", 10000, "the practice to start");
    const practising = await transport();
    if (practising.practice.look_ahead !== 0 || practising.tempo_percent !== 80)
      fail("the practice's options did not reach it: " + JSON.stringify(practising));
    await until(() => ddp.frames.some((f) => f.at > practiceFrom + 300 && f.lit), 10000, "the practice's lights");
    const status = await page.$eval("#status", (e) => e.textContent);
    if (!status.includes("practice")) fail("the status says '" + status + "' during the practice");

    step = "stopping";
    // Stop: the strip goes dark.
    await page.click("#stop");
    await until(async () => (await transport()).playing === "none", 5000, "the practice to stop");
    await until(() => ddp.frames.length && !ddp.frames[ddp.frames.length - 1].lit, 3000, "the strip to go dark");
    // The passage played is in the practice history.
    await page.click(`#songs li.song[data-id="${songId}"] button.practise`);
    await page.click("#history summary");
    await page.waitForFunction(() => document.getElementById("history-rows").textContent.includes("Two hands"),
                               { timeout: 5000 });
    await page.click("#practice-cancel");

    step = "turning the phone";
    // Held sideways, the phone is a performer view: the keyboard across the width, the rest
    // behind the "Controls" button.
    await page.setViewport({ width: 844, height: 390, isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
    const landscape = await page.evaluate(() => ({
      keyboard: document.getElementById("keyboard").getBoundingClientRect().width,
      library: getComputedStyle(document.getElementById("library")).display,
      controls: getComputedStyle(document.getElementById("performer-toggle")).display,
    }));
    if (landscape.keyboard < 0.9 * 844 - 48) fail("sideways, the keyboard is " + landscape.keyboard + " px wide");
    if (landscape.library !== "none" || landscape.controls === "none")
      fail("sideways, the library shows (" + landscape.library + ") or the Controls button does not");
    await page.click("#performer-toggle");
    if ((await page.$eval("#library", (e) => getComputedStyle(e).display)) === "none")
      fail("Controls does not bring the library back");
    await page.click("#performer-toggle");

    step = "deleting";
    // The tablet's size, then delete the song.
    await page.setViewport({ width: 820, height: 1180, isMobile: true, hasTouch: true, deviceScaleFactor: 1 });
    await page.click(`#songs li.song[data-id="${songId}"] button.play`);
    await until(async () => (await transport()).playing === "song", 5000, "the song to play again");
    await page.waitForFunction(() => document.querySelector("#keyboard [data-lit='1']"), { timeout: 10000 });
    await page.screenshot({ path: path.join(outDir, "serve-tablet.png") });
    await page.click("#stop");
    await until(async () => (await transport()).playing === "none", 5000, "the song to stop");
    await page.click(`#songs li.song[data-id="${songId}"] button.delete`);
    await page.waitForFunction((id) => !document.querySelector(`#songs li.song[data-id="${id}"]`), { timeout: 5000 }, songId);
    const left = (await page.evaluate(() => fetch("/api/songs").then((r) => r.json()))).songs.map((s) => s.id);
    if (left.includes(songId) || !left.includes(takeId)) fail("after the delete the library holds " + left.join(", "));
    if (pageErrors.length) fail("the page threw: " + pageErrors.join("; "));
    console.log("serve browser test: uploaded, found, played, paused, sought, practised, stopped, deleted; " +
                ddp.frames.length + " DDP frames; screenshots in " + outDir);
  } finally {
    if (browser) await browser.close();
    const { code, signal } = await host.stop("SIGTERM");
    ddp.socket.close();
    fs.rmSync(scratch, { recursive: true, force: true });
    if (signal || code !== 0) fail("keyglow-host serve ended with " + (signal || code) + ":\n" + host.err);
    if (ddp.frames.length && ddp.frames[ddp.frames.length - 1].lit) fail("the strip was left lit at the end");
  }
}

main().then(() => process.exit(0), (e) => {
  console.error("serve browser test failed while " + step + ": " + e.message);
  process.exit(1);
});
