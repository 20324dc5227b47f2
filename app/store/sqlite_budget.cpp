#include "app/store/sqlite_budget.h"

#include <sqlite3.h>

#include <algorithm>
#include <mutex>

namespace zuvod::sqlite {

namespace {

// Written once, before SQLite starts, and only read afterwards.
sqlite3_mem_methods g_system{};
bool g_installed = false;
// The budget in force on this thread, if any; scoped by MemoryBudget.
thread_local MemoryBudget* t_budget = nullptr;

// What a block of `size` bytes as SQLite sees it takes from the heap:
// SQLite's allocator keeps the size in 8 bytes before the block, and the C
// library's keeps an 8-byte header and rounds every block up to 16 bytes.
std::int64_t held(int size) { return (static_cast<std::int64_t>(size) + 16 + 15) & ~std::int64_t{15}; }

}  // namespace

struct BudgetedAllocator {
  static bool admit(MemoryBudget& b, std::int64_t more) {
    if (more > 0 && b.used_ + more > b.limit_) {
      b.exhausted_ = true;
      return false;
    }
    return true;
  }
  static void count(MemoryBudget& b, std::int64_t more) {
    b.used_ += more;
    b.peak_ = std::max(b.peak_, b.used_);
  }
  static void* malloc(int n) {
    MemoryBudget* b = t_budget;
    if (!b) return g_system.xMalloc(n);
    if (!admit(*b, held(n))) return nullptr;
    void* p = g_system.xMalloc(n);
    if (p) count(*b, held(g_system.xSize(p)));
    return p;
  }
  static void free(void* p) {
    if (!p) return;
    if (MemoryBudget* b = t_budget) count(*b, -held(g_system.xSize(p)));
    g_system.xFree(p);
  }
  static void* realloc(void* p, int n) {
    MemoryBudget* b = t_budget;
    if (!b) return g_system.xRealloc(p, n);
    const std::int64_t old = p ? held(g_system.xSize(p)) : 0;
    if (!admit(*b, held(n) - old)) return nullptr;
    void* q = g_system.xRealloc(p, n);
    if (q) count(*b, held(g_system.xSize(q)) - old);
    return q;
  }
  static int size(void* p) { return g_system.xSize(p); }
  static int roundup(int n) { return g_system.xRoundup(n); }
  static int init(void* data) { return g_system.xInit(data); }
  static void shutdown(void* data) { g_system.xShutdown(data); }
};

bool install_memory_budget() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &g_system) != SQLITE_OK) return;
    sqlite3_mem_methods wrapped{&BudgetedAllocator::malloc, &BudgetedAllocator::free, &BudgetedAllocator::realloc,
                                &BudgetedAllocator::size,   &BudgetedAllocator::roundup, &BudgetedAllocator::init,
                                &BudgetedAllocator::shutdown, g_system.pAppData};
    g_installed = sqlite3_config(SQLITE_CONFIG_MALLOC, &wrapped) == SQLITE_OK;
  });
  return g_installed;
}

MemoryBudget::MemoryBudget(std::int64_t bytes) : limit_(bytes), outer_(t_budget) { t_budget = this; }

MemoryBudget::~MemoryBudget() { t_budget = outer_; }

}  // namespace zuvod::sqlite
