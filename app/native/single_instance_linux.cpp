// Stub: being implemented.
#include "native/single_instance.h"

namespace native {
struct SingleInstance::Impl {};
// Impl must be complete before the constructor and destructor are defined, because unique_ptr
// needs its full type to delete it.
SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SingleInstance::~SingleInstance() = default;
tl::expected<std::unique_ptr<SingleInstance>, std::string> SingleInstance::acquire(
    const std::filesystem::path&, const std::string&, std::vector<std::string>, SecondLaunchCallback) {
  // Uses new because std::make_unique cannot reach the private constructor.
  return std::unique_ptr<SingleInstance>(new SingleInstance(std::make_unique<Impl>()));
}
SingleInstance::Role SingleInstance::role() const { return Role::Primary; }
void SingleInstance::release() {}
}  // namespace native
