#!/usr/bin/env bash
# The web page's tests: the page's own modules under Node, then the browser tests in headless
# Chromium against the engine in web/dist/ (built by make web), served cross-origin isolated and
# not. Screenshots go to tests/web/screenshots/ (or $VANTOREL_SCREENSHOTS).
# Usage: tests/web/browser_test.sh [isolated|plain ...]
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ ! -f web/dist/vantorel.js ]; then
  echo "browser_test: no engine in web/dist/ (make web builds it)" >&2
  exit 1
fi
[ -d web/node_modules ] || npm --prefix web ci --no-audit --no-fund
npm --prefix web run --silent build
node --test tests/web/page_test.mjs
node tests/web/browser_test.mjs "$@"
