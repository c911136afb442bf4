// What a file holds, read without writing anything: a tape image's files and blocks, or a
// recording's machine, its files and blocks with their times, and where it is damaged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/context.h"

namespace ferrotape {

struct InfoBlock {
  double seconds = -1;  // where it starts in a recording, -1 in an image
  int type = 0;         // the machine's block type, -1 for a block seen and not read
  int length = 0;
  bool damaged = false;
};

struct InfoTapeFile {
  std::string name;  // as stored, blanks at the end dropped
  std::string type;  // "BASIC", "donnees", "code machine", "ecran", ...
  std::int64_t size = 0;
  std::int64_t load = -1;  // -1 where the format stores none
  std::int64_t exec = -1;
  int blocks = 0;
  int good = 0;
  int bad = 0;
  bool checksums = true;  // false where the format has none (Hector)
  double seconds = -1;    // start in a recording
};

struct RecordingFacts {
  int sampleRate = 0;
  int channels = 0;
  int channel = 0;  // counted from 1; 0 for a mix of them
  double seconds = 0;
  double peakDbfs = -200;   // highest level, in dB of full scale
  int bitRate = 0;          // the machine's bits per second on tape
  bool restored = false;    // read through the restoring front end
  std::string description;  // libsndfile's description of the format
};

enum class InfoStatus { Whole = 0, Damaged = 1, Unreadable = 2 };

// A merge of several takes of one tape, as the decoding logs it.
struct InfoTakeBlock {
  int from = 0;                 // 0 good in every take, 1 from one take, 2 voted, 3 damaged
  int take = -1;                // the take whose copy was kept, -1 for none
  std::vector<double> seconds;  // its start in each take, -1 where the take has none
};

struct InfoTakes {
  TakesSummary summary;
  std::vector<std::string> names;  // each take as the log names it
  std::vector<bool> leftOut;
  std::vector<InfoTakeBlock> blocks;
  std::vector<std::string> log;  // the merge's lines of the log, Windows-1252
};

struct FileInfo {
  std::string path;
  std::string kind;     // "image", "enregistrement", "listing", "image map", "binaire", "inconnu"
  std::string machine;  // empty when not known
  std::string format;
  std::int64_t size = 0;
  std::vector<std::string> candidates;  // machines that all fit, when more than one does
  std::vector<InfoTapeFile> files;
  std::vector<InfoBlock> blocks;
  std::vector<double> damage;  // places of damage in a recording, in seconds
  bool isRecording = false;
  RecordingFacts recording;
  InfoStatus status = InfoStatus::Unreadable;
  std::string reason;   // why it could not be read, Windows-1252
  bool merged = false;  // several takes of one tape, merged: `takes` tells how
  InfoTakes takes;
};

// Reads path as the tool reads any input. options gives the front end's choices (channel,
// phase, filter, restoring front end) for a recording.
FileInfo describeFile(const std::string& path, const ConversionOptions& options);

// Several recordings (or, with --channel all, their channels) read as takes of one tape and
// merged as a decoding with --takes merges them, writing nothing: the merged tape's files and
// blocks, and how each block was had. The machine is the one the first take read is found to be.
FileInfo describeTakes(const std::vector<std::string>& paths, const ConversionOptions& options);

// The files and blocks of a tape image of `machine` held in bytes (the image kinds the decoders
// write and the players read); false when the bytes are no such image.
bool catalogueImage(const std::vector<std::uint8_t>& bytes, FileInfo& info);

}  // namespace ferrotape
