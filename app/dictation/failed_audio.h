// The recordings of failed dictations, kept so that the page can send them again. At most ten are
// held; the smallest entry id goes first. Forgotten at every account change.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/locked.h"

namespace dictation {

// The recording of a failed dictation, kept for cmd_retry_transcription.
struct FailedAudio {
  std::vector<std::uint8_t> wav;  // the WAV file exactly as sent
  std::string prompt;             // the transcription prompt exactly as sent
  std::uint64_t duration_ms = 0;
};

class FailedAudioStore {
 public:
  static constexpr std::size_t kCapacity = 10;

  // Keeps the audio of failed entry `id`; when ten are held the smallest id goes first.
  void keep(std::uint64_t id, FailedAudio audio);
  // A copy, so that no lock is held across the backend calls.
  std::optional<FailedAudio> find(std::uint64_t id) const;
  bool contains(std::uint64_t id) const;
  void forget(std::uint64_t id);
  void clear();
  // The ids held, smallest first.
  std::vector<std::uint64_t> ids() const;

 private:
  locked::Locked<std::map<std::uint64_t, FailedAudio>> audio_;
};

}  // namespace dictation
