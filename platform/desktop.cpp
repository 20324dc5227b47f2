#include "platform/desktop.h"

#include <thread>

#include "platform/process.h"

namespace zuvod::desktop {

Status open(const std::string& opener, const std::string& target) {
  process::Options options;
  options.in = process::Stream::null;
  options.out = process::Stream::null;
  options.err = process::Stream::null;
  auto child = TRY(process::Child::spawn({opener, target}, options));
  std::thread([child = std::move(child)]() mutable { (void)child.wait(); }).detach();
  return {};
}

}  // namespace zuvod::desktop
