// The third source of the gateway key: the Google Cloud command-line tool,
// which reads the secret "AI_GATEWAY_API_KEY" of the project with the
// user's own sign-in. First through the user's login shell (where the
// user's PATH lives), then, when that gives no usable answer, the tool
// itself found in absolute search folders only.
//
// Every child is started by argv (the shell gets a fixed script, no outside
// text), in a session of its own without a controlling terminal (at the
// head of its own process group), and the whole group is killed when it
// overruns its deadline. Its output is never logged.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace zuvod::secrets {

struct GcloudError {
  enum class Kind {
    NotFound,  // failed to start, or found in no search folder
    Timeout,   // ran past its deadline (and was killed)
    Failed,    // ran and failed; `reason` comes from its error output
    NotAKey,   // gave something that is not a key
  };
  Kind kind = Kind::NotFound;
  std::string reason;

  bool operator==(const GcloudError&) const = default;
};

// What the key lookup asks of the outside world besides the environment.
class Sources {
 public:
  virtual ~Sources() = default;
  // The raw key text (untrimmed) or why there is none.
  virtual Result<std::string, GcloudError> gcloud() = 0;
};

struct GcloudLimits {
  std::chrono::milliseconds deadline{25'000};  // per child
  std::chrono::milliseconds poll{40};
  std::chrono::milliseconds drain{2'000};  // output still arriving after the child ended
};

class System final : public Sources {
 public:
  explicit System(GcloudLimits limits = {}) : limits_(limits) {}
  Result<std::string, GcloudError> gcloud() override;

 private:
  GcloudLimits limits_;
};

std::string_view gcloud_project();
// secrets versions access latest --secret=… --project=…
std::vector<std::string> gcloud_args();
// The one-line script the login shell runs; it frames the output with markers.
std::string gcloud_script();

// The folders searched for the tool, in order, absolute ones only: PATH's
// entries, then the usual install folders.
std::vector<std::string> search_folders();
// The login shell: $SHELL when it is a known shell and a regular file, else
// /bin/zsh when there is one, else /bin/sh.
std::string login_shell();

struct ChildOutput {
  std::string out;
  std::string err;
  bool exited = false;  // false when a signal ended it
  int code = 0;
};

// Runs argv (stdin from /dev/null, both outputs read, its own session) under the deadline;
// NotFound when it cannot start, Timeout (group killed and reaped) when it
// overruns.
Result<ChildOutput, GcloudError> wait_output(const std::vector<std::string>& argv,
                                             const std::vector<std::pair<std::string, std::string>>& env,
                                             const GcloudLimits& limits);

// The raw key and gcloud's exit code framed by the markers in the login
// shell's output, the last complete frame counting; nothing without one.
struct ShellAnswer {
  std::string key;
  int code = 0;
};
std::optional<ShellAnswer> read_markers(std::string_view output);

// The line of an error output that says what went wrong, at most 240
// characters: the last one holding "ERROR", else the last one.
std::string failure_reason(std::string_view bytes);

// The Chinese sentence the settings page shows for a failure.
std::string gcloud_error(const GcloudError& error);

}  // namespace zuvod::secrets
