/*
 * Guards an id-ordered map with one lock, and each method does its whole work inside a single
 * locked call, so no caller sees a half-finished change.
 */
#include "dictation/failed_audio.h"

namespace dictation {

void FailedAudioStore::keep(std::uint64_t id, FailedAudio audio) {
  // With ids 1 to 10 held, keeping 11 first drops 1, which leaves ten.
  audio_.with([&](auto& map) {
    while (map.size() >= kCapacity) map.erase(map.begin());  // the smallest id
    map.insert_or_assign(id, std::move(audio));
  });
}

std::optional<FailedAudio> FailedAudioStore::find(std::uint64_t id) const {
  return audio_.with([id](const auto& map) -> std::optional<FailedAudio> {
    const auto found = map.find(id);
    if (found == map.end()) return std::nullopt;
    // Copied while the lock is held, so a later eviction cannot affect the caller.
    return found->second;
  });
}

bool FailedAudioStore::contains(std::uint64_t id) const {
  return audio_.with([id](const auto& map) { return map.count(id) > 0; });
}

void FailedAudioStore::forget(std::uint64_t id) {
  audio_.with([id](auto& map) { map.erase(id); });
}

void FailedAudioStore::clear() {
  audio_.with([](auto& map) { map.clear(); });
}

std::vector<std::uint64_t> FailedAudioStore::ids() const {
  return audio_.with([](const auto& map) {
    std::vector<std::uint64_t> out;
    for (const auto& [id, audio] : map) out.push_back(id);
    return out;
  });
}

}  // namespace dictation
