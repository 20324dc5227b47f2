#include "platform/leak_check.h"

#if defined(ZUVOD_SANITIZE)
#include <sanitizer/lsan_interface.h>
#endif

namespace zuvod::leak_check {

int checked(int code) {
#if defined(ZUVOD_SANITIZE)
  // The recoverable form returns instead of ending the process itself, so a
  // leak is told by our code whatever LSAN_OPTIONS say of exit codes; it
  // finds nothing when the options switch leak detection off.
  if (__lsan_do_recoverable_leak_check() != 0) return kLeaked;
#endif
  return code;
}

}  // namespace zuvod::leak_check
