#include "app/store/sqlite_temp_files.h"

#include <sqlite3.h>

#include <mutex>

#include "app/store/sqlite_budget.h"

namespace zuvod::sqlite {

namespace {

constexpr const char* kVfsName = "zuvod-counted-temp";

// The files SQLite makes for one statement or connection and removes again.
constexpr int kTemporary =
    SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_TRANSIENT_DB | SQLITE_OPEN_SUBJOURNAL;

// Written once, on registration, and only read afterwards.
sqlite3_vfs g_vfs{};
const char* g_name = nullptr;
// The budget in force on this thread, if any; scoped by TempFileBudget.
thread_local TempFileBudget* t_budget = nullptr;

sqlite3_vfs* inner(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

}  // namespace

// A temporary file: our methods in front, the default VFS's file behind.
struct CountedTempFile {
  sqlite3_file base;
  sqlite3_file* real;

  static sqlite3_file* of(sqlite3_file* f) { return reinterpret_cast<CountedTempFile*>(f)->real; }

  static int write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
    if (TempFileBudget* b = t_budget) {
      if (b->written_ + amount > b->limit_) {
        b->exhausted_ = true;
        return SQLITE_FULL;
      }
      b->written_ += amount;
    }
    return of(f)->pMethods->xWrite(of(f), data, amount, offset);
  }
  static int close(sqlite3_file* f) { return of(f)->pMethods->xClose(of(f)); }
  static int read(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
    return of(f)->pMethods->xRead(of(f), data, amount, offset);
  }
  static int truncate(sqlite3_file* f, sqlite3_int64 size) { return of(f)->pMethods->xTruncate(of(f), size); }
  static int sync(sqlite3_file* f, int flags) { return of(f)->pMethods->xSync(of(f), flags); }
  static int file_size(sqlite3_file* f, sqlite3_int64* size) { return of(f)->pMethods->xFileSize(of(f), size); }
  static int lock(sqlite3_file* f, int level) { return of(f)->pMethods->xLock(of(f), level); }
  static int unlock(sqlite3_file* f, int level) { return of(f)->pMethods->xUnlock(of(f), level); }
  static int reserved(sqlite3_file* f, int* out) { return of(f)->pMethods->xCheckReservedLock(of(f), out); }
  static int control(sqlite3_file* f, int op, void* arg) {
    // With a chunk size set, a size hint makes the default VFS take the
    // space without a write we could count; both are only hints.
    if (op == SQLITE_FCNTL_CHUNK_SIZE || op == SQLITE_FCNTL_SIZE_HINT) return SQLITE_OK;
    return of(f)->pMethods->xFileControl(of(f), op, arg);
  }
  static int sector_size(sqlite3_file* f) { return of(f)->pMethods->xSectorSize(of(f)); }
  static int characteristics(sqlite3_file* f) { return of(f)->pMethods->xDeviceCharacteristics(of(f)); }

  // Version 1: no shared memory, which a temporary file never has, and no
  // memory mapping, through which a sort would write its file unseen.
  static constexpr sqlite3_io_methods kMethods = {1,    &close,       &read,   &write,           &truncate,
                                                  &sync, &file_size, &lock,   &unlock,          &reserved,
                                                  &control, &sector_size, &characteristics, nullptr, nullptr,
                                                  nullptr, nullptr,       nullptr, nullptr};

  static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
    sqlite3_vfs* below = inner(vfs);
    // Any other file is the default VFS's own, in the room we were given.
    if (!(flags & kTemporary)) return below->xOpen(below, name, file, flags, out_flags);
    auto* counted = reinterpret_cast<CountedTempFile*>(file);
    counted->real = reinterpret_cast<sqlite3_file*>(counted + 1);
    counted->real->pMethods = nullptr;
    const int rc = below->xOpen(below, name, counted->real, flags, out_flags);
    // SQLite closes a file whose methods are set, even after a failed open.
    counted->base.pMethods = counted->real->pMethods ? &kMethods : nullptr;
    return rc;
  }
};

namespace {

// The rest of the VFS is the default one's, called with its own handle.
int vfs_delete(sqlite3_vfs* v, const char* name, int sync) { return inner(v)->xDelete(inner(v), name, sync); }
int vfs_access(sqlite3_vfs* v, const char* name, int flags, int* out) {
  return inner(v)->xAccess(inner(v), name, flags, out);
}
int vfs_full_path(sqlite3_vfs* v, const char* name, int size, char* out) {
  return inner(v)->xFullPathname(inner(v), name, size, out);
}
void* vfs_dl_open(sqlite3_vfs* v, const char* name) { return inner(v)->xDlOpen(inner(v), name); }
void vfs_dl_error(sqlite3_vfs* v, int size, char* out) { inner(v)->xDlError(inner(v), size, out); }
void (*vfs_dl_sym(sqlite3_vfs* v, void* lib, const char* symbol))(void) {
  return inner(v)->xDlSym(inner(v), lib, symbol);
}
void vfs_dl_close(sqlite3_vfs* v, void* lib) { inner(v)->xDlClose(inner(v), lib); }
int vfs_randomness(sqlite3_vfs* v, int size, char* out) { return inner(v)->xRandomness(inner(v), size, out); }
int vfs_sleep(sqlite3_vfs* v, int micros) { return inner(v)->xSleep(inner(v), micros); }
int vfs_time(sqlite3_vfs* v, double* out) { return inner(v)->xCurrentTime(inner(v), out); }
int vfs_last_error(sqlite3_vfs* v, int size, char* out) { return inner(v)->xGetLastError(inner(v), size, out); }
int vfs_time_ms(sqlite3_vfs* v, sqlite3_int64* out) {
  sqlite3_vfs* below = inner(v);
  if (below->iVersion >= 2 && below->xCurrentTimeInt64) return below->xCurrentTimeInt64(below, out);
  double days = 0;
  const int rc = below->xCurrentTime(below, &days);
  *out = static_cast<sqlite3_int64>(days * 86400000.0);
  return rc;
}

}  // namespace

const char* counted_temp_vfs() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Finding the default VFS starts SQLite; its allocator is wrapped first.
    (void)install_memory_budget();
    sqlite3_vfs* below = sqlite3_vfs_find(nullptr);
    if (!below) return;
    g_vfs = sqlite3_vfs{.iVersion = 2,
                        .szOsFile = static_cast<int>(sizeof(CountedTempFile)) + below->szOsFile,
                        .mxPathname = below->mxPathname,
                        .pNext = nullptr,
                        .zName = kVfsName,
                        .pAppData = below,
                        .xOpen = &CountedTempFile::open,
                        .xDelete = &vfs_delete,
                        .xAccess = &vfs_access,
                        .xFullPathname = &vfs_full_path,
                        .xDlOpen = &vfs_dl_open,
                        .xDlError = &vfs_dl_error,
                        .xDlSym = &vfs_dl_sym,
                        .xDlClose = &vfs_dl_close,
                        .xRandomness = &vfs_randomness,
                        .xSleep = &vfs_sleep,
                        .xCurrentTime = &vfs_time,
                        .xGetLastError = &vfs_last_error,
                        .xCurrentTimeInt64 = &vfs_time_ms,
                        .xSetSystemCall = nullptr,
                        .xGetSystemCall = nullptr,
                        .xNextSystemCall = nullptr};
    if (sqlite3_vfs_register(&g_vfs, 0) == SQLITE_OK) g_name = kVfsName;
  });
  return g_name;
}

TempFileBudget::TempFileBudget(std::int64_t bytes) : limit_(bytes), outer_(t_budget) { t_budget = this; }

TempFileBudget::~TempFileBudget() { t_budget = outer_; }

}  // namespace zuvod::sqlite
