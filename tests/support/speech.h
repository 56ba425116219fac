// Speech for tests that record: a sentence spoken by espeak-ng into a WAV file once, played with
// paplay into a PulseAudio sink of the private desktop (mic_feed is the virtual microphone's feed;
// the default sink is what the system-audio capture hears).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace testsupport {

class Speech {
 public:
  Speech(const std::filesystem::path& dir, const std::string& words) : file_(dir / "speech.wav") {
    const std::string command = "espeak-ng -w '" + file_.string() + "' '" + words + "'";
    std::error_code ec;
    made_ = std::system(command.c_str()) == 0 && std::filesystem::file_size(file_, ec) > 44;
  }
  bool made() const { return made_; }
  const std::filesystem::path& file() const { return file_; }
  // Plays into `sink` (empty: the default sink) in the background.
  std::thread play(const std::string& sink) const {
    std::string command = "paplay ";
    if (!sink.empty()) command += "--device=" + sink + " ";
    command += "'" + file_.string() + "'";
    return std::thread([command] { std::system(command.c_str()); });
  }

 private:
  std::filesystem::path file_;
  bool made_ = false;
};

}  // namespace testsupport
