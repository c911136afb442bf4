// The live preview fed a recording at the pace of a real capture (or faster): the blocks it
// tells against the file decoding's, the processor time it used (its thread's, and the whole
// process's while feeding, against the recording's length), and how long after its start each
// block was told.
// Usage: preview_pace RECORDING.wav CONVERSION|decode [PACE]
//   PACE 1: real time, the default; 4: four times faster. PREVIEW_VERBOSE=1 prints each block
//   as it is told. Run it under `taskset -c 0` to hold it to one core.
#include <sndfile.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "app/auto_machine.h"
#include "app/conversions.h"
#include "app/live_preview.h"
#include "core/conversion_run.h"
#include "core/status_table.h"

using namespace ferrotape;

namespace {

class Blocks : public ConversionHost {
 public:
  void appendLogLine(std::string_view) override {}
  bool askYesNo(int, std::string_view) override { return true; }
  void blockDecoded(const DecodedBlock& b) override { blocks.push_back(b); }
  std::vector<DecodedBlock> blocks;
};

double processSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: preview_pace RECORDING.wav CONVERSION [PACE]\n");
    return 64;
  }
  const ConversionInfo* row = findConversionByName(argv[2]);
  if (row == nullptr) row = findMachineVerb(argv[2]);  // decode: the machine found by itself
  registerMachineCandidates();
  const double pace = argc > 3 ? std::atof(argv[3]) : 1.0;
  if (row == nullptr || row->kind != ConversionKind::WavToK7) return 64;
  SF_INFO info{};
  SNDFILE* f = sf_open(argv[1], SFM_READ, &info);
  if (f == nullptr || info.channels != 1) return 2;
  std::vector<std::int16_t> samples(static_cast<std::size_t>(info.frames));
  sf_readf_short(f, samples.data(), info.frames);
  sf_close(f);

  std::mutex m;
  std::vector<PreviewBlock> told;
  std::atomic<double> fedSeconds{0};
  bool finishing = false;
  double worstLag = 0;  // seconds of recording fed from a block's start to its telling
  double lagSum = 0;
  int toldAtEnd = 0;  // blocks told only once the recording ended
  const double cpuBefore = processSeconds();
  const bool verbose = std::getenv("PREVIEW_VERBOSE") != nullptr;
  LivePreview preview(*row, info.samplerate, ConversionOptions{}, [&](const PreviewBlock& b, int) {
    std::lock_guard lock(m);
    told.push_back(b);
    const double lag = fedSeconds.load() - b.seconds;
    worstLag = std::max(worstLag, lag);
    lagSum += lag;
    toldAtEnd += finishing;
    if (verbose)
      std::printf("told at %.2f s: block at %.2f s, type %d, %d bytes%s%s\n", fedSeconds.load(),
                  b.seconds, b.type, b.length, b.damaged ? ", damaged" : "",
                  finishing ? " (at the end)" : "");
  });
  const auto block = static_cast<std::size_t>(info.samplerate / 20);
  const auto began = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < samples.size(); at += block) {
    const std::size_t n = std::min(block, samples.size() - at);
    std::span<const std::int16_t> piece(samples.data() + at, n);
    std::int64_t loud = 0;
    for (auto s : piece) loud = std::max<std::int64_t>(loud, std::abs(static_cast<int>(s)));
    preview.feed(piece, loud > 1000);
    const double fed = static_cast<double>(at + n) / info.samplerate;
    fedSeconds = fed;
    std::this_thread::sleep_until(began + std::chrono::duration<double>(fed / pace));
  }
  {
    std::lock_guard lock(m);
    finishing = true;
  }
  preview.finish();
  const double cpu = processSeconds() - cpuBefore;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

  Blocks host;
  ConversionContext ctx;
  ctx.host = &host;
  ConversionOptions options;
  options.outputPath = "/tmp/preview_pace_bench.k7";
  runConversionEntry(ctx, row->entry, argv[1], options);
  std::remove(options.outputPath.c_str());
  std::size_t same = 0;
  for (std::size_t i = 0; i < std::min(told.size(), host.blocks.size()); ++i) {
    const auto& a = told[i];
    const auto& b = host.blocks[i];
    same += a.type == b.type && a.length == b.length && a.damaged == b.damaged &&
            std::abs(a.seconds - b.seconds) < 0.01;
  }
  const double length = static_cast<double>(samples.size()) / info.samplerate;
  std::printf("recording %.1f s fed in %.1f s (pace %.1f)\n", length, wall, pace);
  std::printf("blocks told %zu, decoded %zu, the same %zu\n", told.size(), host.blocks.size(),
              same);
  std::printf("preview thread %.2f s of processor for %.1f s of recording: %.1f x real time\n",
              preview.busySeconds(), length, length / preview.busySeconds());
  std::printf("whole process %.2f s of processor while fed: %.1f x real time\n", cpu, length / cpu);
  std::printf(
      "from a block's start to its telling: longest %.2f s, mean %.2f s; %d told at the end\n",
      worstLag, told.empty() ? 0.0 : lagSum / static_cast<double>(told.size()), toldAtEnd);
  return told.size() == host.blocks.size() && same == told.size() ? 0 : 1;
}
