// A deck's and a sound card's AC coupling, measured on a recording's own tones and undone
// before the band filters. The tapes hold two levels: through a coupling's high-pass each long
// half-wave sags towards the line (and with two poles undershoots it), which moves and adds
// crossings. The coupling is measured as the high-pass whose undoing leaves the long
// half-waves flattest.
#pragma once

#include <cstddef>

#include "signal/restoring/restoring_front_end.h"
#include "signal/signal_band.h"

namespace ferrotape::signal {

struct Coupling {
  double hz = 0;  // each pole's corner
  int poles = 0;  // identical first-order high-passes; 0 when none was measured
  bool measured() const { return poles > 0; }
};

// What a measure sees besides its verdict, for the tests and the benches.
struct CouplingMeasure {
  Coupling coupling;       // the verdict: none unless the sag is clear and undone well
  Coupling best;           // the candidate that flattened the half-waves most
  double sag = 0;          // the half-waves' change of level as recorded, as a share of it
  double residual = 0;     // the droop left by the best candidate, as a share of their level
  std::size_t halves = 0;  // long half-waves judged
  double spread = 1;       // their lengths' mean stray from the median, as a share of it
};

// Whether a coupling can be measured on the band's tones at this rate, and matters to them:
// the lowest tone is low enough for a coupling to tilt its half-waves, and its half-wave spans
// enough samples for a level to be seen within it.
bool couplingMeasurable(double sampleRate, SignalBand band);

// The coupling over `count` samples (full scale 1.0) of a recording at sampleRate, read on the
// long half-waves of the band's lowest tone; none when they are already flat, when too few
// stand out of the hiss to tell, or when the lowest tone's half-wave spans too few samples
// for a level to be seen within it.
CouplingMeasure measureCoupling(const float* samples, std::size_t count, double sampleRate,
                                SignalBand band);

// The filter that undoes it: each pole moved down to a fixed share of its corner (a high-pass
// undone to DC would lift hum and drift without bound).
Biquad couplingUndo(double sampleRate, Coupling coupling);

}  // namespace ferrotape::signal
