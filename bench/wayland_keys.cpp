// Typing through the Wayland virtual keyboard into a target that writes what it receives to a
// file (foot in raw mode, started by wayland.sh under headless sway): characters per second and
// the time to the first character, for ASCII and for mixed text, everything arriving exactly.
// Prints one line per figure: "<name> <value> <unit>".
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "native/session.h"
#include "native/typing.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t chars_of(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string repeat_to(const std::string& unit, std::size_t chars) {
  std::string out;
  while (chars_of(out) + chars_of(unit) <= chars) out += unit;
  return out;
}

// Types `text`, waits until the file holds `before + text`; false when it never does.
bool run(native::TypingBackend& typer, const fs::path& file, const std::string& text,
         const char* name) {
  const std::string before = read(file);
  const auto start = Clock::now();
  std::optional<Clock::time_point> first;
  std::thread typing([&] {
    if (auto typed = typer.type(text); !typed) std::fprintf(stderr, "%s\n", typed.error().c_str());
  });
  const auto limit = start + std::chrono::seconds(30);
  std::string now;
  while (Clock::now() < limit) {
    now = read(file);
    if (!first && now.size() > before.size()) first = Clock::now();
    if (now.size() >= before.size() + text.size()) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const auto end = Clock::now();
  typing.join();
  if (now != before + text) {
    std::fprintf(stderr, "%s: the target received other text (%zu of %zu bytes)\n", name,
                 now.size() - before.size(), text.size());
    return false;
  }
  const double s = std::chrono::duration<double>(end - start).count();
  const double first_ms = std::chrono::duration<double, std::milli>(*first - start).count();
  std::printf("virtual_keyboard_%s_chars_per_s %.0f chars/s\n", name,
              static_cast<double>(chars_of(text)) / s);
  std::printf("virtual_keyboard_%s_first_char %.1f ms\n", name, first_ms);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: wayland_keys <file the target writes>\n");
    return 2;
  }
  const fs::path file = argv[1];
  const auto choice = native::session::choose(native::session::probe());
  if (choice.typer != native::session::TyperKind::VirtualKeyboard) {
    std::fprintf(stderr, "no virtual keyboard here: %s\n",
                 native::session::describe(choice).c_str());
    return 1;
  }
  auto typer = native::make_typer(choice);
  bool ok = run(*typer, file, "warm up ", "warmup");
  ok = run(*typer, file, repeat_to("the quick brown fox jumps over the lazy dog 0123456789 ", 1000),
           "ascii") &&
       ok;
  ok = run(*typer, file, repeat_to("Café naïve Żółw {x: [1, 2]} ~ 100% € 5 @ \\ | Łódź ", 1000),
           "mixed") &&
       ok;
  typer->stop();
  return ok ? 0 : 1;
}
