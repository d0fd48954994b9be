// BSTR, VARIANT and the per-thread error object.
#include "platform/oleauto.h"

#include <cstring>
#include <mutex>

#include "platform/alloc.h"
#include "platform/com_object.h"
#include "platform/com_ptr.h"

// ---------------------------------------------------------------------------
// BSTR: [uint32 byte length][characters][terminator]
// ---------------------------------------------------------------------------
namespace {
// The 4-byte byte count sits just before the pointer handed out, so a BSTR points at its first
// character and BstrHeader steps back to the start of the block.
constexpr std::size_t kBstrPrefix = sizeof(std::uint32_t);
// Largest length whose byte count and allocation size stay in range.
constexpr unsigned kMaxBstrLength = 0x7FFFFFF0u / sizeof(OLECHAR);

// This is only meaningful for strings made by SysAllocStringLen; it assumes the prefix lies right
// before text.
std::uint32_t* BstrHeader(BSTR text) {
  return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(text) - kBstrPrefix);
}
}  // namespace

BSTR SysAllocStringLen(LPCOLESTR text, unsigned length) {
  if (length > kMaxBstrLength) return nullptr;
  // The cap on length keeps bytes plus the prefix and terminator inside 32 bits, so byteLength
  // below cannot truncate.
  std::size_t bytes = std::size_t{length} * sizeof(OLECHAR);
  char* block = static_cast<char*>(kf::platform::TryAllocate(kBstrPrefix + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  std::uint32_t byteLength = static_cast<std::uint32_t>(bytes);
  std::memcpy(block, &byteLength, sizeof byteLength);
  BSTR result = reinterpret_cast<BSTR>(block + kBstrPrefix);
  // A null text gives a zero-filled string of the requested length. The terminator after the
  // characters is not counted in the stored length.
  if (text) std::memcpy(result, text, bytes);
  else std::memset(result, 0, bytes);
  result[length] = 0;
  return result;
}

BSTR SysAllocString(LPCOLESTR text) {
  if (!text) return nullptr;
  std::size_t length = 0;
  while (text[length]) ++length;
  // This is checked before narrowing to unsigned, so an over-long string returns null instead of
  // being silently truncated.
  if (length > kMaxBstrLength) return nullptr;
  return SysAllocStringLen(text, static_cast<unsigned>(length));
}

void SysFreeString(BSTR text) {
  if (text) kf::platform::Deallocate(BstrHeader(text));
}

// Returns the stored count instead of scanning for a terminator, so embedded zeros count; a null
// string gives 0.
unsigned SysStringByteLen(BSTR text) {
  if (!text) return 0;
  std::uint32_t byteLength;
  std::memcpy(&byteLength, BstrHeader(text), sizeof byteLength);
  return byteLength;
}

unsigned SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

// ---------------------------------------------------------------------------
// VARIANT
// ---------------------------------------------------------------------------
void VariantInit(VARIANT* value) {
  if (!value) return;
  std::memset(value, 0, sizeof *value);
  value->vt = VT_EMPTY;
}

// Only BSTR and IUnknown payloads are released here; every other type is just reset to VT_EMPTY by
// VariantInit.
HRESULT VariantClear(VARIANT* value) {
  if (!value) return E_POINTER;
  switch (value->vt) {
    case VT_BSTR:
      SysFreeString(value->bstrVal);
      break;
    case VT_UNKNOWN:
      if (value->punkVal) value->punkVal->Release();
      break;
    default:
      break;
  }
  VariantInit(value);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* source) {
  if (!dest || !source) return E_POINTER;
  if (dest == source) return S_OK;
  // Owned payloads are duplicated or AddRef'd before dest is cleared. If the BSTR copy fails, dest
  // is still cleared, and an unsupported type returns DISP_E_BADVARTYPE with dest untouched.
  VARIANT copy = *source;
  switch (source->vt) {
    case VT_BSTR:
      if (source->bstrVal) {
        copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
        if (!copy.bstrVal) {
          VariantClear(dest);
          return E_OUTOFMEMORY;
        }
      }
      break;
    case VT_UNKNOWN:
      if (copy.punkVal) copy.punkVal->AddRef();
      break;
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R8: case VT_BOOL:
    case VT_I8: case VT_UI4:
      break;
    default:
      return DISP_E_BADVARTYPE;
  }
  VariantClear(dest);
  *dest = copy;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Error objects
// ---------------------------------------------------------------------------
namespace {

class ErrorInfo : public kf::com::ObjectRoot, public IErrorInfo, public ICreateErrorInfo {
 public:
  ~ErrorInfo() {
    SysFreeString(source_);
    SysFreeString(description_);
    SysFreeString(helpFile_);
  }

  void* FindInterface(REFIID riid) {
    // IUnknown resolves to the IErrorInfo base, so every query for it returns the same pointer.
    if (riid == IID_IUnknown || riid == IID_IErrorInfo) return static_cast<IErrorInfo*>(this);
    if (riid == IID_ICreateErrorInfo) return static_cast<ICreateErrorInfo*>(this);
    return nullptr;
  }

  HRESULT GetGUID(GUID* guid) override {
    if (!guid) return E_POINTER;
    // Every field is read and written under lock_, so one error object can be shared across
    // threads.
    std::lock_guard<std::mutex> guard(lock_);
    *guid = guid_;
    return S_OK;
  }
  HRESULT GetSource(BSTR* out) override { return CopyOut(source_, out); }
  HRESULT GetDescription(BSTR* out) override { return CopyOut(description_, out); }
  HRESULT GetHelpFile(BSTR* out) override { return CopyOut(helpFile_, out); }
  HRESULT GetHelpContext(DWORD* out) override {
    if (!out) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    *out = helpContext_;
    return S_OK;
  }

  HRESULT SetGUID(REFGUID guid) override {
    std::lock_guard<std::mutex> guard(lock_);
    guid_ = guid;
    return S_OK;
  }
  HRESULT SetSource(LPOLESTR text) override { return Store(source_, text); }
  HRESULT SetDescription(LPOLESTR text) override { return Store(description_, text); }
  HRESULT SetHelpFile(LPOLESTR text) override { return Store(helpFile_, text); }
  HRESULT SetHelpContext(DWORD context) override {
    std::lock_guard<std::mutex> guard(lock_);
    helpContext_ = context;
    return S_OK;
  }

 private:
  // Hands out a fresh copy that the caller must free with SysFreeString; an unset field yields
  // null and S_OK.
  HRESULT CopyOut(BSTR field, BSTR* out) {
    if (!out) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    *out = nullptr;
    if (!field) return S_OK;
    *out = SysAllocStringLen(field, SysStringLen(field));
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT Store(BSTR& field, LPOLESTR text) {
    BSTR copy = nullptr;
    // The copy is made before taking the lock, so an allocation failure leaves the old field in
    // place.
    if (text) {
      copy = SysAllocString(text);
      if (!copy) return E_OUTOFMEMORY;
    }
    std::lock_guard<std::mutex> guard(lock_);
    SysFreeString(field);
    field = copy;
    return S_OK;
  }

  std::mutex lock_;
  GUID guid_ = GUID_NULL;
  BSTR source_ = nullptr;
  BSTR description_ = nullptr;
  BSTR helpFile_ = nullptr;
  DWORD helpContext_ = 0;
};

// The calling thread's error object; released when the thread ends.
struct ThreadErrorSlot {
  // The slot holds one reference, which the destructor releases when the thread ends.
  IErrorInfo* info = nullptr;
  ~ThreadErrorSlot() {
    if (info) info->Release();
  }
};
thread_local ThreadErrorSlot t_errorSlot;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** out) {
  return kf::com::CreateComInstance<ErrorInfo>(nullptr, IID_ICreateErrorInfo,
                                                reinterpret_cast<void**>(out));
}

HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info) {
  if (reserved != 0) return E_INVALIDARG;
  // The new object is AddRef'd before the old one is released, so setting the same object again
  // never drops its count to zero.
  if (info) info->AddRef();
  IErrorInfo* old = t_errorSlot.info;
  t_errorSlot.info = info;
  if (old) old->Release();
  return S_OK;
}

HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (reserved != 0) return E_INVALIDARG;
  *out = t_errorSlot.info;
  // The reference moves to the caller and the slot empties, so a second call returns S_FALSE until
  // SetErrorInfo runs again.
  t_errorSlot.info = nullptr;
  return *out ? S_OK : S_FALSE;
}
