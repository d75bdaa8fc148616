#pragma once
// The "trace-tune" mode: fits the Score weights with a linear model of traced evaluations.

namespace evaluation {

void TraceTune();

}  // namespace evaluation
