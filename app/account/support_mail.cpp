/*
 * Builds the support link from a fixed subject and a body naming version, platform and account;
 * both are percent-encoded, so a line break in the body travels as %0A instead of breaking the
 * link.
 */
#include "account/support_mail.h"

#include "build_config.h"
#include "core/http.h"

namespace account::support_mail {
namespace {

constexpr std::string_view kOs = "linux";

}  // namespace

std::string escape(std::string_view text) {
  return http::url_encode(text);
}

std::string link(std::string_view account) {
  const std::string body = std::string("\n\n\n---\nDictora ") + build_config::kVersion + " on " +
                           std::string(kOs) + "\nAccount: " + std::string(account) + "\n";
  return std::string("mailto:") + build_config::kSupportAddress +
         "?subject=" + escape("Dictora help") + "&body=" + escape(body);
}

}  // namespace account::support_mail
