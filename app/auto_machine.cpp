#include "app/auto_machine.h"

#include <array>
#include <vector>

#include "alice/alice.h"
#include "core/conversion_run.h"
#include "core/status_table.h"
#include "hector/hector.h"
#include "mo5/mo5.h"
#include "signal/image_kind.h"
#include "to7/to7.h"
#include "vg5000/basicode.h"
#include "vg5000/vg5000.h"

namespace ferrotape {

namespace {

struct MachineEntry {
  RecordingCandidate candidate;
  int decoderSelection;
};

const std::array<MachineEntry, 6>& machines() {
  static const std::array<MachineEntry, 6> table{{
      {{"Alice", aliceDecoder(false)}, 705},
      {{"MO5", mo5Decoder(false)}, 715},
      {{"TO7", to7Decoder()}, 720},
      {{"VG5000", vg5000Decoder()}, 700},
      {{"BASICODE", basicodeDecoder()}, 727},
      {{"Hector", hectorDecoder(), false}, 710},
  }};
  return table;
}

const std::array<RecordingCandidate, 6>& candidates() {
  static const std::array<RecordingCandidate, 6> list = [] {
    std::array<RecordingCandidate, 6> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = machines()[i].candidate;
    return out;
  }();
  return list;
}

// Reads what a file holds before anything is written: the input alone is opened.
StatusCode openInputOnly(ConversionContext& ctx) {
  ctx.input.reset();
  ctx.output.reset();
  if (ctx.inputPath.empty()) return status::kEmptyInputName;
  auto in = std::make_shared<ByteStream>(ByteStream::openRead(ctx.inputPath));
  if (!in->isOpen()) {
    ctx.openErrno = in->openError();
    return status::kInputOpenFailed;
  }
  ctx.input = in;
  return status::kContinue;
}

ConversionEntry playerOf(ImageKind kind) {
  switch (kind) {
    case ImageKind::AliceRecords:
    case ImageKind::AliceStream:
      return aliceK7ToWav;
    case ImageKind::MoRecords:
    case ImageKind::Mo5Raw:
      return mo5K7ToWav;
    case ImageKind::To7:
      return to7K7ToWav;
    case ImageKind::Vg5000:
      return vg5000K7ToWav;
    case ImageKind::Basicode:
      return basicodeK7ToWav;
    case ImageKind::Unknown:
      break;
  }
  return nullptr;
}

// -e picks the emulators' image where a machine has one; the others write their only image.
constexpr std::uint32_t kDecodeOptions = kFrontEndOptions | kOptionSalvage | kOptionEmulatorImage;

const ConversionInfo kVerbs[] = {
    {0, "", "decode", "decode", decodeAnyRecording, ConversionKind::WavToK7, kDecodeOptions},
    {0, "", "play", "play", playAnyImage, ConversionKind::K7ToWav,
     kOptionSalvage | kOptionDevice | kOptionLeadIn},
};

}  // namespace

std::span<const RecordingCandidate> machineCandidates() { return candidates(); }

void registerMachineCandidates() { registerRecordingCandidates(machineCandidates()); }

const ConversionInfo* decoderRowOf(const RecordingCandidate& candidate) {
  for (const MachineEntry& m : machines())
    if (m.candidate.decoder.decode == candidate.decoder.decode)
      return findConversion(m.decoderSelection);
  return nullptr;
}

StatusCode decodeAnyRecording(ConversionContext& ctx) {
  logLine(ctx, "Recherche de la machine de l'enregistrement");
  StatusCode r = openInputOnly(ctx);
  if (r != status::kContinue) return r;
  RecordingRecognition found;
  r = recogniseRecording(ctx, machineCandidates(), found);
  if (r != status::kContinue) return r;
  if (found.fits.empty()) return status::kNoMachineFits;
  if (found.fits.size() > 1) {
    logFormat(ctx, "Machines possibles : %s", machineNames(found.fits).c_str());
    return status::kSeveralMachinesFit;
  }
  const CandidateTrial& fit = found.fits.front();
  const ConversionInfo* row = decoderRowOf(*fit.candidate);
  if (row == nullptr || row->entry == nullptr) return status::kNoMachineFits;
  logFormat(ctx,
            "Machine reconnue : %s (%i blocs bons au d\xE9"
            "but%s)",
            fit.candidate->machine, fit.good, found.restored ? ", signal restaur\xE9" : "");
  // The machine's own decoding, from the start of the recording, with the run's options.
  found = RecordingRecognition();
  return row->entry(ctx);
}

StatusCode playAnyImage(ConversionContext& ctx) {
  logLine(ctx, "Recherche de la machine de l'image");
  StatusCode r = openInputOnly(ctx);
  if (r != status::kContinue) return r;
  std::vector<std::uint8_t> head(kImageKindHeadBytes);
  ctx.input->seek(0);
  head.resize(ctx.input->read(head.data(), head.size()));
  ctx.input->seek(0);
  const ImageKind kind = recogniseImage(head);
  const ConversionEntry player = playerOf(kind);
  if (player == nullptr) return status::kNoMachineFits;
  logFormat(ctx, "Machine reconnue : %s", imageKindMachine(kind));
  return player(ctx);
}

StatusCode convertAnyFile(ConversionContext& ctx) {
  ByteStream in = ByteStream::openRead(ctx.inputPath);
  std::vector<std::uint8_t> head(kImageKindHeadBytes);
  head.resize(in.isOpen() ? in.read(head.data(), head.size()) : 0);
  in.close();
  return recogniseImage(head) != ImageKind::Unknown ? playAnyImage(ctx) : decodeAnyRecording(ctx);
}

const ConversionInfo* findMachineVerb(std::string_view name) {
  for (const ConversionInfo& verb : kVerbs)
    if (name == verb.name) return &verb;
  return nullptr;
}

}  // namespace ferrotape
