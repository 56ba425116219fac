// A later run of a signed-in account for the scenarios: the first-run marker and a session whose
// refresh token the fake authentication service issued, so the window opens on its views.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/fake_services.h"

namespace scenarios {

inline constexpr const char* kEmail = "ada@example.org";

// Writes a whole file, its folders first.
inline void write(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Adds the user to the fake authentication service and leaves its session in `data_dir`.
inline void sign_in(const fakes::FakeServices& fakes, const std::filesystem::path& data_dir) {
  fakes.add_user(kEmail, "correct horse battery");
  const auto tokens = fakes.control("POST", "tokens", {{"email", kEmail}});
  write(data_dir / ".autostart_initialized", "1");
  write(data_dir / "session.json",
        nlohmann::json{{"refresh_token", tokens["refresh_token"]}, {"email", kEmail}}.dump());
}

}  // namespace scenarios
