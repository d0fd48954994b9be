// Registry stand-in: the key tree, its file, the registry functions and the
// registration helpers.
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/alloc.h"
#include "platform/text.h"

// Each open key handle (any HKEY other than the three predefined roots) points at one of these. It
// records where the key lives, not its Node, so a handle stays usable after the tree is rebuilt
// from the file; if its key has since been deleted, operations on it answer ERROR_FILE_NOT_FOUND.
struct RegistryKeyHandle {
  int root;                          // kMachine or kUser
  std::vector<std::u16string> path;  // names below the root
};

namespace {

// These double as indexes into Store::roots_ and as the root digit written in each file line.
constexpr int kMachine = 0;
constexpr int kUser = 1;
const char16_t* const kClassesPath[] = {u"Software", u"Classes"};

// Folds only ASCII A–Z, so key and value names match case-insensitively for ASCII letters and
// exactly for every other character.
char16_t Fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool SameName(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

// One key in the tree. Children and values are found by linear search with SameName, so the first
// entry whose name folds equal wins. Vectors keep creation order, which fixes the order of lines
// in the saved file and the indexes seen by RegEnumKey.
struct Node {
  std::u16string name;
  std::vector<std::pair<std::u16string, std::u16string>> values;  // in order of creation
  std::vector<std::unique_ptr<Node>> children;

  Node* Child(const std::u16string& childName) const {
    for (const auto& child : children)
      if (SameName(child->name, childName)) return child.get();
    return nullptr;
  }
  std::u16string* Value(const std::u16string& valueName) {
    for (auto& value : values)
      if (SameName(value.first, valueName)) return &value.second;
    return nullptr;
  }
};

// Identity of the file as last read or written, to notice other writers.
struct FileIdentity {
  // Both sides are compared field by field. A missing file equals another missing file, so an
  // absent registry is not re-read on every call.
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long mtimeNs = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity Identify(const std::string& path) {
  FileIdentity id;
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) {
    id.exists = true;
    id.device = info.st_dev;
    id.inode = info.st_ino;
    id.size = info.st_size;
    // Nanosecond mtime together with size, device and inode lets Refresh notice a rewrite that
    // lands within the same second. It also notices a rename over the file, which changes the
    // inode.
    id.mtimeNs = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
  }
  return id;
}

std::string DefaultRegistryFile() {
  // Priority: a non-empty KF_REGISTRY_FILE, then a file under a non-empty HOME, then a relative
  // name resolved against the current directory.
  if (const char* setting = std::getenv("KF_REGISTRY_FILE"); setting && *setting) return setting;
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::string(home) + "/.config/kinefold/registry";
  return ".kinefold-registry";
}

// --- File format -----------------------------------------------------------
// One line per key ("K") and per value ("V"), fields separated by tabs:
//   K <root> <name>...
//   V <root> <count> <name>... <value name> <data>
// Fields are UTF-8 with backslash, tab, CR and LF escaped.
std::string Escape(const std::u16string& text) {
  std::string out;
  // Escaping is applied to the UTF-8 bytes, so tabs inside names can never split a field when
  // SplitTabs reads the line back.
  for (char c : kf::platform::Utf16ToUtf8(text)) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::u16string Unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A backslash followed by any other character yields that character, so "\\\\" becomes one
    // backslash. A lone backslash at the end of a field is kept as it is.
    if (field[i] == '\\' && i + 1 < field.size()) {
      char next = field[++i];
      out += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    } else {
      out += field[i];
    }
  }
  return kf::platform::Utf8ToUtf16(out);
}

// Always returns at least one field: an empty line gives {""}, and "a\t" gives {"a", ""}, so an
// empty last field such as a default value name survives.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

// Holds both root trees, the file they mirror, the open handles and the classes-root override, all
// guarded by `lock`. Callers take the lock and call Refresh before touching the tree, and call
// Save after every change so other processes see it.
class Store {
 public:
  std::recursive_mutex lock;

  // Makes the tree match the file, reading it when someone else changed it.
  void Refresh() {
    if (path_.empty()) path_ = DefaultRegistryFile();
    FileIdentity now = Identify(path_);
    // The first call always reads, because loaded_ starts false and SetPath resets it. Later calls
    // re-read only when the file's identity differs from what this process last read or wrote.
    if (loaded_ && now == identity_) return;
    // Both roots are emptied before parsing, so keys deleted by another writer disappear; a
    // missing or unreadable file leaves an empty tree. Handles and the override keep their paths
    // untouched by the reload.
    roots_[kMachine] = Node{};
    roots_[kUser] = Node{};
    std::ifstream in(path_, std::ios::binary);
    std::string line;
    while (in && std::getline(in, line)) ParseLine(line);
    identity_ = now;
    loaded_ = true;
  }

  // Writes the tree through a temporary file and a rename.
  LONG Save() {
    std::ostringstream text;
    // The header line has a single field, so ParseLine skips it when reading.
    text << "KFREG1\n";
    for (int root = 0; root < 2; ++root) {
      std::vector<std::u16string> path;
      WriteNode(text, root, roots_[root], path, true);
    }
    // Directory part of the path. For example, "/home/u/.config/kinefold/registry" gives
    // "/home/u/.config/kinefold"; a path with no slash gives "" and no directories are made.
    std::string directory = path_.substr(0, path_.find_last_of('/') == std::string::npos ? 0 : path_.find_last_of('/'));
    if (!directory.empty()) MakeDirectories(directory);
    // The process id keeps two processes from writing the same temporary file. The rename onto
    // path_ then replaces the file in one step, so readers see either the old text or the new
    // text, never a partial one.
    std::string temporary = path_ + ".tmp." + std::to_string(::getpid());
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out << text.str();
      out.flush();
      if (!out) {
        ::unlink(temporary.c_str());
        return ERROR_WRITE_FAULT;
      }
    }
    if (::rename(temporary.c_str(), path_.c_str()) != 0) {
      ::unlink(temporary.c_str());
      return ERROR_WRITE_FAULT;
    }
    // Recording the identity of our own write keeps the next Refresh from re-reading what this
    // process just saved.
    identity_ = Identify(path_);
    return ERROR_SUCCESS;
  }

  void SetPath(const std::string& path) {
    path_ = path;
    loaded_ = false;
  }
  const std::string& Path() {
    if (path_.empty()) path_ = DefaultRegistryFile();
    return path_;
  }

  Node& Root(int root) { return roots_[root]; }

  // Walks the path one name at a time and returns null at the first missing name. An empty path
  // gives the root itself.
  Node* Find(int root, const std::vector<std::u16string>& path) {
    Node* node = &roots_[root];
    for (const auto& name : path) {
      node = node->Child(name);
      if (!node) return nullptr;
    }
    return node;
  }

  // Like Find, but adds any missing keys along the way, so creating a\b\c also creates a and a\b.
  // Existing keys are reused, and their stored spelling is kept.
  Node* Create(int root, const std::vector<std::u16string>& path) {
    Node* node = &roots_[root];
    for (const auto& name : path) {
      Node* child = node->Child(name);
      if (!child) {
        node->children.push_back(std::make_unique<Node>());
        child = node->children.back().get();
        child->name = name;
      }
      node = child;
    }
    return node;
  }

  // Every handle returned by NewHandle until RegCloseKey; ResolveForOpen refuses any other
  // non-predefined HKEY with ERROR_INVALID_HANDLE.
  std::set<HKEY> liveHandles;
  // When set, HKEY_CLASSES_ROOT resolves to this place for both reads and writes.
  std::unique_ptr<RegistryKeyHandle> classesOverride;

 private:
  void ParseLine(const std::string& line) {
    std::vector<std::string> fields = SplitTabs(line);
    // Lines with fewer than two fields, or a root other than "0" or "1", are ignored; this
    // includes the header and blank lines.
    if (fields.size() < 2 || (fields[1] != "0" && fields[1] != "1")) return;
    int root = fields[1] == "0" ? kMachine : kUser;
    std::vector<std::u16string> path;
    if (fields[0] == "K") {
      for (std::size_t i = 2; i < fields.size(); ++i) path.push_back(Unescape(fields[i]));
      Create(root, path);
    } else if (fields[0] == "V" && fields.size() >= 5) {
      // The count must match the fields actually present (and cannot wrap).
      std::size_t count = std::strtoul(fields[2].c_str(), nullptr, 10);
      // A V line holds kind, root, count, the names, the value name and the data, so a key depth
      // of 5 needs 10 fields. For example: V, 0, 5, Software, Classes, CLSID, {guid},
      // InprocServer32, ThreadingModel, Both.
      if (count != fields.size() - 5) return;
      for (std::size_t i = 0; i < count; ++i) path.push_back(Unescape(fields[3 + i]));
      // A V line creates its key even without a preceding K line. A repeated value name overwrites
      // the earlier data.
      Node* node = Create(root, path);
      std::u16string name = Unescape(fields[3 + count]);
      std::u16string data = Unescape(fields[4 + count]);
      if (std::u16string* existing = node->Value(name)) *existing = data;
      else node->values.emplace_back(name, data);
    }
  }

  void WriteNode(std::ostringstream& out, int root, const Node& node,
                 std::vector<std::u16string>& path, bool isRoot) {
    // Every non-root key gets its own K line, so keys without values still survive a save and
    // reload.
    if (!isRoot) {
      out << "K\t" << root;
      for (const auto& name : path) out << '\t' << Escape(name);
      out << '\n';
    }
    for (const auto& value : node.values) {
      out << "V\t" << root << '\t' << path.size();
      for (const auto& name : path) out << '\t' << Escape(name);
      out << '\t' << Escape(value.first) << '\t' << Escape(value.second) << '\n';
    }
    for (const auto& child : node.children) {
      path.push_back(child->name);
      WriteNode(out, root, *child, path, false);
      path.pop_back();
    }
  }

  static void MakeDirectories(const std::string& directory) {
    // The search starts at index 1 so a leading "/" does not produce an empty prefix. Each prefix
    // is passed to mkdir, and failures such as an existing directory are ignored; the last pass
    // (slash == npos) makes the full directory.
    for (std::size_t slash = directory.find('/', 1); ; slash = directory.find('/', slash + 1)) {
      std::string part = directory.substr(0, slash);
      ::mkdir(part.c_str(), 0755);
      if (slash == std::string::npos) break;
    }
  }

  std::string path_;
  bool loaded_ = false;
  FileIdentity identity_;
  Node roots_[2];
};

Store& TheStore() {
  // Never destroyed, so the store stays usable even from code that runs while statics are torn
  // down.
  static Store* store = new Store;  // lives until exit
  return *store;
}

bool IsPredefined(HKEY key) {
  return key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE;
}

// Splits "a\b\c" into names; empty names (doubled or edge backslashes) are
// refused.
bool SplitPath(LPCOLESTR subKey, std::vector<std::u16string>* out) {
  // A null or empty subKey gives an empty list, meaning the parent key itself. For example,
  // "CLSID\\{guid}" gives two names, while "a\\\\b" or a trailing backslash is refused.
  out->clear();
  if (!subKey || !*subKey) return true;
  std::u16string current;
  for (const OLECHAR* p = subKey;; ++p) {
    if (*p == u'\\' || *p == 0) {
      if (current.empty()) return false;
      out->push_back(current);
      current.clear();
      if (*p == 0) break;
    } else {
      current += *p;
    }
  }
  return true;
}

std::vector<std::u16string> ClassesPath() { return {kClassesPath[0], kClassesPath[1]}; }

// A concrete place: root and full path. Lock held.
struct Place {
  int root;
  std::vector<std::u16string> path;
};

// Resolves parent + subKey for reading (the classes root reads the user's
// classes first).
LONG ResolveForOpen(Store& store, HKEY parent, const std::vector<std::u16string>& sub, Place* out) {
  auto append = [&](int root, std::vector<std::u16string> base) {
    base.insert(base.end(), sub.begin(), sub.end());
    return Place{root, std::move(base)};
  };
  if (parent == HKEY_LOCAL_MACHINE) { *out = append(kMachine, {}); return ERROR_SUCCESS; }
  if (parent == HKEY_CURRENT_USER) { *out = append(kUser, {}); return ERROR_SUCCESS; }
  // Reading is per key: HKCR\CLSID\{x} goes to the user's Software\Classes\CLSID\{x} when that
  // exact key exists, otherwise to the machine's copy, even if the user has other classes.
  if (parent == HKEY_CLASSES_ROOT) {
    if (store.classesOverride) {
      *out = append(store.classesOverride->root, store.classesOverride->path);
      return ERROR_SUCCESS;
    }
    Place user = append(kUser, ClassesPath());
    if (store.Find(user.root, user.path)) { *out = std::move(user); return ERROR_SUCCESS; }
    *out = append(kMachine, ClassesPath());
    return ERROR_SUCCESS;
  }
  // An open handle contributes its stored root and path, and subKey is appended to them.
  if (!store.liveHandles.count(parent)) return ERROR_INVALID_HANDLE;
  *out = append(parent->root, parent->path);
  return ERROR_SUCCESS;
}

// Resolves for writing: the classes root writes the machine's classes
// unless overridden.
LONG ResolveForCreate(Store& store, HKEY parent, const std::vector<std::u16string>& sub, Place* out) {
  // Because writes go to the machine copy, a later read of the same HKCR path can still come from
  // an existing user copy.
  if (parent == HKEY_CLASSES_ROOT && !store.classesOverride) {
    std::vector<std::u16string> path = ClassesPath();
    path.insert(path.end(), sub.begin(), sub.end());
    *out = Place{kMachine, std::move(path)};
    return ERROR_SUCCESS;
  }
  return ResolveForOpen(store, parent, sub, out);
}

LONG NewHandle(Store& store, Place place, HKEY* out) {
  // When AllocationShouldFail reports true, the call answers ERROR_OUTOFMEMORY before anything is
  // allocated.
  if (kf::platform::AllocationShouldFail()) return ERROR_OUTOFMEMORY;
  auto* handle = new (std::nothrow) RegistryKeyHandle{place.root, std::move(place.path)};
  if (!handle) return ERROR_OUTOFMEMORY;
  // If the set cannot grow, the handle is deleted so it is neither leaked nor left
  // half-registered.
  try {
    store.liveHandles.insert(handle);
  } catch (const std::bad_alloc&) {
    delete handle;
    return ERROR_OUTOFMEMORY;
  }
  *out = handle;
  return ERROR_SUCCESS;
}

// The node of an open key, for value operations. Writing to a predefined
// root creates the root's key (the classes root has one).
LONG NodeOf(Store& store, HKEY key, bool forWrite, Node** node) {
  Place place;
  // An empty sub resolves the key itself. For writes to HKCR this is the machine's
  // Software\Classes (or the override).
  LONG error = forWrite ? ResolveForCreate(store, key, {}, &place) : ResolveForOpen(store, key, {}, &place);
  if (error != ERROR_SUCCESS) return error;
  *node = store.Find(place.root, place.path);
  // Only predefined roots are created on demand. A handle whose key was deleted answers
  // ERROR_FILE_NOT_FOUND rather than bringing the key back.
  if (!*node && forWrite && IsPredefined(key)) *node = store.Create(place.root, place.path);
  return *node ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

std::u16string ValueName(LPCOLESTR name) { return name ? std::u16string(name) : std::u16string(); }

}  // namespace

// ---------------------------------------------------------------------------
// Registry functions
// ---------------------------------------------------------------------------
namespace {

// Runs `operation` (Store&) -> LONG under the store's lock, after taking in
// what other processes wrote; running out of memory answers
// ERROR_OUTOFMEMORY.
template <class Operation>
LONG WithStore(Operation operation) {
  Store& store = TheStore();
  // The recursive mutex serialises threads of this process, while Refresh brings in changes from
  // other processes before each operation.
  std::lock_guard<std::recursive_mutex> guard(store.lock);
  try {
    store.Refresh();
    return operation(store);
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}

// Runs `operation` (Store&, Node&) -> LONG on the node of an open key.
template <class Operation>
LONG WithKeyNode(HKEY key, bool forWrite, Operation operation) {
  return WithStore([&](Store& store) {
    Node* node = nullptr;
    LONG error = NodeOf(store, key, forWrite, &node);
    return error != ERROR_SUCCESS ? error : operation(store, *node);
  });
}

// Opens parent\subKey as a new handle, creating it first when asked.
LONG OpenHandle(HKEY parent, LPCOLESTR subKey, bool create, HKEY* out) {
  if (!out) return ERROR_INVALID_PARAMETER;
  *out = nullptr;
  std::vector<std::u16string> sub;
  // The path is checked before the lock is taken, so a malformed subKey fails without reading the
  // file.
  if (!SplitPath(subKey, &sub)) return ERROR_INVALID_PARAMETER;
  return WithStore([&](Store& store) {
    Place place;
    LONG error = create ? ResolveForCreate(store, parent, sub, &place)
                        : ResolveForOpen(store, parent, sub, &place);
    if (error != ERROR_SUCCESS) return error;
    // Opening an existing key writes nothing. Creating saves immediately, and a failed save
    // returns its error without handing out a handle.
    if (!store.Find(place.root, place.path)) {
      if (!create) return ERROR_FILE_NOT_FOUND;
      if (kf::platform::AllocationShouldFail()) return ERROR_OUTOFMEMORY;
      store.Create(place.root, place.path);
      error = store.Save();
      if (error != ERROR_SUCCESS) return error;
    }
    return NewHandle(store, std::move(place), out);
  });
}

// Removes the key at `place` (its parent keeps going); lock held.
LONG RemoveKey(Store& store, const Place& place, bool requireLeaf) {
  if (place.path.empty()) return ERROR_ACCESS_DENIED;  // roots stay
  std::vector<std::u16string> parentPath(place.path.begin(), place.path.end() - 1);
  Node* parentNode = store.Find(place.root, parentPath);
  if (!parentNode) return ERROR_FILE_NOT_FOUND;
  for (auto it = parentNode->children.begin(); it != parentNode->children.end(); ++it) {
    if (SameName((*it)->name, place.path.back())) {
      // RegDeleteKey refuses a key that still has subkeys, but a key that only has values is
      // removed along with them.
      if (requireLeaf && !(*it)->children.empty()) return ERROR_ACCESS_DENIED;
      parentNode->children.erase(it);
      return store.Save();
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

// Deletes parent\subKey: a leaf only, or the whole tree. A whole tree with
// no subKey empties the key itself.
LONG DeleteKey(HKEY parent, LPCOLESTR subKey, bool wholeTree) {
  std::vector<std::u16string> sub;
  // Only the tree form accepts an empty subKey; RegDeleteKey on the key itself is refused.
  if (!SplitPath(subKey, &sub) || (!wholeTree && sub.empty())) return ERROR_INVALID_PARAMETER;
  return WithStore([&](Store& store) {
    Place place;
    // Deletion uses the reading resolution, so under HKCR it removes the user's copy when one
    // exists, otherwise the machine's.
    LONG error = ResolveForOpen(store, parent, sub, &place);
    if (error != ERROR_SUCCESS) return error;
    if (!sub.empty()) return RemoveKey(store, place, !wholeTree);
    Node* node = store.Find(place.root, place.path);
    if (!node) return ERROR_FILE_NOT_FOUND;
    // With no subKey the key itself is kept and only its contents are removed.
    node->children.clear();
    node->values.clear();
    return store.Save();
  });
}

}  // namespace

LONG RegCreateKey(HKEY parent, LPCOLESTR subKey, HKEY* out) { return OpenHandle(parent, subKey, true, out); }

LONG RegOpenKey(HKEY parent, LPCOLESTR subKey, HKEY* out) { return OpenHandle(parent, subKey, false, out); }

LONG RegCloseKey(HKEY key) {
  // Predefined roots are not in liveHandles; closing one is accepted and does nothing.
  if (IsPredefined(key)) return ERROR_SUCCESS;
  Store& store = TheStore();
  std::lock_guard<std::recursive_mutex> guard(store.lock);
  if (!store.liveHandles.erase(key)) return ERROR_INVALID_HANDLE;
  // After this the HKEY value must not be used again; any later call is refused as long as the
  // address is not reused by a new handle.
  delete key;
  return ERROR_SUCCESS;
}

// A null valueName addresses the default (empty-named) value, and null data stores an empty
// string. Writing to a predefined root may create its key, and every successful set is saved to
// the file.
LONG RegSetStringValue(HKEY key, LPCOLESTR valueName, LPCOLESTR data) {
  return WithKeyNode(key, true, [&](Store& store, Node& node) {
    if (kf::platform::AllocationShouldFail()) return ERROR_OUTOFMEMORY;
    std::u16string name = ValueName(valueName);
    std::u16string text = data ? std::u16string(data) : std::u16string();
    if (std::u16string* existing = node.Value(name)) *existing = std::move(text);
    else node.values.emplace_back(std::move(name), std::move(text));
    return store.Save();
  });
}

LONG RegQueryStringValue(HKEY key, LPCOLESTR valueName, OLECHAR* buffer, DWORD* chars) {
  if (!chars) return ERROR_INVALID_PARAMETER;
  return WithKeyNode(key, false, [&](Store&, Node& node) {
    const std::u16string* value = node.Value(ValueName(valueName));
    if (!value) return ERROR_FILE_NOT_FOUND;
    // Counts include the terminator: "abc" needs 4. A null buffer is a size query that succeeds,
    // and a short buffer gets ERROR_MORE_DATA with *chars still set to the size needed.
    DWORD needed = static_cast<DWORD>(value->size() + 1);
    DWORD room = *chars;
    *chars = needed;
    if (!buffer) return ERROR_SUCCESS;
    if (room < needed) return ERROR_MORE_DATA;
    std::copy(value->begin(), value->end(), buffer);
    buffer[value->size()] = 0;
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteValue(HKEY key, LPCOLESTR valueName) {
  return WithKeyNode(key, true, [&](Store& store, Node& node) {
    std::u16string name = ValueName(valueName);
    for (auto it = node.values.begin(); it != node.values.end(); ++it) {
      if (SameName(it->first, name)) {
        node.values.erase(it);
        return store.Save();
      }
    }
    return ERROR_FILE_NOT_FOUND;
  });
}

LONG RegDeleteKey(HKEY parent, LPCOLESTR subKey) { return DeleteKey(parent, subKey, false); }

LONG RegDeleteTree(HKEY parent, LPCOLESTR subKey) { return DeleteKey(parent, subKey, true); }

LONG RegEnumKey(HKEY key, DWORD index, OLECHAR* name, DWORD chars) {
  if (!name) return ERROR_INVALID_PARAMETER;
  return WithKeyNode(key, false, [&](Store&, Node& node) {
    // The index follows creation order of the children as they stand after the latest Refresh, so
    // a concurrent writer can shift the indexes between calls.
    if (index >= node.children.size()) return ERROR_NO_MORE_ITEMS;
    const std::u16string& childName = node.children[index]->name;
    // chars counts the terminator, so a name of 5 characters needs chars >= 6.
    if (chars < childName.size() + 1) return ERROR_MORE_DATA;
    std::copy(childName.begin(), childName.end(), name);
    name[childName.size()] = 0;
    return ERROR_SUCCESS;
  });
}

LONG RegOverridePredefKey(HKEY predefined, HKEY newKey) {
  if (predefined != HKEY_CLASSES_ROOT) return ERROR_INVALID_HANDLE;
  return WithStore([&](Store& store) {
    if (!newKey) {
      store.classesOverride.reset();
      return ERROR_SUCCESS;
    }
    Place place;
    LONG error = ResolveForOpen(store, newKey, {}, &place);
    if (error != ERROR_SUCCESS) return error;
    // The resolved place is copied, so the override outlives the handle passed in. It is held in
    // memory only and is not written to the file.
    store.classesOverride = std::make_unique<RegistryKeyHandle>(RegistryKeyHandle{place.root, place.path});
    return ERROR_SUCCESS;
  });
}

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------
namespace kf::platform {

void SetRegistryFile(const std::string& path) {
  Store& store = TheStore();
  std::lock_guard<std::recursive_mutex> guard(store.lock);
  store.SetPath(path);
}

std::string RegistryFile() {
  Store& store = TheStore();
  std::lock_guard<std::recursive_mutex> guard(store.lock);
  return store.Path();
}

bool RegReadString(HKEY root, LPCOLESTR subKey, LPCOLESTR valueName, std::u16string* out) {
  if (!out) return false;
  HKEY key = nullptr;
  if (RegOpenKey(root, subKey, &key) != ERROR_SUCCESS) return false;
  DWORD chars = 0;
  bool ok = false;
  if (RegQueryStringValue(key, valueName, nullptr, &chars) == ERROR_SUCCESS) {
    try {
      // The first call gave the size including the terminator; the resize after the second call
      // drops that terminator. If the value grew in between, the second call fails and false is
      // returned.
      std::u16string text(chars, u'\0');
      if (RegQueryStringValue(key, valueName, text.data(), &chars) == ERROR_SUCCESS) {
        text.resize(chars - 1);
        *out = std::move(text);
        ok = true;
      }
    } catch (const std::bad_alloc&) {
    }
  }
  RegCloseKey(key);
  return ok;
}

LONG OpenClassesRoot(bool perUser, HKEY* out) {
  if (!out) return ERROR_INVALID_PARAMETER;
  if (!perUser) {
    *out = HKEY_CLASSES_ROOT;
    return ERROR_SUCCESS;
  }
  // The per-user form hands back a real handle that the caller must close with RegCloseKey. The
  // machine form returns the predefined root, whose close does nothing.
  return RegCreateKey(HKEY_CURRENT_USER, u"Software\\Classes", out);
}

namespace {

std::u16string BracedGuid(REFGUID guid) {
  OLECHAR text[40];
  // StringFromGUID2 writes the braced form, 38 characters plus the terminator, which fits in 40.
  StringFromGUID2(guid, text, 40);
  return text;
}

// Creates parent\subKey and sets its value; closes it.
LONG WriteValue(HKEY parent, const std::u16string& subKey, LPCOLESTR valueName, LPCOLESTR data) {
  HKEY key = nullptr;
  LONG error = RegCreateKey(parent, subKey.c_str(), &key);
  if (error != ERROR_SUCCESS) return error;
  error = RegSetStringValue(key, valueName, data);
  RegCloseKey(key);
  return error;
}

// First failure wins.
struct Steps {
  LONG error = ERROR_SUCCESS;
  void Run(LONG result) {
    if (error == ERROR_SUCCESS) error = result;
  }
  // ERROR_SUCCESS maps to S_OK, and any other code is wrapped as a Win32-facility HRESULT.
  HRESULT Result() const { return HRESULT_FROM_WIN32(error); }
};

// Deleting what is already gone is not a failure.
LONG IgnoreMissing(LONG error) { return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error; }

}  // namespace

HRESULT RegisterInprocClass(HKEY classesRoot, const InprocClassRegistration& entry,
                            LPCOLESTR modulePath) {
  if (!modulePath || !entry.description || !entry.threadingModel || !entry.version) return E_POINTER;
  try {
    const std::u16string classKey = u"CLSID\\" + BracedGuid(entry.clsid);
    const std::u16string typeLib = BracedGuid(entry.typeLibrary);
    Steps steps;
    HKEY clsid = nullptr;
    steps.Run(RegCreateKey(classesRoot, u"CLSID", &clsid));
    if (steps.error == ERROR_SUCCESS) {
      // The class's existing tree is removed first, so subkeys from an earlier registration do not
      // remain beside the new ones. The handle is closed whether or not the delete worked.
      steps.Run(IgnoreMissing(RegDeleteTree(clsid, BracedGuid(entry.clsid).c_str())));
      RegCloseKey(clsid);
    }
    // Each later step runs only after all earlier ones succeeded. A failure part-way leaves the
    // keys already written in place.
    if (steps.error == ERROR_SUCCESS) steps.Run(WriteValue(classesRoot, classKey, nullptr, entry.description));
    if (steps.error == ERROR_SUCCESS) steps.Run(WriteValue(classesRoot, classKey + u"\\InprocServer32", nullptr, modulePath));
    if (steps.error == ERROR_SUCCESS)
      steps.Run(WriteValue(classesRoot, classKey + u"\\InprocServer32", u"ThreadingModel", entry.threadingModel));
    if (steps.error == ERROR_SUCCESS) steps.Run(WriteValue(classesRoot, classKey + u"\\TypeLib", nullptr, typeLib.c_str()));
    if (steps.error == ERROR_SUCCESS) steps.Run(WriteValue(classesRoot, classKey + u"\\Version", nullptr, entry.version));
    return steps.Result();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT UnregisterInprocClass(HKEY classesRoot, REFCLSID clsid) {
  try {
    HKEY classes = nullptr;
    LONG error = RegOpenKey(classesRoot, u"CLSID", &classes);
    if (error == ERROR_FILE_NOT_FOUND) return S_OK;
    if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
    error = IgnoreMissing(RegDeleteTree(classes, BracedGuid(clsid).c_str()));
    RegCloseKey(classes);
    return HRESULT_FROM_WIN32(error);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

namespace {
std::u16string VersionText(const TypeLibraryDescription& library) {
  return Utf8ToUtf16(std::to_string(library.majorVersion) + "." + std::to_string(library.minorVersion));
}
std::u16string LocaleText(LCID locale) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(locale));
  return Utf8ToUtf16(text);
}
}  // namespace

HRESULT RegisterTypeLibrary(HKEY classesRoot, const TypeLibraryDescription& library,
                            LPCOLESTR modulePath) {
  if (!modulePath || !library.name || (!library.interfaces && library.interfaceCount)) return E_POINTER;
  try {
    const std::u16string libid = BracedGuid(library.libid);
    const std::u16string version = VersionText(library);
    const std::u16string versionKey = u"TypeLib\\" + libid + u"\\" + version;
    std::u16string helpDir(modulePath);
    // Directory of the module path: "/opt/app/lib.so" gives "/opt/app", and a path without a slash
    // gives an empty HELPDIR.
    helpDir = helpDir.substr(0, helpDir.find_last_of(u'/') == std::u16string::npos ? 0 : helpDir.find_last_of(u'/'));
    Steps steps;
    steps.Run(WriteValue(classesRoot, versionKey, nullptr, library.name));
    if (steps.error == ERROR_SUCCESS)
      steps.Run(WriteValue(classesRoot, versionKey + u"\\" + LocaleText(library.locale) + u"\\win64", nullptr, modulePath));
    if (steps.error == ERROR_SUCCESS) steps.Run(WriteValue(classesRoot, versionKey + u"\\FLAGS", nullptr, u"0"));
    if (steps.error == ERROR_SUCCESS) steps.Run(WriteValue(classesRoot, versionKey + u"\\HELPDIR", nullptr, helpDir.c_str()));
    for (std::size_t i = 0; steps.error == ERROR_SUCCESS && i < library.interfaceCount; ++i) {
      const TypeLibraryInterface& item = library.interfaces[i];
      const std::u16string interfaceKey = u"Interface\\" + BracedGuid(item.iid);
      steps.Run(WriteValue(classesRoot, interfaceKey, nullptr, item.name ? item.name : u""));
      if (steps.error == ERROR_SUCCESS) steps.Run(WriteValue(classesRoot, interfaceKey + u"\\TypeLib", nullptr, libid.c_str()));
      if (steps.error == ERROR_SUCCESS)
        steps.Run(WriteValue(classesRoot, interfaceKey + u"\\TypeLib", u"Version", version.c_str()));
    }
    // Every registry failure is reported as the single code TYPE_E_REGISTRYACCESS, and the Win32
    // error is dropped.
    return FAILED(steps.Result()) ? TYPE_E_REGISTRYACCESS : S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT UnregisterTypeLibrary(HKEY classesRoot, const TypeLibraryDescription& library) {
  if (!library.interfaces && library.interfaceCount) return E_POINTER;
  try {
    const std::u16string libKey = u"TypeLib\\" + BracedGuid(library.libid);
    Steps steps;
    // Unlike registration, every deletion runs even after a failure; Steps keeps only the first
    // error.
    for (std::size_t i = 0; i < library.interfaceCount; ++i)
      steps.Run(IgnoreMissing(RegDeleteTree(classesRoot, (u"Interface\\" + BracedGuid(library.interfaces[i].iid)).c_str())));
    steps.Run(IgnoreMissing(RegDeleteTree(classesRoot, (libKey + u"\\" + VersionText(library)).c_str())));
    HKEY key = nullptr;
    if (RegOpenKey(classesRoot, libKey.c_str(), &key) == ERROR_SUCCESS) {
      OLECHAR name[4];
      // Only whether any subkey is left matters. A longer name answers ERROR_MORE_DATA, which
      // still counts as "not empty", so the 4-character buffer is enough.
      LONG left = RegEnumKey(key, 0, name, 4);
      RegCloseKey(key);
      // The libid key is removed only when no other version remains under it; values stored
      // directly on it do not block removal.
      if (left == ERROR_NO_MORE_ITEMS) steps.Run(IgnoreMissing(RegDeleteTree(classesRoot, libKey.c_str())));
    }
    return FAILED(steps.Result()) ? TYPE_E_REGISTRYACCESS : S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

bool ProgIdOfClass(REFCLSID clsid, std::u16string* out) {
  try {
    std::u16string subKey = u"CLSID\\" + BracedGuid(clsid) + u"\\ProgID";
    // An empty ProgID is treated the same as no registration.
    return RegReadString(HKEY_CLASSES_ROOT, subKey.c_str(), nullptr, out) && !out->empty();
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace kf::platform

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::u16string progId;
  if (!kf::platform::ProgIdOfClass(clsid, &progId)) return REGDB_E_CLASSNOTREG;
  // The string is allocated with CoTaskMemAlloc, so the caller releases it with CoTaskMemFree.
  auto* text = static_cast<LPOLESTR>(CoTaskMemAlloc((progId.size() + 1) * sizeof(OLECHAR)));
  if (!text) return E_OUTOFMEMORY;
  std::copy(progId.begin(), progId.end(), text);
  text[progId.size()] = 0;
  *out = text;
  return S_OK;
}
