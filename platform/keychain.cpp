/*
 * Carries out each keychain operation as one exchange with a helper process. ask spawns the
 * helper, writes the encoded request, reads the reply, reaps the child and has the reply decoded;
 * a single deadline spans the writing and the reading. read, write and remove first locate the
 * helper, while read_from and ask take its path from the caller. Nothing is kept between calls, so
 * each one starts a new process.
 */
#include "platform/keychain.h"

#include <signal.h>

#include <algorithm>

#include <fmt/format.h>

#include "platform/keychain_module.h"
#include "platform/keychain_wire.h"
#include "platform/loader.h"
#include "platform/process.h"

namespace zuvod::keychain {

namespace {

// Enough of a crashed helper's complaint to say what went wrong.
constexpr std::size_t kComplaintBytes = 400;

AppResult<std::filesystem::path> helper() {
  auto found = loader::locate(ZUVOD_KEYCHAIN_HELPER_FILE, ZUVOD_KEYCHAIN_HELPER_DIR);
  if (!found) return err_of(AppError::keychain(fmt::format("钥匙串助手程序缺失：{}", found.error())));
  return *found;
}

// A signal is named in preference to an exit code, and -1 stands in when the status holds neither.
AppError broken_helper(const process::ExitStatus& status, std::string_view complaint) {
  const std::string how = status.signal ? fmt::format("被信号 {} 终止", *status.signal)
                                        : fmt::format("退出码 {}", status.code.value_or(-1));
  return AppError::keychain(fmt::format("钥匙串助手程序没有给出回答（{}）{}", how,
                                        complaint.substr(0, kComplaintBytes)));
}

// The answer's fields, as keychain_wire.h lays them out.
AppResult<std::optional<std::vector<std::string>>> understood(const process::RunResult& ran) {
  auto fields = wire::decode(ran.output.out);
  // Empty output decodes to an empty list, so a helper that died before answering lands here
  // together with garbled framing.
  if (!fields || fields->empty()) return err_of(broken_helper(ran.status, ran.output.err));
  const std::string status = (*fields)[0];
  // Callers see only what follows the status: "ok" with a secret becomes a list of one, and a bare
  // "ok" an empty list, which still differs from the empty optional of "none".
  fields->erase(fields->begin());
  if (status == "ok") return fields;
  if (status == "none") return std::optional<std::vector<std::string>>{};
  if (status == "error" && !fields->empty()) return err_of(AppError::keychain((*fields)[0]));
  return err_of(broken_helper(ran.status, ran.output.err));
}

AppResult<std::optional<std::vector<std::string>>> ask_beside(const std::vector<std::string_view>& request) {
  const auto path = TRY(helper());
  return ask(path, request, time_limit);
}

}  // namespace

AppResult<std::optional<std::vector<std::string>>> ask(const std::filesystem::path& helper,
                                                        const std::vector<std::string_view>& request,
                                                        std::chrono::milliseconds limit, bool* silent) {
  if (silent) *silent = false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  process::Options options{process::Stream::pipe, process::Stream::pipe, process::Stream::pipe, true};
  auto child = process::Child::spawn({helper.string()}, options);
  if (!child) return err_of(AppError::keychain(fmt::format("钥匙串助手程序无法启动：{}", child.error())));
  std::string message = wire::encode(request);
  // A failed write is not returned at once: a helper that refuses an overlong request answers
  // "error" without reading the rest, and that answer explains more than the broken write.
  auto sent = child->write_input(message, deadline);
  std::fill(message.begin(), message.end(), '\0');
  process::RunResult ran;
  ran.output = child->read_output(deadline);
  if (!ran.output.complete) {
    // The kill comes before the wait, which could otherwise block on a hung helper; the wait then
    // reaps it.
    child->kill(SIGKILL);
    (void)child->wait();
    if (silent) *silent = true;
    // Rounded up, so a limit of 1500 ms is reported as 2 seconds.
    return err_of(AppError::keychain(
        fmt::format("钥匙串在 {} 秒内没有回应，已停止等待", std::chrono::ceil<std::chrono::seconds>(limit).count())));
  }
  auto status = child->wait();
  if (!status) return err_of(AppError::keychain(fmt::format("钥匙串助手程序无法等待：{}", status.error())));
  ran.status = *status;
  if (!sent && ran.output.out.empty()) {
    // A helper killed before it read is told by its death, not by our write.
    if (ran.status.signal) return err_of(broken_helper(ran.status, ran.output.err));
    return err_of(AppError::keychain(fmt::format("钥匙串助手程序没有读完请求：{}", sent.error())));
  }
  auto answer = understood(ran);
  // Wiped only now, because understood decodes from this buffer; the fields it returns are copies.
  std::fill(ran.output.out.begin(), ran.output.out.end(), '\0');
  return answer;
}

AppResult<std::optional<std::string>> read(std::string_view account) { return reading(account).result; }

Reading read_from(const std::filesystem::path& helper, std::string_view account, std::chrono::milliseconds limit) {
  bool silent = false;
  auto fields = ask(helper, {"read", service, account}, limit, &silent);
  if (!fields) return Reading{err_of(std::move(fields).error()), silent};
  // An empty inner optional is the "none" answer: a successful read of an account without a
  // secret.
  if (!*fields) return Reading{std::optional<std::string>{}};
  if ((*fields)->size() != 1) return Reading{err_of(AppError::keychain("钥匙串助手程序的回答无法理解"))};
  return Reading{std::optional<std::string>(std::move((*fields)->front()))};
}

Reading reading(std::string_view account) {
  auto path = helper();
  if (!path) return Reading{err_of(std::move(path).error())};
  return read_from(*path, account, time_limit);
}

AppStatus write(std::string_view account, std::string_view secret, std::string_view label) {
  TRY(ask_beside({"write", service, account, secret, label}));
  return {};
}

AppStatus remove(std::string_view account) {
  TRY(ask_beside({"remove", service, account}));
  return {};
}

}  // namespace zuvod::keychain
