#pragma once
// The UCI front end: the reader (main thread) hands every input line to the dispatcher thread
// through a rendezvous queue; the dispatcher runs the command handlers through the current
// state, idle or thinking. A search runs on its own thread and sends its move into the same
// queue, so the dispatcher alone ever touches the position list and the options.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "backend/move.h"
#include "backend/position.h"
#include "engine/engine.h"
#include "utils/channel.h"

namespace uci {

// One input line, or the move a finished search chose.
struct Message {
    bool isMove = false;
    backend::Move move = 0;  // when isMove
    std::string line;        // otherwise
    // When the reader read the line: a "go" runs its clock from here.
    utils::Clock::time_point receivedAt{};
};
using Words = std::span<const std::string>;

class UciProtocol {
public:
    using Handler = void (UciProtocol::*)(Words args);
    using State = void (UciProtocol::*)(const Message& msg);

    explicit UciProtocol(engine::Engine e);
    UciProtocol(const UciProtocol&) = delete;
    UciProtocol& operator=(const UciProtocol&) = delete;

    std::unordered_map<std::string, Handler> commands;
    utils::Channel<Message> messages{0};
    engine::Engine engine;
    std::vector<backend::Position> positions;

    // Reads standard input until "quit", end of input or a read error. The dispatcher and a
    // running search may still be alive on return: the caller ends the process.
    void Run();

    // ---- Command handlers; each takes the words after the command word ----
    void uciCommand(Words args);
    void isReadyCommand(Words args);
    void setOptionCommand(Words args);
    void uciNewGameCommand(Words args);
    void stopCommand(Words args);
    void ponderhitCommand(Words args);
    void positionCommand(Words args);
    void goCommand(Words args);

    // ---- States: handle one message from the queue ----
    void idle(const Message& msg);
    // Refuses every command but "stop" until the search's move arrives; once "stop" has been
    // taken, every further line is held back, in order, instead (a GUI may send its next
    // commands right after "stop", before the move has come).
    void thinking(const Message& msg);
    bool Thinking() const { return state == &UciProtocol::thinking; }

    // ---- The dispatcher's step ----
    // One message through the current state; a failure becomes a diagnostic.
    void handle(const Message& msg);
    // The oldest line held back by a stopped search, once the state takes lines again (after
    // the move has been printed), with the time it was read; nullopt when there is none or the
    // search has not answered.
    std::optional<Message> releaseHeldLine();

    // When the line being handled was read (set by handle from its message); "go" starts the
    // search's clock from it.
    utils::Clock::time_point lineReceivedAt{};

private:
    void dispatch();
    void searchThread(utils::CancelToken token, engine::LimitsType limits);
    void newGame();
    // When no thread can run a "go": says so and answers at once.
    void answerWithoutSearch();
    void setCancel(std::function<void()> fn);
    void callCancel();

    // Written by the dispatcher at "go", read by the reader at "quit": kept under its lock.
    std::mutex cancelMutex;
    std::function<void()> cancel;  // empty until the first "go"
    State state = &UciProtocol::idle;
    // Whether the running search has been told to stop; lines that come meanwhile wait in
    // heldLines until its move has been printed. Dispatcher only.
    bool stopTaken = false;
    std::deque<Message> heldLines;
};

std::unique_ptr<UciProtocol> NewUciProtocol(engine::Engine engine);

// ---- Output: every line goes out whole with one write, whichever thread prints it ----
void writeLine(std::string_view line);  // appends the line feed
void debugUci(std::string_view text);   // "info string " + text
void updateUci(const engine::SearchInfo& info);
std::string formatInfo(const engine::SearchInfo& info);

// ---- Parsing helpers ----
// Words separated by runs of white space; none for a blank line.
std::vector<std::string> splitWords(std::string_view line);
// Index of the first word exactly equal to word, or -1.
int64_t findIndexString(Words words, std::string_view word);
// A decimal integer with an optional sign, saturated to the int64 range; nullopt if the text
// is not such an integer.
std::optional<int64_t> parseInt(std::string_view text);
engine::LimitsType parseLimits(Words args);
// Case-insensitive comparison of option names (simple case folding).
bool equalFold(std::string_view a, std::string_view b);

}  // namespace uci
