// Telling which machine wrote a recording: every machine's decoder reads the opening minutes of
// one period stream with its log silenced, and the machines whose decoder read whole blocks fit.
// The decoders themselves live above this layer; the application registers them.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/context.h"
#include "signal/decode_driver.h"
#include "signal/period_stream.h"

namespace ferrotape {

// One machine's decoder as recognition tries it.
struct RecordingCandidate {
  const char* machine;  // as the user knows it: "Alice", "MO5", "TO7", "VG5000", ...
  Decoder decoder;
  // Its blocks carry a checksum, so a good one is evidence of the machine; false: a good block
  // is only one of the right length, which any two-tone signal may give its decoder.
  bool checksummed = true;
};

// What a candidate's decoder read of the opening of a stream.
struct CandidateTrial {
  const RecordingCandidate* candidate = nullptr;
  int good = 0;
  int damaged = 0;
  // The last damage lies in the window's last half-waves, the stream going on past it: a block
  // the window cut, not one the tape spoiled.
  bool cutByWindow = false;
};

// How much of the recording the trials read: enough for a file's first blocks under any
// machine's leaders and silences, little enough that trying every machine stays cheap.
constexpr double kRecognitionSeconds = 180.0;

// Runs each candidate's decoder on the first `seconds` of the stream (the whole stream when it
// has no timeline), its log silenced and damaged blocks passed over; the stream's position is
// put back. Candidates whose decoder is `except` are left out.
std::vector<CandidateTrial> tryCandidates(PeriodStream& periods,
                                          std::span<const RecordingCandidate> candidates,
                                          double seconds = kRecognitionSeconds,
                                          DecoderFn except = nullptr);

// The trials whose decoder read whole blocks, more of them than damaged ones.
std::vector<CandidateTrial> fittingTrials(const std::vector<CandidateTrial>& trials);

// Of several fits, the one whose every block met its checksum when each of the others is of a
// format with no checksum and found damage: that reading is evidence, theirs only shows a
// signal of two tones. Otherwise the fits as they are.
std::vector<CandidateTrial> clearestFits(std::vector<CandidateTrial> fits);

// "MO5, TO7": the machines of the trials, in their order.
std::string machineNames(const std::vector<CandidateTrial>& trials);

// What recognition made of a recording: the stream it read (left open, at its start, for a
// caller that decodes it next) and the candidates that fit.
struct RecordingRecognition {
  PeriodStream periods;
  std::vector<CandidateTrial> fits;
  bool restored = false;  // the fits were found on the restoring front end's stream
};

// Makes the period stream of ctx.input (a recording) with the run's front end, the log and the
// pictures kept from the host, and tries the candidates on it. When none fits the classic
// stream, the restoring front end reads the recording once more and the candidates are tried
// on that. 0, or the front end's status (-7 not a recording, -61, scratch failures).
StatusCode recogniseRecording(ConversionContext& ctx,
                              std::span<const RecordingCandidate> candidates,
                              RecordingRecognition& result);

// The candidates the application knows, for the decode driver's "looks like" line after a
// decoding that read nothing. Empty until registered; the span must outlive every decoding.
void registerRecordingCandidates(std::span<const RecordingCandidate> candidates);
std::span<const RecordingCandidate> registeredRecordingCandidates();

// A host that hears nothing and answers Yes to starting: for stages run only to measure. The
// recording's envelope still reaches `pictures` when one is given and wants it.
class SilentHost final : public ConversionHost {
 public:
  explicit SilentHost(ConversionHost* pictures = nullptr) : pictures_(pictures) {}
  void appendLogLine(std::string_view) override {}
  bool askYesNo(int question, std::string_view) override { return question == 2; }
  void signalEnvelope(double secondsPerPoint, std::span<const float> peaks) override {
    if (pictures_) pictures_->signalEnvelope(secondsPerPoint, peaks);
  }
  bool wantsSignalEnvelope() const override {
    return pictures_ != nullptr && pictures_->wantsSignalEnvelope();
  }

 private:
  ConversionHost* pictures_;
};

}  // namespace ferrotape
