#include "platform/desktop.h"

#include "platform/process.h"
#include "platform/thread.h"

namespace zuvod::desktop {

Status open(const std::string& opener, const std::string& target) {
  process::Options options;
  options.in = process::Stream::null;
  options.out = process::Stream::null;
  options.err = process::Stream::null;
  auto child = TRY(process::Child::spawn({opener, target}, options));
  // The opener is running either way: a reaper that cannot start leaves
  // only its exit status unread.
  (void)threads::start_detached([child = std::move(child)]() mutable { (void)child.wait(); });
  return {};
}

}  // namespace zuvod::desktop
