// Reading recordings of any layout and sample format (through libsndfile), one channel at a
// time, at full 32-bit scale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/context.h"

namespace ferrotape::signal {

struct AudioFormatInfo {
  int sampleRate = 0;
  int channels = 0;
  int bitsPerSample = 0;     // integer PCM width (also FLAC's), 0 for float or compressed
  bool plainPcmWav = false;  // 44-byte-header 8/16-bit PCM WAV, read exactly as before
  std::int64_t frames = -1;  // -1 when unknown (streamed)
  std::string description;   // e.g. "FLAC 24 bits, 2 voies" (Windows-1252)
  int bytesPerFrame = 0;     // the WAV block align, or its equivalent for other formats
};

class AudioReader {
 public:
  AudioReader();
  ~AudioReader();
  AudioReader(AudioReader&& other) noexcept;
  AudioReader& operator=(AudioReader&& other) noexcept;
  AudioReader(const AudioReader&) = delete;
  AudioReader& operator=(const AudioReader&) = delete;

  // Opens a recording; picks the channel from options.channel/channelNumber (Auto analyses the
  // first seconds). Returns 0, or an error status with a French reason in *reason.
  static StatusCode open(const std::string& path, const ConversionOptions& options,
                         AudioReader& reader, std::string* reason);
  // The same over a stream already open (the conversion's input, or bytes in memory), read
  // from its start; the reader shares the stream and leaves it open.
  static StatusCode open(const StreamHandle& stream, const ConversionOptions& options,
                         AudioReader& reader, std::string* reason);

  bool isOpen() const;
  const AudioFormatInfo& info() const;
  int channel() const;  // 0-based channel used; -1 for mix
  // Next samples of the chosen channel (or the mix) at full 32-bit scale (a 16-bit sample s
  // reads as s << 16, as libsndfile's int view gives); returns how many, 0 at the end.
  std::size_t read(std::int32_t* samples, std::size_t count);
  // The same samples reduced to unsigned 8-bit bytes (128 the zero line): each sample's high
  // byte as offset binary, which for 8-bit and 16-bit PCM is the byte it was stored with
  // (unsigned 8-bit ones unchanged, signed ones plus 0x80). Returns how many, 0 at the end.
  std::size_t readReduced(std::uint8_t* bytes, std::size_t count);
  std::int64_t position() const;  // frames of the file consumed so far, including skipped ones

  struct State;  // opaque: libsndfile's handle and the block being handed out

 private:
  std::unique_ptr<State> state_;
};

// The zero line of the reduced 8-bit samples.
constexpr int kZeroLine = 128;

// The reduction of one sample at full 32-bit scale to its offset-binary high byte.
inline std::uint8_t reducedSample(std::int32_t sample) {
  return static_cast<std::uint8_t>((static_cast<std::uint32_t>(sample) >> 24) ^ 0x80);
}

// Level of each channel below which auto choice leaves the last channel: 12 dB in power.
constexpr double kWeakChannelPowerRatio = 15.848931924611133;
// The channel analysis: seconds past the first loud window, and at most from the start.
constexpr int kChannelAnalysisSeconds = 5;
constexpr int kChannelAnalysisLimit = 60;

}  // namespace ferrotape::signal
