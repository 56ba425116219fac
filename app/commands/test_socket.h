// The test socket (test builds only): a Unix stream socket at $DICTORA_TEST_IPC through which a
// test drives the running application. Newline-delimited JSON, one object a line:
//   {"id":1,"cmd":"<name>","args":{...}}  -> {"id":1,"ok":<answer>} or {"id":1,"err":"<text>"}
//   {"id":5,"op":"plugin:<service>|<operation>","args":{...},"window":"history"}
//                                         a framework operation as that window's page calls it
//   {"id":2,"tray":"history"|"settings"|"quit"}
//   {"id":3,"windows":true}               -> {"id":3,"ok":[<labels of open windows>]}
//   {"id":6,"commands":true}              -> {"id":6,"ok":[<every page command's name>]}
//   {"id":4,"close":"<label>"}            closes that window as the user would
//   {"id":5,"hide":"<label>"}             hides that window without closing it
//   {"id":7,"modifiers":<bits>}           the modifier keys now held (native/key_tap.h's bits),
//                                         handed to the hotkeys as the key tap hands them; for a
//                                         display where the tap cannot run (no XTEST)
// and every backend event is written to every client as {"event":"<name>","payload":<json>}.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "commands/dispatcher.h"
#include "native/framework.h"

namespace commands::test_socket {

class Server {
 public:
  virtual ~Server() = default;  // stops listening and removes the socket file
};

// Acts as the tray item with that id (called on the main thread).
using TrayAction = std::function<void(const std::string& id)>;
// Hands the modifier bits held to the hotkeys (called on the socket's thread, as the key tap
// calls them on its own).
using ModifierAction = std::function<void(std::uint8_t bits)>;

// Listens when DICTORA_TEST_IPC is set (null otherwise, or when the socket cannot be made; the
// reason is logged). Commands go through `dispatcher`, the same object the pages call.
std::unique_ptr<Server> start_from_environment(
    native::App& app, std::shared_ptr<const commands::Dispatcher> dispatcher, TrayAction tray,
    ModifierAction modifiers = {});

}  // namespace commands::test_socket
