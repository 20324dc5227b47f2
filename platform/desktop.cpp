#include "platform/desktop.h"

#include <thread>

#include "platform/process.h"

namespace zuvod::desktop {

Status open(const std::string& opener, const std::string& target) {
  process::Options options;
  options.in = process::Stream::null;
  options.out = process::Stream::null;
  options.err = process::Stream::null;
  auto child = process::Child::spawn({opener, target}, options);
  if (!child) return err(std::move(child).error());
  std::thread([child = std::move(child).value()]() mutable { (void)child.wait(); }).detach();
  return {};
}

}  // namespace zuvod::desktop
