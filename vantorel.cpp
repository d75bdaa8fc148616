// Entry point: builds the process-wide tables, then runs the mode the first argument names.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "backend/position.h"
#include "engine/bench.h"
#include "engine/engine.h"
#include "evaluation/eval.h"
#include "evaluation/trace_tune.h"
#include "evaluation/tuning.h"
#include "uci/uci.h"
#include "utils/console.h"
#include "utils/profile_training.h"

int main(int argc, char** argv) {
    utils::InitConsole();
    backend::Init();
    evaluation::Init();
    engine::Init();

    if (argc < 2) {
        auto protocol = uci::NewUciProtocol(engine::NewEngine());
        protocol->Run();
        // The dispatcher and perhaps a search are still running: end here, without running
        // static destructors under their feet.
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
}
