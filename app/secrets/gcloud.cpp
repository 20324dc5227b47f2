/*
 * Fetches a secret by running gcloud, first inside the user's login shell and then directly from a
 * list of absolute folders. Both runs go through wait_output, which gathers the output under a
 * deadline. The shell run's output is cut out of its surroundings by markers, while the direct run
 * is judged by its exit code. Failures travel as GcloudError, and gcloud_error turns them into the
 * sentence for the user.
 */
#include "app/secrets/gcloud.h"

#include <fmt/format.h>
#include <signal.h>
#include <stdlib.h>
#include <utf8.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <thread>

#include "app/devices/machine.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/process.h"
#include "core/unitext.h"

#ifndef ZUVOD_GCLOUD_PROJECT
#define ZUVOD_GCLOUD_PROJECT "tavro-modelgate"
#endif

namespace zuvod::secrets {

namespace {

constexpr std::string_view kSecretName = "AI_GATEWAY_API_KEY";
// The markers separate the answer from anything the shell's startup files print. read_markers
// searches for the same strings that gcloud_script prints.
constexpr std::string_view kBegin = "@@tavro-key-begin@@";
constexpr std::string_view kCode = "@@tavro-key-code@@";
constexpr std::string_view kEnd = "@@tavro-key-end@@";
// The status a shell gives when a command is not found.
constexpr int kNotFoundCode = 127;
constexpr std::size_t kReasonChars = 240;
constexpr std::string_view kNoReason = "没有给出原因";
constexpr std::string_view kFallbackPath = "/usr/bin:/bin";
constexpr std::array<std::string_view, 5> kKnownShells{"sh", "zsh", "ksh", "bash", "dash"};

using Clock = std::chrono::steady_clock;

// Invalid sequences are replaced, which lets failure_reason step through characters without
// checking them.
std::string valid_utf8(std::string_view bytes) {
  std::string text(bytes);
  if (!utf8::is_valid(text.begin(), text.end())) text = utf8::replace_invalid(text);
  return text;
}

std::string env_or_empty(const char* name) { return env::get_or_empty(name); }

bool is_regular_file(const std::string& path) {
  return files::kind_of(path, true) == files::Kind::regular;
}

// "+12", "-3", "0": a sign, then digits only, within 32 bits.
std::optional<int> signed_32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // INT32_MAX has 10 digits, so this limit admits every 32-bit value without leading zeros and
  // keeps the sum far inside a long long. 2147483648 passes here and is refused by the range test
  // below, while -2147483648 is accepted because the sign is applied first.
  if (text.empty() || text.size() > 10) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int>(value);
}

// Changes only the bytes A to Z, so multi-byte UTF-8 text survives and the locale plays no part.
std::string lower_ascii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

// PATH for the direct run: every folder searched, or the system's own
// folders when one cannot be written into PATH.
std::string path_of(const std::vector<std::string>& folders) {
  // A colon separates PATH entries and cannot be escaped, so a folder containing one would be read
  // as two.
  if (std::any_of(folders.begin(), folders.end(), [](const std::string& f) { return f.find(':') != std::string::npos; }))
    return std::string(kFallbackPath);
  std::string path;
  for (const auto& folder : folders) {
    if (!path.empty()) path += ':';
    path += folder;
  }
  return path;
}

// Runs the first regular file named gcloud in search order. If that one cannot be started, later
// folders are not tried and wait_output's NotFound is returned.
Result<std::string, GcloudError> direct_run(const GcloudLimits& limits) {
  const std::vector<std::string> folders = search_folders();
  std::optional<std::string> found;
  for (const auto& folder : folders) {
    const std::string candidate = (std::filesystem::path(folder) / "gcloud").string();
    if (is_regular_file(candidate)) {
      found = candidate;
      break;
    }
  }
  if (!found) return err_of(GcloudError{GcloudError::Kind::NotFound, {}});

  std::vector<std::string> argv{*found};
  for (auto& arg : gcloud_args()) argv.push_back(std::move(arg));
  auto ran = TRY(wait_output(argv, {{"PATH", path_of(folders)}}, limits));
  // A child ended by a signal has code 0 too, so exited must be tested with it.
  if (ran.exited && ran.code == 0) return valid_utf8(ran.out);
  std::string reason = failure_reason(ran.err);
  // These phrases say that a command was missing, so the result is NotFound and not a failure of
  // gcloud itself.
  if (contains_any(reason, {"is not recognized", "不是内部或外部命令"}))
    return err_of(GcloudError{GcloudError::Kind::NotFound, {}});
  return err_of(GcloudError{GcloudError::Kind::Failed, std::move(reason)});
}

}  // namespace

std::string_view gcloud_project() { return ZUVOD_GCLOUD_PROJECT; }

std::vector<std::string> gcloud_args() {
  return {"secrets", "versions", "access", "latest", fmt::format("--secret={}", kSecretName),
          fmt::format("--project={}", gcloud_project())};
}

std::string gcloud_script() {
  std::string args;
  // Arguments are joined without quoting, so none may hold spaces or shell characters; that
  // includes a project name set at build time.
  for (const auto& arg : gcloud_args()) args += (args.empty() ? "" : " ") + arg;
  // c=$? must come straight after the assignment to catch gcloud's status. Command substitution
  // drops trailing newlines from the key, and printf takes it as an argument so that percent signs
  // in it stay literal. For key K and status 0 the frame reads begin marker, K, code marker, 0,
  // end marker, on a line of its own.
  return fmt::format(R"script(k="$(gcloud {})"; c=$?; printf '\n%s%s%s%s%s\n' '{}' "$k" '{}' "$c" '{}')script", args, kBegin,
                     kCode, kEnd);
}

std::vector<std::string> search_folders() {
  std::vector<std::string> folders;
  const std::string path = env_or_empty("PATH");
  // An unset PATH adds no entry, while an empty one adds a single empty entry that the filter
  // below removes. "/a::/b" splits into "/a", "" and "/b", of which the first and last remain.
  if (env::get("PATH")) {
    std::size_t from = 0;
    for (;;) {
      const std::size_t colon = path.find(':', from);
      folders.push_back(path.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
      if (colon == std::string::npos) break;
      from = colon + 1;
    }
  }
  for (std::string_view fixed : {"/opt/homebrew/bin", "/usr/local/bin"}) folders.emplace_back(fixed);
  folders.push_back(env_or_empty("HOME") + "/google-cloud-sdk/bin");
  for (std::string_view fixed :
       {"/opt/homebrew/share/google-cloud-sdk/bin", "/usr/local/share/google-cloud-sdk/bin", "/usr/bin", "/bin"})
    folders.emplace_back(fixed);
  // A relative folder (an empty PATH entry is the working folder) would run
  // whatever "gcloud" lies where the program happens to stand.
  std::erase_if(folders, [](const std::string& f) { return !f.starts_with('/'); });
  return folders;
}

std::string login_shell() {
  const std::string shell = env_or_empty("SHELL");
  const std::string name = std::filesystem::path(shell).filename().string();
  // The script relies on $(...) and $?, so a shell outside the known list is passed over even when
  // it is the user's own.
  if (!shell.empty() && is_regular_file(shell) &&
      std::find(kKnownShells.begin(), kKnownShells.end(), name) != kKnownShells.end())
    return shell;
  if (is_regular_file("/bin/zsh")) return "/bin/zsh";
  return "/bin/sh";
}

// Alternates between reading output and checking for the child's end, so a full pipe cannot block
// the child while it is being waited for. With the default limits it looks about every 40 ms for
// up to 25 s. Any exit code counts as success here; callers judge it.
Result<ChildOutput, GcloudError> wait_output(const std::vector<std::string>& argv,
                                             const std::vector<std::pair<std::string, std::string>>& env,
                                             const GcloudLimits& limits) {
  process::Options options;
  options.in = process::Stream::null;
  options.out = process::Stream::pipe;
  options.err = process::Stream::pipe;
  // The login shell is interactive: in a session of its own it finds no
  // terminal to take over, and its whole session's group dies at the deadline.
  options.own_session = true;
  options.env = env;
  auto child = process::Child::spawn(argv, options);
  if (!child) return err_of(GcloudError{GcloudError::Kind::NotFound, {}});

  ChildOutput result;
  const auto collect = [&](Clock::time_point until) {
    process::Output got = child->read_output(until);
    result.out += got.out;
    result.err += got.err;
    return got.complete;
  };
  const auto deadline = Clock::now() + limits.deadline;
  for (;;) {
    // Capped by the deadline so that the last read does not run a whole poll past it.
    const bool streams_ended = collect(std::min(Clock::now() + limits.poll, deadline));
    if (auto status = child->try_wait()) {
      // The child has ended but a pipe is still open, perhaps held by a process it started. One
      // more bounded read collects late output without waiting for that process to finish.
      if (!streams_ended) collect(Clock::now() + limits.drain);
      result.exited = status->code.has_value();
      result.code = status->code.value_or(0);
      return result;
    }
    // Tested after try_wait, so a child that ended just at the deadline still delivers its result.
    // On a timeout the output gathered so far is dropped.
    if (Clock::now() >= deadline) {
      // The group: a shell's gcloud, and whatever gcloud started, go too.
      child->kill(SIGKILL);
      (void)child->wait();
      return err_of(GcloudError{GcloudError::Kind::Timeout, {}});
    }
    // With both streams ended, reading no longer paces the loop, so this sleep keeps it from
    // spinning while the child lives on.
    if (streams_ended) std::this_thread::sleep_for(limits.poll);
  }
}

std::optional<ShellAnswer> read_markers(std::string_view output) {
  const std::string text = valid_utf8(output);
  // Searches backwards, each marker before the one just found, so text printed ahead of the frame
  // is skipped. A missing marker or a code that is not a number gives nothing, which sends the
  // caller to the direct run.
  const std::size_t end = text.rfind(kEnd);
  if (end == std::string::npos) return std::nullopt;
  const std::size_t code = std::string_view(text).substr(0, end).rfind(kCode);
  if (code == std::string::npos) return std::nullopt;
  const std::size_t begin = std::string_view(text).substr(0, code).rfind(kBegin);
  if (begin == std::string::npos) return std::nullopt;
  const std::string_view code_text =
      unitext::trim(std::string_view(text).substr(code + kCode.size(), end - code - kCode.size()));
  const auto number = signed_32(code_text);
  if (!number) return std::nullopt;
  return ShellAnswer{text.substr(begin + kBegin.size(), code - begin - kBegin.size()), *number};
}

std::string failure_reason(std::string_view bytes) {
  const std::string text = valid_utf8(bytes);
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // A last line without a newline consumes the rest; otherwise the loop would not end.
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    line = unitext::trim(line);
    if (!line.empty()) lines.push_back(line);
  }
  if (lines.empty()) return std::string(kNoReason);
  // The search is case-sensitive and runs from the end. The views point into text, which must
  // outlive them.
  auto chosen = std::find_if(lines.rbegin(), lines.rend(), [](std::string_view l) { return l.find("ERROR") != std::string_view::npos; });
  const std::string_view reason = chosen != lines.rend() ? *chosen : lines.back();
  auto it = reason.begin();
  // Counts code points, not bytes, so no character is cut in half: 300 three-byte characters
  // become 240, or 720 bytes.
  for (std::size_t i = 0; i < kReasonChars && it != reason.end(); ++i) utf8::unchecked::next(it);
  return std::string(reason.begin(), it);
}

std::string gcloud_error(const GcloudError& error) {
  switch (error.kind) {
    case GcloudError::Kind::NotFound:
      return "这台电脑上没有找到 gcloud，所以没法自动取 modelgate 的 key。可以在下面手动填一个。";
    case GcloudError::Kind::Timeout:
      // The 25 seconds repeat the default deadline in GcloudLimits, so the two must change
      // together.
      return "gcloud 超过 25 秒没有返回，可能是网络或代理的问题。可以点「重新获取」再试。";
    case GcloudError::Kind::NotAKey:
      return "gcloud 返回的内容不像一个 key。可以在下面手动填一个。";
    case GcloudError::Kind::Failed:
      break;
  }
  const std::string lowered = lower_ascii(error.reason);
  // Sign-in phrases are tested before permission ones, so a reason holding both asks the user to
  // sign in again. Lowering the text first lets "PERMISSION_DENIED" match "permission".
  if (contains_any(lowered, {"auth login", "reauthentication", "active account"}))
    return "gcloud 需要重新登录。在终端运行 gcloud auth login，然后点「重新获取」。";
  if (contains_any(lowered, {"permission", "denied"}))
    return fmt::format("当前 gcloud 登录的账号没有权限读取 modelgate 的 key（项目 {} 里的 {}）。", gcloud_project(),
                       kSecretName);
  return fmt::format("gcloud 没有取到 modelgate 的 key：{}", error.reason);
}

Result<std::string, GcloudError> System::gcloud() {
  // -i and -l make the shell read its startup files, where PATH is often set, and -c runs the
  // script. The direct run below has a deadline of its own, so both together can take about twice
  // the limit.
  auto shell_run = wait_output({login_shell(), "-ilc", gcloud_script()}, {}, limits_);
  if (shell_run) {
    if (auto answer = read_markers(shell_run->out)) {
      if (answer->code == 0) return std::move(answer->key);
      // A framed code other than 0 or 127 means gcloud ran and failed, so running it again
      // directly is skipped. A timeout, a missing frame or 127 falls through to the direct run.
      if (answer->code != kNotFoundCode)
        return err_of(GcloudError{GcloudError::Kind::Failed, failure_reason(shell_run->err)});
    }
  }
  return direct_run(limits_);
}

}  // namespace zuvod::secrets
