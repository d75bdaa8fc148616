// Vantorel as a Web Worker: `new Worker("vantorel.js")` speaks UCI, one line per string
// message each way, as a GUI speaks it with a native engine on its standard input and output.
// A page that is cross-origin isolated (COOP and COEP headers, so SharedArrayBuffer exists)
// gets the threaded build; any other gets the build without threads, which still takes "stop"
// while it searches. The first message says which, as an "info string".
"use strict";

const threaded = self.crossOriginIsolated === true && typeof SharedArrayBuffer === "function";
const build = threaded ? "vantorel-threaded" : "vantorel-single";
const base = new URL(".", self.location.href).href;
const encoder = new TextEncoder();

// Lines that come before the engine has started wait here, in order.
let waiting = [];
let engine = null;

function send(line) {
  engine.input(encoder.encode(line.endsWith("\n") ? line : line + "\n"));
}

self.onmessage = (event) => {
  const line = String(event.data);
  if (engine) send(line);
  else waiting.push(line);
};

postMessage(threaded
  ? "info string WebAssembly build: threaded (the page is cross-origin isolated)"
  : "info string WebAssembly build: single thread (the page is not cross-origin isolated)");

self.Module = {
  // The pthreads' workers load the engine's script itself, not this one.
  mainScriptUrlOrBlob: base + build + ".js",
  locateFile: (file) => base + file,
  print: (line) => postMessage(line),
  printErr: (line) => console.error(line),
  onRuntimeInitialized() {
    engine = self.Module;
    for (const line of waiting) send(line);
    waiting = null;
  },
  // After "quit" the engine has ended: so does the worker.
  onExit: () => self.close(),
};
importScripts(base + build + ".js");
