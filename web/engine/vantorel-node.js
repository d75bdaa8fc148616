#!/usr/bin/env node
// Vantorel as a UCI engine under Node: `node vantorel-node.js` speaks UCI on standard input
// and output as the native engine does, `node vantorel-node.js bench` runs the benchmark. The
// threaded WebAssembly build by default; VANTOREL_WASM=single takes the one without threads.
"use strict";
const path = require("path");

const build = process.env.VANTOREL_WASM === "single" ? "single" : "threaded";
const args = process.argv.slice(2);

// Emscripten 3.1.6 loads its .wasm with fetch() wherever there is one, and Node's (Node 18 on)
// cannot read a file: without it, the loader reads the file itself.
delete globalThis.fetch;

// A reader that has gone (a closed pipe) gets nothing more, as with the native engine: the
// lines are dropped, and the engine goes on to the end of its input.
let readerGone = false;
process.stdout.on("error", (error) => {
  if (error.code !== "EPIPE") throw error;
  readerGone = true;
});

const settings = {
  arguments: args,
  print: (line) => readerGone || process.stdout.write(line + "\n"),
  printErr: (line) => process.stderr.write(line + "\n"),
  onRuntimeInitialized() {
    if (args.length > 0) return;  // a batch mode reads no input
    process.stdin.on("data", (chunk) => settings.input(chunk));
    process.stdin.on("end", () => settings.endInput());
  },
};
// The generated script takes these as its Module, and puts the engine's own calls on it.
globalThis.vantorelModule = settings;
require(path.join(__dirname, `vantorel-${build}.js`));
