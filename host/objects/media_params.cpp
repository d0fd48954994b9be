// The host's parameter tree: names holding ordered lists of typed entries,
// child trees and objects.
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/objects/host_objects.h"
#include "host/objects/object_creators.h"
#include "platform/alloc.h"
#include "platform/com_object.h"
#include "platform/com_ptr.h"

namespace kf::host {
namespace {

// Answered only by our own trees, so that a tree can look inside another
// (deep copies, cycle checks). Not an interface of the host's contract.
constexpr IID kIidMediaParamsImpl = {0x3C6E1D52, 0x5B0A, 0x4C3E, {0x9F, 0x21, 0x6A, 0x4D, 0x0B, 0x7E, 0x18, 0xC9}};

// One value stored under a name. `type` says which field is meaningful: `integer` for bool, long,
// colour and 64-bit entries, `real` for doubles, `text` for strings, and `object` for child trees
// and objects. A default Entry reads as absent.
struct Entry {
  LONG type = MEDIA_PARAM_ABSENT;
  LONGLONG integer = 0;  // bool, long, colour, 64-bit
  double real = 0.0;
  std::u16string text;
  kf::ComPtr<IUnknown> object;  // child tree (as IMediaParams) or object
};

// Name lookups by view, so that finding a name allocates nothing.
struct NameHash {
  using is_transparent = void;
  // Hashes a view, so the key strings and the `std::u16string_view` built from a BSTR hash alike.
  // Together with `std::equal_to<>` in `positions_`, this lets `find` run without building a key
  // string.
  std::size_t operator()(std::u16string_view name) const noexcept {
    return std::hash<std::u16string_view>{}(name);
  }
};

// One name with its entries in index order. Remove, and the failing paths of Store and AddChild,
// erase a name once it has no entries left.
struct NamedEntries {
  std::u16string name;
  std::vector<Entry> entries;
};

// The types every numeric getter accepts. A long can therefore be read as a double, or a double as
// a long. String, child and object entries answer S_FALSE to numeric reads.
bool IsNumber(LONG type) {
  return type == MEDIA_PARAM_BOOL || type == MEDIA_PARAM_LONG || type == MEDIA_PARAM_COLOR ||
         type == MEDIA_PARAM_INT64 || type == MEDIA_PARAM_DOUBLE;
}

// A double as a 64-bit integer: truncated toward zero, saturated, NaN 0.
LONGLONG DoubleToInt64(double value) {
  // 3.9 gives 3 and -3.9 gives -3. 9223372036854775807.0 rounds to 2^63 as a double, so any value
  // that cannot fit saturates here instead of overflowing the cast.
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775807.0) return std::numeric_limits<LONGLONG>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<LONGLONG>::min();
  return static_cast<LONGLONG>(value);
}

// Integer-typed entries come back as stored. Only doubles go through the truncating, saturating
// conversion.
LONGLONG AsInt64(const Entry& entry) {
  return entry.type == MEDIA_PARAM_DOUBLE ? DoubleToInt64(entry.real) : entry.integer;
}
double AsDouble(const Entry& entry) {
  return entry.type == MEDIA_PARAM_DOUBLE ? entry.real : static_cast<double>(entry.integer);
}

// One tree object guarded by a recursive mutex. `names_` keeps the names in first-set order for
// NameCount and GetName, and `positions_` maps each name to its place in `names_`. The two must be
// changed together.
class MediaParams : public kf::com::ObjectRoot, public IMediaParams {
 public:
  // Also answers the private IID, which is how FromInterface tells our own trees from foreign
  // ones.
  void* FindInterface(REFIID riid) {
    if (riid == IID_IUnknown || riid == IID_IMediaParams) return static_cast<IMediaParams*>(this);
    if (riid == kIidMediaParamsImpl) return static_cast<IMediaParams*>(this);
    return nullptr;
  }

  // Our own tree behind an interface pointer, or NULL.
  static MediaParams* FromInterface(IUnknown* tree) {
    if (!tree) return nullptr;
    void* found = nullptr;
    if (FAILED(tree->QueryInterface(kIidMediaParamsImpl, &found)) || !found) return nullptr;
    auto* params = static_cast<IMediaParams*>(found);
    // The pointer returned is borrowed. It stays valid only as long as the reference the caller
    // already holds.
    params->Release();  // the caller holds its own reference
    return static_cast<MediaParams*>(params);
  }

  // --- names --------------------------------------------------------------
  HRESULT NameCount(LONG* count) override {
    if (!count) return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    *count = static_cast<LONG>(names_.size());
    return S_OK;
  }
  // `position` counts names in first-set order. The BSTR is a new allocation that the caller
  // frees.
  HRESULT GetName(LONG position, BSTR* name) override {
    if (!name) return E_POINTER;
    *name = nullptr;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (position < 0 || static_cast<std::size_t>(position) >= names_.size()) return E_INVALIDARG;
    const std::u16string& text = names_[position].name;
    *name = SysAllocStringLen(text.data(), static_cast<unsigned>(text.size()));
    return *name ? S_OK : E_OUTOFMEMORY;
  }
  // A missing name or index answers S_FALSE with the type MEDIA_PARAM_ABSENT.
  HRESULT GetType(BSTR name, LONG index, LONG* type) override {
    if (!type) return E_POINTER;
    *type = MEDIA_PARAM_ABSENT;
    if (!name) return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const Entry* entry = Find(name, index);
    if (!entry) return S_FALSE;
    *type = entry->type;
    return S_OK;
  }
  // Index -1 drops the name with all its entries. Any other index removes one entry, and the later
  // entries move down one place. Emptying a name erases it, and the names after it shift in
  // GetName order. A bad index answers S_FALSE, not an error.
  HRESULT Remove(BSTR name, LONG index) override {
    if (!name) return E_POINTER;
    // Declared before the guard, so for index -1 the removed entries are released after the lock
    // is given up.
    std::vector<Entry> removed;  // released after the lock
    std::lock_guard<std::recursive_mutex> guard(lock_);
    NamedEntries* named = FindName(name);
    if (!named) return S_FALSE;
    if (index == -1) {
      removed = std::move(named->entries);
      EraseName(named);
      return S_OK;
    }
    if (index < 0 || static_cast<std::size_t>(index) >= named->entries.size()) return S_FALSE;
    named->entries.erase(named->entries.begin() + index);
    if (named->entries.empty()) EraseName(named);
    return S_OK;
  }

  // --- whole tree ---------------------------------------------------------
  HRESULT Clone(LONG, IMediaParams** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    kf::ComPtr<IMediaParams> copy;
    HRESULT hr = DeepCopy(copy.Out());
    if (FAILED(hr)) return hr;
    *out = copy.Detach();
    return S_OK;
  }
  // A missing name answers S_OK with a count of 0.
  HRESULT Count(BSTR name, LONG* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    if (!name) return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (const NamedEntries* named = FindName(name)) *count = static_cast<LONG>(named->entries.size());
    return S_OK;
  }
  HRESULT Clear() override {
    // Swapped out under the lock and destroyed after the block, so child trees and objects are
    // released with the lock already given up.
    std::vector<NamedEntries> removed;  // released after the lock: children may be shared
    {
      std::lock_guard<std::recursive_mutex> guard(lock_);
      removed.swap(names_);
      positions_.clear();
    }
    return S_OK;
  }

  // --- numbers ------------------------------------------------------------
  HRESULT GetBoolDefault(BSTR name, LONG index, VARIANT_BOOL fallback, VARIANT_BOOL* value) override {
    // The fallback is written first because GetNumber leaves the output unchanged on S_FALSE. A
    // missing or non-numeric entry therefore yields the fallback.
    if (!value) return E_POINTER;
    *value = fallback;
    return GetBool(name, index, value);
  }
  HRESULT GetBool(BSTR name, LONG index, VARIANT_BOOL* value) override {
    // A bool entry returns its stored value unchanged. Any other number becomes true when
    // non-zero, so a double of 0.5 reads as VARIANT_TRUE.
    return GetNumber(name, index, value, [](const Entry& e) -> VARIANT_BOOL {
      if (e.type == MEDIA_PARAM_BOOL) return static_cast<VARIANT_BOOL>(e.integer);
      return AsDouble(e) != 0.0 ? VARIANT_TRUE : VARIANT_FALSE;
    });
  }
  HRESULT SetBool(BSTR name, LONG index, VARIANT_BOOL value) override {
    Entry entry;
    entry.type = MEDIA_PARAM_BOOL;
    entry.integer = value;
    return Store(name, index, std::move(entry));
  }
  HRESULT GetDoubleDefault(BSTR name, LONG index, double fallback, double* value) override {
    if (!value) return E_POINTER;
    *value = fallback;
    return GetDouble(name, index, value);
  }
  HRESULT GetDouble(BSTR name, LONG index, double* value) override {
    return GetNumber(name, index, value, [](const Entry& e) { return AsDouble(e); });
  }
  HRESULT SetDouble(BSTR name, LONG index, double value) override {
    Entry entry;
    entry.type = MEDIA_PARAM_DOUBLE;
    entry.real = value;
    return Store(name, index, std::move(entry));
  }
  HRESULT GetLongDefault(BSTR name, LONG index, LONG fallback, LONG* value) override {
    if (!value) return E_POINTER;
    *value = fallback;
    return GetLong(name, index, value);
  }
  HRESULT GetLong(BSTR name, LONG index, LONG* value) override {
    // A double of 2.7 reads as 2. Other types are converted to 64 bits first, then cast to LONG.
    return GetNumber(name, index, value, [](const Entry& e) { return static_cast<LONG>(AsInt64(e)); });
  }
  HRESULT SetLong(BSTR name, LONG index, LONG value) override {
    return StoreInteger(name, index, MEDIA_PARAM_LONG, value);
  }
  HRESULT GetColorDefault(BSTR name, LONG index, DWORD fallback, DWORD* value) override {
    if (!value) return E_POINTER;
    *value = fallback;
    return GetColor(name, index, value);
  }
  HRESULT GetColor(BSTR name, LONG index, DWORD* value) override {
    return GetNumber(name, index, value, [](const Entry& e) { return static_cast<DWORD>(AsInt64(e)); });
  }
  HRESULT SetColor(BSTR name, LONG index, DWORD value) override {
    return StoreInteger(name, index, MEDIA_PARAM_COLOR, value);
  }
  HRESULT GetInt64Default(BSTR name, LONG index, LONGLONG fallback, LONGLONG* value) override {
    if (!value) return E_POINTER;
    *value = fallback;
    return GetInt64(name, index, value);
  }
  HRESULT GetInt64(BSTR name, LONG index, LONGLONG* value) override {
    return GetNumber(name, index, value, [](const Entry& e) { return AsInt64(e); });
  }
  HRESULT SetInt64(BSTR name, LONG index, LONGLONG value) override {
    return StoreInteger(name, index, MEDIA_PARAM_INT64, value);
  }

  // --- strings ------------------------------------------------------------
  HRESULT GetString(BSTR name, LONG index, BSTR* value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    if (!name) return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const Entry* entry = Find(name, index);
    if (!entry || entry->type != MEDIA_PARAM_STRING) return S_FALSE;
    *value = SysAllocStringLen(entry->text.data(), static_cast<unsigned>(entry->text.size()));
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT SetString(BSTR name, LONG index, BSTR value) override {
    Entry entry;
    entry.type = MEDIA_PARAM_STRING;
    try {
      // A null BSTR stores an empty string. The length comes from SysStringLen, so embedded NUL
      // characters are kept.
      entry.text.assign(value ? value : u"", SysStringLen(value));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return Store(name, index, std::move(entry));
  }

  // --- children and objects -----------------------------------------------
  HRESULT SetChild(BSTR name, LONG index, LONG flag, IMediaParams* tree) override {
    // A non-zero flag stores the given tree itself, so later changes to it show through. Zero
    // stores a deep copy.
    Entry entry;
    HRESULT hr = ChildEntry(flag, tree, &entry);
    return FAILED(hr) ? hr : Store(name, index, std::move(entry));
  }
  // The entry's object is taken under the lock and queried outside it. A non-zero flag hands out
  // the stored tree, so changes reach this tree. Zero hands out a new deep copy that the caller
  // owns.
  HRESULT GetChild(BSTR name, LONG index, LONG flag, IMediaParams** tree) override {
    if (!tree) return E_POINTER;
    *tree = nullptr;
    if (!name) return E_POINTER;
    kf::ComPtr<IUnknown> child;
    {
      std::lock_guard<std::recursive_mutex> guard(lock_);
      const Entry* entry = Find(name, index);
      if (!entry || entry->type != MEDIA_PARAM_CHILD) return S_FALSE;
      child = entry->object;
    }
    IMediaParams* params = nullptr;
    HRESULT hr = child->QueryInterface(IID_IMediaParams, reinterpret_cast<void**>(&params));
    if (FAILED(hr)) return hr;
    if (flag != 0) {
      *tree = params;
      return S_OK;
    }
    hr = params->Clone(2, tree);
    params->Release();
    return hr;
  }
  // Inserts instead of replacing. With entries [A, B], index 1 gives [A, new, B], while -1 or 2
  // appends. An index past the count, or below -1, fails, and a name that FindOrAddName created
  // for this call is dropped again.
  HRESULT AddChild(BSTR name, LONG index, LONG flag, IMediaParams* tree) override {
    if (!name) return E_POINTER;
    Entry entry;
    HRESULT hr = ChildEntry(flag, tree, &entry);
    if (FAILED(hr)) return hr;
    // Answers E_OUTOFMEMORY before touching the tree when the platform's allocation check says to.
    if (kf::platform::AllocationShouldFail()) return E_OUTOFMEMORY;
    try {
      std::lock_guard<std::recursive_mutex> guard(lock_);
      NamedEntries& named = FindOrAddName(name);
      const std::size_t count = named.entries.size();
      if (index < -1 || (index >= 0 && static_cast<std::size_t>(index) > count)) {
        if (named.entries.empty()) DropEmptyName(name);
        return E_INVALIDARG;
      }
      const std::size_t at = index == -1 ? count : static_cast<std::size_t>(index);
      named.entries.insert(named.entries.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  // Works on object and child entries alike. Whether the object answers IStream decides the
  // result.
  HRESULT GetStream(BSTR name, LONG index, LONG, IStream** stream) override {
    if (!stream) return E_POINTER;
    *stream = nullptr;
    kf::ComPtr<IUnknown> object;
    HRESULT hr = FindObject(name, index, &object);
    if (hr != S_OK) return hr;
    return object->QueryInterface(IID_IStream, reinterpret_cast<void**>(stream));
  }
  HRESULT SetStream(BSTR name, LONG index, LONG, IStream* stream) override {
    // SetObject ignores the flag, so the stream is stored as an object entry.
    return SetObject(name, index, 1, stream);
  }
  HRESULT GetObject(BSTR name, LONG index, LONG, IUnknown** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    kf::ComPtr<IUnknown> found;
    HRESULT hr = FindObject(name, index, &found);
    if (hr != S_OK) return hr;
    *object = found.Detach();
    return S_OK;
  }
  HRESULT SetObject(BSTR name, LONG index, LONG, IUnknown* object) override {
    if (!object) return E_POINTER;
    // Storing a tree that holds this one would make a reference cycle. A tree stored this way gets
    // the type MEDIA_PARAM_OBJECT, so GetChild does not see it and DeepCopy shares it instead of
    // copying it.
    if (MediaParams* tree = FromInterface(object); tree && tree->Contains(this)) return E_INVALIDARG;
    Entry entry;
    entry.type = MEDIA_PARAM_OBJECT;
    entry.object = kf::ComPtr<IUnknown>(object);
    return Store(name, index, std::move(entry));
  }

 private:
  // --- lookup (lock held) -------------------------------------------------
  // Names are found through `positions_` (name -> place in `names_`), so
  // that a tree of many thousand names fills and reads in linear time.
  NamedEntries* FindName(BSTR name) {
    // The length comes from SysStringLen, so names that differ after an embedded NUL stay
    // distinct.
    const auto found = positions_.find(std::u16string_view(name, SysStringLen(name)));
    return found == positions_.end() ? nullptr : &names_[found->second];
  }
  NamedEntries& FindOrAddName(BSTR name) {
    if (NamedEntries* named = FindName(name)) return *named;
    std::u16string key(name, SysStringLen(name));
    // The map entry is added first. If the vector cannot grow, it is erased again so that
    // `positions_` never points past `names_`.
    const auto [at, added] = positions_.emplace(key, names_.size());
    try {
      names_.push_back({std::move(key), {}});
    } catch (...) {
      positions_.erase(at);
      throw;
    }
    return names_.back();
  }
  void DropEmptyName(BSTR name) {
    NamedEntries* named = FindName(name);
    if (named && named->entries.empty()) EraseName(named);
  }
  // Removes a name; the names after it move up one place.
  void EraseName(NamedEntries* named) {
    // Every later position is decremented. With names [a, b, c], erasing b moves c from 2 to 1.
    // Each erase costs time linear in the number of names.
    const std::size_t at = static_cast<std::size_t>(named - names_.data());
    positions_.erase(named->name);
    names_.erase(names_.begin() + static_cast<std::ptrdiff_t>(at));
    for (auto& [key, position] : positions_)
      if (position > at) --position;
  }
  // `positions_` made afresh from `names_` (after a wholesale copy).
  void Reindex() {
    // `positions_` is not carried over by a copy of `names_`, so it is rebuilt here from the
    // names' new places.
    positions_.clear();
    positions_.reserve(names_.size());
    for (std::size_t i = 0; i < names_.size(); ++i) positions_.emplace(names_[i].name, i);
  }
  // Index -1 and 0 both address the first entry.
  Entry* Find(BSTR name, LONG index) {
    NamedEntries* named = FindName(name);
    if (!named) return nullptr;
    // Any negative index other than -1 finds nothing.
    const LONG at = index == -1 ? 0 : index;
    if (at < 0 || static_cast<std::size_t>(at) >= named->entries.size()) return nullptr;
    return &named->entries[at];
  }

  template <class T, class Convert>
  HRESULT GetNumber(BSTR name, LONG index, T* value, Convert convert) {
    if (!value) return E_POINTER;
    if (!name) return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const Entry* entry = Find(name, index);
    // The Default getters rely on the output being left alone here.
    if (!entry || !IsNumber(entry->type)) return S_FALSE;  // output unchanged
    *value = convert(*entry);
    return S_OK;
  }

  HRESULT StoreInteger(BSTR name, LONG index, LONG type, LONGLONG value) {
    Entry entry;
    entry.type = type;
    entry.integer = value;
    return Store(name, index, std::move(entry));
  }

  // Index -1 or 0 writes the first entry; index = count appends.
  HRESULT Store(BSTR name, LONG index, Entry entry) {
    if (!name) return E_POINTER;
    if (index < -1) return E_INVALIDARG;
    if (kf::platform::AllocationShouldFail()) return E_OUTOFMEMORY;
    // Declared before the guard, so the replaced value, which may hold a child tree, is released
    // after the lock is given up.
    Entry replaced;  // released after the lock
    try {
      std::lock_guard<std::recursive_mutex> guard(lock_);
      NamedEntries& named = FindOrAddName(name);
      const std::size_t at = index == -1 ? 0 : static_cast<std::size_t>(index);
      if (at < named.entries.size()) {
        replaced = std::exchange(named.entries[at], std::move(entry));
      } else if (at == named.entries.size()) {
        named.entries.push_back(std::move(entry));
      } else {
        if (named.entries.empty()) DropEmptyName(name);
        return E_INVALIDARG;
      }
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  HRESULT FindObject(BSTR name, LONG index, kf::ComPtr<IUnknown>* out) {
    if (!name) return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const Entry* entry = Find(name, index);
    if (!entry || (entry->type != MEDIA_PARAM_OBJECT && entry->type != MEDIA_PARAM_CHILD)) return S_FALSE;
    *out = entry->object;
    return S_OK;
  }

  // The entry for a child tree: the tree itself (flag non-zero) or a copy.
  // A tree that holds this one would make a cycle and is refused.
  HRESULT ChildEntry(LONG flag, IMediaParams* tree, Entry* entry) {
    if (!tree) return E_POINTER;
    entry->type = MEDIA_PARAM_CHILD;
    if (flag != 0) {
      if (MediaParams* own = FromInterface(tree); own && own->Contains(this)) return E_INVALIDARG;
      entry->object = kf::ComPtr<IUnknown>(tree);
      return S_OK;
    }
    // A fresh copy cannot hold this tree, so no cycle check is needed on this path.
    kf::ComPtr<IMediaParams> copy;
    HRESULT hr = tree->Clone(2, copy.Out());
    if (FAILED(hr)) return hr;
    if (!copy) return E_UNEXPECTED;
    entry->object = kf::ComPtr<IUnknown>(copy.Get());
    return S_OK;
  }

  // True when `target` is this tree or lies anywhere below it.
  bool Contains(const MediaParams* target) {
    if (this == target) return true;
    std::vector<kf::ComPtr<IUnknown>> below;
    {
      std::lock_guard<std::recursive_mutex> guard(lock_);
      for (const NamedEntries& named : names_)
        for (const Entry& entry : named.entries)
          if (entry.object) below.push_back(entry.object);
    }
    for (auto& object : below)
      if (MediaParams* tree = FromInterface(object.Get()); tree && tree->Contains(target)) return true;
    return false;
  }

  // A new tree with copies of every entry; child trees are copied in turn,
  // other objects are shared.
  HRESULT DeepCopy(IMediaParams** out) {
    kf::ComPtr<IMediaParams> copy;
    HRESULT hr = kf::com::CreateComInstance<MediaParams>(nullptr, IID_IMediaParams, copy.OutVoid());
    if (FAILED(hr)) return hr;
    MediaParams* target = static_cast<MediaParams*>(copy.Get());
    std::vector<NamedEntries> names;
    try {
      std::lock_guard<std::recursive_mutex> guard(lock_);
      names = names_;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    for (NamedEntries& named : names) {
      for (Entry& entry : named.entries) {
        if (entry.type != MEDIA_PARAM_CHILD) continue;
        kf::ComPtr<IMediaParams> child;
        hr = child.QueryFrom(entry.object.Get());
        if (FAILED(hr)) return hr;
        kf::ComPtr<IMediaParams> childCopy;
        hr = child->Clone(2, childCopy.Out());
        if (FAILED(hr)) return hr;
        entry.object = kf::ComPtr<IUnknown>(childCopy.Get());
      }
    }
    try {
      target->names_ = std::move(names);
      target->Reindex();
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    *out = copy.Detach();
    return S_OK;
  }

  // Recursive, so a thread already holding it can call back into the tree.
  std::recursive_mutex lock_;
  std::vector<NamedEntries> names_;  // in the order the names were first set
  // Name to index in `names_`. It is kept in step by FindOrAddName, EraseName and Reindex.
  std::unordered_map<std::u16string, std::size_t, NameHash, std::equal_to<>> positions_;
};

}  // namespace

// The creator served under CLSID_MediaParams. `outer` and `riid` are passed on unchanged.
HRESULT CreateMediaParamsInstance(IUnknown* outer, REFIID riid, void** out) {
  return kf::com::CreateComInstance<MediaParams>(outer, riid, out);
}

// Direct creation that bypasses the class table, answering IMediaParams.
HRESULT CreateMediaParams(IMediaParams** out) {
  return CreateMediaParamsInstance(nullptr, IID_IMediaParams, reinterpret_cast<void**>(out));
}

}  // namespace kf::host
