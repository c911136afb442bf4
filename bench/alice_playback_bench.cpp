// Throughput of Alice playback: MB of WAV written per second from a large generated image.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "alice/alice.h"
#include "core/conversion_run.h"

namespace {

using namespace ferrotape;

// Answers yes to each question, so a run is never held up by the overwrite question, and drops the
// log lines. The other host calls keep their empty defaults.
class QuietHost : public ConversionHost {
 public:
  void appendLogLine(std::string_view) override {}
  bool askYesNo(int, std::string_view) override { return true; }
};

// Appends a header, the type and length, the data, a checksum and a closing byte: 22 bytes plus
// length. The checksum is the low byte of type + length + data, so an end block of type 0xFF
// without data gets 0xFF.
void addBlock(std::vector<std::uint8_t>& image, int type, int length, int seed) {
  std::uint8_t head[16] = {'A', 'L', 'K', '7', 0, 0, 0, 0, 128, 0, 0, 0, 0, 0, 0, 0};
  image.insert(image.end(), head, head + 16);
  image.insert(image.end(),
               {0x55, 0x3C, static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(length)});
  int sum = type + length;
  for (int i = 0; i < length; ++i) {
    auto b = static_cast<std::uint8_t>(seed * 31 + i * 7);
    image.push_back(b);
    sum += b;
  }
  image.push_back(static_cast<std::uint8_t>(sum));
  image.push_back(0x55);
}

// An image of files made of a name block, 64 data blocks of 255 bytes and an end block;
// each file plays as about 4 MB of recording.
void BM_AlicePlayback(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  std::vector<std::uint8_t> image;
  for (int f = 0; f < files; ++f) {
    addBlock(image, 0, 15, f);
    for (int b = 0; b < 64; ++b) addBlock(image, 1, 255, f * 64 + b);
    addBlock(image, 0xFF, 0, f);
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp");
  std::string in = dir + "/ferrotape-bench.k7";
  std::string out = dir + "/ferrotape-bench.wav";
  {
    // The inner scope closes the stream before the runs start; until then the last bytes may still
    // sit in its buffer.
    ByteStream s = ByteStream::create(in);
    s.write(image.data(), image.size());
  }
  QuietHost host;
  std::int64_t written = 0;
  for (auto _ : state) {
    // A fresh context for each iteration, so no state carries over from the run before.
    ConversionContext ctx;
    ctx.host = &host;
    auto status = runConversionEntry(ctx, aliceK7ToWav, in, false, false);
    // -1 is the normal end of the input, not an error.
    if (!status || *status != -1) state.SkipWithError("playback failed");
    ByteStream w = ByteStream::openRead(out);
    written += w.size();
  }
  state.SetBytesProcessed(written);
  state.counters["wav_MB"] = static_cast<double>(written) / state.iterations() / 1e6;
  ::unlink(in.c_str());
  ::unlink(out.c_str());
}
// Wall time is used, so time spent waiting for the disk counts in the rate.
BENCHMARK(BM_AlicePlayback)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
