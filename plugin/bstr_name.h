// A parameter name as the host tree expects it: a BSTR the caller allocates
// and frees. Test with operator bool: a failed allocation must make the
// calling COM method answer E_OUTOFMEMORY.
#pragma once

#include <utility>

#include "platform/oleauto.h"

namespace kf::plugin {

class BstrName {
 public:
  explicit BstrName(LPCOLESTR text) : text_(SysAllocString(text)) {}
  BstrName(const BstrName&) = delete;
  BstrName& operator=(const BstrName&) = delete;
  ~BstrName() { SysFreeString(text_); }

  explicit operator bool() const { return text_ != nullptr; }
  operator BSTR() const { return text_; }

 private:
  BSTR text_;
};

}  // namespace kf::plugin
