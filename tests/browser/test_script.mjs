// What the browser test scripts share: their command line (KEYGLOW_HOST CHROMIUM OUT_DIR) and
// scratch folder, a failure, a wait for what the program or the page does, and keyglow-host run
// in the background with what it writes collected.
import { spawn } from "node:child_process";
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

// Returns: program started with args (its environment env), standard input from /dev/null:
// {child, out, err} with out and err what it has written so far, and stop(signal), which sends
// signal unless it has ended and returns (a promise of) how it ended, {code, signal}.
export function startProgram(program, args, env = process.env) {
  const child = spawn(program, args, { stdio: ["ignore", "pipe", "pipe"], env });
  const run = { child, out: "", err: "" };
  child.stdout.on("data", (d) => { run.out += d; });
  child.stderr.on("data", (d) => { run.err += d; });
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  run.stop = (signal) => {
    if (child.exitCode === null && child.signalCode === null) child.kill(signal);
    return exited;
  };
  return run;
}

// Returns: the page's address with its token, as run (play or practice with --web) prints it,
// waiting 20 s at most; fails when the program printed none by then, or ended.
export async function pageAddress(run) {
  const address = /http:\/\/127\.0\.0\.1:\d+\/\?token=\S+/;
  await until(() => address.test(run.out) || run.child.exitCode !== null, 20000,
              "keyglow-host to print the page's address");
  const match = address.exec(run.out);
  if (!match) fail("keyglow-host printed no address:\n" + run.out + run.err);
  return match[0];
}
