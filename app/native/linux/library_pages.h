// Private to the framework layer: the pages of the shared libraries, let go once no window's page
// is left. The web engine and what it brought (Mesa, LLVM, the speech voices) cannot be unloaded
// (they register GObject types), and a window touches much of the toolkit the tray never needs;
// the clean pages of their read-only segments can be unmapped all the same: they stay in the page
// cache, where the system may reclaim them, and whatever runs next faults back what it touches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>

namespace native {

// The shared objects loaded now, by load address.
using LoadedObjects = std::set<std::uintptr_t>;
LoadedObjects loaded_objects();

// Unmaps the resident pages of the read-only segments of the shared objects on disk (not the
// executable) that are not in `kept`, except the pages that are copies of their own (written over
// the file, as relocations or a debugger's breakpoints are), which the file could not give back.
// Returns the bytes let go.
std::size_t let_go_library_pages(const LoadedObjects& kept);

// A window is being made: the pages planned to be let go (give_back_web_memory) stay.
void keep_window_libraries();

}  // namespace native
