#include "app/cli/info_command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/auto_machine.h"
#include "app/recording_info.h"
#include "core/conversion_run.h"
#include "core/text_encoding.h"

namespace ferrotape::cli {

namespace {

std::string utf8(const std::string& text) { return logTextToUtf8(text); }

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : utf8(text)) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += formatText("\\u%04x", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string number(double value) {
  if (!std::isfinite(value)) return "null";
  return formatText("%.3f", value);
}

std::string optionalNumber(std::int64_t value) {
  return value < 0 ? "null" : std::to_string(value);
}

const char* statusName(InfoStatus s) {
  switch (s) {
    case InfoStatus::Whole:
      return "complet";
    case InfoStatus::Damaged:
      return "endommage";
    case InfoStatus::Unreadable:
      break;
  }
  return "illisible";
}

const char* mergedFromName(int from) {
  switch (from) {
    case 0:
      return "good_everywhere";
    case 1:
      return "rescued";
    case 2:
      return "voted";
    default:
      return "damaged";
  }
}

// The counts as --report writes them, then each take and each block's place in every take.
std::string takesJson(const InfoTakes& t) {
  const TakesSummary& s = t.summary;
  std::string j = formatText(
      "{\"takes\":%d,\"left_out\":%d,\"blocks\":%d,\"good_everywhere\":%d,\"rescued\":%d,"
      "\"voted\":%d,\"damaged\":%d",
      s.takes, s.takesLeftOut, s.blocks, s.goodEverywhere, s.rescued, s.voted, s.damaged);
  j += ",\"names\":[";
  for (std::size_t i = 0; i < t.names.size(); ++i) j += (i ? "," : "") + quoted(t.names[i]);
  j += "],\"left_out_takes\":[";
  bool first = true;
  for (std::size_t i = 0; i < t.leftOut.size(); ++i) {
    if (!t.leftOut[i]) continue;
    j += std::string(first ? "" : ",") + std::to_string(i);
    first = false;
  }
  j += "],\"merged_blocks\":[";
  for (std::size_t i = 0; i < t.blocks.size(); ++i) {
    const InfoTakeBlock& b = t.blocks[i];
    j += std::string(i ? "," : "") + "{\"from\":" + quoted(mergedFromName(b.from)) +
         ",\"take\":" + (b.take >= 0 ? std::to_string(b.take) : "null") + ",\"seconds\":[";
    for (std::size_t k = 0; k < b.seconds.size(); ++k)
      j += std::string(k ? "," : "") + (b.seconds[k] >= 0 ? number(b.seconds[k]) : "null");
    j += "]}";
  }
  return j + "]}";
}

std::string toJson(const FileInfo& info) {
  std::string j = "{\"file\":" + quoted(info.path) + ",\"kind\":" + quoted(info.kind);
  j += ",\"machine\":" + (info.machine.empty() ? std::string("\"inconnu\"") : quoted(info.machine));
  j += ",\"format\":" + (info.format.empty() ? std::string("null") : quoted(info.format));
  j += ",\"size\":" + std::to_string(info.size);
  j += ",\"status\":" + quoted(statusName(info.status));
  if (!info.reason.empty()) j += ",\"reason\":" + quoted(info.reason);
  if (!info.candidates.empty()) {
    j += ",\"candidates\":[";
    for (std::size_t i = 0; i < info.candidates.size(); ++i)
      j += (i ? "," : "") + quoted(info.candidates[i]);
    j += "]";
  }
  if (info.isRecording) {
    const RecordingFacts& r = info.recording;
    j += ",\"recording\":{\"sample_rate\":" + std::to_string(r.sampleRate) +
         ",\"channels\":" + std::to_string(r.channels) +
         ",\"channel\":" + (r.channel > 0 ? std::to_string(r.channel) : "null") +
         ",\"seconds\":" + number(r.seconds) +
         ",\"peak_dbfs\":" + (r.peakDbfs > -199 ? number(r.peakDbfs) : "null") +
         ",\"bit_rate\":" + (r.bitRate > 0 ? std::to_string(r.bitRate) : "null") +
         ",\"front_end\":" + quoted(r.restored ? "restauration" : "classique") +
         ",\"format\":" + quoted(r.description) + "}";
  }
  j += ",\"files\":[";
  for (std::size_t i = 0; i < info.files.size(); ++i) {
    const InfoTapeFile& f = info.files[i];
    j += std::string(i ? "," : "") + "{\"name\":" + quoted(f.name) + ",\"type\":" + quoted(f.type) +
         ",\"size\":" + std::to_string(f.size) + ",\"load\":" + optionalNumber(f.load) +
         ",\"exec\":" + optionalNumber(f.exec) + ",\"blocks\":" + std::to_string(f.blocks) +
         ",\"good\":" + (f.checksums ? std::to_string(f.good) : "null") +
         ",\"bad\":" + (f.checksums ? std::to_string(f.bad) : "null") +
         ",\"seconds\":" + (f.seconds >= 0 ? number(f.seconds) : "null") + "}";
  }
  j += "],\"blocks\":[";
  for (std::size_t i = 0; i < info.blocks.size(); ++i) {
    const InfoBlock& b = info.blocks[i];
    j += std::string(i ? "," : "") + "{\"type\":" + std::to_string(b.type) +
         ",\"length\":" + std::to_string(b.length) +
         ",\"damaged\":" + (b.damaged ? "true" : "false") +
         ",\"seconds\":" + (b.seconds >= 0 ? number(b.seconds) : "null") + "}";
  }
  j += "],\"damage\":[";
  bool first = true;
  for (double d : info.damage) {
    j += std::string(first ? "" : ",") + (d >= 0 ? number(d) : "null");
    first = false;
  }
  j += "]";
  if (info.merged) j += ",\"takes\":" + takesJson(info.takes);
  return j + "}";
}

void printText(const FileInfo& info) {
  std::string out = info.path + " : " + info.kind;
  out += " " + (info.machine.empty() ? std::string("inconnu") : info.machine);
  if (!info.format.empty()) out += " (" + info.format + ")";
  out += formatText(", %lld octets, %s", static_cast<long long>(info.size),
                    info.status == InfoStatus::Whole     ? "lu en entier"
                    : info.status == InfoStatus::Damaged ? "endommag\xE9"
                                                         : "illisible");
  std::puts(utf8(out).c_str());
  if (!info.reason.empty()) std::puts(utf8("  " + info.reason).c_str());
  if (!info.candidates.empty()) {
    std::string names;
    for (const std::string& c : info.candidates) names += (names.empty() ? "" : ", ") + c;
    std::puts(utf8("  machines possibles : " + names).c_str());
  }
  if (info.isRecording) {
    const RecordingFacts& r = info.recording;
    std::string line =
        formatText("  %s, %i Hz, voie %i sur %i, %.1f s, niveau %.1f dB", r.description.c_str(),
                   r.sampleRate, r.channel, r.channels, r.seconds, r.peakDbfs);
    if (r.bitRate > 0) line += formatText(", %i bits/s", r.bitRate);
    if (r.restored) line += ", signal restaur\xE9";
    std::puts(utf8(line).c_str());
  }
  for (const InfoTapeFile& f : info.files) {
    std::string line = formatText("  fichier \"%s\" %s, %lld octets, %i blocs", f.name.c_str(),
                                  f.type.c_str(), static_cast<long long>(f.size), f.blocks);
    if (f.checksums) line += formatText(" (%i bons, %i mauvais)", f.good, f.bad);
    if (f.load >= 0) line += formatText(", chargement %04llX", static_cast<long long>(f.load));
    if (f.exec >= 0)
      line += formatText(
          ", ex\xE9"
          "cution %04llX",
          static_cast<long long>(f.exec));
    if (f.seconds >= 0) line += placeText(f.seconds);
    std::puts(utf8(line).c_str());
  }
  // The merge as the decoding logs it: how each block was had, and its place in every take.
  if (info.merged)
    for (const std::string& line : info.takes.log) std::puts(utf8("  " + line).c_str());
  for (const InfoBlock& b : info.blocks) {
    if (!b.damaged) continue;
    // A Hector block has no type: -1 with bytes is a block read, damaged.
    std::string line =
        b.type < 0 && b.length == 0 ? std::string("  bloc illisible")
        : b.type < 0                ? formatText("  bloc endommag\xE9 (%i octets)", b.length)
                     : formatText("  bloc endommag\xE9 (type %i, %i octets)", b.type, b.length);
    if (b.seconds >= 0) line += placeText(b.seconds);
    std::puts(utf8(line).c_str());
  }
}

}  // namespace

int runInfo(const std::vector<std::string>& files, const ConversionOptions& options, bool json,
            bool quiet) {
  registerMachineCandidates();
  int exitCode = 0;
  // Takes of one tape are one tape: one description of their merge.
  if (options.mergeTakes) {
    const FileInfo info = describeTakes(files, options);
    if (json)
      std::puts(toJson(info).c_str());
    else if (!quiet)
      printText(info);
    std::fflush(stdout);
    return static_cast<int>(info.status);
  }
  for (const std::string& file : files) {
    const FileInfo info = describeFile(file, options);
    exitCode = std::max(exitCode, static_cast<int>(info.status));
    if (json)
      std::puts(toJson(info).c_str());
    else if (!quiet)
      printText(info);
    std::fflush(stdout);
  }
  return exitCode;
}

}  // namespace ferrotape::cli
