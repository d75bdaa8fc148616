// The page: a board to play either colour against the engine or to analyse with it.
import { Chessground } from '@lichess-org/chessground';
import { Chess } from 'chess.js';
import { UciEngine } from './uci.js';
import './page.css';
import {
  START_FEN,
  destinations,
  fenProblem,
  formatClock,
  formatNodes,
  formatScore,
  gameOutcome,
  goWords,
  numberedLine,
  positionLine,
  pvToSan,
  takeBackPlies,
  timeOutcome,
  whiteScore,
  whiteShare,
} from './play.js';

const $ = (id) => document.getElementById(id);

// A table a phone can hold: WebAssembly memory only grows, and a page that asks for hundreds of
// megabytes is what runs out of memory on phones.
const DEFAULT_HASH_MB = 32;
const HASH_SIZES_MB = [16, 32, 64, 128, 256, 512, 1024];
const LOG_LINES = 300;

const isolated = self.crossOriginIsolated === true;

const game = {
  chess: new Chess(),
  startFen: START_FEN,
  mode: 'w', // 'w' or 'b': the player's colour; 'analysis': the user moves both sides
  limit: { kind: 'clock', ms: 300000, incrementMs: 3000 },
  clocks: { w: 300000, b: 300000 },
  clockSince: null, // when the side to move's clock started running (performance.now())
  outcome: null, // { result, reason } once the game has ended
  analysing: false,
  orientation: 'white',
};

// Every change of position or mode makes a new generation; a search's answer for an older one
// is dropped.
let generation = 0;

// Made last of all (below): its first state change already shows on the page.
let engine = null;

const ground = Chessground($('board'), {
  fen: game.chess.fen(),
  orientation: 'white',
  coordinates: true,
  autoCastle: true,
  highlight: { lastMove: true, check: true },
  animation: { enabled: true, duration: 150 },
  premovable: { enabled: false },
  draggable: { enabled: true, showGhost: true },
  movable: { free: false, showDests: true, events: { after: userMove } },
});

// ---- the engine's state -------------------------------------------------------------------

function showEngineState(state, detail) {
  const text = {
    loading: 'Engine loading…',
    busy: `Engine busy: ${detail}`,
    ready: 'Engine ready',
    thinking: detail === 'analysing' ? 'Engine analysing' : 'Engine thinking',
    error: `Engine error: ${detail}`,
  }[state];
  const box = $('engine-state');
  box.dataset.state = state === 'thinking' && detail === 'analysing' ? 'analysing' : state;
  $('engine-state-text').textContent = text;
  if (state === 'error') {
    console.warn(`Vantorel: ${detail}`);
    renderStatus();
  }
  updateControls();
}

function logLine(direction, line) {
  const pre = $('log-lines');
  const lines = pre.textContent ? pre.textContent.split('\n') : [];
  lines.push(`${direction} ${line}`);
  pre.textContent = lines.slice(-LOG_LINES).join('\n');
}

// ---- what is on the screen -----------------------------------------------------------------

function playerToMove() {
  const c = game.chess;
  if (game.outcome || c.isGameOver()) return false;
  return game.mode === 'analysis' || c.turn() === game.mode;
}

function renderBoard() {
  const c = game.chess;
  const history = c.history({ verbose: true });
  const last = history[history.length - 1];
  const color = c.turn() === 'w' ? 'white' : 'black';
  ground.set({
    fen: c.fen(),
    orientation: game.orientation,
    turnColor: color,
    lastMove: last ? [last.from, last.to] : undefined,
    check: c.inCheck() ? color : false,
    movable: {
      color: playerToMove() ? color : undefined,
      dests: playerToMove() ? destinations(c) : new Map(),
    },
  });
}

function renderMoves() {
  const list = $('moves');
  list.replaceChildren();
  const history = game.chess.history({ verbose: true });
  const fullmove = game.startFen.split(' ')[5];
  let number = Number(fullmove) || 1;
  let item = null;
  history.forEach((move, i) => {
    if (move.color === 'w' || i === 0) {
      item = document.createElement('li');
      item.value = number;
      if (move.color === 'b') item.append(span('…', 'gap'));
      list.append(item);
    }
    item.append(span(move.san, 'ply'));
    if (move.color === 'b') number++;
  });
  if (game.outcome) {
    const li = document.createElement('li');
    li.className = 'result';
    li.textContent = game.outcome.result;
    list.append(li);
  }
  list.scrollTop = list.scrollHeight;
}

function span(text, className) {
  const s = document.createElement('span');
  s.className = className;
  s.textContent = text;
  return s;
}

function renderGameText() {
  const c = game.chess;
  const fenBox = $('fen');
  if (document.activeElement !== fenBox) fenBox.value = c.fen();
  const headers = {
    Event: game.mode === 'analysis' ? 'Analysis' : 'Game against Vantorel',
    Site: 'Vantorel web page',
    Date: new Date().toISOString().slice(0, 10).replaceAll('-', '.'),
    White: game.mode === 'b' ? 'Vantorel' : game.mode === 'w' ? 'Player' : '?',
    Black: game.mode === 'w' ? 'Vantorel' : game.mode === 'b' ? 'Player' : '?',
    Result: game.outcome ? game.outcome.result : '*',
  };
  // PGN has a form for a clock ("300+3") but none for the engine's fixed time per move.
  const clock = game.mode !== 'analysis' && game.limit.kind === 'clock';
  if (clock) headers.TimeControl = `${game.limit.ms / 1000}+${game.limit.incrementMs / 1000}`;
  if (game.outcome) headers.Termination = game.outcome.reason;
  for (const [k, v] of Object.entries(headers)) c.setHeader(k, v);
  if (!game.outcome) c.removeHeader('Termination');
  if (!clock) c.removeHeader('TimeControl');
  let pgn = c.pgn();
  // chess.js ends the movetext with the Result header only when the game has moves.
  if (!/(1-0|0-1|1\/2-1\/2|\*)\s*$/.test(pgn)) pgn += ` ${headers.Result}`;
  $('pgn').value = pgn;
}

function renderStatus() {
  const status = $('game-status');
  const c = game.chess;
  status.dataset.result = game.outcome ? game.outcome.result : '';
  if (game.outcome) status.textContent = `Game over: ${game.outcome.result}, ${game.outcome.reason}.`;
  else if (game.mode === 'analysis') status.textContent = `Analysis: ${c.turn() === 'w' ? 'White' : 'Black'} to move.`;
  else if (engine?.state === 'error') status.textContent = 'The engine cannot play: reload the page to try again.';
  else if (c.turn() === game.mode) status.textContent = `Your move${c.inCheck() ? ': check' : ''}.`;
  else status.textContent = "The engine's move.";
}

function renderClocks() {
  const bottom = game.orientation === 'white' ? 'w' : 'b';
  const top = bottom === 'w' ? 'b' : 'w';
  const name = (side) => {
    const colour = side === 'w' ? 'White' : 'Black';
    if (game.mode === 'analysis') return colour;
    return `${colour}: ${side === game.mode ? 'you' : 'Vantorel'}`;
  };
  const showClock = game.mode !== 'analysis' && game.limit.kind === 'clock';
  for (const [id, side] of [['player-top', top], ['player-bottom', bottom]]) {
    const box = $(id);
    box.querySelector('.name').textContent = name(side);
    const clock = box.querySelector('.clock');
    clock.hidden = !showClock;
    clock.textContent = formatClock(clockLeft(side));
    clock.classList.toggle('running', showClock && clockRunning() && game.chess.turn() === side);
    clock.classList.toggle('low', clockLeft(side) < 10000);
  }
}

function renderAll() {
  // The bar shows the side at the bottom of the board at its bottom.
  $('eval-bar').classList.toggle('flipped', game.orientation === 'black');
  renderBoard();
  renderMoves();
  renderGameText();
  renderStatus();
  renderClocks();
  updateControls();
}

function updateControls() {
  const state = engine?.state;
  const searching = engine?.searching;
  $('stop').disabled = !searching;
  $('analyse').disabled = state === 'error' || state === 'loading' || game.analysing || game.outcome !== null
    || game.chess.isGameOver();
  $('take-back').disabled = game.chess.history().length === 0;
  $('threads').disabled = !isolated || state === 'loading' || state === 'error';
  $('hash').disabled = state === 'loading' || state === 'error';
}

// ---- the analysis display --------------------------------------------------------------------

function showInfo(fen, info) {
  const turn = fen.split(' ')[1];
  const score = whiteScore(info.score, turn);
  $('analysis').dataset.depth = String(info.depth);
  $('an-depth').textContent = `depth ${info.depth}`;
  $('an-score').textContent = formatScore(score);
  $('an-nodes').textContent = formatNodes(info.nodes);
  $('an-pv').textContent = numberedLine(fen, pvToSan(fen, info.pv));
  showEval(score);
}

function showEval(score) {
  const share = whiteShare(score);
  $('eval-white').style.height = `${(share * 100).toFixed(1)}%`;
  $('eval-text').textContent = score ? formatScore(score) : '';
  $('eval-bar').dataset.share = share.toFixed(3);
}

function clearAnalysis() {
  $('analysis').dataset.depth = '0';
  for (const id of ['an-depth', 'an-score', 'an-nodes', 'an-pv']) $(id).textContent = '';
  showEval(null);
}

// ---- clocks --------------------------------------------------------------------------------

function clockRunning() {
  return game.clockSince !== null;
}

function clockLeft(side) {
  let left = game.clocks[side];
  if (clockRunning() && game.chess.turn() === side) left -= performance.now() - game.clockSince;
  return left;
}

function usesClock() {
  return game.mode !== 'analysis' && game.limit.kind === 'clock' && !game.outcome;
}

function startClock() {
  game.clockSince = usesClock() && !game.chess.isGameOver() ? performance.now() : null;
}

// Stops the mover's clock after its move and adds the increment.
function pressClock(mover) {
  if (!clockRunning()) return;
  game.clocks[mover] = clockLeft(mover) + game.limit.incrementMs;
  game.clockSince = null;
}

function resetClocks() {
  game.clocks = { w: game.limit.ms, b: game.limit.ms };
  game.clockSince = null;
}

setInterval(() => {
  if (!clockRunning()) return;
  const side = game.chess.turn();
  if (clockLeft(side) <= 0) {
    game.clocks[side] = 0;
    game.clockSince = null;
    endGame(timeOutcome(game.chess, side));
  }
  renderClocks();
}, 100);

// ---- the flow of the game ----------------------------------------------------------------------

function endGame(outcome) {
  game.outcome = outcome;
  game.analysing = false;
  game.clockSince = null;
  generation++;
  engine.stop();
  renderAll();
}

// After every move and every change of position or mode: the engine's turn, or the analysis.
function positionChanged() {
  generation++;
  const outcome = gameOutcome(game.chess);
  if (outcome) {
    endGame(outcome);
    return;
  }
  startClock();
  renderAll();
  if (game.mode === 'analysis') {
    if (game.analysing) analyse();
  } else if (game.chess.turn() !== game.mode) {
    engineMove();
  }
}

function applyMove(move) {
  try {
    return game.chess.move(move);
  } catch {
    return null;
  }
}

function userMove(orig, dest) {
  const piece = game.chess.get(orig);
  const promotes = piece?.type === 'p' && (dest[1] === '8' || dest[1] === '1');
  if (promotes) {
    choosePromotion().then((promotion) => finishUserMove(orig, dest, promotion));
  } else {
    finishUserMove(orig, dest);
  }
}

function finishUserMove(from, to, promotion) {
  const mover = game.chess.turn();
  if (!promotion && game.chess.get(from)?.type === 'p' && (to[1] === '8' || to[1] === '1')) {
    renderBoard(); // the choice was dismissed
    return;
  }
  if (!applyMove({ from, to, promotion })) {
    renderBoard();
    return;
  }
  pressClock(mover);
  positionChanged();
}

function choosePromotion() {
  const box = $('promotion');
  box.hidden = false;
  return new Promise((resolve) => {
    box.onclick = (e) => {
      const piece = e.target.closest('button')?.dataset.piece;
      if (!piece) return;
      box.hidden = true;
      box.onclick = null;
      resolve(piece);
    };
  });
}

async function engineMove() {
  const mine = generation;
  const fen = game.chess.fen();
  const mover = game.chess.turn();
  const result = await engine.search(
    positionLine(game.startFen, game.chess.history({ verbose: true })),
    goWords(game.limit, { w: clockLeft('w'), b: clockLeft('b') }),
    { onInfo: (info) => mine === generation && showInfo(fen, info), isCurrent: () => mine === generation },
  );
  if (!result || mine !== generation) return;
  const lan = result.move;
  const move = lan === '0000' ? null : applyMove({ from: lan.slice(0, 2), to: lan.slice(2, 4), promotion: lan[4] });
  if (!move) {
    engine.fail(`it answered "bestmove ${lan}" in ${fen}`);
    return;
  }
  pressClock(mover);
  positionChanged();
}

async function analyse() {
  if (engine.state === 'error') return;
  const mine = generation;
  const fen = game.chess.fen();
  game.analysing = true;
  clearAnalysis();
  $('an-stopped').textContent = '';
  updateControls();
  const result = await engine.search(
    positionLine(game.startFen, game.chess.history({ verbose: true })),
    'infinite',
    { onInfo: (info) => mine === generation && showInfo(fen, info), isCurrent: () => mine === generation, label: 'analysing' },
  );
  if (result && mine === generation) {
    // Stopped by the user: say how long the engine took to answer.
    game.analysing = false;
    const stopped = $('an-stopped');
    stopped.dataset.ms = result.stopMs === undefined ? '' : result.stopMs.toFixed(0);
    stopped.textContent = result.stopMs === undefined ? '' : `Stopped: the engine answered in ${result.stopMs.toFixed(0)} ms.`;
  }
  updateControls();
}

function newGame({ fen = START_FEN, pgn } = {}) {
  generation++;
  engine.stop();
  const chess = new Chess();
  if (pgn !== undefined) chess.loadPgn(pgn);
  else if (fen !== START_FEN) chess.load(fen);
  game.chess = chess;
  game.startFen = pgn !== undefined ? chess.getHeaders().FEN || START_FEN : fen;
  game.outcome = null;
  game.analysing = game.mode === 'analysis' && game.analysing;
  readLimit();
  resetClocks();
  clearAnalysis();
  $('an-stopped').textContent = '';
  engine.newGame();
  positionChanged();
}

function takeBack() {
  generation++;
  engine.stop();
  const c = game.chess;
  const plies = game.mode === 'analysis' ? 1 : takeBackPlies(c.history().length, c.turn(), game.mode);
  for (let i = 0; i < plies; i++) c.undo();
  game.outcome = null;
  // A game that was lost on time goes on with a little time on the clock.
  for (const side of ['w', 'b']) if (game.clocks[side] <= 0) game.clocks[side] = Math.min(game.limit.ms, 10000);
  game.clockSince = null;
  clearAnalysis();
  positionChanged();
}

function readLimit() {
  const kind = document.querySelector('input[name=limit]:checked').value;
  const seconds = (id, fallback, min) => {
    const v = Number($(id).value);
    return Number.isFinite(v) && v >= min ? v : fallback;
  };
  game.limit =
    kind === 'clock'
      ? { kind, ms: seconds('clock-minutes', 5, 0.1) * 60000, incrementMs: seconds('clock-increment', 3, 0) * 1000 }
      : { kind, ms: seconds('movetime', 2, 0.05) * 1000 };
}

// ---- the controls ------------------------------------------------------------------------------

$('new-game').onclick = () => newGame();
$('take-back').onclick = takeBack;
$('flip').onclick = () => {
  game.orientation = game.orientation === 'white' ? 'black' : 'white';
  renderAll();
};

$('analyse').onclick = () => {
  if (game.mode !== 'analysis') {
    document.querySelector('input[name=mode][value=analysis]').checked = true;
    setMode('analysis');
  }
  generation++;
  analyse();
};

$('stop').onclick = () => {
  // In analysis this ends it; while the engine plays, it makes the engine move now.
  if (game.mode === 'analysis') game.analysing = false;
  engine.stop();
  updateControls();
};

function setMode(mode) {
  const wasAnalysis = game.mode === 'analysis';
  game.mode = mode;
  if (mode !== 'analysis') {
    game.analysing = false;
    if (wasAnalysis) {
      readLimit();
      resetClocks();
    }
    game.orientation = mode === 'w' ? 'white' : 'black';
  }
  engine.stop();
  positionChanged();
}

for (const radio of document.querySelectorAll('input[name=mode]')) {
  radio.onchange = () => setMode(radio.value);
}
for (const radio of document.querySelectorAll('input[name=limit]')) {
  radio.onchange = () => {
    // A fixed time per move needs no clock: it takes effect at once; a clock at the next game.
    readLimit();
    if (game.limit.kind === 'movetime' || game.chess.history().length === 0) resetClocks();
    startClock();
    renderAll();
  };
}
$('movetime').onchange = () => {
  if (game.limit.kind === 'movetime') readLimit();
};

$('load-fen').onclick = () => {
  const fen = $('fen').value.trim();
  const error = $('fen-pgn-error');
  const problem = fenProblem(fen);
  if (problem) {
    error.textContent = `That FEN cannot be loaded: ${problem}.`;
    return;
  }
  error.textContent = '';
  newGame({ fen });
};

$('load-pgn').onclick = () => {
  const pgn = $('pgn').value;
  const error = $('fen-pgn-error');
  try {
    new Chess().loadPgn(pgn);
  } catch (e) {
    error.textContent = `That PGN cannot be loaded: ${e.message}`;
    return;
  }
  error.textContent = '';
  newGame({ pgn });
};

$('copy-pgn').onclick = async () => {
  try {
    await navigator.clipboard.writeText($('pgn').value);
    $('fen-pgn-error').textContent = '';
  } catch {
    $('pgn').select();
    $('fen-pgn-error').textContent = 'Copying was refused: the PGN is selected, copy it by hand.';
  }
};

$('download-pgn').onclick = () => {
  const url = URL.createObjectURL(new Blob([$('pgn').value + '\n'], { type: 'application/x-chess-pgn' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = 'vantorel.pgn';
  a.click();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
};

// ---- engine settings -------------------------------------------------------------------------

function offerSettings() {
  const hashOption = engine.options.get('Hash');
  const maxHash = hashOption ? hashOption.max : 256;
  const hash = $('hash');
  hash.replaceChildren(
    ...HASH_SIZES_MB.filter((mb) => mb <= maxHash).map((mb) => new Option(String(mb), String(mb), false, mb === DEFAULT_HASH_MB)),
  );
  const threads = $('threads');
  const threadsOption = engine.options.get('Threads');
  const maxThreads = isolated && threadsOption ? threadsOption.max : 1;
  threads.replaceChildren(...Array.from({ length: maxThreads }, (_, i) => new Option(String(i + 1), String(i + 1))));
  $('threads-note').textContent = isolated
    ? `Up to ${maxThreads} threads: this page is cross-origin isolated, so the engine may share memory between threads.`
    : 'One thread only: this page is not cross-origin isolated (its server sends no Cross-Origin-Opener-Policy '
      + 'and Cross-Origin-Embedder-Policy headers), so the browser gives it no shared memory between threads. '
      + 'Serve it with tools/web/serve.py to search on several threads.';
}

// The engine's move in a game is left to finish first; an analysis starts again with them.
function changeOption(name, value) {
  const reanalyse = game.analysing;
  if (reanalyse) {
    generation++;
    engine.stop();
  }
  engine.setOptions({ [name]: value });
  if (reanalyse) analyse();
}

$('hash').onchange = () => changeOption('Hash', Number($('hash').value));
$('threads').onchange = () => changeOption('Threads', Number($('threads').value));

// ---- start ---------------------------------------------------------------------------------------

engine = new UciEngine('vantorel.js', {
  onState: showEngineState,
  onLine: logLine,
  onInfoString: (text) => {
    if (/\bbuild\b/i.test(text)) $('engine-build').textContent = `Engine: ${text}`;
    // What the engine says when memory or threads run short, or a command was refused.
    if (/fail|out of memory|could not|no more|skipped|Wrong|Unexpected/i.test(text)) {
      $('engine-note').textContent = `The engine says: ${text}`;
    }
  },
});
renderAll();
engine.start({ Hash: DEFAULT_HASH_MB, Threads: 1 }).then((ok) => {
  if (!ok) return;
  offerSettings();
  updateControls();
});
