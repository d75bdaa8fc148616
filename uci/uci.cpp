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
#include "utils/event_loop.h"
#include "utils/failure.h"
#include "utils/line_reader.h"
#include "utils/line_source.h"

namespace uci {

namespace {

constexpr const char* Name = "Vantorel";
constexpr const char* Version = "1.0.0";
constexpr const char* Author = "Orvendahl";

std::mutex outputMutex;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// One output line made of parts, with one write() for the whole line, straight to the
// descriptor: stdio would cut a line longer than its buffer into several. Line breaks inside
// the parts become blanks when flatten is set (a diagnostic must stay one line).
void writeParts(std::initializer_list<std::string_view> parts, bool flatten) {
    size_t size = 1;
    for (std::string_view part : parts) size += part.size();
    char local[512];
    std::string whole;
    char* buffer = local;
    size_t room = sizeof local;
    if (size > room) {
        try {
            whole.resize(size);
            buffer = whole.data();
            room = size;
        } catch (const std::bad_alloc&) {
            // No memory for the whole line: it leaves in buffer-sized pieces, under the lock.
        }
    }
    std::lock_guard lock(outputMutex);
    size_t used = 0;
    // A GUI that has gone gets nothing more.
    auto put = [&](char c) {
        if (used == room) {
            utils::WriteOutput(std::string_view(buffer, used));
            used = 0;
        }
        buffer[used++] = c;
    };
    for (std::string_view part : parts)
        for (char c : part) put(flatten && (c == '\n' || c == '\r') ? ' ' : c);
    put('\n');
    utils::WriteOutput(std::string_view(buffer, used));
}

// A move's text is at most five characters: the string holds them without allocating.
void writeBestMove(backend::Move move) { writeParts({"bestmove ", backend::String(move)}, false); }

// The one line that says why a search failed part way. Memory may still be short: the move
// that follows matters more than the reason, so nothing here allocates.
void failureDiagnostic(const std::exception& e) { writeParts({"info string search failed: ", utils::FailureReason(e)}, true); }

constexpr std::string_view LineTooLongText = "line skipped: longer than 65535 bytes";
constexpr std::string_view LineLostText = "line skipped: out of memory";
static_assert(utils::MaxLineBytes == 65536, "LineTooLongText names the limit");

}  // namespace

// ---------------------------------------------------------------- output

void writeLine(std::string_view line) { writeParts({line}, false); }

void debugUci(std::string_view text) { writeParts({"info string ", text}, true); }

std::string formatInfo(const engine::SearchInfo& info) {
    std::string line = "info depth " + std::to_string(info.Depth) + " nodes " + std::to_string(info.Nodes) + " score ";
    if (info.Score.Mate != 0 || info.Score.Mated)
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

void updateUci(const engine::SearchInfo& info) {
    // A report that cannot be made costs the GUI one line, not the search.
    try {
        writeLine(formatInfo(info));
    } catch (const std::bad_alloc&) {
        debugUci("report skipped: out of memory");
    }
}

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

std::string_view firstWord(std::string_view line) {
    size_t start = 0;
    while (start < line.size() && isBlank(line[start])) ++start;
    size_t end = start;
    while (end < line.size() && !isBlank(line[end])) ++end;
    return line.substr(start, end - start);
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

UciProtocol::~UciProtocol() {
    // A search still running here has no dispatcher left to take its move: let it go, as the
    // process ends with it.
    if (searchTask.joinable()) searchTask.detach();
}

void UciProtocol::joinSearchTask() {
    if (searchTask.joinable()) searchTask.join();
}

UciProtocol::UciProtocol(engine::Engine e) : engine(std::move(e)) {
    engine.Update = updateUci;
    engine.Diagnostic = [](const std::string& text) { debugUci(text); };
    positions = {backend::InitialPosition};
    heldLines.reserve(32);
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
    // Called in place, not copied out: a copy of the handle could need memory, and "stop" must
    // never be lost for want of it.
    std::lock_guard lock(cancelMutex);
    if (cancel) cancel();
}

namespace {

// The reader's buffer holds the longest line there may be, so that reading never allocates;
// short of memory for that, the buffer grows as lines need.
void makeRoomForALine(std::string& line) {
    try {
        line.reserve(utils::MaxLineBytes);
    } catch (const std::bad_alloc&) {
    }
}

// The reader's buffer itself, for when no copy of it can be had; the reader makes itself
// another as it can.
std::string takeBuffer(std::string& line) {
    std::string taken = std::move(line);
    line = std::string();
    makeRoomForALine(line);
    return taken;
}

// The line for the dispatcher: a copy, so that the reader keeps its buffer; short of memory for
// one, the buffer itself.
std::string handOver(std::string& line) {
    try {
        return line;
    } catch (const std::bad_alloc&) {
    }
    return takeBuffer(line);
}

}  // namespace

bool UciProtocol::toMessage(utils::ReadStatus status, std::string& line, Message& msg) {
    msg = Message();
    msg.receivedAt = utils::Clock::now();
    if (status == utils::ReadStatus::Line) {
        if (firstWord(line) == "quit") return false;
        msg.line = handOver(line);
    } else if (status == utils::ReadStatus::TooLong) {
        msg.input = Input::LineTooLong;
    } else if (status == utils::ReadStatus::OutOfMemory) {
        msg.input = Input::LineLost;
        msg.line = takeBuffer(line);  // what could be read of it
    } else {
        return false;  // the end of input, or a read error
    }
    return true;
}

Message UciProtocol::endOfSession() {
    Message end;
    end.receivedAt = utils::Clock::now();
    end.input = Input::End;
    return end;
}

void UciProtocol::Run() {
    if constexpr (!utils::HasThreads) {
        runAlone();
        return;
    }
    std::string line;
    makeRoomForALine(line);
    std::thread dispatcher([this] { dispatch(); });
    writeParts({Name, " ", Version}, false);
    Message msg;
    while (toMessage(utils::ReadInputLine(line), line, msg)) messages.Send(std::move(msg));
    // Every line read so far is the dispatcher's to carry out, then the session ends there.
    messages.Send(endOfSession());
    dispatcher.join();
}

void UciProtocol::runAlone() {
    std::string line;
    makeRoomForALine(line);
    writeParts({Name, " ", Version}, false);
    bool inputEnded = false;
    // One line that has come (waited for, when wait is set) through the state, as the
    // dispatcher takes it; after "quit" or the end of input, the end of the session, once.
    // False when nothing came.
    auto takeLine = [&](bool wait) {
        if (inputEnded) return false;
        const std::optional<utils::ReadStatus> status =
            wait ? utils::ReadInputLine(line) : utils::TryReadInputLine(line);
        if (!status) return false;
        Message msg;
        if (!toMessage(*status, line, msg)) {
            inputEnded = true;
            msg = endOfSession();
        }
        handle(std::move(msg));
        return true;
    };
    // The lines that come while a search runs, in the turns of the event loop that it gives:
    // "stop" stops it there and then.
    utils::SetTurnHandler([&] {
        while (takeLine(false)) {
        }
    });
    while (!ended) {
        if (auto held = releaseHeldLine()) {
            handle(std::move(*held));
        } else if (pendingSearch) {
            auto [token, limits] = std::move(*pendingSearch);
            pendingSearch.reset();
            searchThread(std::move(token), limits);
        } else if (!takeLine(true)) {
            break;
        }
    }
    utils::SetTurnHandler({});
}

void UciProtocol::deliver(Message msg) {
    if constexpr (utils::HasThreads) messages.Send(std::move(msg));
    else handle(std::move(msg));
}

void UciProtocol::dispatch() {
    state = &UciProtocol::idle;
    while (!ended) {
        // Lines held back by a stopped search come first, in the order they arrived.
        if (auto held = releaseHeldLine()) {
            handle(std::move(*held));
            continue;
        }
        auto msg = messages.Receive();
        if (!msg) return;
        handle(std::move(*msg));
    }
}

UciProtocol::Owed UciProtocol::owedFor(std::string_view command) {
    if (command == "go") return Owed::Move;
    if (command == "isready") return Owed::ReadyOk;
    if (command == "uci") return Owed::UciOk;
    return Owed::Nothing;
}

void UciProtocol::handle(Message msg) {
    lineReceivedAt = msg.receivedAt;
    // Only the idle state runs command handlers, and only they can fail. What the failure must
    // still answer, and the command's name for the diagnostic, are taken before the message
    // goes to the state; nothing on the failure's way allocates.
    const bool command = !msg.isMove && msg.input == Input::Line && state == &UciProtocol::idle;
    const std::string_view word = command ? firstWord(msg.line) : std::string_view();
    const Owed owed = owedFor(word);
    char name[24];
    const size_t nameSize = word.copy(name, sizeof name);
    try {
        (this->*state)(std::move(msg));
    } catch (const std::exception& e) {
        writeParts({"info string ", std::string_view(name, nameSize), " failed: ", utils::FailureReason(e)}, true);
        if (!Thinking()) answerOwed(owed);
    }
}

void UciProtocol::answerOwed(Owed owed) {
    switch (owed) {
    case Owed::Move: writeBestMove(engine::UnsearchedMove(positions.back())); break;
    case Owed::ReadyOk: writeLine("readyok"); break;
    case Owed::UciOk: writeLine("uciok"); break;
    case Owed::Nothing: break;
    }
}

std::optional<Message> UciProtocol::releaseHeldLine() {
    if (Thinking() && stopTaken) return std::nullopt;
    if (heldNext < heldLines.size()) return std::move(heldLines[heldNext++]);
    heldLines.clear();  // the room stays
    heldNext = 0;
    // The lines that found no room, then the end of the session: nothing was read after it.
    Message notice;
    if (lostHeld > 0) {
        --lostHeld;
        notice.input = Input::LineLost;
        return notice;
    }
    if (endHeld) {
        endHeld = false;
        notice.input = Input::End;
        return notice;
    }
    return std::nullopt;
}

void UciProtocol::hold(Message msg) {
    if (msg.input == Input::End) {
        endHeld = true;
        return;
    }
    try {
        heldLines.push_back(std::move(msg));
    } catch (const std::bad_alloc&) {
        ++lostHeld;
    }
}

void UciProtocol::stopSearch() {
    callCancel();
    stopTaken = true;
}

void UciProtocol::idle(Message msg) {
    if (msg.isMove) {
        debugUci("Unexpected best move.");
        return;
    }
    switch (msg.input) {
    case Input::End: ended = true; return;
    case Input::LineTooLong: debugUci(LineTooLongText); return;
    case Input::LineLost:
        // Not carried out, since only part of it is known; but a "go" still gets its move.
        debugUci(LineLostText);
        answerOwed(owedFor(firstWord(msg.line)));
        return;
    case Input::Line: break;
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

void UciProtocol::thinking(Message msg) {
    if (msg.isMove) {
        writeBestMove(msg.move);
        // Its move taken, the search thread has only to return.
        joinSearchTask();
        state = &UciProtocol::idle;
        return;
    }
    // The search is on its way out: what comes now is meant for the idle state, and must
    // neither be refused nor overtake the move.
    if (stopTaken) {
        hold(std::move(msg));
        return;
    }
    switch (msg.input) {
    case Input::End:
        stopSearch();
        hold(std::move(msg));
        return;
    case Input::LineTooLong: debugUci(LineTooLongText); return;
    case Input::LineLost: debugUci(LineLostText); break;  // what was read of it still shows a "stop"
    case Input::Line: break;
    }
    // Nothing here allocates: a "stop" is taken however short memory is.
    const std::string_view word = firstWord(msg.line);
    if (word == "stop") {
        stopSearch();
        return;
    }
    if (word.empty() || msg.input == Input::LineLost) return;
    writeParts({"info string Unexpected command ", word, "."}, true);
}

// ---------------------------------------------------------------- commands

void UciProtocol::uciCommand(Words) {
    writeParts({"id name ", Name, " ", Version}, false);
    writeParts({"id author ", Author}, false);
    for (const engine::IntUciOption* opt : engine.GetOptions())
        writeParts({"option name ", opt->Name, " type spin default ", std::to_string(opt->Val), " min ",
                    std::to_string(opt->Min), " max ", std::to_string(opt->Max)},
                   false);
    writeLine("uciok");
}

void UciProtocol::newGame() {
    for (const std::string& diagnostic : engine.NewGame()) debugUci(diagnostic);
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
            debugUci("Wrong fen: " + reason);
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
    // Neither making the message nor the queue's slot (made with the queue) needs memory: the
    // move is handed over whatever failed above.
    deliver(Message{true, move, {}, utils::Clock::now()});
}

void UciProtocol::goCommand(Words args) {
    // A "go" before any "isready" or "ucinewgame" makes the tables in the search itself.
    try {
        engine::LimitsType limits = parseLimits(args);
        // The clock has run since the line was read, not since the search thread starts.
        limits.StartTime = lineReceivedAt;
        utils::CancelToken token = utils::CancelToken::Root();
        setCancel(token.CancelHandle());
        if (engine::RefuseResource) engine::RefuseResource(engine::Resource::GoThread, 0);
        // The result comes back through the queue, and the thread is joined once it has. The
        // search cannot answer before the state is thinking: the dispatcher takes its move
        // only after this returns.
        joinSearchTask();
        if constexpr (utils::HasThreads)
            searchTask = std::thread(&UciProtocol::searchThread, this, std::move(token), limits);
        else
            pendingSearch.emplace(std::move(token), limits);  // runAlone runs it once this returns
    } catch (const std::exception&) {
        answerWithoutSearch();
        return;
    }
    stopTaken = false;
    state = &UciProtocol::thinking;
}

void UciProtocol::answerWithoutSearch() {
    // The GUI waits for a move: a legal one, unsearched, beats losing on time.
    state = &UciProtocol::idle;
    debugUci("could not start the search: answering without one");
    writeBestMove(engine::UnsearchedMove(positions.back()));
}

}  // namespace uci
