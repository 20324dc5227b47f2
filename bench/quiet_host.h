// A host for benchmarks that build an App without a shell: events go
// nowhere and an exit request is ignored.
#pragma once

#include <string>
#include <string_view>

#include "app/shell/host.h"

namespace zuvod::bench_host {

class NoEvents final : public shell::EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};

class NoExit final : public shell::ExitRequester {
 public:
  void request_exit(int) override {}
};

}  // namespace zuvod::bench_host
