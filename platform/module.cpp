#include "platform/module.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include "platform/text.h"

namespace kf::platform {

std::u16string ModulePathOf(const void* address) {
  Dl_info info{};
  if (!address || dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname) return {};
  // dladdr may answer the name the module was loaded by: make it absolute.
  char resolved[PATH_MAX];
  const char* path = realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
  return Utf8ToUtf16(path);
}

}  // namespace kf::platform
