/*
 * Reads a ustar archive held in memory into a list of entries and refuses the whole archive at the
 * first thing it does not accept. The walk goes from header to header: each one is checked in full
 * before its entry is taken, and it yields the offset of the next. An all-zero block ends the
 * walk, and only then is the presence of the program's own file checked.
 */
#include "app/updates/archive.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>

namespace zuvod::updates::archive {

namespace {

constexpr std::size_t kBlock = 512;

// Field offsets and lengths of a ustar header.
struct Field {
  std::size_t at;
  std::size_t size;
};
constexpr Field kName{0, 100};
constexpr Field kMode{100, 8};
constexpr Field kSize{124, 12};
constexpr Field kChecksum{148, 8};
constexpr Field kType{156, 1};
constexpr Field kMagic{257, 5};
constexpr Field kPrefix{345, 155};

// A field that fills its whole width has no NUL; find then gives npos and the full width is
// returned.
std::string_view field(std::string_view header, Field f) {
  auto text = header.substr(f.at, f.size);
  return text.substr(0, text.find('\0'));
}

// An octal number, padded with spaces or NULs; GNU's base-256 form and
// anything else is refused.
std::optional<std::uint64_t> octal(std::string_view header, Field f) {
  auto text = field(header, f);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // Eleven octal digits stay below 2^33, so the sum below cannot overflow. A blank field is
  // refused, not read as 0.
  if (text.empty() || text.size() > 11) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return std::nullopt;
    value = value * 8 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// The checksum field itself counts as eight spaces. Bytes are added as unsigned, so the sum does
// not depend on the signedness of char.
bool checksum_holds(std::string_view header) {
  const auto stored = octal(header, kChecksum);
  if (!stored) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    const bool in_field = i >= kChecksum.at && i < kChecksum.at + kChecksum.size;
    sum += in_field ? static_cast<unsigned char>(' ') : static_cast<unsigned char>(header[i]);
  }
  return sum == *stored;
}

bool all_zero(std::string_view block) {
  return std::all_of(block.begin(), block.end(), [](char c) { return c == '\0'; });
}

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '+' || c == '-';
}

// Needs a full block at `at`, which read() checks first; *next is set only on success.
Result<Entry> entry_at(std::string_view archive, std::size_t at, std::size_t* next) {
  const auto header = archive.substr(at, kBlock);
  if (field(header, kMagic) != "ustar") return err("安装包不是 tar 格式");
  if (!checksum_holds(header)) return err("安装包的文件头校验不对");
  const char type = header[kType.at];
  // Only plain files: a link, device, folder or extension header could
  // reach outside the program's folder or change what a later entry means.
  if (type != '0' && type != '\0') return err(fmt::format("安装包里有不是普通文件的条目（类型 {}）", type));
  if (!field(header, kPrefix).empty()) return err("安装包里有带目录的文件名");
  std::string name(field(header, kName));
  if (!program_file_name(name)) return err(fmt::format("安装包里有不允许的文件名：{}", name));
  const auto mode = octal(header, kMode);
  const auto size = octal(header, kSize);
  if (!mode || !size) return err(fmt::format("安装包里 {} 的文件头读不懂", name));
  const std::size_t data_at = at + kBlock;
  // Compared by subtraction, which cannot wrap because the header block is known to be there.
  if (*size > archive.size() - data_at) return err(fmt::format("安装包不完整：{} 被截断了", name));
  // Data is padded to whole blocks: 513 bytes take (513 + 511) / 512 = 2 blocks, 0 bytes take
  // none.
  const auto length = static_cast<std::size_t>(*size);
  *next = data_at + (length + kBlock - 1) / kBlock * kBlock;
  return Entry{std::move(name), (*mode & 0111) != 0, archive.substr(data_at, length)};
}

}  // namespace

// name_char admits no slash or backslash, so an accepted name cannot contain a path.
bool program_file_name(std::string_view name) {
  if (!name.starts_with(kProgramName) || name.size() > kName.size) return false;
  return std::all_of(name.begin(), name.end(), name_char) && name.find("..") == std::string_view::npos;
}

Result<std::vector<Entry>> read(std::string_view archive) {
  std::vector<Entry> entries;
  std::set<std::string, std::less<>> names;
  std::size_t at = 0;
  for (;;) {
    // `at` can lie past the end when the last entry's padding is cut off; testing that first keeps
    // the subtraction from wrapping.
    if (at > archive.size() || archive.size() - at < kBlock) return err("安装包不完整：没有结尾");
    if (all_zero(archive.substr(at, kBlock))) break;
    std::size_t next = 0;
    auto entry = TRY(entry_at(archive, at, &next));
    if (!names.insert(entry.name).second) return err(fmt::format("安装包里 {} 出现了两次", entry.name));
    entries.push_back(std::move(entry));
    at = next;
  }
  // Names need only start with kProgramName to be accepted, so the exact one is required here.
  if (!names.contains(kProgramName)) return err(fmt::format("安装包里没有 {}", kProgramName));
  return entries;
}

}  // namespace zuvod::updates::archive
