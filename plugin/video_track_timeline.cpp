// The track's clock: reading composed samples with exact times, seeking
// (from the history of the last samples read, or by recomposing from a key
// frame) and skipping. Called by the stream under its lock.
#include <algorithm>
#include <cmath>

#include "platform/com_ptr.h"
#include "plugin/video_track.h"

namespace kf::plugin {
namespace {

constexpr size_t kQueueDepth = 2;           // samples composed ahead of a read
constexpr double kLongSpan = 500.0;         // longer samples go out one period at a time
constexpr size_t kHistoryCapacity = 4;
constexpr double kHistoryReach = 200.0;     // a seek reuses the history only this close ahead
constexpr double kKeyFrameTolerance = 0.00001;
constexpr double kAcceptTolerance = -0.000000001;
constexpr double kBackOff = 500.0;
constexpr int kEmptyCompositionsTolerated = 10;
constexpr double kSkipTolerance = 0.00000001;
// Spans within this of zero are rounding, not time: never handed out as a
// sample of their own (one microsecond).
constexpr double kSpanTolerance = 0.001;

double SampleTime(IMediaData* sample) {
  double t = 0.0;
  sample->GetTime(&t);
  return t;
}

double SampleDuration(IMediaData* sample) {
  double d = 0.0;
  sample->GetDuration(&d);
  return d;
}

void ReleaseAll(std::vector<IMediaData*>& list) {
  for (IMediaData* sample : list) sample->Release();
  list.clear();
}

// Composes once; a failure raised inside the composer ends the caller.
void Compose(CVideoTrack& track) {
  const HRESULT hr = track.ComposeNextSample();
  if (FAILED(hr)) throw ComposeFailure{hr};
}

}  // namespace

MediaErrorCode CVideoTrack::Read(IMediaData** out) {
  *out = nullptr;
  if (currentTime >= totalDuration) return 0;

  IMediaData* sample = nullptr;
  double span = 0.0;
  for (;;) {
    while (readyQueue.size() < kQueueDepth) {
      const size_t before = readyQueue.size();
      Compose(*this);
      if (readyQueue.size() == before && endOfFrames) break;
    }
    if (readyQueue.empty()) return 0;

    // Room for the rest of a long sample and for the history's clone before
    // anything changes hands: nothing below can fail half-way.
    readyQueue.reserve(readyQueue.size() + 1);
    history.reserve(history.size() + 1);

    sample = readyQueue.front();
    readyQueue.erase(readyQueue.begin());

    const double next = readyQueue.empty() ? totalDuration : SampleTime(readyQueue.front());
    span = next - currentTime;
    if (!(totalDuration - currentTime > span)) span = totalDuration - currentTime;
    // A sample that a later one replaces at once (a key frame of no
    // duration) would reach the host as a sample of no time: it is dropped.
    if (span > kSpanTolerance || readyQueue.empty()) break;
    sample->Release();
    sample = nullptr;
  }

  if (span > kLongSpan) {
    // Hand out one frame period, or what is left when that is less; the rest
    // goes back to the queue's head unless it is only rounding.
    const double period = 1000.0 / frameRate;
    if (span - period > kSpanTolerance) {
      IMediaData* rest = nullptr;
      sample->Clone(0, &rest);
      if (rest != nullptr) {
        rest->SetTime(currentTime + period);
        rest->SetTimeStamp(currentTime + period);
        rest->SetDuration(span - period);
        readyQueue.insert(readyQueue.begin(), rest);
        span = period;
      }
    }
  }

  sample->SetTime(currentTime);
  sample->SetDuration(span);
  currentTime += span;

  if (discontinuityPending) {
    sample->SetDiscontinuity(-1);
    discontinuityPending = false;
  }

  *out = sample;
  IMediaData* copy = nullptr;
  sample->Clone(0, &copy);
  if (copy != nullptr) {
    history.push_back(copy);
    if (history.size() > kHistoryCapacity) {
      history.front()->Release();
      history.erase(history.begin());
    }
  }
  return 0;
}

MediaErrorCode CVideoTrack::Seek(double target) {
  double t = target;
  if (std::min(t, totalDuration) < 0.0) {
    t = 0.0;
  } else if (!(t < totalDuration)) {
    t = totalDuration;
  }

  if (!neverSought && t == currentTime) return 0;
  neverSought = false;

  const bool fromHistory = !history.empty() && t >= SampleTime(history.front()) &&
                           currentTime + kHistoryReach > t;
  if (fromHistory) {
    currentTime = SampleTime(history.front());
    readyQueue.reserve(readyQueue.size() + history.size());
    for (size_t i = 0; i < history.size(); ++i) {
      history[i]->SetDiscontinuity(0);
      readyQueue.insert(readyQueue.begin() + static_cast<std::ptrdiff_t>(i), history[i]);
    }
    history.clear();
  } else {
    double searchTime = t;
    int emptyInARow = 0;
    for (;;) {
      ReleaseAll(history);
      ReleaseAll(readyQueue);
      endOfFrames = false;
      nextFrame = 0;
      for (int32_t k : keyFrames) {
        if (frames[static_cast<size_t>(k)]->startTime > searchTime + kKeyFrameTolerance) break;
        nextFrame = k;
      }
      Compose(*this);
      if (!readyQueue.empty()) {
        currentTime = SampleTime(readyQueue.front());
        if (t - currentTime > kAcceptTolerance) break;
        emptyInARow = 0;
      } else if (++emptyInARow > kEmptyCompositionsTolerated) {
        return 7;
      }
      if (searchTime == 0.0) break;
      searchTime = std::max(0.0, searchTime - kBackOff);
    }
  }

  const double d = t - currentTime;
  if (d > 0.0) {
    Skip(d);
  } else if (d < 0.0) {
    // The recomposed sample starts after the target: stretch it back.
    Compose(*this);
    if (!readyQueue.empty()) {
      IMediaData* head = readyQueue.front();
      currentTime = t;
      head->SetTime(t);
      head->SetTimeStamp(t);
      head->SetDuration(SampleDuration(head) - d);
      ReleaseAll(history);
    }
  }
  discontinuityPending = true;
  return 0;
}

// Reading through a long-held sample hands it out one frame period at a
// time, so skipping a frame held for billions of periods would loop as
// often. Periods that the reads would only drop are dropped at once instead:
// enough are left for the history to fill as it would, and the head stays
// longer than one long span, so the reads that follow behave the same.
void CVideoTrack::SkipWholePeriods(double& d) {
  if (readyQueue.empty() || !(frameRate > 0.0)) return;
  IMediaData* head = readyQueue.front();
  if (SampleTime(head) != currentTime) return;
  const double next = readyQueue.size() > 1 ? SampleTime(readyQueue[1]) : totalDuration;
  const double span = std::min(next, totalDuration) - currentTime;
  const double period = 1000.0 / frameRate;
  const double byTarget = std::floor(d / period) - static_cast<double>(kHistoryCapacity) - 1.0;
  const double bySpan = std::floor((span - kLongSpan) / period) - 1.0;
  const double n = std::min(byTarget, bySpan);
  if (!(n >= 1024.0)) return;
  const double dropped = n * period;
  currentTime += dropped;
  d -= dropped;
  head->SetTime(currentTime);
  head->SetTimeStamp(currentTime);
  head->SetDuration(span - dropped);
}

MediaErrorCode CVideoTrack::Skip(double duration) {
  double d = duration;
  const double left = std::max(0.0, totalDuration - currentTime);
  if (!(left > d)) d = left;
  const double target = currentTime + d;

  while (d > 0.0) {
    SkipWholePeriods(d);
    kf::ComPtr<IMediaData> read;
    Read(read.Out());
    if (read) {
      kf::ComPtr<IMediaData> data;
      data.QueryFrom(read.Get());
      if (data) {
        readyQueue.reserve(readyQueue.size() + 1);
        readyQueue.insert(readyQueue.begin(), data.Detach());
      }
    }
    if (readyQueue.empty()) break;

    IMediaData* head = readyQueue.front();
    const double start = SampleTime(head);
    const double length = SampleDuration(head);
    if (start + length > target + kSkipTolerance) {
      // The head straddles the target: it now starts there.
      if (!history.empty()) history.back()->SetDuration(d);
      const double remaining = length - d;
      currentTime -= remaining;
      head->SetTime(currentTime);
      head->SetTimeStamp(currentTime);
      head->SetDuration(remaining);
      break;
    }
    d -= length;
    head->Release();
    readyQueue.erase(readyQueue.begin());
  }
  discontinuityPending = true;
  return 0;
}

}  // namespace kf::plugin
