#!/usr/bin/env bash
# The browser test, as CTest runs it: installs puppeteer-core from this folder's package.json and
# package-lock.json into WORK_DIR (never a browser: Debian's chromium is used), then runs
# SCRIPT (page_test.mjs unless given) there, beside the modules the scripts share: chromium.mjs
# (the Chromium), midi_file.mjs (the pieces) and test_script.mjs (the command line, a wait).
# Exit status 77 (CTest's skip) when chromium or Node.js is missing; scripts/install-deps
# installs both.
# usage: run_browser_test.sh KEYGLOW_HOST WORK_DIR SCREENSHOT_DIR [SCRIPT]
set -euo pipefail
program=$1 work=$2 shots=$3 script=${4:-page_test.mjs}
here=$(cd "$(dirname "$0")" && pwd)

chromium=$(command -v chromium || true)
if [ -z "$chromium" ] || ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "browser test skipped: needs chromium, node and npm (scripts/install-deps installs them)"
  exit 77
fi

mkdir -p "$work"
cp "$here/package.json" "$here/package-lock.json" "$here/chromium.mjs" "$here/midi_file.mjs" \
   "$here/test_script.mjs" "$here/$script" "$work/"
cd "$work"
# Once per lock file: npm ci from the committed lock, no install scripts, no browser download.
if ! cmp -s package-lock.json node_modules/.keyglow-lock 2>/dev/null; then
  PUPPETEER_SKIP_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
  cp package-lock.json node_modules/.keyglow-lock
fi
exec node "$script" "$program" "$chromium" "$shots"
