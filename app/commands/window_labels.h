// The labels of the application's windows, by which pages, commands and the test socket name them.
#pragma once

#include <string_view>

namespace commands {

inline constexpr std::string_view kMainWindowLabel = "history";
inline constexpr std::string_view kIndicatorWindowLabel = "indicator";

}  // namespace commands
