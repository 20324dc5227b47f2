/*
 * Keeps the port as one line of text: remember writes it through a temporary file, and read takes
 * back only a number in the same range, so a damaged file counts as none.
 */
#include "app/shell/port_file.h"

#include <unistd.h>

#include <charconv>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/process.h"

namespace zuvod::shell::port_file {
namespace {

constexpr int kMaxPort = 65535;
constexpr std::size_t kLongestText = 31;

std::optional<int> parse_port(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  int port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // Parsing stops at the first character that is no digit, so "80a" leaves end short of the text
  // and is refused, as is a leading space.
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  if (port < 1 || port > kMaxPort) return std::nullopt;
  return port;
}

}  // namespace

std::filesystem::path path_in(const std::filesystem::path& data_dir) { return data_dir / "shell-port"; }

std::optional<int> read(const std::filesystem::path& data_dir) {
  // A port is at most a handful of characters; anything long is not ours.
  const auto text = files::read_regular(path_in(data_dir), kLongestText);
  if (!text) return std::nullopt;
  return parse_port(*text);
}

Status remember(const std::filesystem::path& data_dir, int port) {
  if (port < 1 || port > kMaxPort) return err(fmt::format("{} is not a port number", port));
  const auto target = path_in(data_dir);
  auto temp = target;
  // The process's id in the name, as in shell-port.1234.tmp, keeps two running programs off one
  // temporary file.
  temp += fmt::format(".{}.tmp", process::own_id());
  return files::write_replacing(target, temp, fmt::format("{}\n", port));
}

}  // namespace zuvod::shell::port_file
