#include "signal/take_merge.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ferrotape::signal {

namespace {

// One block of the tape as the takes show it: the index of each take's copy, or -1.
struct Column {
  std::vector<int> member;
  double at = 0;  // where it starts in the leading take's time
};

// How a take's time maps onto the leading take's: the offset of a late start and the ratio of
// a deck's speed.
struct TimeMap {
  bool known = false;
  double scale = 1;
  double offset = 0;
  double operator()(double seconds) const { return known ? scale * seconds + offset : seconds; }
};

// From the blocks both takes read to the same bytes: a line through them when they span some
// time, else the offset alone.
TimeMap fitTimes(const std::vector<std::pair<double, double>>& anchors) {
  TimeMap map;
  if (anchors.empty()) return map;
  map.known = true;
  double sx = 0, sy = 0;
  for (const auto& [x, y] : anchors) {
    sx += x;
    sy += y;
  }
  const double n = static_cast<double>(anchors.size());
  const double mx = sx / n, my = sy / n;
  double sxx = 0, sxy = 0;
  for (const auto& [x, y] : anchors) {
    sxx += (x - mx) * (x - mx);
    sxy += (x - mx) * (y - my);
  }
  // Decks differ by a few per cent at most; a wilder slope comes from too few anchors.
  constexpr double kLeastSpread = 1.0;  // seconds squared
  if (anchors.size() >= 2 && sxx >= kLeastSpread) {
    const double slope = sxy / sxx;
    if (slope > 0.8 && slope < 1.25) map.scale = slope;
  }
  map.offset = my - map.scale * mx;
  return map;
}

std::span<const std::uint8_t> bodyOf(const BlockFormat& format, const TakeBlock& block) {
  if (block.segment.empty()) return {};
  const std::span<const std::uint8_t> segment(block.segment);
  const BlockBody b = format.body(segment);
  if (b.offset >= segment.size()) return {};
  return segment.subspan(b.offset, std::min(b.size, segment.size() - b.offset));
}

// How well two copies agree. 4: the same bytes; 2 to 3: the same size and at least half the
// bytes alike (the damage of one copy); 1 to 2: one cut short, most of the rest alike; 0.5: one
// of them holds nothing (a block seen to begin), which keeps places without claiming content;
// 0: different blocks.
constexpr double kSameBytes = 4;
constexpr double kContentMatch = 2;
constexpr std::size_t kLeastPrefix = 8;
constexpr double kPlaceOnly = 0.5;
// Two copies at the same place of the tape, whatever their bytes (damage may have changed
// all of them, its type and length included).
constexpr double kSamePlace = 1.5;
// How near a place must be: a share of the distance to the neighbouring blocks, within bounds.
constexpr double kPlaceShare = 0.4;
constexpr double kNearestPlace = 0.05;
constexpr double kFarthestPlace = 2.0;
// How far apart two decodings of one recording may find the start of one block, in seconds.
constexpr double kOtherReadingPlace = 0.25;
// The stretch of bits by which a damaged piece is found in a block read good: long enough that
// random bytes never match by chance.
constexpr std::size_t kPieceStretch = 64;
// How far into a block a piece begins, in bits, to be no copy in step of the block's start.
constexpr std::size_t kPieceInside = 32;

// Two copies of one size with a fair stretch alike from their start: a copy damaged early on
// (a dropout, and salvage's 0s after it) and a good one, most likely.
bool sharePrefix(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  const auto prefix = static_cast<std::size_t>(
      std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
  return prefix >= kLeastPrefix && 4 * prefix >= a.size();
}

double likeness(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.empty() || b.empty()) return kPlaceOnly;
  if (std::equal(a.begin(), a.end(), b.begin(), b.end())) return kSameBytes;
  const std::size_t common = std::min(a.size(), b.size());
  std::size_t alike = 0;
  for (std::size_t i = 0; i < common; ++i) alike += a[i] == b[i];
  const double fraction = static_cast<double>(alike) / static_cast<double>(common);
  if (a.size() == b.size()) return fraction >= 0.5 ? kContentMatch + fraction : 0;
  // A copy cut short by salvage: what it has must mostly agree, and be a fair part of the block.
  const double share =
      static_cast<double>(common) / static_cast<double>(std::max(a.size(), b.size()));
  return fraction >= 0.75 && share >= 0.25 ? 1 + fraction * share : 0;
}

// How many references a vote tries: each try is one more chance for wrong bytes to meet an
// 8-bit sum.
constexpr std::size_t kReferenceTries = 2;
// A voted bit in doubt: under `weak` summed over the takes, with every other bit at `strong` or
// above, it may be flipped to meet the checksum. The margins a decoder's own repair asks of one
// take's bits: a sum over takes is no less sure than one take.
constexpr RepairRule kVoteRepair{0.25f, 0.5f};

// Lining up: a byte lost or gained costs two unlike bytes, so that scattered damage stays in
// place and only a run of bytes out of step is shifted.
constexpr int kGapCost = 2;
// How far from the place the sizes imply a copy may stray, in bytes.
constexpr std::ptrdiff_t kBandSlack = 8;
constexpr std::ptrdiff_t kWidestShift = 64;

// Where each byte of `ref` lies in `other` (-1: the other copy lost it), by the cheapest edit
// within a band around the diagonal the two sizes imply: time and memory grow with the size
// times the band, not with the square of the size. Empty when the copies are too far apart in
// size or fewer than half the bytes match: another block, or one damage left unrecognisable.
std::vector<int> alignBodies(std::span<const std::uint8_t> ref,
                             std::span<const std::uint8_t> other) {
  const auto n = static_cast<std::ptrdiff_t>(ref.size());
  const auto m = static_cast<std::ptrdiff_t>(other.size());
  if (n == 0 || m == 0 || std::abs(n - m) > kWidestShift) return {};
  if (n == m && std::equal(ref.begin(), ref.end(), other.begin())) {
    std::vector<int> same(ref.size());
    for (std::size_t i = 0; i < same.size(); ++i) same[i] = static_cast<int>(i);
    return same;
  }
  // Diagonals d = j - i kept: from below both ends' to above them.
  const std::ptrdiff_t low = std::min<std::ptrdiff_t>(0, m - n) - kBandSlack;
  const std::ptrdiff_t high = std::max<std::ptrdiff_t>(0, m - n) + kBandSlack;
  const std::ptrdiff_t width = high - low + 1;
  constexpr int kFar = 1 << 28;
  // Moves: 0 diagonal, 1 ref byte lost in other, 2 other byte gained.
  std::vector<std::uint8_t> move(static_cast<std::size_t>((n + 1) * width), 0);
  std::vector<int> previous(static_cast<std::size_t>(width), kFar), current(previous.size());
  auto slot = [&](std::ptrdiff_t i, std::ptrdiff_t j) { return j - i - low; };
  for (std::ptrdiff_t i = 0; i <= n; ++i) {
    std::fill(current.begin(), current.end(), kFar);
    for (std::ptrdiff_t d = low; d <= high; ++d) {
      const std::ptrdiff_t j = i + d;
      if (j < 0 || j > m) continue;
      const std::ptrdiff_t s = d - low;
      int best = kFar;
      std::uint8_t how = 0;
      if (i == 0 && j == 0) best = 0;
      if (i > 0 && j > 0) {
        // Same diagonal, previous row.
        const int c = previous[static_cast<std::size_t>(s)];
        if (c < kFar)
          best =
              c + (ref[static_cast<std::size_t>(i - 1)] != other[static_cast<std::size_t>(j - 1)]);
      }
      if (i > 0 && s + 1 < width) {
        const int c = previous[static_cast<std::size_t>(s + 1)];
        if (c < kFar && c + kGapCost < best) {
          best = c + kGapCost;
          how = 1;
        }
      }
      if (j > 0 && s > 0) {
        const int c = current[static_cast<std::size_t>(s - 1)];
        if (c < kFar && c + kGapCost < best) {
          best = c + kGapCost;
          how = 2;
        }
      }
      current[static_cast<std::size_t>(s)] = best;
      move[static_cast<std::size_t>(i * width + s)] = how;
    }
    std::swap(previous, current);
  }
  std::vector<int> at(ref.size(), -1);
  std::size_t alike = 0;
  for (std::ptrdiff_t i = n, j = m; i > 0 || j > 0;) {
    const std::uint8_t how = move[static_cast<std::size_t>(i * width + slot(i, j))];
    if (i > 0 && j > 0 && how == 0) {
      at[static_cast<std::size_t>(i - 1)] = static_cast<int>(j - 1);
      alike += ref[static_cast<std::size_t>(i - 1)] == other[static_cast<std::size_t>(j - 1)];
      --i;
      --j;
    } else if (how == 1 || j == 0) {
      --i;
    } else {
      --j;
    }
  }
  if (2 * alike < ref.size()) return {};
  return at;
}

// A stretch of one copy's bits read in step with each other: a copy's say on each bit (signed,
// above 0 for a 1), from bit `from` of its body, `size` bits long, after `gap` bytes it could
// not read.
struct Run {
  const float* say = nullptr;
  std::size_t from = 0;
  std::size_t size = 0;
  std::size_t gap = 0;
};

// Under this margin a bit has no say; a byte with such a bit is one a decoder could not read
// (a dropout, a gap, a bad period), after which it may go on out of step.
constexpr float kNoSay = 0.05f;
// Placing a stretch out of step: at least this many bits compared with bits already placed,
// this share of them alike (the others may be wrong where it is compared), and every other place
// kRivalGap below it. Random bits agree half the time, data with a pattern more; a stretch that
// fits many places (a fill, a repeated byte) is not placed. Where it stands, fewer bits will do,
// and more of them alike.
constexpr std::size_t kLeastOverlap = 64;
constexpr double kPlacedShare = 0.8;
constexpr double kRivalGap = 0.15;
constexpr std::size_t kHomeOverlap = 8;
constexpr double kHomeShare = 0.9;
// The search: as far either way as a dropout of a quarter second takes at the slowest rates,
// beyond the bytes not read; bits compared at most, stretches and passes, so that a long block
// with much damage stays bounded in time.
constexpr std::size_t kReachBytes = 48;
constexpr std::size_t kComparedBits = 1024;
constexpr std::size_t kMostLooseRuns = 64;
constexpr int kPlacingPasses = 3;

// A copy's say on each of its bits in the tape's order: its margin, signed by the bit in its
// image (a bit the image does not hold as judged has none).
// Bit i of the tape's order within its byte, as the byte's bit number.
std::size_t bitOfByte(std::size_t i, bool mostSignificantFirst) {
  return mostSignificantFirst ? 7 - i % 8 : i % 8;
}

std::vector<float> signedSays(const TakeBlock& b, std::span<const std::uint8_t> body,
                              bool mostSignificantFirst) {
  std::vector<float> say(8 * body.size(), 0);
  for (std::size_t i = 0; i < say.size(); ++i) {
    const std::size_t k = bitOfByte(i, mostSignificantFirst);
    const bool one = ((body[i / 8] >> k) & 1) != 0;
    const SoftBit& bit = b.bits[8 * (i / 8) + k];
    float w = bit.value == one && std::isfinite(bit.margin) ? std::max(bit.margin, 0.0f) : 0.0f;
    if (w < kNoSay) w = 0;
    say[i] = one ? w : -w;
  }
  return say;
}

// The copy's runs: its bytes split at those it could not read.
std::vector<Run> runsOf(const std::vector<float>& say) {
  std::vector<Run> runs;
  const std::size_t bytes = say.size() / 8;
  std::size_t gap = 0;
  for (std::size_t p = 0; p < bytes;) {
    auto unread = [&](std::size_t q) {
      for (std::size_t k = 0; k < 8; ++k)
        if (say[8 * q + k] == 0) return true;
      return false;
    };
    if (unread(p)) {
      ++gap;
      ++p;
      continue;
    }
    std::size_t end = p;
    while (end < bytes && !unread(end)) ++end;
    runs.push_back({say.data() + 8 * p, 8 * p, 8 * (end - p), gap});
    gap = 0;
    p = end;
  }
  return runs;
}

// The bits a vote sums (in the tape's order) and which of them any copy gave a say on.
struct Tally {
  std::vector<float> sum;
  std::vector<bool> heard;
};

void addRun(Tally& tally, const Run& run, std::size_t at) {
  for (std::size_t j = 0; j < run.size && at + j < tally.sum.size(); ++j) {
    tally.sum[at + j] += run.say[j];
    if (run.say[j] != 0) tally.heard[at + j] = true;
  }
}

// How well a stretch placed from bit `at` agrees with the bits placed: bits compared, alike.
std::pair<std::size_t, std::size_t> agreement(const Tally& tally, const Run& run, std::size_t at) {
  const std::size_t stride = std::max<std::size_t>(1, run.size / kComparedBits);
  std::size_t overlap = 0, alike = 0;
  for (std::size_t j = 0; j < run.size && at + j < tally.sum.size(); j += stride) {
    const float placed = tally.sum[at + j];
    if (placed == 0 || run.say[j] == 0) continue;
    ++overlap;
    alike += (placed > 0) == (run.say[j] > 0);
  }
  return {overlap, alike};
}

double shareOf(std::pair<std::size_t, std::size_t> a) {
  return a.first == 0 ? 0 : static_cast<double>(a.second) / static_cast<double>(a.first);
}

// Places each stretch out of step where its bits match those placed (the copies' first bits,
// then the stretches placed before it): the one place within reach where most of them agree,
// no other place coming near. A stretch that fits no place so but agrees where it stands (a
// decoder that found its bytes again where they were due) stays there; any other is left out.
void placeRuns(Tally& tally, std::vector<Run> loose) {
  if (loose.size() > kMostLooseRuns) loose.resize(kMostLooseRuns);
  std::vector<bool> placed(loose.size(), false);
  const auto n = static_cast<std::ptrdiff_t>(tally.sum.size());
  for (int pass = 0; pass < kPlacingPasses; ++pass) {
    bool any = false;
    for (std::size_t r = 0; r < loose.size(); ++r) {
      if (placed[r]) continue;
      const Run& run = loose[r];
      const auto reach =
          static_cast<std::ptrdiff_t>(8 * (std::min(run.gap, kReachBytes) + kReachBytes));
      const auto home = static_cast<std::ptrdiff_t>(run.from);
      std::ptrdiff_t best = -1;
      double bestShare = 0, secondShare = 0;
      for (std::ptrdiff_t at = std::max<std::ptrdiff_t>(0, home - reach);
           at <= std::min(n - 1, home + reach); ++at) {
        const auto a = agreement(tally, run, static_cast<std::size_t>(at));
        if (a.first < kLeastOverlap) continue;
        const double share = shareOf(a);
        if (share > bestShare) {
          secondShare = bestShare;
          bestShare = share;
          best = at;
        } else {
          secondShare = std::max(secondShare, share);
        }
      }
      std::ptrdiff_t at = -1;
      if (best >= 0 && bestShare >= kPlacedShare && secondShare <= bestShare - kRivalGap) {
        at = best;
      } else if (home < n) {
        const auto a = agreement(tally, run, static_cast<std::size_t>(home));
        if (a.first >= kHomeOverlap && shareOf(a) >= kHomeShare) at = home;
      }
      if (at < 0) continue;
      addRun(tally, run, static_cast<std::size_t>(at));
      placed[r] = true;
      any = true;
    }
    if (!any) break;
  }
}

class Merger {
 public:
  Merger(const std::vector<Take>& takes, const BlockFormat& format)
      : takes_(takes), format_(format) {}

  // Lines every take up against `lead` (an index into preference()).
  MergeResult run(std::size_t lead) {
    MergeResult result;
    result.leftOut.assign(takes_.size(), false);
    std::vector<std::size_t> order = takeOrder();
    if (order.empty()) return result;
    std::rotate(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(lead),
                order.begin() + static_cast<std::ptrdiff_t>(lead) + 1);
    reference_ = order.front();
    for (std::size_t t : order) {
      if (!addTake(t)) {
        result.leftOut[t] = true;
        ++result.summary.takesLeftOut;
      }
    }
    for (std::size_t t = 0; t < takes_.size(); ++t)
      if (takes_[t].blocks.empty()) result.leftOut[t] = true;
    leftOut_ = result.leftOut;
    result.summary.takes = static_cast<int>(takes_.size());
    const std::vector<std::uint8_t>& prefix = takes_[reference_].prefix;
    result.image.assign(prefix.begin(), prefix.end());
    std::vector<std::uint8_t> previousBody;
    std::vector<bool> dropped(columns_.size(), false);
    for (std::size_t c = 0; c < columns_.size(); ++c)
      if (joinPieceToNeighbour(c)) {
        dropped[c] = true;
        ++result.piecesJoined;
      }
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      if (dropped[c]) continue;
      if (isNoise(c, dropped)) {
        dropped[c] = true;
        ++result.droppedNoise;
        continue;
      }
      MergedBlock merged;
      std::vector<std::uint8_t> segment;
      decide(c, previousBody, merged, segment);
      if (!segment.empty()) {
        const TakeBlock probe{segment, 0, false, {}, {}, {}};
        const std::span<const std::uint8_t> body = bodyOf(format_, probe);
        previousBody.assign(body.begin(), body.end());
      }
      result.image.insert(result.image.end(), segment.begin(), segment.end());
      MergeSummary& s = result.summary;
      ++s.blocks;
      s.goodEverywhere += merged.from == MergedFrom::GoodEverywhere;
      s.rescued += merged.from == MergedFrom::OneTake;
      s.voted += merged.from == MergedFrom::Voted;
      s.damaged += merged.from == MergedFrom::Damaged;
      result.blocks.push_back(std::move(merged));
    }
    return result;
  }

 private:
  const TakeBlock* copy(const Column& column, std::size_t take) const {
    const int i = column.member[take];
    return i < 0 ? nullptr : &takes_[take].blocks[static_cast<std::size_t>(i)];
  }

  // The takes with blocks, best first: a clean take, else the most good blocks. The first leads
  // (the others are lined up against it) unless it is of another tape than the rest. (the others
  // are lined up against it); then the takes in the order given.
 public:
  std::vector<std::size_t> takeOrder() const {
    std::vector<std::size_t> order;
    int best = -1;
    std::size_t lead = 0;
    for (std::size_t t = 0; t < takes_.size(); ++t) {
      if (takes_[t].blocks.empty()) continue;
      int good = 0;
      for (const TakeBlock& b : takes_[t].blocks) good += !b.damaged && !b.segment.empty();
      // A take read with no damage at all leads before any other.
      if (takes_[t].clean) good += static_cast<int>(takes_[t].blocks.size()) + 1;
      if (good > best) {
        best = good;
        lead = t;
      }
    }
    if (best < 0) return order;
    order.push_back(lead);
    for (std::size_t t = 0; t < takes_.size(); ++t)
      if (t != lead && !takes_[t].blocks.empty()) order.push_back(t);
    return order;
  }

 private:
  // What a column's block looks like: a good copy when there is one, else any with bytes.
  std::span<const std::uint8_t> face(const Column& column) const {
    std::span<const std::uint8_t> any;
    for (std::size_t t = 0; t < takes_.size(); ++t) {
      const TakeBlock* b = copy(column, t);
      if (!b || b->segment.empty()) continue;
      if (!b->damaged) return bodyOf(format_, *b);
      if (any.empty()) any = bodyOf(format_, *b);
    }
    return any;
  }

  // One alignment of take t's blocks with the columns, keeping both orders, each pair scored by
  // `like`: matched[i] is block i's column or -1; pair holds the scores.
  template <typename Like>
  std::vector<int> align(std::size_t t, Like like, std::vector<double>& pair) const {
    const std::vector<TakeBlock>& blocks = takes_[t].blocks;
    const std::size_t m = blocks.size();
    const std::size_t n = columns_.size();
    std::vector<double> score((m + 1) * (n + 1), 0);
    pair.assign(m * n, 0);
    auto at = [n](std::size_t i, std::size_t j) { return i * (n + 1) + j; };
    for (std::size_t i = 1; i <= m; ++i)
      for (std::size_t j = 1; j <= n; ++j) {
        const double s = like(i - 1, j - 1);
        pair[(i - 1) * n + (j - 1)] = s;
        double best = std::max(score[at(i - 1, j)], score[at(i, j - 1)]);
        if (s > 0) best = std::max(best, score[at(i - 1, j - 1)] + s);
        score[at(i, j)] = best;
      }
    std::vector<int> matched(m, -1);
    for (std::size_t i = m, j = n; i > 0 && j > 0;) {
      const double s = pair[(i - 1) * n + (j - 1)];
      if (s > 0 && score[at(i, j)] == score[at(i - 1, j - 1)] + s) {
        matched[i - 1] = static_cast<int>(j - 1);
        --i;
        --j;
      } else if (score[at(i, j)] == score[at(i - 1, j)]) {
        --i;
      } else {
        --j;
      }
    }
    return matched;
  }

  // Lines take t's blocks up with the columns: first by content alone, whose same blocks give
  // how the take's time maps onto the lead's; then by content and place together. Blocks
  // matched with none become columns of their own in place. False when too few of its blocks
  // match any by content: another tape.
  bool addTake(std::size_t t) {
    const std::vector<TakeBlock>& blocks = takes_[t].blocks;
    const std::size_t m = blocks.size();
    const std::size_t n = columns_.size();
    std::vector<std::span<const std::uint8_t>> faces(n), bodies(m);
    for (std::size_t j = 0; j < n; ++j) faces[j] = face(columns_[j]);
    for (std::size_t i = 0; i < m; ++i) bodies[i] = bodyOf(format_, blocks[i]);
    std::vector<double> content(m * n);
    for (std::size_t i = 0; i < m; ++i)
      for (std::size_t j = 0; j < n; ++j) content[i * n + j] = likeness(bodies[i], faces[j]);
    std::vector<double> pair;
    std::vector<int> matched = align(
        t, [&](std::size_t i, std::size_t j) { return content[i * n + j]; }, pair);
    TimeMap map;
    if (n > 0) {
      std::vector<std::pair<double, double>> anchors;
      // The evidence is in bytes (the good blocks', or every block's when none is good), so
      // that the short blocks every tape ends alike with weigh little.
      std::size_t evidence = 0, evidenceMatched = 0;
      int goodOnes = 0;
      for (std::size_t i = 0; i < m; ++i) goodOnes += !blocks[i].damaged && !bodies[i].empty();
      for (std::size_t i = 0; i < m; ++i) {
        if (bodies[i].empty() || (goodOnes > 0 && blocks[i].damaged)) continue;
        // A block its checksum vouches for that only begins as a copy the others have (theirs
        // damaged early on): neither for nor against, or a take that alone read the block all
        // others spoiled would be left out as another tape.
        const bool alike = matched[i] >= 0 &&
                           content[i * n + static_cast<std::size_t>(matched[i])] >= kContentMatch;
        if (!alike && format_.meetsChecksum(bodies[i], {}) &&
            std::any_of(faces.begin(), faces.end(),
                        [&](std::span<const std::uint8_t> f) { return sharePrefix(bodies[i], f); }))
          continue;
        evidence += bodies[i].size();
        if (matched[i] < 0) continue;
        const std::size_t j = static_cast<std::size_t>(matched[i]);
        if (content[i * n + j] >= kContentMatch) evidenceMatched += bodies[i].size();
        if (content[i * n + j] == kSameBytes)
          anchors.emplace_back(blocks[i].seconds, columns_[j].at);
      }
      int facesWithBytes = 0;
      for (const auto& f : faces) facesWithBytes += !f.empty();
      if (evidence > 0 && facesWithBytes > 0 && 3 * evidenceMatched < evidence) return false;
      // No copy alike byte for byte (every good copy faces a damaged one): copies mostly alike
      // still tell how the take's time runs, or its damaged copies could line up by content
      // alone and stand apart from the blocks they are copies of.
      if (anchors.empty())
        for (std::size_t i = 0; i < m; ++i)
          if (matched[i] >= 0 &&
              content[i * n + static_cast<std::size_t>(matched[i])] >= kContentMatch)
            anchors.emplace_back(blocks[i].seconds,
                                 columns_[static_cast<std::size_t>(matched[i])].at);
      map = fitTimes(anchors);
      if (map.known) {
        std::vector<double> near(n, kFarthestPlace);
        for (std::size_t j = 0; j < n; ++j) {
          double gap = kFarthestPlace / kPlaceShare;
          if (j > 0) gap = std::min(gap, columns_[j].at - columns_[j - 1].at);
          if (j + 1 < n) gap = std::min(gap, columns_[j + 1].at - columns_[j].at);
          near[j] = std::clamp(gap * kPlaceShare, kNearestPlace, kFarthestPlace);
        }
        matched = align(
            t,
            [&](std::size_t i, std::size_t j) {
              const double c = content[i * n + j];
              const bool samePlace = std::abs(map(blocks[i].seconds) - columns_[j].at) <= near[j];
              return samePlace ? std::max(c, kSamePlace) + (c > 0 ? 1 : 0) : c;
            },
            pair);
      }
    }
    std::vector<Column> merged;
    merged.reserve(n + m);
    std::size_t j = 0;
    for (std::size_t i = 0; i < m; ++i) {
      if (matched[i] >= 0) {
        while (j < static_cast<std::size_t>(matched[i])) merged.push_back(columns_[j++]);
        Column c = columns_[j++];
        c.member[t] = static_cast<int>(i);
        merged.push_back(std::move(c));
      } else {
        Column c;
        c.member.assign(takes_.size(), -1);
        c.member[t] = static_cast<int>(i);
        c.at = map(blocks[i].seconds);
        merged.push_back(std::move(c));
      }
    }
    while (j < n) merged.push_back(columns_[j++]);
    columns_ = std::move(merged);
    return true;
  }

  // A good copy's body, if the column has one.
  std::span<const std::uint8_t> goodFace(const Column& column) const {
    for (std::size_t t = 0; t < takes_.size(); ++t) {
      const TakeBlock* b = copy(column, t);
      if (b && !leftOut_[t] && !b->damaged && !b->segment.empty()) return bodyOf(format_, *b);
    }
    return {};
  }

  // A column no take read good, standing beside one that a take read good, whose every copy is
  // bytes of that neighbour (or of the two around it) out of step: a decoder that lost the
  // block's sync and found a false one inside it. Its copies are lined up with the block they
  // are copies of, where that take has none, and the column is no block of its own. Only
  // stretches of bits found once in the neighbours count: a fill or a repeated byte fits
  // anywhere and proves nothing.
  bool joinPieceToNeighbour(std::size_t c) {
    Column& column = columns_[c];
    if (!goodFace(column).empty()) return false;
    // The neighbours' bits in the tape's order: a piece that begins inside the block before or
    // after it may run on into the one after that.
    std::vector<std::uint8_t> around;
    std::vector<std::pair<std::size_t, std::size_t>> parts;  // column, where its bits end
    for (const std::size_t k : {c - 1, c + 1, c + 2}) {
      if (k >= columns_.size()) continue;  // c - 1 wraps round at the first column
      const std::span<const std::uint8_t> face = goodFace(columns_[k]);
      if (face.empty()) continue;
      const std::vector<std::uint8_t> bits = bitsOf(face, {});
      around.insert(around.end(), bits.begin(), bits.end());
      parts.emplace_back(k, around.size());
    }
    if (around.empty()) return false;
    std::size_t home = columns_.size();
    for (std::size_t t = 0; t < takes_.size(); ++t) {
      const TakeBlock* b = copy(column, t);
      if (!b || leftOut_[t]) continue;
      const std::span<const std::uint8_t> body = bodyOf(format_, *b);
      if (body.empty()) continue;
      const std::ptrdiff_t start = pieceOf(body, around);
      if (start < 0) return false;
      std::size_t in = columns_.size(), begin = 0;
      for (const auto& [k, end] : parts) {
        if (static_cast<std::size_t>(start) < end) {
          in = k;
          break;
        }
        begin = end;
      }
      if (in != c - 1 && in != c + 1) return false;
      // A copy in step from the block's start may be of a twin block with the same bytes: it
      // is one of the neighbour only where the take holds a copy of the neighbour at nearly
      // the same place (a piece begins inside the block and needs no such proof).
      if (static_cast<std::size_t>(start) < begin + kPieceInside && !nearOwnCopy(c, in, t))
        return false;
      if (home == columns_.size()) home = in;
    }
    if (home == columns_.size()) return false;
    for (std::size_t t = 0; t < takes_.size(); ++t)
      if (column.member[t] >= 0 && columns_[home].member[t] < 0)
        columns_[home].member[t] = column.member[t];
    return true;
  }

  // Whether take t's copy in column c lies nearer its copy in column `home` than a share of
  // the distance from `home` to the block beyond it.
  bool nearOwnCopy(std::size_t c, std::size_t home, std::size_t t) const {
    const TakeBlock* mine = copy(columns_[c], t);
    const TakeBlock* theirs = copy(columns_[home], t);
    if (!mine || !theirs) return false;
    double spacing = -1;
    for (const std::size_t k : {home - 1, home + 1}) {
      if (k >= columns_.size() || k == c) continue;
      const double d = std::abs(columns_[k].at - columns_[home].at);
      if (spacing < 0 || d < spacing) spacing = d;
    }
    return spacing > 0 && std::abs(mine->seconds - theirs->seconds) < kPlaceShare * spacing;
  }

  std::vector<std::uint8_t> bitsOf(std::span<const std::uint8_t> a,
                                   std::span<const std::uint8_t> b) const {
    std::vector<std::uint8_t> bits;
    bits.reserve(8 * (a.size() + b.size()));
    for (const std::span<const std::uint8_t> part : {a, b})
      for (const std::uint8_t v : part)
        for (std::size_t i = 0; i < 8; ++i)
          bits.push_back((v >> bitOfByte(i, format_.mostSignificantFirst)) & 1);
    return bits;
  }

  // Where in `around` the body begins, by the first of its stretches found there, when at
  // least half the stretches of the body that can tell (at least two) are found, each at one
  // place only and in the body's order; else -1.
  std::ptrdiff_t pieceOf(std::span<const std::uint8_t> body,
                         const std::vector<std::uint8_t>& around) const {
    const std::vector<std::uint8_t> bits = bitsOf(body, {});
    std::size_t telling = 0, found = 0;
    std::ptrdiff_t first = -1, last = -1;
    for (std::size_t from = 0; from + kPieceStretch <= bits.size(); from += kPieceStretch) {
      const auto stretch = body.subspan(from / 8, kPieceStretch / 8);
      if (std::all_of(stretch.begin(), stretch.end(),
                      [&](std::uint8_t v) { return v == stretch[0]; }))
        continue;
      ++telling;
      std::ptrdiff_t at = -1;
      int places = 0;
      for (std::size_t p = 0; p + kPieceStretch <= around.size() && places < 2; ++p)
        if (std::equal(bits.begin() + static_cast<std::ptrdiff_t>(from),
                       bits.begin() + static_cast<std::ptrdiff_t>(from + kPieceStretch),
                       around.begin() + static_cast<std::ptrdiff_t>(p))) {
          ++places;
          at = static_cast<std::ptrdiff_t>(p);
        }
      if (places != 1) continue;
      if (at <= last) return -1;
      last = at;
      ++found;
      if (first < 0) first = at - static_cast<std::ptrdiff_t>(from);
    }
    return telling >= 2 && 2 * found >= telling ? first : -1;
  }

  // A block with no good copy its checksum vouches for, where another take read a block on
  // either side of its place good, one straight after the other (or, past its last block, read
  // to its end): that take saw nothing there, and every decoder tells each block it sees begin.
  // Noise, or a copy that did not line up with that take's own, not a block of the tape. Columns
  // are judged in order, and one judged noise no longer stands beside another: two halves of one
  // block split over two columns are never both dropped.
  bool isNoise(std::size_t c, const std::vector<bool>& dropped) const {
    const Column& column = columns_[c];
    // Seen by two takes or more, it is a block: noise does not strike two takes in one place,
    // while a decoder may lose a block without a word.
    int seen = 0;
    for (std::size_t t = 0; t < takes_.size(); ++t) seen += !leftOut_[t] && column.member[t] >= 0;
    if (seen > 1) return false;
    for (std::size_t t = 0; t < takes_.size(); ++t) {
      const TakeBlock* b = copy(column, t);
      if (b && !b->damaged && !b->segment.empty() && format_.meetsChecksum(bodyOf(format_, *b), {}))
        return false;
    }
    for (std::size_t t = 0; t < takes_.size(); ++t) {
      if (leftOut_[t] || column.member[t] >= 0) continue;
      int before = -1, after = -1;
      for (std::size_t k = c; k-- > 0;)
        if (!dropped[k] && columns_[k].member[t] >= 0) {
          before = columns_[k].member[t];
          break;
        }
      for (std::size_t k = c + 1; k < columns_.size(); ++k)
        if (columns_[k].member[t] >= 0) {
          after = columns_[k].member[t];
          break;
        }
      const std::vector<TakeBlock>& blocks = takes_[t].blocks;
      // Read good: a damaged neighbour may be this very block, read out of place.
      auto good = [&](int i) {
        const TakeBlock& b = blocks[static_cast<std::size_t>(i)];
        return !b.damaged && !b.segment.empty();
      };
      const bool lastGood = !blocks.empty() && good(static_cast<int>(blocks.size()) - 1);
      const bool left = before >= 0 ? good(before) : takes_[t].clean;
      const bool right =
          after >= 0 ? good(after) : takes_[t].clean || (takes_[t].readToEnd && lastGood);
      const bool adjacent = before < 0 || after < 0 || after == before + 1;
      if (left && right && adjacent) return true;
    }
    return false;
  }

  void decide(std::size_t c, const std::vector<std::uint8_t>& previousBody, MergedBlock& merged,
              std::vector<std::uint8_t>& segment) const {
    const Column& column = columns_[c];
    const std::size_t count = takes_.size();
    merged.seconds.assign(count, -1);
    merged.goodIn.assign(count, false);
    int present = 0, good = 0;
    for (std::size_t t = 0; t < count; ++t) {
      if (leftOut_[t]) continue;
      ++present;
      const TakeBlock* b = copy(column, t);
      if (!b) continue;
      merged.seconds[t] = b->seconds;
      merged.goodIn[t] = !b->damaged && !b->segment.empty();
      good += merged.goodIn[t];
    }
    if (good > 0) {
      // The leading take's copy when it is good, so that a clean take gives its own image.
      std::size_t take = reference_;
      if (!merged.goodIn[take])
        for (std::size_t t = 0; t < count; ++t)
          if (merged.goodIn[t]) {
            take = t;
            break;
          }
      // A copy its checksum cannot vouch for is weighed against the others: the good copy
      // most copies agree with, byte for byte.
      if (!format_.meetsChecksum(bodyOf(format_, *copy(column, take)), previousBody)) {
        int most = agreeing(column, take);
        for (std::size_t t = 0; t < count; ++t)
          if (merged.goodIn[t] && agreeing(column, t) > most) {
            most = agreeing(column, t);
            take = t;
          }
      }
      // Good copies that differ: one of them met its checksum by chance. The bytes most good
      // copies share win; when none outnumbers the others the block is in doubt.
      auto alike = [&](std::size_t of) {
        const std::span<const std::uint8_t> body = bodyOf(format_, *copy(column, of));
        int n = 0;
        for (std::size_t t = 0; t < count; ++t) {
          if (!merged.goodIn[t]) continue;
          const std::span<const std::uint8_t> other = bodyOf(format_, *copy(column, t));
          n += std::equal(body.begin(), body.end(), other.begin(), other.end());
        }
        return n;
      };
      int mine = alike(take), rival = 0;
      bool differ = false;
      for (std::size_t t = 0; t < count; ++t) {
        if (!merged.goodIn[t]) continue;
        const int n = alike(t);
        if (n == good) continue;
        differ = true;
        if (n > mine) {
          mine = n;
          take = t;
        }
      }
      if (differ) {
        for (std::size_t t = 0; t < count; ++t)
          if (merged.goodIn[t] && alike(t) < good) {
            const std::span<const std::uint8_t> a = bodyOf(format_, *copy(column, t));
            const std::span<const std::uint8_t> b = bodyOf(format_, *copy(column, take));
            if (!std::equal(a.begin(), a.end(), b.begin(), b.end()))
              rival = std::max(rival, alike(t));
          }
      }
      merged.take = static_cast<int>(take);
      segment = copy(column, take)->segment;
      // A take read whole with no damage anywhere settles a tie with its own copy; with no
      // checksum, a majority of copies read good settles nothing, since all of them may be.
      if (differ && (rival >= mine || !format_.checksummed) &&
          !(rival <= mine && takes_[take].clean)) {
        merged.from = MergedFrom::Damaged;
        merged.disagreed = true;
        return;
      }
      merged.from = good == present && !differ ? MergedFrom::GoodEverywhere : MergedFrom::OneTake;
      return;
    }
    if (otherReadings(c, merged, segment)) return;
    if (vote(column, previousBody, merged, segment)) return;
    // As salvage wrote it: the leading take's copy, else the longest.
    merged.from = MergedFrom::Damaged;
    std::size_t take = count;
    for (std::size_t t = 0; t < count; ++t) {
      const TakeBlock* b = copy(column, t);
      if (!b || leftOut_[t]) continue;
      if (take == count || t == reference_ ||
          (take != reference_ && b->segment.size() > copy(column, take)->segment.size()))
        take = t;
    }
    if (take == count) return;
    merged.take = static_cast<int>(take);
    segment = copy(column, take)->segment;
  }

  // No take's reading kept a good copy: a good copy from a reading a take did not keep rescues
  // the block, when the takes' other readings that read it good agree on its bytes.
  bool otherReadings(std::size_t c, MergedBlock& merged, std::vector<std::uint8_t>& segment) const {
    const Column& column = columns_[c];
    const TakeBlock* chosen = nullptr;
    std::size_t from = 0;
    bool differ = false;
    for (std::size_t k = 0; k < takes_.size(); ++k) {
      // The leading take's first.
      const std::size_t t = k == 0 ? reference_ : (k <= reference_ ? k - 1 : k);
      const TakeBlock* b = copy(column, t);
      if (!b || leftOut_[t] || b->otherReading.empty()) continue;
      const TakeBlock& o = b->otherReading.front();
      if (o.damaged || o.segment.empty()) continue;
      if (!chosen) {
        chosen = &o;
        from = t;
        continue;
      }
      const std::span<const std::uint8_t> x = bodyOf(format_, *chosen), y = bodyOf(format_, o);
      differ = differ || !std::equal(x.begin(), x.end(), y.begin(), y.end());
    }
    if (!chosen) return false;
    // The bytes of a block read good beside it: a copy of that block its own take's reading
    // left out of line, not this one.
    const std::span<const std::uint8_t> mine = bodyOf(format_, *chosen);
    for (const std::size_t k : {c - 1, c + 1}) {
      if (k >= columns_.size()) continue;
      const std::span<const std::uint8_t> face = goodFace(columns_[k]);
      if (std::equal(mine.begin(), mine.end(), face.begin(), face.end())) return false;
    }
    merged.take = static_cast<int>(from);
    merged.goodIn[from] = true;
    segment = chosen->segment;
    merged.from = differ ? MergedFrom::Damaged : MergedFrom::OneTake;
    merged.disagreed = differ;
    return true;
  }

  // How many other copies of the column have the bytes of take's copy.
  int agreeing(const Column& column, std::size_t take) const {
    const std::span<const std::uint8_t> body = bodyOf(format_, *copy(column, take));
    int n = 0;
    for (std::size_t t = 0; t < takes_.size(); ++t) {
      const TakeBlock* b = copy(column, t);
      if (t == take || !b || leftOut_[t]) continue;
      const std::span<const std::uint8_t> other = bodyOf(format_, *b);
      n += std::equal(body.begin(), body.end(), other.begin(), other.end());
    }
    return n;
  }

  // Bit by bit among the copies, each lined up with a reference copy by content, each bit
  // weighed by its margin (a copy without bits by its byte's weight); kept only when the result
  // meets the checksum, as voted or with its one weakest bit flipped where that bit stands apart.
  // A reference of another size is tried when the first one's vote fails: damage may have cut
  // or lengthened the copies of the most common size.
  bool vote(const Column& column, const std::vector<std::uint8_t>& previousBody,
            MergedBlock& merged, std::vector<std::uint8_t>& segment) const {
    std::vector<std::size_t> voters;
    for (std::size_t t = 0; t < takes_.size(); ++t) {
      const TakeBlock* b = copy(column, t);
      if (!b || leftOut_[t] || bodyOf(format_, *b).empty()) continue;
      voters.push_back(t);
    }
    if (voters.size() < 2) return false;
    auto sizeOf = [&](std::size_t t) { return bodyOf(format_, *copy(column, t)).size(); };
    auto sharing = [&](std::size_t t) {
      return std::count_if(voters.begin(), voters.end(),
                           [&](std::size_t o) { return sizeOf(o) == sizeOf(t); });
    };
    // References by how many copies share their size, the leading take's first among equals.
    std::vector<std::size_t> references = voters;
    std::stable_sort(references.begin(), references.end(), [&](std::size_t a, std::size_t b) {
      if (sharing(a) != sharing(b)) return sharing(a) > sharing(b);
      return (a == reference_) > (b == reference_);
    });
    std::vector<std::size_t> tried;
    for (std::size_t ref : references) {
      if (tried.size() == kReferenceTries) break;
      if (std::any_of(tried.begin(), tried.end(),
                      [&](std::size_t o) { return sizeOf(o) == sizeOf(ref); }))
        continue;
      tried.push_back(ref);
      if (voteOn(column, ref, voters, previousBody, segment)) {
        merged.from = MergedFrom::Voted;
        merged.take = static_cast<int>(ref);
        return true;
      }
    }
    return false;
  }

  // The vote with take ref's copy as the layout every other copy is lined up with.
  bool voteOn(const Column& column, std::size_t ref, const std::vector<std::size_t>& voters,
              const std::vector<std::uint8_t>& previousBody,
              std::vector<std::uint8_t>& segment) const {
    const TakeBlock& laid = *copy(column, ref);
    const std::span<const std::uint8_t> refBody = bodyOf(format_, laid);
    const std::size_t size = refBody.size();
    // Each bit's summed signed margin: above 0 for a 1.
    Tally tally{std::vector<float>(8 * size, 0), std::vector<bool>(8 * size, false)};
    // Each judged copy's say on each of its bits, signed: its runs point into these.
    std::vector<std::vector<float>> says;
    says.reserve(voters.size());
    std::vector<Run> loose;
    int counted = 0;
    for (std::size_t t : voters) {
      const TakeBlock& b = *copy(column, t);
      const std::span<const std::uint8_t> body = bodyOf(format_, b);
      if (b.bits.size() == 8 * body.size()) {
        says.push_back(signedSays(b, body, format_.mostSignificantFirst));
        bool anchored = false;
        for (Run run : runsOf(says.back())) {
          // The first bits follow the sync the decoder found: in step. After a byte it could
          // not read, a copy may go on out of step, by any number of bits.
          if (run.from == 0) {
            addRun(tally, run, 0);
            anchored = true;
          } else {
            loose.push_back(run);
          }
        }
        counted += anchored;
        continue;
      }
      // A copy without its bits (or with bits that do not fit its bytes) lines up byte by byte.
      const std::vector<int> at = t == ref ? std::vector<int>{} : alignBodies(refBody, body);
      if (t != ref && at.empty()) continue;
      ++counted;
      for (std::size_t p = 0; p < size; ++p) {
        const int q = t == ref ? static_cast<int>(p) : at[p];
        if (q < 0) continue;
        const std::size_t u = static_cast<std::size_t>(q);
        float w = u < b.byteWeights.size() ? b.byteWeights[u] : 1.0f;
        if (!std::isfinite(w) || w < 0) w = 0;
        for (std::size_t i = 0; i < 8; ++i) {
          tally.sum[8 * p + i] +=
              ((body[u] >> bitOfByte(i, format_.mostSignificantFirst)) & 1) != 0 ? w : -w;
          if (w > 0) tally.heard[8 * p + i] = true;
        }
      }
    }
    placeRuns(tally, loose);
    if (counted < 2) return false;
    // Bits no copy read are a guess that an 8-bit sum would pass once in 256: a vote is only
    // tried where at most one is, the one a flip may settle.
    if (std::count(tally.heard.begin(), tally.heard.end(), false) > 1) return false;
    SoftBits voted(8 * size);
    for (std::size_t i = 0; i < voted.size(); ++i) {
      // `voted` is in the bytes' order, `sum` in the tape's. A tie is the reference's bit, in
      // doubt.
      const std::size_t k = bitOfByte(i, format_.mostSignificantFirst);
      const float said = tally.sum[8 * (i / 8) + k];
      const bool refOne = ((refBody[i / 8] >> (i % 8)) & 1) != 0;
      voted[i].value = said > 0 || (said == 0 && refOne);
      voted[i].margin = std::abs(said);
    }
    std::vector<std::uint8_t> body(size);
    for (std::size_t p = 0; p < size; ++p) body[p] = softByte(voted, p);
    if (!format_.meetsChecksum(body, previousBody)) {
      const std::ptrdiff_t flip = findOneBitRepair(voted, kVoteRepair, [&](std::size_t bit) {
        body[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        const bool met = format_.meetsChecksum(body, previousBody);
        body[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        return met;
      });
      if (flip < 0) return false;
      const auto bit = static_cast<std::size_t>(flip);
      body[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    }
    segment = laid.segment;
    const BlockBody where = format_.body(laid.segment);
    std::copy(body.begin(), body.end(),
              segment.begin() + static_cast<std::ptrdiff_t>(where.offset));
    return true;
  }

  const std::vector<Take>& takes_;
  const BlockFormat& format_;
  std::vector<Column> columns_;
  std::vector<bool> leftOut_;
  std::size_t reference_ = 0;
};

}  // namespace

int addOtherReading(Take& take, const std::vector<TakeBlock>& other, const BlockFormat& format) {
  // Without a checksum, "read good" is a decoder's guess: a copy the other reading guessed good
  // would sow doubt over copies that other takes read right.
  if (!format.checksummed) return 0;
  std::vector<TakeBlock>& blocks = take.blocks;
  auto readGood = [](const TakeBlock& b) { return !b.damaged && !b.segment.empty(); };
  // Two decodings of one recording find a block's start within a few milliseconds; a start
  // found late after damage in its leader may stray further, never halfway to a neighbour.
  auto nearness = [&](std::size_t k) {
    double gap = 2 * kOtherReadingPlace / kPlaceShare;
    if (k > 0) gap = std::min(gap, blocks[k].seconds - blocks[k - 1].seconds);
    if (k + 1 < blocks.size()) gap = std::min(gap, blocks[k + 1].seconds - blocks[k].seconds);
    return std::min(kOtherReadingPlace, std::max(gap, 0.0) * kPlaceShare);
  };
  int given = 0;
  for (const TakeBlock& o : other) {
    if (!readGood(o)) continue;
    std::size_t nearest = blocks.size();
    for (std::size_t k = 0; k < blocks.size(); ++k)
      if (std::abs(blocks[k].seconds - o.seconds) <= nearness(k) &&
          (nearest == blocks.size() ||
           std::abs(blocks[k].seconds - o.seconds) < std::abs(blocks[nearest].seconds - o.seconds)))
        nearest = k;
    if (nearest == blocks.size()) continue;
    TakeBlock& mine = blocks[nearest];
    if (readGood(mine) || !mine.otherReading.empty()) continue;
    mine.otherReading.push_back(o);
    mine.otherReading.back().otherReading.clear();
    ++given;
  }
  return given;
}

MergeResult mergeTakes(const std::vector<Take>& takes, const BlockFormat& format) {
  // The lead that leaves the fewest takes out: a lead of another tape than the others would
  // leave them all out.
  const std::size_t candidates = Merger(takes, format).takeOrder().size();
  MergeResult best = Merger(takes, format).run(0);
  for (std::size_t lead = 1; lead < candidates && best.summary.takesLeftOut > 0; ++lead) {
    MergeResult other = Merger(takes, format).run(lead);
    if (other.summary.takesLeftOut < best.summary.takesLeftOut) best = std::move(other);
  }
  return best;
}

}  // namespace ferrotape::signal
