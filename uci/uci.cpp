#include "uci/uci.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <limits>
#include <new>
#include <system_error>
#include <thread>

#include "backend/fen.h"
#include "utils/console.h"
#include "utils/line_reader.h"

namespace uci {

namespace {

constexpr const char* Name = "Vantorel";
constexpr const char* Version = "1.0.0";
constexpr const char* Author = "Orvendahl";

std::mutex outputMutex;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A reason from the FEN reader must stay on the one diagnostic line.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

// The one line that says why a search failed part way. Memory may still be short: the move
// that follows matters more than the reason.
void failureDiagnostic(const std::exception& e) {
    try {
        if (dynamic_cast<const std::bad_alloc*>(&e)) debugUci("search failed: out of memory");
        else debugUci("search failed: " + oneLine(e.what()));
    } catch (const std::exception&) {
    }
}

}  // namespace

// ---------------------------------------------------------------- output

void writeLine(std::string_view line) {
    std::string out;
    out.reserve(line.size() + 1);
    out.append(line);
    out.push_back('\n');
    std::lock_guard lock(outputMutex);
    // The whole line in one write, straight to the descriptor: stdio would cut a line longer
    // than its buffer into several. A GUI that has gone gets nothing more.
    utils::WriteOutput(out);
}

void debugUci(std::string_view text) {
    std::string line = "info string ";
    line.append(text);
    writeLine(line);
}

std::string formatInfo(const engine::SearchInfo& info) {
    std::string line = "info depth " + std::to_string(info.Depth) + " nodes " + std::to_string(info.Nodes) + " score ";
    if (info.Score.Mate != 0)
        line += "mate " + std::to_string(info.Score.Mate) + " ";
    else
        line += "cp " + std::to_string(info.Score.Centipawn) + " ";
    line += "pv ";
    for (backend::Move m : info.Moves) {
        line += backend::String(m);
        line += ' ';
    }
    return line;
}

void updateUci(const engine::SearchInfo& info) { writeLine(formatInfo(info)); }

// ---------------------------------------------------------------- parsing helpers

std::vector<std::string> splitWords(std::string_view line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) ++i;
        size_t start = i;
        while (i < line.size() && !isBlank(line[i])) ++i;
        if (i > start) words.emplace_back(line.substr(start, i - start));
    }
    return words;
}

int64_t findIndexString(Words words, std::string_view word) {
    for (size_t i = 0; i < words.size(); ++i)
        if (words[i] == word) return static_cast<int64_t>(i);
    return -1;
}

std::optional<int64_t> parseInt(std::string_view text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size()) return std::nullopt;
    // Accumulate toward the sign so that the most negative value is reachable.
    constexpr int64_t lo = std::numeric_limits<int64_t>::min();
    constexpr int64_t hi = std::numeric_limits<int64_t>::max();
    int64_t value = 0;
    bool saturated = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        if (saturated) continue;
        int digit = c - '0';
        if (negative) {
            if (value < (lo + digit) / 10) {
                value = lo;
                saturated = true;
            } else {
                value = value * 10 - digit;
            }
        } else {
            if (value > (hi - digit) / 10) {
                value = hi;
                saturated = true;
            } else {
                value = value * 10 + digit;
            }
        }
    }
    return value;
}

engine::LimitsType parseLimits(Words args) {
    engine::LimitsType limits;
    // Reads the value after a keyword into field; a keyword standing last has no value and is
    // ignored, so it leaves whatever an earlier occurrence set.
    auto number = [&](size_t& i, int64_t& field) {
        if (i + 1 >= args.size()) return;
        ++i;
        field = parseInt(args[i]).value_or(0);
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& w = args[i];
        if (w == "ponder") limits.Ponder = true;
        else if (w == "infinite") limits.Infinite = true;
        else if (w == "wtime" || w == "btime") {
            // A clock, even one at or below zero: the search must then answer at once.
            if (i + 1 < args.size()) limits.ClockGiven = true;
            number(i, w == "wtime" ? limits.WhiteTime : limits.BlackTime);
        }
        else if (w == "winc") number(i, limits.WhiteIncrement);
        else if (w == "binc") number(i, limits.BlackIncrement);
        else if (w == "movetime") number(i, limits.MoveTime);
        else if (w == "movestogo") number(i, limits.MovesToGo);
        else if (w == "depth") number(i, limits.Depth);
        else if (w == "nodes") number(i, limits.Nodes);
        else if (w == "mate") number(i, limits.Mate);
    }
    return limits;
}

namespace {

// Next code point of s from i, folded: ASCII upper case to lower, and the two non-ASCII
// letters whose simple fold is ASCII (KELVIN SIGN to k, LONG S to s). Other bytes compare as
// they are, which is exact for names that are plain ASCII.
uint32_t nextFolded(std::string_view s, size_t& i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    if (c >= 'A' && c <= 'Z') {
        ++i;
        return c - 'A' + 'a';
    }
    if (c == 0xE2 && i + 2 < s.size() && byte(i + 1) == 0x84 && byte(i + 2) == 0xAA) {
        i += 3;
        return 'k';
    }
    if (c == 0xC5 && i + 1 < s.size() && byte(i + 1) == 0xBF) {
        i += 2;
        return 's';
    }
    ++i;
    return c < 0x80 ? c : 0x100 + c;  // a raw non-ASCII byte never equals an ASCII letter
}

}  // namespace

bool equalFold(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size())
        if (nextFolded(a, i) != nextFolded(b, j)) return false;
    return i == a.size() && j == b.size();
}

// ---------------------------------------------------------------- protocol object

UciProtocol::UciProtocol(engine::Engine e) : engine(std::move(e)) {
    engine.Update = updateUci;
    engine.Diagnostic = [](const std::string& text) { debugUci(oneLine(text)); };
    positions = {backend::InitialPosition};
    commands = {
        {"uci", &UciProtocol::uciCommand},
        {"isready", &UciProtocol::isReadyCommand},
        {"position", &UciProtocol::positionCommand},
        {"go", &UciProtocol::goCommand},
        {"ucinewgame", &UciProtocol::uciNewGameCommand},
        {"ponderhit", &UciProtocol::ponderhitCommand},
        {"stop", &UciProtocol::stopCommand},
        {"setoption", &UciProtocol::setOptionCommand},
    };
}

std::unique_ptr<UciProtocol> NewUciProtocol(engine::Engine engine) {
    return std::make_unique<UciProtocol>(std::move(engine));
}

void UciProtocol::setCancel(std::function<void()> fn) {
    std::lock_guard lock(cancelMutex);
    cancel = std::move(fn);
}

void UciProtocol::callCancel() {
    std::function<void()> fn;
    {
        std::lock_guard lock(cancelMutex);
        fn = cancel;
    }
    if (fn) fn();
}

void UciProtocol::Run() {
    writeLine(std::string(Name) + " " + Version);
    // The dispatcher lives until the process ends; nobody waits for it.
    std::thread([this] { dispatch(); }).detach();
    std::string line;
    while (utils::ReadLine(stdin, line) == utils::ReadStatus::Line) {
        const utils::Clock::time_point receivedAt = utils::Clock::now();
        if (line == "quit") {
            callCancel();
            return;
        }
        messages.Send(Message{false, 0, line, receivedAt});
    }
}

void UciProtocol::dispatch() {
    state = &UciProtocol::idle;
    while (true) {
        // Lines held back by a stopped search come first, in the order they arrived.
        while (auto held = releaseHeldLine()) handle(*held);
        auto msg = messages.Receive();
        if (!msg) return;
        handle(*msg);
    }
}

void UciProtocol::handle(const Message& msg) {
    // No input line may take the front end down: a failure becomes a diagnostic.
    lineReceivedAt = msg.receivedAt;
    try {
        (this->*state)(msg);
    } catch (const std::exception& e) {
        debugUci(oneLine(e.what()));
    }
}

std::optional<Message> UciProtocol::releaseHeldLine() {
    if (heldLines.empty() || (Thinking() && stopTaken)) return std::nullopt;
    Message held = std::move(heldLines.front());
    heldLines.pop_front();
    return held;
}

void UciProtocol::idle(const Message& msg) {
    if (msg.isMove) {
        debugUci("Unexpected best move.");
        return;
    }
    auto words = splitWords(msg.line);
    if (words.empty()) return;
    auto it = commands.find(words[0]);
    if (it == commands.end()) {
        debugUci("Command not found.");
        return;
    }
    (this->*(it->second))(Words(words).subspan(1));
}

void UciProtocol::thinking(const Message& msg) {
    if (msg.isMove) {
        writeLine("bestmove " + backend::String(msg.move));
        state = &UciProtocol::idle;
        return;
    }
    // The search is on its way out: what comes now is meant for the idle state, and must
    // neither be refused nor overtake the move.
    if (stopTaken) {
        heldLines.push_back(msg);
        return;
    }
    auto words = splitWords(msg.line);
    if (words.empty()) return;
    if (words[0] == "stop") {
        callCancel();
        stopTaken = true;
        return;
    }
    debugUci("Unexpected command " + words[0] + ".");
}

// ---------------------------------------------------------------- commands

void UciProtocol::uciCommand(Words) {
    writeLine(std::string("id name ") + Name + " " + Version);
    writeLine(std::string("id author ") + Author);
    for (const engine::IntUciOption* opt : engine.GetOptions())
        writeLine("option name " + opt->Name + " type spin default " + std::to_string(opt->Val) + " min " +
                  std::to_string(opt->Min) + " max " + std::to_string(opt->Max));
    writeLine("uciok");
}

void UciProtocol::newGame() {
    for (const std::string& diagnostic : engine.NewGame()) debugUci(oneLine(diagnostic));
}

void UciProtocol::isReadyCommand(Words) {
    newGame();
    writeLine("readyok");
}

void UciProtocol::uciNewGameCommand(Words) { newGame(); }

void UciProtocol::stopCommand(Words) { callCancel(); }

void UciProtocol::ponderhitCommand(Words) { debugUci("Not implemented"); }

void UciProtocol::setOptionCommand(Words args) {
    if (args.size() < 4) {
        debugUci("invalid setoption arguments");
        return;
    }
    int64_t valueIndex = findIndexString(args, "value");
    // Without a "value" word inside the line there is no name or no value to use.
    if (valueIndex <= 0 || valueIndex + 1 >= static_cast<int64_t>(args.size())) {
        debugUci("invalid setoption arguments");
        return;
    }
    std::string name;
    for (int64_t i = 1; i < valueIndex; ++i) {
        if (i > 1) name += ' ';
        name += args[static_cast<size_t>(i)];
    }
    const std::string& valueText = args[static_cast<size_t>(valueIndex + 1)];
    for (engine::IntUciOption* opt : engine.GetOptions()) {
        if (!equalFold(opt->Name, name)) continue;
        auto value = parseInt(valueText);
        if (!value) debugUci("invalid setoption arguments");
        else if (*value < opt->Min || *value > opt->Max) debugUci("argument out of range");
        else opt->Val = *value;
        return;
    }
    debugUci("unhandled option");
}

void UciProtocol::positionCommand(Words args) {
    if (args.empty()) {
        debugUci("Wrong position command");
        return;
    }
    int64_t movesIndex = findIndexString(args, "moves");
    size_t fenEnd = movesIndex < 0 ? args.size() : static_cast<size_t>(movesIndex);
    std::vector<backend::Position> list;
    if (args[0] == "startpos") {
        list.push_back(backend::ParseFen(backend::StartFen));
    } else if (args[0] == "fen") {
        std::string fen;
        for (size_t i = 1; i < fenEnd; ++i) {
            if (i > 1) fen += ' ';
            fen += args[i];
        }
        auto [pos, reason] = backend::ParseCheckedFen(fen);
        if (!reason.empty()) {
            debugUci("Wrong fen: " + oneLine(reason));
            return;
        }
        list.push_back(pos);
    } else {
        debugUci("Wrong position command");
        return;
    }
    if (movesIndex >= 0) {
        for (size_t i = fenEnd + 1; i < args.size(); ++i) {
            auto [next, ok] = backend::MakeMoveLAN(list.back(), args[i]);
            if (!ok) {
                debugUci("Wrong move");
                return;
            }
            list.push_back(next);
        }
    }
    positions = std::move(list);
}

void UciProtocol::searchThread(utils::CancelToken token, engine::LimitsType limits) {
    backend::Move move = 0;
    try {
        engine::SearchParams params;
        // The list cannot change under the search: thinking refuses "position", and holds
        // back what comes after "stop" until this thread's move has been printed.
        params.Positions = std::span<const backend::Position>(positions);
        params.Limits = limits;
        move = engine.Search(token, params);
    } catch (const std::exception& e) {
        // The search failed part way, on any of its threads (out of memory, say): the GUI
        // still gets a move, the best one reported if there was one.
        failureDiagnostic(e);
        move = engine.BestMoveSoFar();
        if (move == 0) move = engine::UnsearchedMove(positions.back());
    }
    messages.Send(Message{true, move, {}});
}

void UciProtocol::goCommand(Words args) {
    // A "go" before any "isready" or "ucinewgame" makes the tables in the search itself.
    engine::LimitsType limits = parseLimits(args);
    // The clock has run since the line was read, not since the search thread starts.
    limits.StartTime = lineReceivedAt;
    utils::CancelToken token = utils::CancelToken::Root();
    setCancel(token.CancelHandle());
    state = &UciProtocol::thinking;
    stopTaken = false;
    try {
        if (engine::RefuseResource) engine::RefuseResource(engine::Resource::GoThread, 0);
        // Detached: the result comes back through the queue, and the process may end (at
        // "quit") while the search still runs.
        std::thread(&UciProtocol::searchThread, this, token, limits).detach();
    } catch (const std::system_error&) {
        answerWithoutSearch();
    } catch (const std::bad_alloc&) {
        answerWithoutSearch();
    }
}

void UciProtocol::answerWithoutSearch() {
    // The GUI waits for a move: a legal one, unsearched, beats losing on time.
    state = &UciProtocol::idle;
    debugUci("could not start the search: answering without one");
    writeLine("bestmove " + backend::String(engine::UnsearchedMove(positions.back())));
}

}  // namespace uci
