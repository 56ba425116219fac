// The page commands over stored meetings that change a meeting: naming a speaker and writing
// the notes again. Both take the meetings folder of the current account, computed by the caller.
// A meeting kept in memory (meetings/unsaved.h) is changed there, and a stored one whose change
// the folder refuses is kept from then on: the answer then carries the folder's refusal, and the
// change is saved with the meeting.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "meetings/store.h"
#include "meetings/unsaved.h"

namespace meetings {

// The bearer token of the signed-in account, or the user text of why there is none.
using TokenSource = std::function<tl::expected<std::string, std::string>()>;

// The meeting kept in memory, else the stored one (the store's error when there is none).
tl::expected<HeldMeeting, std::string> held_meeting(const std::filesystem::path& dir,
                                                    std::string_view id);

// Stores the trimmed name for the raw speaker label (taken as sent), or removes the label's name
// when the trimmed name is empty; answers the changed meeting or the store's error text.
tl::expected<HeldMeeting, std::string> rename_speaker(const std::filesystem::path& dir,
                                                      std::string_view id, std::string_view speaker,
                                                      std::string_view name);

// Asks the language model for new notes of a meeting. Success replaces the notes and clears
// notes_error; a failure keeps earlier notes, stores its text in notes_error and is answered. No
// token: the text of `token` is answered and the meeting is not touched. No lock is held during
// the request: afterwards the meeting is taken again under its lock and only the notes and
// notes_error are changed, so a rename made meanwhile survives.
tl::expected<HeldMeeting, std::string> regenerate_notes(const std::filesystem::path& dir,
                                                        std::string_view id,
                                                        const TokenSource& token);

}  // namespace meetings
