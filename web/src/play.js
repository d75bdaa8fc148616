// What the page works out from the game and the engine's reports, free of the page itself.
import { Chess } from 'chess.js';

export const START_FEN = 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1';

// The "position" line for a game that started at startFen and has had the moves (in chess.js's
// verbose form) since.
export function positionLine(startFen, moves) {
  const base = startFen === START_FEN ? 'position startpos' : `position fen ${startFen}`;
  return moves.length ? `${base} moves ${moves.map((m) => m.lan).join(' ')}` : base;
}

// The words of "go" for the engine's move. A clock overrides a depth or a move time in this
// engine, so the two kinds of limit are never mixed.
export function goWords(limit, clocks) {
  if (limit.kind === 'movetime') return `movetime ${Math.max(1, Math.round(limit.ms))}`;
  const inc = Math.round(limit.incrementMs);
  return `wtime ${Math.max(0, Math.round(clocks.w))} btime ${Math.max(0, Math.round(clocks.b))} winc ${inc} binc ${inc}`;
}

// The engine's score is from the side to move's point of view; the page shows White's.
export function whiteScore(score, turn) {
  if (!score) return null;
  const sign = turn === 'w' ? 1 : -1;
  return 'mate' in score ? { mate: sign * score.mate } : { cp: sign * score.cp };
}

export function formatScore(score) {
  if (!score) return '';
  if ('mate' in score) return score.mate > 0 ? `#${score.mate}` : `#-${-score.mate}`;
  const pawns = score.cp / 100;
  return `${pawns > 0 ? '+' : ''}${pawns.toFixed(2)}`;
}

// The share of the evaluation bar that is White's, 0..1: a logistic curve of the pawns, so
// that a pawn or two moves it well and a won position fills it; a mate fills it at once.
export function whiteShare(score) {
  if (!score) return 0.5;
  if ('mate' in score) return score.mate > 0 ? 1 : score.mate < 0 ? 0 : 0.5;
  return 1 / (1 + Math.exp(-score.cp / 250));
}

// The principal variation in SAN, from the position it was searched in; it stops at the first
// move that is not legal there (a report never has one, but a stale one could).
export function pvToSan(fen, pv) {
  const board = new Chess(fen);
  const san = [];
  for (const lan of pv) {
    let move = null;
    try {
      move = board.move({ from: lan.slice(0, 2), to: lan.slice(2, 4), promotion: lan[4] });
    } catch {
      break;
    }
    san.push(move.san);
  }
  return san;
}

// The PV with move numbers: "12... Nf6 13. Bg5 h6".
export function numberedLine(fen, san) {
  const [, turn, , , , fullmove] = fen.split(' ');
  let number = Number(fullmove) || 1;
  let white = turn === 'w';
  const parts = [];
  san.forEach((move, i) => {
    if (white) parts.push(`${number}. ${move}`);
    else parts.push(i === 0 ? `${number}... ${move}` : move);
    if (!white) number++;
    white = !white;
  });
  return parts.join(' ');
}

export function formatNodes(nodes) {
  if (nodes < 10000) return `${nodes} nodes`;
  if (nodes < 10000000) return `${Math.round(nodes / 1000)} kN`;
  return `${(nodes / 1000000).toFixed(1)} MN`;
}

export function formatClock(ms) {
  const t = Math.max(0, ms);
  if (t < 10000) return (Math.floor(t / 100) / 10).toFixed(1);
  const s = Math.floor(t / 1000);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = String(s % 60).padStart(2, '0');
  return h ? `${h}:${String(m).padStart(2, '0')}:${sec}` : `${m}:${sec}`;
}

// How many half-moves a take-back undoes when the player has the colour `player`: back to the
// player's last move, so that the player is to move again (one ply if the engine has not yet
// answered, two if it has), never past the start.
export function takeBackPlies(historyLength, turn, player) {
  if (historyLength === 0) return 0;
  const plies = turn === player ? 2 : 1;
  return Math.min(plies, historyLength);
}

// The result of a game that chess.js sees as over: { result, reason }; null while it goes on.
export function gameOutcome(chess) {
  if (chess.isCheckmate()) {
    return { result: chess.turn() === 'w' ? '0-1' : '1-0', reason: `${chess.turn() === 'w' ? 'Black' : 'White'} mates` };
  }
  if (chess.isStalemate()) return { result: '1/2-1/2', reason: 'stalemate' };
  if (chess.isInsufficientMaterial()) return { result: '1/2-1/2', reason: 'insufficient material' };
  if (chess.isThreefoldRepetition()) return { result: '1/2-1/2', reason: 'threefold repetition' };
  if (chess.isDrawByFiftyMoves()) return { result: '1/2-1/2', reason: 'fifty-move rule' };
  return null;
}

// The result when `loser`'s flag falls: a loss, unless the other side has only its king left
// (no mate can follow from a lone king).
export function timeOutcome(chess, loser) {
  const winner = loser === 'w' ? 'b' : 'w';
  const winnerHasMore = chess
    .board()
    .flat()
    .some((p) => p && p.color === winner && p.type !== 'k');
  const name = loser === 'w' ? 'White' : 'Black';
  if (!winnerHasMore) return { result: '1/2-1/2', reason: `${name} lost on time, but the other side has only a king` };
  return { result: loser === 'w' ? '0-1' : '1-0', reason: `${name} lost on time` };
}

// Why a FEN cannot start a game here, or null when it can: chess.js's own checks, and those by
// which the engine refuses a position that no game can reach.
export function fenProblem(fen) {
  let chess;
  try {
    chess = new Chess(fen);
  } catch (e) {
    return e.message.replace(/^Invalid FEN: /, '');
  }
  const other = chess.turn() === 'w' ? 'b' : 'w';
  const [king] = chess.findPiece({ type: 'k', color: other });
  if (chess.isAttacked(king, chess.turn())) return 'the side not to move is in check';
  for (const color of ['w', 'b']) {
    const count = (type) => chess.findPiece({ type, color }).length;
    // Each piece beyond the first set can only have come from a pawn.
    const promoted = ['n', 'b', 'r'].reduce((n, t) => n + Math.max(0, count(t) - 2), Math.max(0, count('q') - 1));
    if (count('p') + promoted > 8) return `${color === 'w' ? 'White' : 'Black'} has more pieces than a game can give`;
  }
  return null;
}

// The legal destinations of every piece of the side to move, as chessground wants them.
export function destinations(chess) {
  const dests = new Map();
  for (const m of chess.moves({ verbose: true })) {
    if (!dests.has(m.from)) dests.set(m.from, []);
    dests.get(m.from).push(m.to);
  }
  return dests;
}
