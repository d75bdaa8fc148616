#pragma once
// The "tune" mode (Texel tuning of the evaluation weights) and the data set both tuners read.
#include "backend/position.h"

namespace evaluation {

// Reads ./games.fen, fits the weights and prints them; returns when done or interrupted.
void Tune();

// Expected result for White of an evaluation S (centipawns, White's view) with scale K.
double sigmoid(double K, double S);

}  // namespace evaluation
