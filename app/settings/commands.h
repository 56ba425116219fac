// Handlers of the settings page commands on the process's settings store. The rows decode the
// arguments (the "settings" record by the reading rules of the file, with
// settings::parse_argument; "changes" as an object of some of its keys; "done" as an optional
// boolean) and answer the page.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "commands/rows.h"
#include "settings/settings.h"
#include "settings/store.h"

namespace settings {

tl::expected<settings::Settings, std::string> cmd_get_settings(const Store& store);
// Writes the page's whole record; an unreadable file is kept aside first. The change is applied
// in full (reapply), so the chords are bound again even when the file already held them.
tl::expected<void, std::string> cmd_save_settings(Store& store, const settings::Settings& record);
// Puts `changes` (some of the 17 keys) over the record in the file and writes it, so that a
// write by anyone else between the page's read and its save is kept; the record written comes
// back. A file that cannot be read is left untouched (the error).
tl::expected<settings::Settings, std::string> cmd_update_settings(Store& store,
                                                                  const jsonio::Ordered& changes);
// A file that cannot be read is left untouched (the error).
tl::expected<void, std::string> cmd_set_onboarding_done(Store& store, std::optional<bool> done);

// The page commands of this subsystem, for the dispatcher.
commands::Rows command_rows(std::shared_ptr<Store> store);

}  // namespace settings
