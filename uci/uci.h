#pragma once
// The UCI front end: the reader (main thread) hands every input line to the dispatcher thread
// through a rendezvous queue; the dispatcher runs the command handlers through the current
// state, idle or thinking. A search runs on its own thread and sends its move into the same
// queue, so the dispatcher alone ever touches the position list and the options.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "backend/move.h"
#include "backend/position.h"
#include "engine/engine.h"
#include "utils/cancel.h"
#include "utils/channel.h"
#include "utils/line_reader.h"

namespace uci {

// What the reader hands over besides plain lines: a line it had to skip, and the end of the
// session ("quit" or the end of input).
enum class Input { Line, LineTooLong, LineLost, End };

// One input line (or a notice of the reader's), or the move a finished search chose.
struct Message {
    bool isMove = false;
    backend::Move move = 0;  // when isMove
    std::string line;        // otherwise; for LineLost, what could be read of the line
    // When the reader read the line: a "go" runs its clock from here.
    utils::Clock::time_point receivedAt{};
    Input input = Input::Line;
};
using Words = std::span<const std::string>;

class UciProtocol {
public:
    using Handler = void (UciProtocol::*)(Words args);
    using State = void (UciProtocol::*)(Message msg);

    explicit UciProtocol(engine::Engine e);
    ~UciProtocol();
    UciProtocol(const UciProtocol&) = delete;
    UciProtocol& operator=(const UciProtocol&) = delete;

    std::unordered_map<std::string, Handler> commands;
    utils::Channel<Message> messages{0};
    engine::Engine engine;
    std::vector<backend::Position> positions;

    // Reads standard input until "quit" (its first word), the end of input or a read error,
    // and returns once the dispatcher has carried out every line read before: a search still
    // running then has been stopped and has answered. The caller ends the process. Where the
    // program has no threads, the reading, the dispatching and the search take turns on this
    // one (runAlone).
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
    // The end of the session ends the dispatcher here.
    void idle(Message msg);
    // Refuses every command but "stop" until the search's move arrives; once "stop" has been
    // taken, every further line is held back, in order, instead (a GUI may send its next
    // commands right after "stop", before the move has come). The end of the session stops
    // the search as "stop" does, and waits behind the lines held.
    void thinking(Message msg);
    bool Thinking() const { return state == &UciProtocol::thinking; }

    // ---- The dispatcher's step ----
    // One message through the current state. A failure becomes a diagnostic, and a command
    // the GUI waits on still gets its answer: "go" a legal move, "isready" readyok, "uci" uciok.
    void handle(Message msg);
    // The oldest line held back by a stopped search, once the state takes lines again (after
    // the move has been printed), with the time it was read; nullopt when there is none or the
    // search has not answered.
    std::optional<Message> releaseHeldLine();

    // When the line being handled was read (set by handle from its message); "go" starts the
    // search's clock from it.
    utils::Clock::time_point lineReceivedAt{};

private:
    void dispatch();
    // The message for what the reader read: false for "quit", the end of input or a read error.
    bool toMessage(utils::ReadStatus status, std::string& line, Message& msg);
    static Message endOfSession();
    // Run without threads: each line goes through the state as it comes; a "go" leaves its
    // search to run here once the line has been handled, and the lines that come while it
    // runs (in the turns of the event loop it gives) go through the state then.
    void runAlone();
    // The search's move to the dispatcher: through the queue, or straight through the state.
    void deliver(Message msg);
    void searchThread(utils::CancelToken token, engine::LimitsType limits);
    void newGame();
    // When no search can run for a "go": says so and answers at once.
    void answerWithoutSearch();
    // Tells the running search to stop; what comes afterwards is held until its move.
    void stopSearch();
    void hold(Message msg);
    // The answer a GUI waits for after a command, which a failure must not take away.
    enum class Owed { Nothing, Move, ReadyOk, UciOk };
    static Owed owedFor(std::string_view command);
    void answerOwed(Owed owed);
    void setCancel(std::function<void()> fn);
    void callCancel();
    void joinSearchTask();

    // Written at "go", called at "stop" and at the end of the session; under its lock, so that
    // a caller on another thread stays safe.
    std::mutex cancelMutex;
    std::function<void()> cancel;  // empty until the first "go"
    State state = &UciProtocol::idle;
    // Whether the running search has been told to stop; lines that come meanwhile wait in
    // heldLines (from heldNext on) until its move has been printed. Dispatcher only. Room for
    // a few is made at the start, so that holding them needs no memory then; lines that find
    // no room at all are reported, lostHeld of them, once the held ones have been released.
    bool stopTaken = false;
    std::vector<Message> heldLines;
    size_t heldNext = 0;
    size_t lostHeld = 0;
    bool endHeld = false;  // the end of the session came behind the held lines
    bool ended = false;
    // The thread of the search started last; joined once its move has been taken, so that no
    // thread of the front end outlives the session. Dispatcher only.
    std::thread searchTask;
    // Without threads: the search a "go" has started, for runAlone to run.
    std::optional<std::pair<utils::CancelToken, engine::LimitsType>> pendingSearch;
};

std::unique_ptr<UciProtocol> NewUciProtocol(engine::Engine engine);

// ---- Output: every line goes out whole with one write, whichever thread prints it ----
// A line too long for the stack buffer is assembled on the heap; when even that memory is not
// to be had, it leaves in pieces, under the output lock, so that no other line comes between.
// Never throws for want of memory.
void writeLine(std::string_view line);  // appends the line feed
void debugUci(std::string_view text);   // "info string " + text, kept on one line
void updateUci(const engine::SearchInfo& info);
std::string formatInfo(const engine::SearchInfo& info);

// ---- Parsing helpers ----
// Words separated by runs of white space; none for a blank line.
std::vector<std::string> splitWords(std::string_view line);
// The first of those words (empty for a blank line), without copying.
std::string_view firstWord(std::string_view line);
// Index of the first word exactly equal to word, or -1.
int64_t findIndexString(Words words, std::string_view word);
// A decimal integer with an optional sign, saturated to the int64 range; nullopt if the text
// is not such an integer.
std::optional<int64_t> parseInt(std::string_view text);
engine::LimitsType parseLimits(Words args);
// Case-insensitive comparison of option names (simple case folding).
bool equalFold(std::string_view a, std::string_view b);

}  // namespace uci
