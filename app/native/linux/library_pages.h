// Private to the framework layer: the pages of the libraries the windows brought into the
// process, let go once no page is left. The libraries cannot be unloaded (they register GObject
// types), but the clean pages of their read-only segments can be unmapped: they stay in the page
// cache, where the system may reclaim them, and a later window faults back what it touches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>

namespace native {

// The shared objects loaded now, by load address.
using LoadedObjects = std::set<std::uintptr_t>;
LoadedObjects loaded_objects();

// Unmaps the resident pages of the read-only segments of the shared objects on disk that are not
// in `kept`, except the pages that are copies of their own (written over the file, as relocations
// or a debugger's breakpoints are), which the file could not give back. Returns the bytes let go.
std::size_t let_go_library_pages(const LoadedObjects& kept);

// Notes the objects the executable started with, before the toolkit loads any: whatever comes
// later came with the windows (the web module and what it needs, GL through Mesa) or with a
// module of the toolkit, and is faulted back in when used again.
void note_objects_at_start();

// A window is being made: the pages planned to be let go (give_back_web_memory) stay.
void keep_window_libraries();

}  // namespace native
