// Entry point: builds the process-wide tables, then runs the mode the first argument names.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "backend/position.h"
#include "engine/bench.h"
#include "engine/engine.h"
#include "evaluation/eval.h"
#include "evaluation/trace_tune.h"
#include "evaluation/tuning.h"
#include "uci/uci.h"
#include "utils/console.h"
#include "utils/failure.h"
#include "utils/profile_training.h"

namespace {

// Start-up, or a batch mode, could not get what it needs (memory, a thread): say so on
// standard error and fail, rather than abort. In UCI mode this can only come before the
// banner: after it, every failure is answered on standard output.
[[noreturn]] void failed(const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "vantorel: %s\n", utils::FailureReason(e));
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        utils::InitConsole();
        backend::Init();
        evaluation::Init();
        engine::Init();

        if (argc < 2) {
            auto protocol = uci::NewUciProtocol(engine::NewEngine());
            protocol->Run();
            // Every thread of the session has ended; end here all the same, without running
            // the static destructors, as the batch modes do.
            std::fflush(stdout);
            utils::WriteTrainingProfile();
            std::_Exit(0);
        }
        std::string_view mode = argv[1];
        int status = 0;
        if (mode == "bench") status = engine::Benchmark();
        else if (mode == "tune") evaluation::Tune();
        else if (mode == "trace-tune") evaluation::TraceTune();
        std::fflush(stdout);
        std::fflush(stderr);
        utils::WriteTrainingProfile();
        std::_Exit(status);
    } catch (const std::exception& e) {
        failed(e);
    }
}
