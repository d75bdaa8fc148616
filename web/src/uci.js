// The page's side of the engine: a UCI client over a Web Worker, one line per message.
//
// The engine takes only `stop` while it searches, so every other command waits in one chain
// until the search's `bestmove` has come; a new search first stops the running one. `isready`
// makes the engine's tables anew, so it is sent only after options change and at a new game,
// never between moves.

// Parses "option name <name> type spin default <d> min <lo> max <hi>".
export function parseOption(line) {
  const m = /^option name (.+?) type (\S+)(.*)$/.exec(line);
  if (!m) return null;
  const option = { name: m[1], type: m[2] };
  for (const key of ['default', 'min', 'max']) {
    const v = new RegExp(`\\b${key} (\\S+)`).exec(m[3]);
    if (v) option[key] = m[2] === 'spin' ? Number(v[1]) : v[1];
  }
  return option;
}

// Parses a report, "info depth D nodes N score (cp X|mate M) pv M1 M2 ...", into
// { depth, nodes, score: { cp } or { mate }, pv: [...] }; null for any other line.
export function parseInfo(line) {
  const w = line.trim().split(/\s+/);
  if (w[0] !== 'info' || w[1] === 'string') return null;
  const info = { pv: [] };
  for (let i = 1; i < w.length; i++) {
    switch (w[i]) {
      case 'depth': info.depth = Number(w[++i]); break;
      case 'nodes': info.nodes = Number(w[++i]); break;
      case 'score': {
        const kind = w[++i];
        const value = Number(w[++i]);
        if (kind === 'cp') info.score = { cp: value };
        else if (kind === 'mate') info.score = { mate: value };
        break;
      }
      case 'pv': info.pv = w.slice(i + 1); i = w.length; break;
    }
  }
  return info.depth === undefined ? null : info;
}

export class UciEngine {
  // handlers, all optional: onState(state, detail), onLine(direction, line) for every line
  // both ways, onInfoString(text).
  constructor(workerUrl, handlers = {}) {
    this.handlers = handlers;
    this.options = new Map();
    this.chain = Promise.resolve();
    this.current = null; // the running search: { onInfo, resolve, stopSentAt }
    this.waiters = []; // [{ line, resolve }] for uciok and readyok
    this.setState('loading');
    try {
      this.worker = new Worker(workerUrl);
    } catch (err) {
      this.fail(`the engine could not be started: ${err.message}`);
      return;
    }
    this.worker.onmessage = (e) => this.receive(String(e.data));
    this.worker.onerror = (e) => {
      e.preventDefault();
      this.fail(`the engine failed: ${e.message || 'its script could not be loaded'}`);
    };
    this.worker.onmessageerror = () => this.fail('the engine sent a message that cannot be read');
  }

  setState(state, detail = '') {
    this.state = state;
    this.handlers.onState?.(state, detail);
  }

  fail(message) {
    if (this.state === 'error') return;
    this.setState('error', message);
    // Nothing more will come: let every waiter go, so the chain does not hang.
    for (const w of this.waiters.splice(0)) w.resolve(null);
    if (this.current) {
      const { resolve } = this.current;
      this.current = null;
      resolve(null);
    }
  }

  post(line) {
    if (this.state === 'error') return;
    this.handlers.onLine?.('>', line);
    this.worker.postMessage(line);
  }

  receive(text) {
    for (const line of text.split('\n')) {
      if (line.trim() !== '') this.receiveLine(line.trimEnd());
    }
  }

  receiveLine(line) {
    this.handlers.onLine?.('<', line);
    if (line.startsWith('option name ')) {
      const option = parseOption(line);
      if (option) this.options.set(option.name, option);
    } else if (line.startsWith('info string ')) {
      this.handlers.onInfoString?.(line.slice('info string '.length));
    } else if (line.startsWith('info ')) {
      const info = parseInfo(line);
      if (info && this.current) this.current.onInfo?.(info);
    } else if (line.startsWith('bestmove')) {
      const search = this.current;
      if (!search) return;
      this.current = null;
      const move = line.split(/\s+/)[1] ?? '0000';
      const stopMs = search.stopSentAt === undefined ? undefined : performance.now() - search.stopSentAt;
      search.resolve({ move, stopped: search.stopSentAt !== undefined, stopMs });
    } else {
      const i = this.waiters.findIndex((w) => w.line === line.trim());
      if (i >= 0) this.waiters.splice(i, 1)[0].resolve(line);
    }
  }

  waitFor(line) {
    return new Promise((resolve) => this.waiters.push({ line, resolve }));
  }

  // Runs fn once every earlier command has been answered.
  enqueue(fn) {
    const result = this.chain.then(() => (this.state === 'error' ? null : fn()));
    this.chain = result.catch(() => {});
    return result;
  }

  // `uci`, then the options the page wants, then `isready`. Resolves when the engine is ready.
  start(options = {}) {
    return this.enqueue(async () => {
      const timer = setTimeout(() => this.fail('the engine did not answer "uci" within 60 s'), 60000);
      this.post('uci');
      const ok = await this.waitFor('uciok');
      clearTimeout(timer);
      if (!ok) return false;
      for (const [name, value] of Object.entries(options)) this.sendOption(name, value);
      return this.syncReady();
    });
  }

  async syncReady() {
    this.setState('busy', 'making its tables');
    this.post('isready');
    const ok = await this.waitFor('readyok');
    if (ok) this.setState('ready');
    return Boolean(ok);
  }

  // Clamps to the range the engine offered; options it does not offer are left out.
  sendOption(name, value) {
    const option = this.options.get(name);
    if (!option) return;
    let v = value;
    if (option.type === 'spin') v = Math.min(option.max, Math.max(option.min, Math.round(Number(value))));
    this.post(`setoption name ${name} value ${v}`);
  }

  // After the running search, if any, has answered: it is not stopped for them.
  setOptions(options) {
    return this.enqueue(() => {
      for (const [name, value] of Object.entries(options)) this.sendOption(name, value);
      return this.syncReady();
    });
  }

  newGame() {
    this.stop();
    return this.enqueue(() => {
      this.post('ucinewgame');
      return this.syncReady();
    });
  }

  // Searches position (a full "position ..." line) with the words of "go". isCurrent() is asked
  // when the search's turn comes, so that a search asked for a position the page has since left
  // is never started. Resolves with { move, stopped, stopMs }, or null when it was not started.
  search(positionLine, goWords, { onInfo, isCurrent = () => true, label = 'thinking' } = {}) {
    this.stop();
    return this.enqueue(
      () =>
        new Promise((resolve) => {
          if (!isCurrent()) {
            resolve(null);
            return;
          }
          this.current = {
            onInfo,
            resolve: (r) => {
              if (this.state !== 'error') this.setState('ready');
              resolve(r);
            },
          };
          this.setState('thinking', label);
          this.post(positionLine);
          this.post(`go ${goWords}`);
        }),
    );
  }

  // Sends `stop` to a running search (once); its `bestmove` still resolves its search().
  stop() {
    if (this.current && this.current.stopSentAt === undefined) {
      this.current.stopSentAt = performance.now();
      this.post('stop');
    }
  }

  get searching() {
    return this.current !== null;
  }
}
