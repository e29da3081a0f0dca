// What the browser test scripts share: their command line (KEYGLOW_HOST CHROMIUM OUT_DIR) and
// scratch folder, a failure, and a wait for what the program or the page does.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

// Returns: {program, chromium, outDir, scratch} from the command line of the script name, with
// outDir made and scratch a new folder (its name starting with prefix) in the system's
// temporary one. Exits with status 2 and the usage when the command line lacks one of them.
export function scriptArgs(name, prefix) {
  const [program, chromium, outDir] = process.argv.slice(2);
  if (!program || !chromium || !outDir) {
    console.error("usage: node " + name + " KEYGLOW_HOST CHROMIUM OUT_DIR");
    process.exit(2);
  }
  fs.mkdirSync(outDir, { recursive: true });
  return { program, chromium, outDir, scratch: fs.mkdtempSync(path.join(os.tmpdir(), prefix)) };
}

// Effects: fails the test, saying message.
export function fail(message) {
  throw new Error(message);
}

// Effects: waits until pred (which may return a promise) is true, looking every 50 ms; fails
// saying what it waited for when timeout (ms) passes first.
export async function until(pred, timeout, what) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    if (await pred()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  fail("timed out waiting for " + what);
}
