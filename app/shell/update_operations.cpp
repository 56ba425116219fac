// The pages' two self-updater operations, served by the updater on the shared job pool: the
// network and the install never run on the main thread.
#include <memory>

#include <nlohmann/json.hpp>

#include "core/jobs.h"
#include "shell/setup.h"
#include "shell/updater.h"

namespace shell {
namespace {

// The responder is moved into shared ownership because the job may run after this call has
// returned, when the caller's reference is no longer usable.
void check(const std::shared_ptr<updater::Updater>& updater, native::Responder& responder) {
  auto shared = std::make_shared<native::Responder>(std::move(responder));
  jobs::spawn([updater, shared] {
    auto offer = updater->check();
    if (!offer) return shared->err(offer.error());
    // `offer` is an optional inside an expected: the test above catches a failed check, this one
    // the absence of a newer version, which the page receives as null.
    if (!*offer) return shared->ok(nullptr);
    // "rid" is the handle under which the Updater keeps this offer; the page sends it back to
    // download_and_install.
    shared->ok(native::Json{{"version", (*offer)->update.version},
                            {"currentVersion", updater->config().installed_version},
                            {"rid", (*offer)->handle}});
  });
}

void download_and_install(const std::shared_ptr<updater::Updater>& updater,
                          const std::string& args_json, native::Responder& responder) {
  // With exceptions turned off, broken JSON gives a discarded value, which the is_object test
  // refuses. The rid must be a whole number without a sign: 3 passes, while -3, 3.0 and "3" do
  // not.
  auto args = nlohmann::json::parse(args_json, nullptr, false);
  if (!args.is_object() || !args.contains("rid") || !args["rid"].is_number_unsigned()) {
    return responder.err("invalid args: expected the update's rid");
  }
  const auto handle = args["rid"].get<std::uint64_t>();
  auto shared = std::make_shared<native::Responder>(std::move(responder));
  jobs::spawn([updater, shared, handle] {
    auto installed = updater->download_and_install(handle);
    if (!installed) return shared->err(installed.error());
    shared->ok(nullptr);
  });
}

}  // namespace

// Both operations share one Updater, because a handle given out by check means something only to
// the object that stored the offer. The handlers and each running job hold it by shared pointer,
// so it lives on after this function returns.
void serve_updater(native::App& app, const app_info::AppInfo& ctx) {
  auto updater = std::make_shared<updater::Updater>(updater::configured(
      ctx.config.updater.endpoints, ctx.config.updater.pubkey, ctx.package.version.text()));
  app.set_operation("plugin:updater|check", [updater](const std::string&, const std::string&,
                                                      native::Responder& r) { check(updater, r); });
  app.set_operation("plugin:updater|download_and_install",
                    [updater](const std::string&, const std::string& args, native::Responder& r) {
                      download_and_install(updater, args, r);
                    });
}

}  // namespace shell
