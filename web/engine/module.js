// Runs inside the engine's generated script, before it starts: how the JavaScript around the
// engine hands it its input. The engine has no standard input to read: its front end reads the
// bytes given here (utils/line_source.cpp).

// Under Node the generated script is a CommonJS module, whose own `Module` hides a global one:
// there the caller's Module is globalThis.vantorelModule.
if (typeof globalThis.vantorelModule == "object") Module = globalThis.vantorelModule;

// Appends bytes (a Uint8Array: any number of lines, or part of one) to the engine's input.
Module["input"] = function (bytes) {
  const size = bytes.length;
  const address = _malloc(size + 1);
  HEAPU8.set(bytes, address);
  _vantorel_input(address, size);
  _free(address);
};

// The input has ended (as at the end of a pipe): the engine ends once it has read the rest.
Module["endInput"] = function () {
  _vantorel_end_input();
};
