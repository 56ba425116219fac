// The XDG login item: a desktop entry in ${XDG_CONFIG_HOME:-$HOME/.config}/autostart whose Exec
// line starts this binary with the login-item arguments. Enabled means the file exists and has no
// "Hidden=true".
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace native {

class LoginItem {
 public:
  // The login item at `file` starting `exe` with `args`.
  LoginItem(std::filesystem::path file, std::filesystem::path exe, std::vector<std::string> args);
  // paths::autostart_file(), this process's binary (/proc/self/exe) and "--autostart".
  static LoginItem for_current_user();

  // Writes the desktop entry (creating the autostart folder); errors as texts.
  tl::expected<void, std::string> enable() const;
  // Removes the desktop entry; a missing file is success.
  tl::expected<void, std::string> disable() const;
  tl::expected<bool, std::string> is_enabled() const;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::filesystem::path exe_;
  std::vector<std::string> args_;
};

}  // namespace native
