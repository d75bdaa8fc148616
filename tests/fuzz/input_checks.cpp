#include "tests/fuzz/input_checks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <set>
#include <vector>

#include "backend/bitboard.h"
#include "backend/fen.h"
#include "backend/move.h"
#include "backend/move_gen.h"
#include "engine/bench.h"
#include "engine/engine.h"
#include "evaluation/eval.h"
#include "evaluation/tuning.h"
#include "uci/uci.h"
#include "utils/line_reader.h"

namespace fuzzcheck {

using namespace backend;

namespace {

// ---------------------------------------------------------------- captured output

// Standard output, at the descriptor level, goes into a memory file while a check runs (and
// back where it was afterwards); Take returns what was written since the last Take. Threads of
// a running search may write to it too, so it is only read while no search runs.
class Output {
public:
    Output() {
        fd_ = memfd_create("vantorel-fuzz-stdout", 0);
        if (fd_ < 0) {
            std::perror("capturing standard output");
            std::abort();
        }
    }
    void Begin() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        if (saved_ < 0 || dup2(fd_, STDOUT_FILENO) < 0) std::abort();
        Take();
    }
    void End() {
        std::fflush(stdout);
        if (dup2(saved_, STDOUT_FILENO) < 0) std::abort();
        close(saved_);
    }
    std::vector<std::string> Take() {
        std::fflush(stdout);
        const off_t size = lseek(fd_, 0, SEEK_CUR);
        std::string text(static_cast<size_t>(std::max<off_t>(size, 0)), '\0');
        size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = pread(fd_, text.data() + got, text.size() - got, static_cast<off_t>(got));
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        text.resize(got);
        if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) std::abort();
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            // A line without its line feed is kept as it is, so the checks see it unfinished.
            if (end == std::string::npos) {
                lines.push_back(text.substr(start) + "<no line feed>");
                break;
            }
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

private:
    int fd_ = -1, saved_ = -1;
};

Output& output() {
    static Output out;
    return out;
}

// Output captured for the lifetime of the object.
struct Captured {
    Captured() { output().Begin(); }
    ~Captured() { output().End(); }
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;
};

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += "[" + l + "]";
    return text;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// ---------------------------------------------------------------- boards

bool samePosition(const Position& a, const Position& b) {
    return std::equal(std::begin(a.Colours), std::end(a.Colours), std::begin(b.Colours)) &&
           std::equal(std::begin(a.Pieces), std::end(a.Pieces), std::begin(b.Pieces)) && a.Key == b.Key &&
           a.PawnKey == b.PawnKey && a.SideToMove == b.SideToMove && a.EpSquare == b.EpSquare &&
           a.FiftyMove == b.FiftyMove && a.LastMove == b.LastMove && a.Flags == b.Flags;
}

bool sameList(const std::vector<Position>& a, const std::vector<Position>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), samePosition);
}

Bitboard bit(int square) { return Bitboard{1} << square; }

bool holds(const Position& pos, int type, int side, int square) {
    return (pos.Pieces[type] & pos.Colours[side] & bit(square)) != 0;
}

// The legal moves by the reference route: every generated move that MakeMove accepts.
std::vector<Move> legalMoves(const Position& pos) {
    MoveBuffer buffer;
    std::vector<Move> legal;
    for (const EvaledMove& m : GenerateAllMoves(pos, buffer)) {
        Position child;
        if (MakeMove(pos, m.move, child)) legal.push_back(m.move);
    }
    return legal;
}

// Each element of the list is the one before after its LastMove, a legal move there.
std::string replayProblem(const std::vector<Position>& list) {
    if (list.empty()) return "empty position list";
    if (std::string p = BoardProblem(list[0]); !p.empty()) return "first position: " + p;
    for (size_t i = 1; i < list.size(); ++i) {
        const Move m = list[i].LastMove;
        const std::vector<Move> legal = legalMoves(list[i - 1]);
        if (std::find(legal.begin(), legal.end(), m) == legal.end())
            return "position " + std::to_string(i) + " follows no legal move (" + String(m) + ")";
        Position child;
        MakeMove(list[i - 1], m, child);
        if (!samePosition(child, list[i])) return "position " + std::to_string(i) + " differs from its replay";
    }
    return "";
}

// A walk of a few plies from pos, each move picked by the next input byte.
std::string walkProblem(const Position& start, std::string_view choices, int plies) {
    Position pos = start;
    for (int ply = 0; ply < plies; ++ply) {
        const std::vector<Move> legal = legalMoves(pos);
        if (legal.empty()) return "";
        const unsigned char pick = choices.empty() ? 0 : static_cast<unsigned char>(choices[ply % choices.size()]);
        Position child;
        MakeMove(pos, legal[pick % legal.size()], child);
        if (std::string p = MovesProblem(child); !p.empty())
            return "after " + String(legal[pick % legal.size()]) + ": " + p;
        pos = child;
    }
    return "";
}

// ---------------------------------------------------------------- the UCI session

struct Session {
    std::unique_ptr<uci::UciProtocol> protocol = uci::NewUciProtocol(engine::NewEngine());
    engine::Engine defaults = engine::NewEngine();  // for its option values
    // Every input starts as a new process would: default options, no tables yet (so the first
    // "isready", "ucinewgame" or "go" builds them afresh), the start position. Keeping the
    // engine object itself spares zeroing its large thread record on every input.
    void Reset() {
        auto options = protocol->engine.GetOptions();
        for (size_t i = 0; i < options.size(); ++i) *options[i] = *defaults.GetOptions()[i];
        protocol->engine.ready = false;
        protocol->positions = {InitialPosition};
    }
};

// Table sizes and thread counts up to the option maxima would make each input cost seconds
// and gigabytes; while a command that builds tables or searches runs, the harness lowers them
// and then puts the user's values back. No reply depends on them (the smallest tables are
// never refused).
struct SizeLimit {
    engine::Engine* e;
    int64_t hash, threads;
    explicit SizeLimit(engine::Engine& en) : e(&en), hash(en.Hash.Val), threads(en.Threads.Val) {
        e->Hash.Val = e->Hash.Min;
        e->Threads.Val = std::min<int64_t>(threads, 2);
    }
    void Restore() {
        e->Hash.Val = hash;
        e->Threads.Val = threads;
    }
};

std::vector<int64_t> optionValues(engine::Engine& e) {
    std::vector<int64_t> values;
    for (const engine::IntUciOption* o : e.GetOptions()) values.push_back(o->Val);
    return values;
}

std::string optionsProblem(engine::Engine& e) {
    for (const engine::IntUciOption* o : e.GetOptions())
        if (o->Val < o->Min || o->Val > o->Max)
            return "option " + o->Name + " = " + std::to_string(o->Val) + " outside its range";
    return "";
}

// What one idle command may print.
std::string idleRepliesProblem(const std::string& command, const std::vector<std::string>& out,
                               engine::Engine& e) {
    auto only = [&](std::initializer_list<const char*> allowed) -> std::string {
        if (out.empty()) return "";
        if (out.size() == 1)
            for (const char* a : allowed)
                if (out[0] == a) return "";
        return "unexpected reply " + joined(out);
    };
    if (command.empty() || command == "stop" || command == "ucinewgame") return only({});
    if (command == "ponderhit")
        return out.size() == 1 && out[0] == "info string Not implemented" ? "" : "bad ponderhit reply " + joined(out);
    if (command == "isready")
        return out.size() == 1 && out[0] == "readyok" ? "" : "bad isready reply " + joined(out);
    if (command == "setoption")
        return only({"info string invalid setoption arguments", "info string argument out of range",
                     "info string unhandled option"});
    if (command == "position") {
        if (out.size() == 1 && startsWith(out[0], "info string Wrong fen: ")) return "";
        return only({"info string Wrong move", "info string Wrong position command"});
    }
    if (command == "uci") {
        auto options = e.GetOptions();
        if (out.size() != options.size() + 3 || !startsWith(out[0], "id name ") || !startsWith(out[1], "id author ") ||
            out.back() != "uciok")
            return "bad uci reply " + joined(out);
        for (size_t i = 0; i < options.size(); ++i) {
            const engine::IntUciOption& o = *options[i];
            const std::string want = "option name " + o.Name + " type spin default " + std::to_string(o.Val) + " min " +
                                     std::to_string(o.Min) + " max " + std::to_string(o.Max);
            if (out[i + 2] != want) return "bad option line [" + out[i + 2] + "], want [" + want + "]";
        }
        return "";
    }
    return out.size() == 1 && out[0] == "info string Command not found." ? "" : "bad reply to unknown command " + joined(out);
}

// The output of one search, from "go" to its "bestmove": reports, one refusal per command
// the thinking state was given, then the move, which must be legal (or 0000 without one).
std::string searchRepliesProblem(const std::vector<std::string>& out, const std::vector<std::string>& refused,
                                 const Position& root) {
    if (out.empty() || !startsWith(out.back(), "bestmove ")) return "search output ends without bestmove " + joined(out);
    size_t nextRefusal = 0;
    for (size_t i = 0; i + 1 < out.size(); ++i) {
        const std::string& l = out[i];
        if (startsWith(l, "info depth ")) {
            if (l.back() != ' ' || l.find(" pv ") == std::string::npos) return "bad report [" + l + "]";
            continue;
        }
        if (nextRefusal < refused.size() && l == "info string Unexpected command " + refused[nextRefusal] + ".") {
            ++nextRefusal;
            continue;
        }
        return "unexpected line while thinking [" + l + "]";
    }
    if (nextRefusal != refused.size()) return "refusals missing " + joined(out);
    const std::string move = out.back().substr(9);
    const std::vector<Move> legal = legalMoves(root);
    if (legal.empty()) return move == "0000" ? "" : "bestmove " + move + " without a legal move";
    for (Move m : legal)
        if (String(m) == move) return "";
    return "illegal bestmove " + move;
}

// Lives to the end of the process, as the program's own protocol does: a search thread that has
// just handed over its last message may still be leaving the queue's wait when the exit
// handlers run, so the protocol is never destroyed under it.
Session& session() {
    static Session& s = *new Session;
    return s;
}

}  // namespace

void StartUp() {
    static const bool ready = [] {
        backend::Init();
        evaluation::Init();
        engine::Init();
        output();
        session();
        return true;
    }();
    (void)ready;
}

std::string BoardProblem(const Position& pos) {
    if (pos.SideToMove != White && pos.SideToMove != Black) return "side to move " + std::to_string(pos.SideToMove);
    if (pos.Colours[White] & pos.Colours[Black]) return "a square of both colours";
    Bitboard all = 0;
    for (int i = 0; i < 6; ++i) {
        for (int j = i + 1; j < 6; ++j)
            if (pos.Pieces[i] & pos.Pieces[j]) return "a square of two piece types";
        all |= pos.Pieces[i];
    }
    if (all != (pos.Colours[White] | pos.Colours[Black])) return "piece and colour boards differ";
    for (int side : {Black, White})
        if (PopCount(pos.Pieces[King] & pos.Colours[side]) != 1) return "not one king a side";
    if (pos.Pieces[Pawn] & (Rank1 | Rank8)) return "a pawn on the first or last rank";
    if (pos.Flags > 15) return "castling flags " + std::to_string(pos.Flags);
    struct Right {
        uint8_t lost;
        int side, king, rook;
    };
    constexpr Right rights[4] = {{WhiteKingSideLost, White, 4, 7},
                                 {WhiteQueenSideLost, White, 4, 0},
                                 {BlackKingSideLost, Black, 60, 63},
                                 {BlackQueenSideLost, Black, 60, 56}};
    for (const Right& r : rights)
        if (!(pos.Flags & r.lost) && !(holds(pos, King, r.side, r.king) && holds(pos, Rook, r.side, r.rook)))
            return "a castling right without king and rook at home";
    if (pos.EpSquare != 0) {
        const int stm = static_cast<int>(pos.SideToMove);
        const int ep = static_cast<int>(pos.EpSquare);
        const int passed = stm == White ? ep + 8 : ep - 8, origin = stm == White ? ep + 16 : ep - 16;
        const bool rankOk = stm == White ? (ep >= 32 && ep < 40) : (ep >= 24 && ep < 32);
        if (!rankOk || !holds(pos, Pawn, stm ^ 1, ep) || ((pos.Colours[0] | pos.Colours[1]) & (bit(passed) | bit(origin))))
            return "en-passant square " + std::to_string(ep) + " without a pawn just advanced";
    }
    if (pos.FiftyMove < 0) return "negative fifty-move count";
    Position rehashed = pos;
    HashPosition(rehashed);
    if (rehashed.Key != pos.Key || rehashed.PawnKey != pos.PawnKey) return "keys differ from a fresh hash";
    const int opp = static_cast<int>(pos.SideToMove) ^ 1;
    if (IsSquareAttacked(pos, BitScan(pos.Pieces[King] & pos.Colours[opp]), opp ^ 1)) return "side not to move in check";
    return "";
}

std::string MovesProblem(const Position& pos) {
    if (std::string p = BoardProblem(pos); !p.empty()) return p;
    MoveBuffer buffer;
    const std::span<EvaledMove> all = GenerateAllMoves(pos, buffer);
    std::set<Move> seen;
    std::vector<Move> legal;
    for (const EvaledMove& m : all) {
        if (!seen.insert(m.move).second) return "move " + String(m.move) + " generated twice";
        if (!IsMovePseudoLegal(pos, m.move)) return "generated move " + String(m.move) + " not pseudo-legal";
        Position child;
        const bool ok = MakeMove(pos, m.move, child);
        // The text reader finds the same move, and refuses it exactly when MakeMove does.
        auto [read, readOk] = MakeMoveLAN(pos, String(m.move));
        if (readOk != ok) return "move reader and MakeMove disagree on " + String(m.move);
        if (!ok) continue;
        if (!samePosition(read, child)) return "move reader gives another child for " + String(m.move);
        if (child.LastMove != m.move) return "child of " + String(m.move) + " does not record it";
        if (std::string p = BoardProblem(child); !p.empty()) return "child of " + String(m.move) + ": " + p;
        legal.push_back(m.move);
    }
    MoveBuffer captureBuffer;
    for (const EvaledMove& c : GenerateAllCaptures(pos, captureBuffer))
        if (!seen.count(c.move)) return "capture " + String(c.move) + " missing from all moves";
    std::vector<Move> listed;
    for (const EvaledMove& m : GenerateAllLegalMoves(pos)) listed.push_back(m.move);
    if (listed != legal) return "legal move list differs from the filtered generator";
    return "";
}

std::string UciSession(std::string_view input) {
    StartUp();
    Session& s = session();
    s.Reset();
    uci::UciProtocol& p = *s.protocol;
    Captured captured;

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(
        fmemopen(const_cast<char*>(input.data()), std::max<size_t>(input.size(), 1), "r"), std::fclose);
    if (input.empty() || !in) return "";

    // The harness plays the dispatcher, and chooses when the search's move comes: never before
    // "stop"; after it, right after the next empty line, or once the input has run out. Lines
    // given after "stop" and before the move must be held back, then come out again, in
    // order, once the move has been printed, and be answered as in the idle state.
    std::optional<SizeLimit> searchLimit;  // set while thinking
    bool stopped = false;                  // "stop" taken by the running search
    std::vector<std::string> refused;      // first words the thinking state must refuse
    std::deque<std::string> held;          // lines the protocol must be holding back, in order
    std::vector<Position> searchedList;    // the list and options as the search started: the
    std::vector<int64_t> searchedOptions;  // thinking state must change neither
    std::string problem;

    // Hands the running search's move to the thinking state and checks the search's output.
    auto finishSearch = [&]() -> std::string {
        if (!stopped) p.thinking(uci::Message{false, 0, "stop"});
        std::optional<uci::Message> result = p.messages.Receive();
        if (!result || !result->isMove) return "the search sent no move";
        p.thinking(*result);
        searchLimit->Restore();
        searchLimit.reset();
        std::string found = searchRepliesProblem(output().Take(), refused, p.positions.back());
        refused.clear();
        if (found.empty() && !sameList(searchedList, p.positions)) found = "the position list changed while thinking";
        if (found.empty() && optionValues(p.engine) != searchedOptions) found = "an option changed while thinking";
        return found;
    };

    // One line through the state the protocol is in, with the rules of that state.
    auto handleLine = [&](const std::string& line) -> std::string {
        const std::vector<std::string> words = uci::splitWords(line);
        const std::string command = words.empty() ? "" : words[0];
        if (searchLimit && stopped) {
            p.thinking(uci::Message{false, 0, line});
            held.push_back(line);
            return line.empty() ? finishSearch() : "";
        }
        if (searchLimit) {
            p.thinking(uci::Message{false, 0, line});
            if (command == "stop") stopped = true;
            else if (!command.empty()) refused.push_back(command);
            return "";
        }
        const std::vector<Position> before = p.positions;
        const std::vector<int64_t> optionsBefore = optionValues(p.engine);
        std::optional<SizeLimit> limit;
        if (command == "isready" || command == "ucinewgame" || command == "go") limit.emplace(p.engine);
        try {
            p.idle(uci::Message{false, 0, line});
        } catch (const std::exception& e) {
            return std::string("handler threw: ") + e.what();
        }
        if (command == "go") {
            searchLimit = limit;  // the user's values come back once the search has ended
            stopped = false;
            searchedList = p.positions;
            searchedOptions = optionsBefore;
            return "";
        }
        if (limit) limit->Restore();
        std::vector<std::string> out = output().Take();
        std::string found = idleRepliesProblem(p.commands.count(command) || command.empty() ? command : "?", out, p.engine);
        // Only an accepted "position" changes the list, only an accepted "setoption" one option.
        const bool accepted = out.empty();
        if (found.empty() && !(command == "position" && accepted) && !sameList(before, p.positions))
            found = "the position list changed without an accepted position command";
        const std::vector<int64_t> optionsAfter = optionValues(p.engine);
        const auto changed = std::inner_product(optionsBefore.begin(), optionsBefore.end(), optionsAfter.begin(), 0,
                                                std::plus<>(), std::not_equal_to<>());
        if (found.empty() && changed > ((command == "setoption" && accepted) ? 1 : 0))
            found = std::to_string(changed) + " options changed by: " + line;
        if (found.empty()) found = optionsProblem(p.engine);
        if (found.empty()) found = replayProblem(p.positions);
        return found;
    };

    bool inputLeft = true;
    std::string line;
    while (problem.empty()) {
        // Held lines come back first, once the state takes lines again.
        if (std::optional<uci::Message> released = p.releaseHeldLine()) {
            if (held.empty() || released->line != held.front()) {
                problem = "released a line never held: [" + released->line + "]";
                break;
            }
            held.pop_front();
            problem = handleLine(released->line);
            continue;
        }
        if (!held.empty() && !(searchLimit && stopped)) {
            problem = "held lines not released after the move: " + joined({held.begin(), held.end()});
            break;
        }
        // The reader takes "quit" (its first word) as the end of input.
        if (inputLeft && utils::ReadLine(in.get(), line) == utils::ReadStatus::Line &&
            uci::firstWord(line) != "quit") {
            problem = handleLine(line);
            continue;
        }
        inputLeft = false;
        // The input has run out: a running search is stopped, and what it held played out.
        if (!searchLimit) break;
        problem = stopped ? finishSearch() : handleLine("stop");
    }
    if (searchLimit) {
        std::string found = finishSearch();
        if (problem.empty()) problem = found;
    }
    // Left over at "quit" (or after a broken rule): the next input starts without them.
    while (p.releaseHeldLine()) {
    }
    return problem;
}

std::string PositionCommand(std::string_view input) {
    StartUp();
    uci::UciProtocol& p = *session().protocol;
    // A previous list no input of a few bytes reproduces by chance.
    static const std::vector<Position> previous = [] {
        std::vector<Position> list{ParseFen(StartFen)};
        for (const char* m : {"e2e4", "c7c5", "g1f3"}) list.push_back(MakeMoveLAN(list.back(), m).first);
        return list;
    }();
    p.positions = previous;
    Captured captured;
    const std::vector<std::string> words = uci::splitWords(input);
    p.positionCommand(words);
    const std::vector<std::string> out = output().Take();
    if (!out.empty()) {
        if (out.size() != 1 || !startsWith(out[0], "info string ")) return "refusal is not one diagnostic " + joined(out);
        if (!sameList(p.positions, previous)) return "a refused position command changed the list";
        return "";
    }
    if (std::string problem = replayProblem(p.positions); !problem.empty()) return problem;
    // The first position is the FEN as the checked reader takes it.
    if (!words.empty() && words[0] == "fen") {
        std::string fen;
        for (size_t i = 1; i < words.size() && words[i] != "moves"; ++i) fen += (i > 1 ? " " : "") + words[i];
        auto [pos, reason] = ParseCheckedFen(fen);
        if (!reason.empty() || !samePosition(pos, p.positions[0])) return "first position is not the FEN read";
    }
    if (std::string problem = MovesProblem(p.positions.back()); !problem.empty()) return problem;
    return walkProblem(p.positions.back(), input, 4);
}

std::string DataLine(std::string_view input) {
    StartUp();
    static const std::unique_ptr<evaluation::thread> context = std::make_unique<evaluation::thread>();
    const std::optional<evaluation::tuneEntry> entry = evaluation::quietEntry(*context, input);
    if (!entry) return "";
    if (entry->result != 0 && entry->result != 0.5 && entry->result != 1) return "result " + std::to_string(entry->result);
    if (context->stack[0].pv.size < 0 || context->stack[0].pv.size >= evaluation::quietStackSize)
        return "quiet line of " + std::to_string(context->stack[0].pv.size) + " moves overruns the stack";
    if (std::string p = BoardProblem(entry->position); !p.empty()) return "quiet position: " + p;
    return "";
}

std::string SuiteLine(std::string_view input) {
    StartUp();
    const std::optional<engine::positionTest> test = engine::readEPDLine(input);
    if (!test) return "";
    if (std::string p = BoardProblem(test->position); !p.empty()) return "suite position: " + p;
    if (test->bestMoves.empty()) return "a record without best moves";
    return "";
}

}  // namespace fuzzcheck
