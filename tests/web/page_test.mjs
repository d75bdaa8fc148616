// The page's modules under Node: the UCI client against a scripted worker (the engine takes
// nothing but `stop` while it searches), and what the page works out from games and reports.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { Chess } from '../../web/node_modules/chess.js/dist/esm/chess.js';
import { UciEngine, parseInfo, parseOption } from '../../web/src/uci.js';
import {
  START_FEN,
  fenProblem,
  gameOutcome,
  goWords,
  numberedLine,
  positionLine,
  pvToSan,
  takeBackPlies,
  timeOutcome,
  whiteScore,
} from '../../web/src/play.js';

// A worker that records what the page posts and answers only when the test says so. It
// fails the test when anything but `stop` arrives during a search, as the engine refuses it.
class ScriptedWorker {
  static last = null;
  constructor() {
    this.posted = [];
    this.searching = false;
    ScriptedWorker.last = this;
  }
  postMessage(line) {
    if (this.searching && line !== 'stop') throw new Error(`"${line}" sent during a search`);
    if (line.startsWith('go')) this.searching = true;
    this.posted.push(line);
  }
  say(...lines) {
    for (const line of lines) {
      if (line.startsWith('bestmove')) this.searching = false;
      this.onmessage({ data: line });
    }
  }
  take() {
    return this.posted.splice(0);
  }
}
globalThis.Worker = ScriptedWorker;

const tick = () => new Promise((resolve) => setImmediate(resolve));

async function readyEngine() {
  const states = [];
  const engine = new UciEngine('vantorel.js', { onState: (s) => states.push(s) });
  const worker = ScriptedWorker.last;
  const started = engine.start({ Hash: 32, Threads: 4 });
  await tick();
  assert.deepEqual(worker.take(), ['uci']);
  worker.say(
    'id name Vantorel 1.0.0',
    'option name Hash type spin default 256 min 4 max 2048',
    'option name Threads type spin default 1 min 1 max 1',
    'uciok',
  );
  await tick();
  // Threads is held to the engine's own maximum.
  assert.deepEqual(worker.take(), ['setoption name Hash value 32', 'setoption name Threads value 1', 'isready']);
  worker.say('readyok');
  assert.equal(await started, true);
  assert.equal(engine.state, 'ready');
  assert.deepEqual(states, ['loading', 'busy', 'ready']);
  return { engine, worker };
}

describe('the UCI client', () => {
  it('stops a running search and waits for its bestmove before the next position and go', async () => {
    const { engine, worker } = await readyEngine();
    const infos = [];
    const first = engine.search('position startpos', 'infinite', { onInfo: (i) => infos.push(i) });
    await tick();
    assert.deepEqual(worker.take(), ['position startpos', 'go infinite']);
    assert.equal(engine.state, 'thinking');
    worker.say('info depth 1 nodes 20 score cp 30 pv e2e4 ');
    const second = engine.search('position startpos moves e2e4', 'movetime 100');
    await tick();
    assert.deepEqual(worker.take(), ['stop']);
    // A second stop is not sent for the same search.
    engine.stop();
    assert.deepEqual(worker.take(), []);
    worker.say('info depth 2 nodes 90 score cp 25 pv e2e4 e7e5 ', 'bestmove e2e4');
    const r1 = await first;
    assert.equal(r1.move, 'e2e4');
    assert.equal(r1.stopped, true);
    assert.ok(r1.stopMs >= 0);
    assert.deepEqual(infos.map((i) => i.depth), [1, 2]);
    await tick();
    assert.deepEqual(worker.take(), ['position startpos moves e2e4', 'go movetime 100']);
    worker.say('bestmove e7e5');
    assert.deepEqual(await second, { move: 'e7e5', stopped: false, stopMs: undefined });
    assert.equal(engine.state, 'ready');
  });

  it('makes a new game and new options only after the search has answered', async () => {
    // A new game stops the search; options wait for its move.
    for (const [action, stops, first] of [
      [(e) => e.newGame(), true, 'ucinewgame'],
      [(e) => e.setOptions({ Hash: 5000 }), false, 'setoption name Hash value 2048'],
    ]) {
      const { engine, worker } = await readyEngine();
      engine.search('position startpos', 'movetime 1000');
      await tick();
      worker.take();
      const done = action(engine);
      await tick();
      assert.deepEqual(worker.take(), stops ? ['stop'] : [], first);
      worker.say('bestmove d2d4');
      await tick();
      assert.deepEqual(worker.take(), [first, 'isready']);
      worker.say('readyok');
      assert.equal(await done, true);
    }
  });

  it('never starts a search whose position the page has left', async () => {
    const { engine, worker } = await readyEngine();
    engine.search('position startpos', 'infinite');
    await tick();
    worker.take();
    let current = true;
    const stale = engine.search('position startpos moves e2e4', 'infinite', { isCurrent: () => current });
    current = false;
    worker.say('bestmove e2e4');
    assert.equal(await stale, null);
    await tick();
    assert.deepEqual(worker.take(), ['stop']);
  });

  it('takes several lines in one message, and a root with no move', async () => {
    const { engine, worker } = await readyEngine();
    const search = engine.search('position fen 7k/5Q2/6K1/8/8/8/8/8 b - - 0 1', 'movetime 10');
    await tick();
    worker.say('info depth 1 nodes 1 score cp 0 pv \nbestmove 0000');
    assert.equal((await search).move, '0000');
  });

  it('reports a worker that fails, lets its waiters go and sends nothing more', async () => {
    const { engine, worker } = await readyEngine();
    const search = engine.search('position startpos', 'infinite');
    await tick();
    worker.take();
    worker.onerror({ message: 'RuntimeError: unreachable', preventDefault() {} });
    assert.equal(engine.state, 'error');
    assert.equal(await search, null);
    assert.equal(await engine.newGame(), null);
    assert.deepEqual(worker.take(), []);
  });
});

describe('reading the engine', () => {
  it('reads reports, with mate scores, empty lines and other info lines', () => {
    const cases = [
      ['info depth 9 nodes 812 score cp 35 pv e2e4 e7e5 g1f3 ', { depth: 9, nodes: 812, score: { cp: 35 }, pv: ['e2e4', 'e7e5', 'g1f3'] }],
      ['info depth 12 nodes 99 score mate -3 pv e1e2 ', { depth: 12, nodes: 99, score: { mate: -3 }, pv: ['e1e2'] }],
      ['info depth 1 nodes 0 score cp -5 pv ', { depth: 1, nodes: 0, score: { cp: -5 }, pv: [] }],
      ['info string threaded build', null],
      ['info nodes 5', null],
    ];
    for (const [line, want] of cases) assert.deepEqual(parseInfo(line), want, line);
  });

  it('reads spin options', () => {
    assert.deepEqual(parseOption('option name Move Overhead type spin default 50 min 0 max 10000'),
      { name: 'Move Overhead', type: 'spin', default: 50, min: 0, max: 10000 });
    assert.equal(parseOption('id name Vantorel'), null);
  });
});

describe('the game', () => {
  it('gives the engine either a clock or a time per move, never both', () => {
    assert.equal(goWords({ kind: 'movetime', ms: 250 }, { w: 1, b: 1 }), 'movetime 250');
    assert.equal(goWords({ kind: 'clock', ms: 60000, incrementMs: 1000 }, { w: 59999.6, b: -20 }),
      'wtime 60000 btime 0 winc 1000 binc 1000');
  });

  it('names the position from the start position or a FEN', () => {
    const fen = '4k3/8/8/8/8/8/4P3/4K3 w - - 0 1';
    const chess = new Chess(fen);
    chess.move('e4');
    chess.move('Kd7');
    assert.equal(positionLine(fen, chess.history({ verbose: true })), `position fen ${fen} moves e2e4 e8d7`);
    assert.equal(positionLine(START_FEN, []), 'position startpos');
  });

  it("shows the score from White's side", () => {
    assert.deepEqual(whiteScore({ cp: 40 }, 'b'), { cp: -40 });
    assert.deepEqual(whiteScore({ mate: 2 }, 'b'), { mate: -2 });
    assert.deepEqual(whiteScore({ mate: -1 }, 'w'), { mate: -1 });
  });

  it('writes the line in SAN with move numbers, up to a move that is not legal', () => {
    const fen = 'r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3';
    assert.equal(numberedLine(fen, pvToSan(fen, ['f1b5', 'a7a6', 'b5c6', 'e1e8'])), '3. Bb5 a6 4. Bxc6');
    const black = 'rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1';
    assert.equal(numberedLine(black, pvToSan(black, ['e7e5', 'g1f3'])), '1... e5 2. Nf3');
    const promotion = '8/P6k/8/8/8/8/8/K7 w - - 0 1';
    assert.deepEqual(pvToSan(promotion, ['a7a8n']), ['a8=N']);
  });

  it('takes back to the player\'s last move', () => {
    const cases = [
      // [plies played, side to move, player's colour, plies undone]
      [0, 'w', 'w', 0],
      [1, 'b', 'w', 1], // the engine is thinking: only the player's move
      [2, 'w', 'w', 2], // the engine has answered
      [1, 'b', 'b', 1], // the player is Black and the engine opened: back to the start
      [3, 'b', 'b', 2],
    ];
    for (const [length, turn, player, plies] of cases) {
      assert.equal(takeBackPlies(length, turn, player), plies, `${length} ${turn} ${player}`);
    }
  });

  it('refuses a FEN that no game can reach, as the engine does', () => {
    const cases = [
      [START_FEN, null],
      ['4k3/8/8/8/8/8/8/4K2r w - - 0 1', null], // the side to move may be in check
      ['4k2R/8/8/8/8/8/8/4K3 w - - 0 1', /not to move is in check/],
      ['4k3/pppppppp/p7/8/8/8/8/4K3 w - - 0 1', /Black has more/],
      ['4k3/8/8/8/8/8/PPPPPPPP/QQ2K3 w - - 0 1', /White has more/], // 8 pawns and a second queen
      ['4k3/8/8/8/8/8/PPPPPPP1/QNNNK3 w - - 0 1', null], // 7 pawns and a third knight: 8 in all
      ['4k3/8/8/8/8/8/8/4K3 W - - 0 1', /side-to-move/],
    ];
    for (const [fen, want] of cases) {
      const got = fenProblem(fen);
      if (want === null) assert.equal(got, null, fen);
      else assert.match(got ?? '', want, fen);
    }
  });

  it('ends the game as the rules say, and on time', () => {
    const cases = [
      ['rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3', '0-1'],
      ['7k/5Q2/6K1/8/8/8/8/8 b - - 0 1', '1/2-1/2'],
      ['8/8/4k3/8/8/3NK3/8/8 w - - 0 1', '1/2-1/2'],
      ['8/8/4k3/8/8/3RK3/8/8 w - - 0 1', null],
    ];
    for (const [fen, result] of cases) assert.equal(gameOutcome(new Chess(fen))?.result ?? null, result, fen);
    const loneKing = new Chess('8/8/4k3/8/8/3QK3/8/8 w - - 0 1');
    // White's flag falls against a lone king: a draw; Black's: White wins.
    assert.equal(timeOutcome(loneKing, 'w').result, '1/2-1/2');
    assert.equal(timeOutcome(loneKing, 'b').result, '1-0');
  });
});
