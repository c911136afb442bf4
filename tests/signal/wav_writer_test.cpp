/*
 * Checks the output side of a WAV conversion: writeWavHeader puts down a 44-byte header with zero
 * sizes, samples follow, and finishWav adds trailing silence and fills in the sizes. The sizes
 * stay zero when the conversion ended with an error or the file outgrew the limit. Small cases use
 * a memory stream, and the size limit is tested on a sparse file on disk.
 */
#include "signal/wav_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/status_table.h"
#include "support/test_support.h"

namespace ferrotape {
namespace {

using test::Bytes;

TEST(WavWriter, HeaderIsTheFixedTemplateWithBothSizesZero) {
  ConversionContext ctx;
  ctx.output = std::make_shared<ByteStream>(ByteStream::memory());
  writeWavHeader(ctx);
  EXPECT_EQ(ctx.output->memoryBytes(),
            test::hex("52494646 00000000 57415645 666D7420 10000000 0100 0100 44AC0000 44AC0000"
                      "0100 0800 64617461 00000000"));
}

TEST(WavWriter, FinishFillsTheSizesOnlyAtTheNormalEnd) {
  struct Case {
    // Number of silence samples, one byte each, that finishWav is asked to append.
    int trailing;
    StatusCode status;
    std::uint32_t riff, data;
  } cases[] = {
      {88200, -1, 88236, 88200},
      {0, -1, 36 + 3, 3},
      {8820, -31, 0, 0},
      {0, 255, 0, 0},
  };
  for (const auto& c : cases) {
    ConversionContext ctx;
    ctx.output = std::make_shared<ByteStream>(ByteStream::memory());
    writeWavHeader(ctx);
    // Gives the cases without silence three samples: the RIFF size is then 36 + 3 and the data
    // size 3.
    if (c.trailing == 0) ctx.output->write(test::hex("FA 06 FA").data(), 3);
    finishWav(ctx, c.trailing, c.status);
    const Bytes& wav = ctx.output->memoryBytes();
    EXPECT_EQ(test::le32(wav, 4), c.riff) << c.status;
    EXPECT_EQ(test::le32(wav, 40), c.data) << c.status;
    if (c.status == -1) {
      // The RIFF size leaves out its own first 8 bytes, the data size the whole 44-byte header.
      EXPECT_EQ(wav.size(), 8 + test::le32(wav, 4));
      EXPECT_EQ(wav.size(), 44 + test::le32(wav, 40));
    }
    // Silence is appended even on an error status: the -31 case grows by 8820 bytes while its
    // sizes stay zero.
    if (c.trailing > 0) {
      EXPECT_EQ(wav.size(), 44u + c.trailing);
      EXPECT_EQ(test::runs(wav, 44).size(), 1u);
      EXPECT_EQ(wav.back(), 128);
    }
  }
}

// A recording past 4 GiB is refused, never given wrapped sizes. The file is sparse: the test
// writes a few bytes past the limit, not 4 GiB.
TEST(WavWriter, RecordingPastWhatTheHeaderCountsIsRefused) {
  test::TempDir dir;
  struct Case {
    // Positions count from 0, so kLargestWavFile - 1 makes a file of exactly the largest size and
    // kLargestWavFile one byte too many.
    std::int64_t lastByte;  // position of the last sample written
    StatusCode check, finish;
  } cases[] = {
      {kLargestWavFile - 1, status::kContinue, status::kEndOfInput},
      {kLargestWavFile, status::kWavTooLarge, status::kWavTooLarge},
      {kLargestWavFile + 100000, status::kWavTooLarge, status::kWavTooLarge},
  };
  for (const auto& c : cases) {
    ConversionContext ctx;
    ctx.output = std::make_shared<ByteStream>(ByteStream::create(dir.file("big.wav")));
    ASSERT_TRUE(ctx.output->isOpen());
    writeWavHeader(ctx);
    // Seeking past the end and writing one byte leaves a hole after the header.
    ctx.output->seek(c.lastByte);
    ctx.output->put(kSilenceLevel);
    EXPECT_EQ(checkWavPlayback(ctx), c.check) << c.lastByte;
    // Within the limit finishWav returns the status it was given; past it, kWavTooLarge replaces
    // that status.
    EXPECT_EQ(finishWav(ctx, 0, status::kEndOfInput), c.finish) << c.lastByte;
    // Only the header is read back, never the gigabytes behind it.
    ctx.output->seek(0);
    Bytes head(44);
    ASSERT_EQ(ctx.output->read(head.data(), head.size()), 44u);
    if (c.finish == status::kEndOfInput) {
      EXPECT_EQ(test::le32(head, 4), static_cast<std::uint32_t>(c.lastByte + 1 - 8));
      EXPECT_EQ(test::le32(head, 40), static_cast<std::uint32_t>(c.lastByte + 1 - 44));
    } else {
      EXPECT_EQ(test::le32(head, 4), 0u);  // sizes never wrap
      EXPECT_EQ(test::le32(head, 40), 0u);
    }
    // Closed before the unlink, since an open file would keep its disk space, and the next case
    // creates the same name again.
    ctx.output->close();
    ::unlink(dir.file("big.wav").c_str());
  }
}

}  // namespace
}  // namespace ferrotape
