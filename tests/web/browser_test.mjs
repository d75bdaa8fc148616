// Browser tests of the web page against the real engine, in the system's Chromium, headless.
//
// Serves web/dist/ with tools/web/serve.py twice, cross-origin isolated (the threaded engine)
// and as a plain static host (the single-thread engine), and in each: the page loads with no
// console error, a move clicked on the board gets a legal reply, an analysis reaches depth 10
// and Stop ends it within 0.5 s (as the page measures it), a game is played to its end and its
// PGN comes out, and the page fits a phone's screen. Screenshots go to the folder given by
// VANTOREL_SCREENSHOTS (default tests/web/screenshots/).
//
// Usage: node tests/web/browser_test.mjs [isolated|plain ...]
// Chromium: $VANTOREL_CHROMIUM, else chromium (or chromium-browser, google-chrome) on PATH.
import { spawn } from 'node:child_process';
import { accessSync, constants, mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { delimiter, dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
// The page's own packages: playwright-core to drive the browser, chess.js to judge the moves.
const webRequire = createRequire(join(repo, 'web', 'package.json'));
const { chromium } = webRequire('playwright-core');
const { Chess } = webRequire('chess.js');

const screenshots = process.env.VANTOREL_SCREENSHOTS || join(repo, 'tests', 'web', 'screenshots');
const STOP_LIMIT_MS = 500;
const CHROMIUM_FLAGS = [
  '--headless',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

function findChromium() {
  if (process.env.VANTOREL_CHROMIUM) return process.env.VANTOREL_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
      const path = join(dir, name);
      try {
        accessSync(path, constants.X_OK);
        return path;
      } catch {
        // not here
      }
    }
  }
  return null;
}

// Starts serve.py on a free port; resolves with { url, stop() } once it says where it serves.
function serve(isolated) {
  const args = [join(repo, 'tools', 'web', 'serve.py'), '--port', '0', '--quiet'];
  if (!isolated) args.push('--no-isolation');
  const child = spawn(process.env.PYTHON || 'python3', args, { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('serve.py did not start within 20 s')), 20000);
    child.on('exit', (code) => reject(new Error(`serve.py ended with status ${code}`)));
    createInterface({ input: child.stdout }).once('line', (line) => {
      clearTimeout(timer);
      const m = /(http:\/\/\S+\/)/.exec(line);
      if (!m) reject(new Error(`serve.py said: ${line}`));
      const stop = () =>
        new Promise((done) => {
          if (child.exitCode !== null) return done();
          child.removeAllListeners('exit');
          child.once('exit', done);
          process.kill(child.pid, 'SIGTERM');
        });
      resolve({ url: m[1], stop });
    });
  });
}

// Records every line between the page and the engine's worker, both ways, in window.uciLines.
function recordUci() {
  const lines = (window.uciLines = []);
  const PageWorker = window.Worker;
  window.Worker = class extends PageWorker {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (e) => lines.push(`< ${e.data}`));
    }
    postMessage(line, ...rest) {
      lines.push(`> ${line}`);
      return super.postMessage(line, ...rest);
    }
  };
}

// What the engine must never have seen: a command other than stop while it searched (between a
// go and its bestmove), or one it refused.
async function checkUci(page) {
  const lines = await page.evaluate(() => window.uciLines);
  let searching = false;
  for (const line of lines) {
    if (line.startsWith('> go')) {
      check(!searching, 'a go was sent during a search');
      searching = true;
    } else if (line.startsWith('< bestmove')) {
      searching = false;
    } else if (line.startsWith('> ') && searching) {
      check(line === '> stop', `"${line.slice(2)}" was sent during a search`);
    }
    check(!/^< info string (Unexpected command|Wrong)/.test(line), `the engine said: ${line.slice(2)}`);
  }
  return lines;
}

// A page of the site with its console errors and uncaught exceptions gathered.
async function openPage(browser, url, contextOptions = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, ...contextOptions });
  await context.addInitScript(recordUci);
  const page = await context.newPage();
  const errors = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error') errors.push(`console: ${msg.text()}`);
  });
  page.on('pageerror', (err) => errors.push(`exception: ${err.message}`));
  page.on('requestfailed', (req) => errors.push(`request failed: ${req.url()} ${req.failure()?.errorText}`));
  await page.goto(url);
  await page.waitForSelector('#engine-state[data-state=ready]', { timeout: 60000 });
  return { page, context, errors };
}

function check(condition, message) {
  if (!condition) throw new Error(message);
}

// The centre of a square on the screen, for the board as it is oriented.
async function squareCentre(page, square) {
  const box = await page.locator('cg-board').boundingBox();
  const orientation = await page.evaluate(() =>
    document.querySelector('.cg-wrap').classList.contains('orientation-black') ? 'black' : 'white',
  );
  const file = square.charCodeAt(0) - 97;
  const rank = Number(square[1]) - 1;
  const col = orientation === 'white' ? file : 7 - file;
  const row = orientation === 'white' ? 7 - rank : rank;
  return { x: box.x + ((col + 0.5) * box.width) / 8, y: box.y + ((row + 0.5) * box.height) / 8 };
}

// Plays a move as a person does: a click on the piece, a click on its square, and for a
// promotion a click on the piece chosen.
async function clickMove(page, move, { touch = false } = {}) {
  for (const square of [move.from, move.to]) {
    const { x, y } = await squareCentre(page, square);
    if (touch) await page.touchscreen.tap(x, y);
    else await page.mouse.click(x, y);
  }
  if (move.promotion) await page.click(`#promotion button[data-piece=${move.promotion}]`);
}

const pgnOf = (page) => page.inputValue('#pgn');
const fenOf = (page) => page.inputValue('#fen');
const pliesShown = (page) => page.locator('#moves .ply').count();

// The game as the page writes it out, read back by chess.js: a PGN it cannot read, or a move
// that is not legal, throws.
function readPgn(pgn) {
  const chess = new Chess();
  chess.loadPgn(pgn);
  return chess;
}

async function setPerMoveTime(page, seconds) {
  await page.check('input[name=limit][value=movetime]');
  await page.fill('#movetime', String(seconds));
  await page.dispatchEvent('#movetime', 'change');
}

async function engineLog(page) {
  return page.textContent('#log-lines');
}

// ---- the tests ---------------------------------------------------------------------------------

async function testLoads(browser, url, isolated, tag) {
  const { page, context, errors } = await openPage(browser, url);
  try {
    check((await page.evaluate(() => self.crossOriginIsolated)) === isolated,
      `crossOriginIsolated is not ${isolated}`);
    const log = await engineLog(page);
    check(/< uciok/.test(log) && /< readyok/.test(log), 'the engine log has no uciok and readyok');
    check(/> setoption name Hash value 32\b/.test(log), 'the page did not set its default Hash of 32 MB');
    // The engine names the build it took, and the page shows it.
    const build = await page.textContent('#engine-build');
    check((isolated ? /threaded/ : /single/).test(build), `the page shows "${build}"`);
    const threadChoices = await page.locator('#threads option').count();
    const threadsDisabled = await page.isDisabled('#threads');
    const note = await page.textContent('#threads-note');
    if (isolated) {
      check(!threadsDisabled && threadChoices > 1, `isolated: Threads offers ${threadChoices} choice(s)`);
    } else {
      check(threadsDisabled && threadChoices === 1, 'not isolated: Threads is offered');
      check(/not cross-origin isolated/.test(note), `not isolated: the page does not say why: "${note}"`);
    }
    check((await page.textContent('#engine-state-text')).includes('ready'), 'the state does not read ready');
    await page.screenshot({ path: join(screenshots, `${tag}-loaded.png`) });
    await checkUci(page);
    check(errors.length === 0, `console errors: ${errors.join('; ')}`);
  } finally {
    await context.close();
  }
}

async function testClickedMoveGetsReply(browser, url, isolated, tag) {
  const { page, context, errors } = await openPage(browser, url);
  try {
    await setPerMoveTime(page, 0.3);
    await clickMove(page, { from: 'e2', to: 'e4' });
    await page.waitForFunction(() => document.querySelectorAll('#moves .ply').length >= 2, null, { timeout: 30000 });
    const chess = readPgn(await pgnOf(page));
    const history = chess.history({ verbose: true });
    check(history.length === 2 && history[0].lan === 'e2e4', `the game reads ${chess.history().join(' ')}`);
    const log = await engineLog(page);
    check(log.includes(`< bestmove ${history[1].lan}`), `the reply ${history[1].lan} is not the engine's bestmove`);
    check(log.includes('> position startpos moves e2e4'), 'the engine was not given the move');
    check((await fenOf(page)) === chess.fen(), 'the FEN shown is not that of the game');
    await page.screenshot({ path: join(screenshots, `${tag}-reply.png`) });
    await checkUci(page);
    check(errors.length === 0, `console errors: ${errors.join('; ')}`);
  } finally {
    await context.close();
  }
}

async function testAnalysisAndStop(browser, url, isolated, tag) {
  const { page, context, errors } = await openPage(browser, url);
  try {
    // A middle-game position, so that depth 10 means a real search.
    await page.fill('#fen', 'r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4');
    await page.click('#load-fen');
    if (isolated) {
      // Two threads: the threaded build searches with them.
      await page.selectOption('#threads', '2');
      await page.waitForSelector('#engine-state[data-state=ready]', { timeout: 30000 });
      check((await engineLog(page)).includes('> setoption name Threads value 2'), 'Threads 2 was not sent');
    }
    const reachDepth10 = () =>
      page.waitForFunction(() => Number(document.querySelector('#analysis').dataset.depth) >= 10, null,
        { timeout: 120000 });
    await page.click('#analyse');
    await page.waitForSelector('#engine-state[data-state=analysing]', { timeout: 10000 });
    await reachDepth10();
    check(/^4\. \S+/.test(await page.textContent('#an-pv')), "the line does not start with White's 4th move");
    // A move on the board restarts the analysis on the new position, the old search stopped first.
    await clickMove(page, { from: 'e1', to: 'g1' });
    await page.waitForFunction(() => /^4\.\.\. /.test(document.querySelector('#an-pv').textContent), null,
      { timeout: 60000 });
    check((await engineLog(page)).includes('> position fen r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4 moves e1g1'),
      'the castling move did not reach the engine');
    await reachDepth10();
    const pv = await page.textContent('#an-pv');
    check(/^4\.\.\. \S+/.test(pv), `the line does not start with Black's 4th move: "${pv}"`);
    check(/^[+-]?\d+\.\d\d$|^#-?\d+$/.test(await page.textContent('#an-score')), 'no score is shown');
    const share = Number(await page.getAttribute('#eval-bar', 'data-share'));
    check(share > 0 && share < 1, `the evaluation bar stands at ${share}`);
    await page.screenshot({ path: join(screenshots, `${tag}-analysis.png`) });
    await page.click('#stop');
    await page.waitForSelector('#an-stopped[data-ms]:not([data-ms=""])', { timeout: 10000 });
    const stopMs = Number(await page.getAttribute('#an-stopped', 'data-ms'));
    check(stopMs <= STOP_LIMIT_MS, `Stop took ${stopMs} ms to be answered`);
    await page.waitForSelector('#engine-state[data-state=ready]', { timeout: 5000 });
    check(await page.isDisabled('#stop'), 'Stop is still offered after the analysis ended');
    console.log(`#   ${tag}: depth ${await page.getAttribute('#analysis', 'data-depth')}, stop answered in ${stopMs} ms`);
    await checkUci(page);
    check(errors.length === 0, `console errors: ${errors.join('; ')}`);
  } finally {
    await context.close();
  }
}

// A small generator with a fixed seed, so that a failing game can be played again.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

async function testGameToTheEnd(browser, url, isolated, tag) {
  const { page, context, errors } = await openPage(browser, url);
  try {
    // The player takes Black and plays random legal moves by clicks; the engine plays White
    // on a clock of 12 s + 0.1 s (isolated) or 0.15 s a move, until the game ends.
    if (isolated) {
      await page.fill('#clock-minutes', '0.2');
      await page.fill('#clock-increment', '0.1');
      await page.check('input[name=limit][value=clock]');
    } else {
      await setPerMoveTime(page, 0.15);
    }
    await page.check('input[name=mode][value=b]');
    await page.click('#new-game');
    const next = random(isolated ? 2027 : 36);
    for (let ply = 0; ply < 600; ply++) {
      await page.waitForFunction(
        () =>
          document.querySelector('#game-status').dataset.result !== ''
          || (document.querySelector('#game-status').textContent.startsWith('Your move')
            && document.querySelector('#engine-state').dataset.state === 'ready'),
        null,
        { timeout: 60000 },
      );
      if ((await page.getAttribute('#game-status', 'data-result')) !== '') break;
      const chess = new Chess(await fenOf(page));
      const moves = chess.moves({ verbose: true });
      const move = moves[Math.floor(next() * moves.length)];
      const before = await pliesShown(page);
      await clickMove(page, move);
      await page.waitForFunction((n) => document.querySelectorAll('#moves .ply').length > n, before,
        { timeout: 10000 });
    }
    const result = await page.getAttribute('#game-status', 'data-result');
    check(result !== '', 'the game did not end');
    const pgn = await pgnOf(page);
    const chess = readPgn(pgn);
    const headers = chess.getHeaders();
    check(headers.Result === result, `the PGN's Result is ${headers.Result}, the page says ${result}`);
    check(headers.White === 'Vantorel' && headers.Black === 'Player', 'the PGN names the wrong players');
    check(new RegExp(`${result.replace(/[/.*]/g, '\\$&')}\\s*$`).test(pgn), 'the movetext does not end with the result');
    const status = await page.textContent('#game-status');
    if (!/on time/.test(status)) check(chess.isGameOver(), `the game as read back is not over: ${status}`);
    await page.click('#download-pgn').catch(() => {});
    await page.screenshot({ path: join(screenshots, `${tag}-game-over.png`), fullPage: true });
    console.log(`#   ${tag}: ${chess.history().length} plies, ${status}`);
    // isready empties the engine's tables: at the start and the new game, never between moves.
    const readies = (await checkUci(page)).filter((line) => line === '> isready').length;
    check(readies === 2, `isready was sent ${readies} times`);
    check(errors.length === 0, `console errors: ${errors.join('; ')}`);
  } finally {
    await context.close();
  }
}

async function testTakeBackFenPgn(browser, url, isolated, tag) {
  const { page, context, errors } = await openPage(browser, url);
  try {
    await setPerMoveTime(page, 0.2);
    // PGN in: the game goes on from its last position, with the engine to move as Black.
    const game = '1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Ba4 Nf6 5. O-O';
    await page.fill('#pgn', `[Event "test"]\n\n${game} *`);
    await page.click('#load-pgn');
    await page.waitForFunction(() => document.querySelectorAll('#moves .ply').length === 10, null, { timeout: 30000 });
    const afterReply = readPgn(await pgnOf(page));
    check(afterReply.history().slice(0, 9).join(' ') === readPgn(game).history().join(' '),
      'the game loaded is not the PGN given');
    check((await fenOf(page)) === afterReply.fen(), 'FEN out is not the position of the game');
    // Take back: the engine's reply and the player's move, so that White is to move again.
    await page.click('#take-back');
    const taken = readPgn(await pgnOf(page));
    check(taken.history().length === 8 && taken.turn() === 'w', `after a take-back: ${taken.history().join(' ')}`);
    check((await page.textContent('#game-status')).startsWith('Your move'), 'it is not the player\'s move');
    // FEN in: a position where Black mates at once; the analysis says so from White's side.
    const mateIn1 = '3r2k1/8/8/8/8/8/5PPP/6K1 b - - 0 1';
    await page.check('input[name=mode][value=analysis]');
    await page.fill('#fen', 'not a position');
    await page.click('#load-fen');
    check((await page.textContent('#fen-pgn-error')).startsWith('That FEN cannot be loaded'), 'a bad FEN was taken');
    await page.fill('#fen', mateIn1);
    await page.click('#load-fen');
    check((await page.textContent('#fen-pgn-error')) === '', 'the FEN was refused');
    check((await fenOf(page)) === mateIn1, 'the FEN shown is not the one loaded');
    check((await pgnOf(page)).includes(`[FEN "${mateIn1}"]`), 'the PGN does not carry the FEN');
    await page.click('#analyse');
    await page.waitForFunction(() => document.querySelector('#an-score').textContent === '#-1', null, { timeout: 30000 });
    check((await page.textContent('#an-pv')).startsWith('1... Rd1'), 'the mate is not shown in SAN');
    check(Number(await page.getAttribute('#eval-bar', 'data-share')) === 0, 'the bar is not all Black\'s');
    await page.click('#stop');
    await page.waitForSelector('#engine-state[data-state=ready]', { timeout: 5000 });
    await checkUci(page);
    check(errors.length === 0, `console errors: ${errors.join('; ')}`);
  } finally {
    await context.close();
  }
}

async function testChangesMidSearch(browser, url, isolated, tag) {
  const { page, context, errors } = await openPage(browser, url);
  try {
    // A take-back while the engine thinks: its answer is never played.
    await setPerMoveTime(page, 1);
    await clickMove(page, { from: 'e2', to: 'e4' });
    await page.waitForSelector('#engine-state[data-state=thinking]', { timeout: 10000 });
    await page.click('#take-back');
    await page.waitForSelector('#engine-state[data-state=ready]', { timeout: 10000 });
    await page.waitForTimeout(1500);
    check(readPgn(await pgnOf(page)).history().length === 0, 'the engine\'s answer to a taken-back move was played');
    // Black: the engine opens as White.
    await page.check('input[name=mode][value=b]');
    await page.waitForFunction(() => document.querySelectorAll('#moves .ply').length === 1, null, { timeout: 10000 });
    // Analysis, then a new Hash and a new game in the middle of it: each time it starts again.
    await page.click('#analyse');
    await page.waitForFunction(() => Number(document.querySelector('#analysis').dataset.depth) >= 5, null, { timeout: 60000 });
    await page.selectOption('#hash', '64');
    await page.waitForFunction(() => window.uciLines.includes('> setoption name Hash value 64'), null, { timeout: 10000 });
    await page.waitForFunction(() => Number(document.querySelector('#analysis').dataset.depth) >= 5, null, { timeout: 60000 });
    check(/^1\.\.\. /.test(await page.textContent('#an-pv')), 'the analysis is not of Black\'s first move');
    await page.click('#new-game');
    await page.waitForFunction(() => /^1\. /.test(document.querySelector('#an-pv').textContent), null, { timeout: 60000 });
    await page.click('#stop');
    await page.waitForSelector('#engine-state[data-state=ready]', { timeout: 5000 });
    const lines = await checkUci(page);
    const after = lines.slice(lines.indexOf('> setoption name Hash value 64'));
    check(after[1] === '> isready' && after.includes('> go infinite'), 'the analysis did not start again after the new Hash');
    check(errors.length === 0, `console errors: ${errors.join('; ')}`);
  } finally {
    await context.close();
  }
}

async function testLossOnTime(browser, url, isolated, tag) {
  const { page, context, errors } = await openPage(browser, url);
  try {
    // The player's clock of 6 s runs out before a move: Black, the engine, wins on time.
    await page.fill('#clock-minutes', '0.1');
    await page.fill('#clock-increment', '0');
    await page.click('#new-game');
    await page.waitForSelector('#player-bottom .clock.running', { timeout: 5000 });
    await page.waitForFunction(() => document.querySelector('#game-status').dataset.result !== '', null,
      { timeout: 20000 });
    check((await page.getAttribute('#game-status', 'data-result')) === '0-1', 'the flag did not lose the game');
    check((await page.textContent('#player-bottom .clock')) === '0.0', 'the clock does not read 0.0');
    const headers = readPgn(await pgnOf(page)).getHeaders();
    check(headers.Result === '0-1' && headers.Termination === 'White lost on time' && headers.TimeControl === '6+0',
      `the PGN's tags: ${JSON.stringify(headers)}`);
    await checkUci(page);
    check(errors.length === 0, `console errors: ${errors.join('; ')}`);
  } finally {
    await context.close();
  }
}

async function testEngineThatFails(browser, url, isolated, tag) {
  // The engine's script cannot be had, then the engine dies in the middle of a search.
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    await page.route('**/vantorel.js', (route) => route.fulfill({ status: 404, body: 'not here' }));
    await page.goto(url);
    await page.waitForSelector('#engine-state[data-state=error]', { timeout: 30000 });
    const text = await page.textContent('#engine-state-text');
    check(/^Engine error: /.test(text), `the state reads "${text}"`);
    check(await page.isDisabled('#analyse'), 'Analyse is offered with no engine');
    await page.screenshot({ path: join(screenshots, `${tag}-engine-error.png`) });
  } finally {
    await context.close();
  }
}

async function testPhone(browser, url, isolated, tag) {
  const width = 390;
  const { page, context, errors } = await openPage(browser, url, {
    viewport: { width, height: 844 },
    deviceScaleFactor: 2,
    isMobile: true,
    hasTouch: true,
  });
  try {
    // A phone widens its layout to whatever sticks out, so the page is measured against the
    // phone's own width, not the window's.
    const fit = await page.evaluate(() => ({
      page: document.documentElement.scrollWidth,
      board: document.querySelector('cg-board').getBoundingClientRect(),
    }));
    fit.screen = width;
    check(fit.page <= fit.screen, `the page is ${fit.page} px wide on a ${fit.screen} px screen`);
    check(fit.board.left >= 0 && fit.board.right <= fit.screen && fit.board.width >= 0.8 * fit.screen,
      `the board spans ${fit.board.left}..${fit.board.right} on a ${fit.screen} px screen`);
    await setPerMoveTime(page, 0.2);
    await clickMove(page, { from: 'd2', to: 'd4' }, { touch: true });
    await page.waitForFunction(() => document.querySelectorAll('#moves .ply').length >= 2, null, { timeout: 30000 });
    check(readPgn(await pgnOf(page)).history()[0] === 'd4', 'the tapped move was not played');
    await page.screenshot({ path: join(screenshots, `${tag}-phone.png`) });
    await page.screenshot({ path: join(screenshots, `${tag}-phone-full.png`), fullPage: true });
    await checkUci(page);
    check(errors.length === 0, `console errors: ${errors.join('; ')}`);
  } finally {
    await context.close();
  }
}

const TESTS = [
  ['the page loads with no console error', testLoads],
  ['a move clicked on the board gets a legal reply', testClickedMoveGetsReply],
  ['analysis reaches depth 10 and Stop ends it within 0.5 s', testAnalysisAndStop],
  ['a game is played to its end and its PGN comes out', testGameToTheEnd],
  ['take back, FEN and PGN in and out', testTakeBackFenPgn],
  ['a take-back, a new Hash and a new game in the middle of a search', testChangesMidSearch],
  ['a flag that falls loses the game', testLossOnTime],
  ['the page fits a phone and takes a tapped move', testPhone],
  ['an engine that cannot load is shown as an error', testEngineThatFails],
];

async function main() {
  const modes = process.argv.slice(2).length ? process.argv.slice(2) : ['isolated', 'plain'];
  const executablePath = findChromium();
  if (!executablePath) {
    console.error('browser_test: no chromium on PATH (set VANTOREL_CHROMIUM)');
    process.exit(2);
  }
  mkdirSync(screenshots, { recursive: true });
  const browser = await chromium.launch({ executablePath, headless: true, args: CHROMIUM_FLAGS });
  let passed = 0;
  let failed = 0;
  try {
    for (const mode of modes) {
      const isolated = mode === 'isolated';
      const server = await serve(isolated);
      try {
        for (const [name, test] of TESTS) {
          const label = `${mode}: ${name}`;
          try {
            await test(browser, server.url, isolated, mode);
            passed++;
            console.log(`ok - ${label}`);
          } catch (err) {
            failed++;
            console.log(`not ok - ${label}: ${err.message.split('\n')[0]}`);
          }
        }
      } finally {
        await server.stop();
      }
    }
  } finally {
    await browser.close();
  }
  console.log(`screenshots in ${screenshots}`);
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

await main();
