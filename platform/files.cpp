/*
 * Reads, writes and inspects files, returning system failures as values or dropping them instead
 * of throwing. Work that depends on creation mode, open flags or flushing goes through raw POSIX
 * descriptors; open_regular hands its descriptor to read_regular or write_whole, which then have
 * to close it. write_replacing keeps a fixed order: write the temporary file, flush it, close it,
 * then let replace rename it. The remaining functions wrap std::filesystem through its error_code
 * overloads. No state is kept between calls.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

namespace zuvod::files {

namespace {

// A single write may take fewer bytes than asked, so this loops: if 6 of 10 bytes go out first,
// the next call starts at offset 6 with 4 left. Empty text succeeds without a system call.
Status write_all(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      // The signal came before any byte was taken, so `done` still stands and the same piece is
      // tried again.
      if (errno == EINTR) continue;
      return err(std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

void sync_opened(const std::filesystem::path& p, int flags) {
  const int fd = ::open(p.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

void create_private(const std::filesystem::path& file) {
  // Without O_EXCL an existing file simply opens, and 0600 applies only to a file this call
  // creates.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

Status create_private_new(const std::filesystem::path& file) {
  // O_EXCL makes the existence check and the creation one step, so two callers cannot both
  // succeed; a symbolic link at this name also counts as existing.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return err(std::strerror(errno));
  ::close(fd);
  return {};
}

void restrict_to_owner(const std::filesystem::path& file) {
  struct stat st {};
  // 0644 has 044 in the group and other bits and becomes 0600; 0755 becomes 0700. A file already
  // at 0600 is not touched.
  if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
    ::chmod(file.c_str(), st.st_mode & 0700);
}

void sync_file(const std::filesystem::path& file) { sync_opened(file, O_RDONLY); }

void sync_folder(const std::filesystem::path& folder) { sync_opened(folder, O_RDONLY | O_DIRECTORY); }

Status replace(const std::filesystem::path& temp, const std::filesystem::path& target) {
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    // Kept before unlink, which may overwrite errno with its own result.
    const int e = errno;
    ::unlink(temp.c_str());
    return err(std::strerror(e));
  }
  return {};
}

Status write_replacing(const std::filesystem::path& target, const std::filesystem::path& temp, std::string_view text) {
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return err(fmt::format("cannot write {}: {}", temp.string(), std::strerror(errno)));
  auto written = write_all(fd, text);
  // Flushed before the rename, or a crash could leave the target's name on data that never reached
  // the disk. Skipped after a failed write, so the first error is the one reported.
  if (written && ::fsync(fd) != 0) written = err(std::strerror(errno));
  ::close(fd);
  if (!written) {
    ::unlink(temp.c_str());
    return err(fmt::format("cannot write {}: {}", temp.string(), written.error()));
  }
  // replace has already removed `temp` if the rename failed. Both paths must be on one file
  // system, since rename does not move data across.
  if (auto moved = replace(temp, target); !moved)
    return err(fmt::format("cannot replace {}: {}", target.string(), moved.error()));
  return {};
}

namespace {

// Opened without blocking, so a FIFO without a writer (or reader) cannot
// hold the caller; then only a regular file is accepted.
Result<int> open_regular(const std::filesystem::path& file, int flags, mode_t mode = 0) {
  const int fd = ::open(file.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
  if (fd < 0) return err(std::strerror(errno));
  struct stat st {};
  // Checked on the open descriptor, not the path, so the answer is about the very file that will
  // be read or written.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // A folder opens fine for reading and is caught here. `st` starts zeroed, so a failed fstat
    // counts as not a folder and gives EINVAL.
    const int e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return err(e == EISDIR ? std::strerror(e) : "not a regular file");
  }
  return fd;
}

}  // namespace

Result<std::string> read_regular(const std::filesystem::path& file, std::size_t max_bytes) {
  auto fd = TRY(open_regular(file, O_RDONLY));
  std::string text;
  // Room for the whole file at once: grown by doubling, a file of tens of
  // megabytes would hold its old and new buffers together, and up to twice
  // its size after.
  if (struct stat st{}; ::fstat(fd, &st) == 0 && st.st_size > 0)
    text.reserve(std::min(static_cast<std::size_t>(st.st_size), max_bytes + 1));
  char buffer[65536];
  for (;;) {
    // Tested before each read: with a limit of 10, a file of 10 bytes passes and reaches end of
    // file, while one of 11 is refused.
    if (text.size() > max_bytes) {
      ::close(fd);
      return err(std::string(kTooLarge));
    }
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return err(std::strerror(e));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

Status write_whole(const std::filesystem::path& file, std::string_view text) {
  // Not truncated at open: a FIFO or device must be refused untouched.
  auto fd = TRY(open_regular(file, O_WRONLY | O_CREAT, 0666));
  // Emptied only now that the file is known to be regular. This works in place, so a write that
  // fails midway leaves a partial file, unlike write_replacing.
  Status written = ::ftruncate(fd, 0) == 0 ? write_all(fd, text) : err(std::strerror(errno));
  // Some file systems report a delayed write error only at close; an earlier error takes
  // precedence.
  if (::close(fd) != 0 && written) written = err(std::strerror(errno));
  return written;
}

std::optional<std::int64_t> modified_ns(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  // Widened before multiplying, so the product is computed in 64 bits: 2 s and 5 ns give
  // 2000000005.
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

namespace {

Kind kind_from(const std::filesystem::file_status& status) {
  switch (status.type()) {
    // `none` is the type given when the status could not be read, so a denied path is reported
    // like an absent one.
    case std::filesystem::file_type::none:
    case std::filesystem::file_type::not_found: return Kind::missing;
    case std::filesystem::file_type::regular: return Kind::regular;
    case std::filesystem::file_type::directory: return Kind::folder;
    case std::filesystem::file_type::symlink: return Kind::link;
    default: return Kind::other;
  }
}

}  // namespace

Kind kind_of(const std::filesystem::path& path, bool follow) {
  std::error_code ec;
  return kind_from(follow ? std::filesystem::status(path, ec) : std::filesystem::symlink_status(path, ec));
}

std::optional<std::uintmax_t> size_of(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return std::nullopt;
  return size;
}

Listing list_folder(const std::filesystem::path& folder) {
  Listing listing;
  std::error_code ec;
  // A failed increment sets `ec` and ends the loop, leaving the entries gathered so far in place.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Separate from `ec`, so one entry whose kind cannot be read becomes `missing` without ending
    // the listing.
    std::error_code kind_ec;
    listing.entries.push_back(Entry{it->path(), kind_from(it->symlink_status(kind_ec))});
  }
  if (ec) listing.error = ec.message();
  return listing;
}

bool same_existing(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

std::optional<std::filesystem::path> resolved(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  return canonical;
}

Status create_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  // The returned bool is false for a folder that already exists, so only `ec` tells a failure.
  std::filesystem::create_directories(folder, ec);
  if (ec) return err(ec.message());
  return {};
}

Status rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  // Unlike replace, a failure here leaves `from` where it was.
  std::filesystem::rename(from, to, ec);
  if (ec) return err(ec.message());
  return {};
}

Status set_mode(const std::filesystem::path& path, unsigned mode) {
  std::error_code ec;
  std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode), ec);
  if (ec) return err(ec.message());
  return {};
}

void remove(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

void remove_tree(const std::filesystem::path& folder) {
  std::error_code ignored;
  // A symbolic link inside the tree is removed itself; what it points to stays.
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace zuvod::files
