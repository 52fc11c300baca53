/*
 * Implements the standard component categories manager over the registry. One object answers
 * ICatInformation queries by loading a fresh snapshot of both stores, and ICatRegister writes
 * through one locked update of the machine store. EnumClassesOfCategories walks every CLSID
 * subkey, tests each class with Matches, and hands the list to a GuidEnumerator that owns it. A
 * single process-wide ClassesCache keyed by the snapshot's trees lets a repeated short query skip
 * the walk. Write failures become HRESULTs plus thread error information.
 */
#include "platform/com/ComponentCategories.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/com/ErrorInfo.h"
#include "platform/com/Exceptions.h"
#include "platform/com/Object.h"
#include "platform/os/AtLoad.h"
#include "platform/os/Fork.h"
#include "platform/os/Registry.h"

namespace com {
namespace {

// As a count, this means the list is not tested at all, so its pointer is never read.
constexpr ULONG kAll = static_cast<ULONG>(-1);

// Hands out a fixed list of GUIDs from a cursor. The mutex keeps the list and cursor consistent
// when several threads use one enumerator; a clone copies the list and the current position and
// then moves on its own.
class GuidEnumerator final : public Object<GuidEnumerator, IEnumGUID> {
 public:
  static constexpr bool kCountsInModule = false;
  GuidEnumerator(std::vector<GUID> items, size_t position)
      : m_items(std::move(items)), m_position(position) {}

  [[nodiscard]] HRESULT Next(ULONG celt, GUID* rgelt, ULONG* fetched) override {
    // Only a single GUID may be fetched without a count, since the caller could not otherwise
    // learn how many arrived. A null rgelt is rejected even when celt is 0.
    if (!rgelt || (!fetched && celt != 1)) return E_INVALIDARG;
    std::lock_guard lock(m_mutex);
    ULONG n = 0;
    while (n < celt && m_position < m_items.size()) rgelt[n++] = m_items[m_position++];
    if (fetched) *fetched = n;
    // Example: with 5 items at position 3, celt 4 copies 2, sets *fetched to 2 and returns
    // S_FALSE; celt 0 copies nothing and returns S_OK.
    return n == celt ? S_OK : S_FALSE;
  }
  [[nodiscard]] HRESULT Skip(ULONG celt) override {
    std::lock_guard lock(m_mutex);
    // Cannot underflow: Next, Skip and Reset keep m_position at most the size, and clones start
    // from such a position. Example: 5 items at position 3, Skip(4) moves to 5 and returns
    // S_FALSE.
    const size_t left = m_items.size() - m_position;
    m_position += std::min<size_t>(celt, left);
    return celt <= left ? S_OK : S_FALSE;
  }
  [[nodiscard]] HRESULT Reset() override {
    std::lock_guard lock(m_mutex);
    m_position = 0;
    return S_OK;
  }
  [[nodiscard]] HRESULT Clone(IEnumGUID** out) override {
    if (!out) return E_POINTER;
    std::lock_guard lock(m_mutex);
    try {
      // The list is copied under the lock so the clone's position matches the list read at the
      // same moment.
      return CreateInstance<GuidEnumerator>(out, m_items, m_position);
    } catch (...) {
      *out = nullptr;
      // The vector copy may throw; the exception is mapped to an HRESULT with *out left null.
      return com::HResultFromCurrentException();
    }
  }

 private:
  std::mutex m_mutex;
  std::vector<GUID> m_items;
  size_t m_position;
};

// The categories under HKCR\CLSID\{clsid}\<kind>; none when the key is missing.
std::vector<GUID> CategoriesOf(const os::RegSnapshot& store, const std::string& classKey, const char* kind) {
  std::vector<GUID> categories;
  std::vector<std::string> names;
  if (!store.EnumSubKeys(os::RegRoot::kClassesRoot, classKey + "\\" + kind, &names).IsOk()) return categories;
  for (const std::string& name : names)
    if (std::optional<GUID> catid = ParseGuid(name)) categories.push_back(*catid);
  return categories;
}

// Linear scan of the caller's list; a count of 0 matches nothing.
bool Contains(ULONG count, const CATID* list, const GUID& catid) {
  for (ULONG i = 0; i < count; ++i)
    if (list[i] == catid) return true;
  return false;
}

// A class passes when one of its implemented categories is in implemented and every category it
// requires is in required. Example: a class implementing {A,B} and requiring {R} passes with
// implemented {B} and required {R,S}, but fails with required {S}. With cImplemented 0 no class
// passes; a class with no Required Categories key passes the second test for any list.
bool Matches(const os::RegSnapshot& store, REFCLSID clsid, ULONG cImplemented, const CATID* implemented,
             ULONG cRequired, const CATID* required) {
  const std::string classKey = "CLSID\\" + FormatGuid(clsid);
  if (cImplemented != kAll) {
    bool found = false;
    for (const GUID& catid : CategoriesOf(store, classKey, "Implemented Categories"))
      if (Contains(cImplemented, implemented, catid)) found = true;
    if (!found) return false;
  }
  if (cRequired != kAll) {
    for (const GUID& catid : CategoriesOf(store, classKey, "Required Categories"))
      if (!Contains(cRequired, required, catid)) return false;
  }
  return true;
}

// Both stores as they are now; REGDB_E_READREGDB when one cannot be read,
// with the store's text (the file and what is wrong with it) as the thread's
// error information.
[[nodiscard]] HRESULT LoadStore(os::RegSnapshot& store) {
  const os::Status status = os::Registry().Load(&store);
  if (status.IsOk()) return S_OK;
  const std::u16string text = Utf16FromUtf8(os::RegistryFailureText(status));
  ErrorFields fields;
  fields.iid = IID_ICatInformation;
  fields.description = text;
  (void)SetThreadError(fields);
  return REGDB_E_READREGDB;
}

// The classes of the last category query, with the snapshot they were read
// from. The registry layer hands out the same parsed tree while a store's
// text stays the same, so the same trees give the same classes; a changed
// file (a class registered or removed) comes back as a new tree and is
// walked again. The kept snapshot holds its trees, so their addresses are
// never reused while they key the cache. Only short category lists (the
// trace listeners' one) are kept.
class ClassesCache {
 public:
  // MakeQuery refuses longer lists, so such queries are never cached and always walk the registry.
  static constexpr ULONG kMaxKeptList = 8;

  // The counts are kept with the lists because a kAll count leaves its list empty and must still
  // differ from a count of 0 with an empty list.
  struct Query {
    ULONG cImplemented = 0;
    std::vector<CATID> implemented;
    ULONG cRequired = 0;
    std::vector<CATID> required;
    bool operator==(const Query&) const = default;
  };

  // The query as a key; false when its lists are too long to keep.
  static bool MakeQuery(ULONG cImplemented, const CATID* implemented, ULONG cRequired, const CATID* required,
                        Query& out) {
    const auto list = [](ULONG count, const CATID* ids, std::vector<CATID>& to) {
      if (count == kAll) return true;
      if (count > kMaxKeptList) return false;
      to.assign(ids, ids + count);
      return true;
    };
    out.cImplemented = cImplemented;
    out.cRequired = cRequired;
    // Example: cImplemented 1 with cRequired kAll gives one implemented id and an empty required
    // list; cImplemented 9 returns false and the caller bypasses the cache.
    return list(cImplemented, implemented, out.implemented) && list(cRequired, required, out.required);
  }

  bool Find(const os::RegSnapshot& store, const Query& query, std::vector<GUID>& classes) {
    std::lock_guard lock(m_mutex);
    // Trees are compared by address, so deciding a hit walks no tree.
    if (!m_kept || &m_store.Machine() != &store.Machine() || &m_store.User() != &store.User() ||
        !(m_query == query))
      return false;
    // The caller gets a copy, so a later Keep cannot change the list its enumerator holds.
    classes = m_classes;
    return true;
  }
  // The table's lock, which a fork takes (os::RegisterTableLock).
  os::TableLock<std::mutex>& Lock() noexcept { return m_mutex; }
  void Keep(const os::RegSnapshot& store, Query query, const std::vector<GUID>& classes) {
    // Copied before locking: a failed allocation throws and leaves the kept entry as it was.
    std::vector<GUID> copy = classes;
    std::lock_guard lock(m_mutex);
    // Only one query is kept; each Keep replaces the previous snapshot, query and classes.
    m_store = store;
    m_query = std::move(query);
    m_classes = std::move(copy);
    m_kept = true;
  }

 private:
  os::TableLock<std::mutex> m_mutex;
  bool m_kept = false;
  os::RegSnapshot m_store;
  Query m_query;
  std::vector<GUID> m_classes;
};

ClassesCache& KeptClasses() {
  // Never destroyed: a manager may still be used while statics end.
  return os::AtLoad<ClassesCache>::Get();
}

// Evaluating this at load registers the cache's lock with the fork hooks under the categories
// rank; the bool itself is not read.
[[maybe_unused]] const bool kForkHooks =
    os::RegisterTableLock(os::ForkRank::kCategories, KeptClasses().Lock());

// A list pointer may be null only when its count is kAll or 0, the cases in which Matches and
// MakeQuery read no element.
bool ValidLists(ULONG cImplemented, const CATID* implemented, ULONG cRequired, const CATID* required) {
  return (cImplemented == kAll || cImplemented == 0 || implemented) &&
         (cRequired == kAll || cRequired == 0 || required);
}

// ---- Writing ----------------------------------------------------------------

constexpr std::string_view kImplementedKey = "Implemented Categories";

// Keys under the machine's classes.
std::string CategoryKey(REFGUID catid) {
  // Paths here are relative to the machine store and start with os::kClassesKey; reads go through
  // kClassesRoot instead.
  return std::string(os::kClassesKey) + "\\Component Categories\\" + FormatGuid(catid);
}
std::string ImplementedKey(REFCLSID clsid) {
  return std::string(os::kClassesKey) + "\\CLSID\\" + FormatGuid(clsid) + "\\" + std::string(kImplementedKey);
}

// The name of a description value: the locale id in hex, "409".
std::string LocaleValueName(LCID lcid) {
  // Eight characters hold any 32-bit value in hex, so to_chars cannot run out. Example: 0x409
  // gives "409", lowercase and unpadded.
  char digits[8];
  const auto end = std::to_chars(digits, digits + sizeof digits, lcid, 16).ptr;
  return std::string(digits, end);
}

std::string DescriptionText(const CATEGORYINFO& info) {
  size_t length = 0;
  while (length < std::size(info.szDescription) && info.szDescription[length] != u'\0') ++length;
  return Utf8FromUtf16(std::u16string_view(info.szDescription, length));
}

os::Status DeleteIfPresent(os::RegTree& tree, const std::string& key) {
  os::Status status = tree.DeleteTree(key);
  // A key that is not there counts as deleted, so unregistering twice succeeds.
  if (status.Code() == os::Error::kFileNotFound) return {};
  return status;
}

// Runs edit as one locked update of the machine's store. A failure sets the
// thread's error information to the store's text.
[[nodiscard]] HRESULT UpdateClasses(const std::function<os::Status(os::RegTree&)>& edit) {
  const os::Status status = os::Registry().Update(os::RegScope::kMachine, edit);
  if (status.IsOk()) return S_OK;
  // Only invalid-parameter and out-of-memory keep their own HRESULTs; every other store failure
  // becomes REGDB_E_WRITEREGDB.
  const HRESULT hr = status.Code() == os::Error::kInvalidParameter ? E_INVALIDARG
                     : status.Code() == os::Error::kOutOfMemory    ? E_OUTOFMEMORY
                                                                   : REGDB_E_WRITEREGDB;
  const std::u16string text = Utf16FromUtf8(os::RegistryFailureText(status));
  ErrorFields fields;
  fields.iid = IID_ICatRegister;
  fields.description = text;
  (void)SetThreadError(fields);
  return hr;
}

class CategoriesManager final : public Object<CategoriesManager, ICatInformation, ICatRegister> {
 public:
  static constexpr bool kCountsInModule = false;

  [[nodiscard]] HRESULT EnumCategories(DWORD, IEnumCATEGORYINFO** out) override {
    // Cleared so a caller that releases *out after a failure sees null.
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  [[nodiscard]] HRESULT GetCategoryDesc(REFGUID, DWORD, LPOLESTR* out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  // Loads a fresh snapshot and tries the cache; on a miss it walks every CLSID subkey and keeps
  // the result when the query is keepable. The enumerator takes the list by move, starting at
  // position 0.
  [[nodiscard]] HRESULT EnumClassesOfCategories(ULONG cImplemented, const CATID implemented[],
                                                ULONG cRequired, const CATID required[],
                                                IEnumGUID** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Checked before any registry read, so bad lists cost no load.
    if (!ValidLists(cImplemented, implemented, cRequired, required)) return E_INVALIDARG;
    try {
      os::RegSnapshot store;
      const HRESULT hr = LoadStore(store);
      if (FAILED(hr)) return hr;
      ClassesCache::Query query;
      const bool keepable = ClassesCache::MakeQuery(cImplemented, implemented, cRequired, required, query);
      std::vector<GUID> classes;
      // A keepable query misses when the stores changed since the last Keep, or when another query
      // was kept in between.
      if (!keepable || !KeptClasses().Find(store, query, classes)) {
        std::vector<std::string> names;
        // No CLSID key at all: no class implements anything.
        (void)store.EnumSubKeys(os::RegRoot::kClassesRoot, "CLSID", &names);
        for (const std::string& name : names) {
          std::optional<GUID> clsid = ParseGuid(name);
          if (clsid && Matches(store, *clsid, cImplemented, implemented, cRequired, required))
            classes.push_back(*clsid);
        }
        // Keep runs only after a full walk, so a Matches that throws leaves the cache unchanged.
        if (keepable) KeptClasses().Keep(store, std::move(query), classes);
      }
      // The order is that of the CLSID subkeys as EnumSubKeys gave them, both for a fresh walk and
      // for a cached list.
      return CreateInstance<GuidEnumerator>(out, std::move(classes), size_t{0});
    } catch (...) {
      return com::HResultFromCurrentException();
    }
  }
  [[nodiscard]] HRESULT IsClassOfCategories(REFCLSID clsid, ULONG cImplemented, const CATID implemented[],
                                            ULONG cRequired, const CATID required[]) override {
    // Reads a snapshot on each call without the cache, which holds lists of classes and not
    // answers for one class.
    if (!ValidLists(cImplemented, implemented, cRequired, required)) return E_INVALIDARG;
    try {
      os::RegSnapshot store;
      const HRESULT hr = LoadStore(store);
      if (FAILED(hr)) return hr;
      return Matches(store, clsid, cImplemented, implemented, cRequired, required) ? S_OK : S_FALSE;
    } catch (...) {
      return com::HResultFromCurrentException();
    }
  }
  [[nodiscard]] HRESULT EnumImplCategoriesOfClass(REFCLSID, IEnumGUID** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  [[nodiscard]] HRESULT EnumReqCategoriesOfClass(REFCLSID, IEnumGUID** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }

  // ICatRegister
  [[nodiscard]] HRESULT RegisterCategories(ULONG count, CATEGORYINFO infos[]) override {
    // A count of 0 writes nothing but still runs an empty update.
    if (count != 0 && !infos) return E_INVALIDARG;
    return Guarded([&] {
      return UpdateClasses([&](os::RegTree& tree) {
        for (ULONG i = 0; i < count; ++i) {
          // One value per locale under the category key; the same catid and lcid again overwrite
          // that value.
          os::Status status = tree.SetValue(CategoryKey(infos[i].catid), LocaleValueName(infos[i].lcid),
                                            os::RegValue::Sz(DescriptionText(infos[i])));
          // The first failing write returns its status, so later categories are not attempted.
          if (!status.IsOk()) return status;
        }
        return os::Status();
      });
    });
  }
  [[nodiscard]] HRESULT UnRegisterCategories(ULONG count, CATID catids[]) override {
    if (count != 0 && !catids) return E_INVALIDARG;
    return Guarded([&] {
      return UpdateClasses([&](os::RegTree& tree) {
        for (ULONG i = 0; i < count; ++i)
          if (os::Status status = DeleteIfPresent(tree, CategoryKey(catids[i])); !status.IsOk())
            return status;
        return os::Status();
      });
    });
  }
  [[nodiscard]] HRESULT RegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID catids[]) override {
    if (count != 0 && !catids) return E_INVALIDARG;
    return Guarded([&] {
      // Built once, outside the edit. Each catid becomes an empty subkey named by its formatted
      // GUID, which is what CategoriesOf reads back.
      const std::string implemented = ImplementedKey(clsid);
      return UpdateClasses([&](os::RegTree& tree) {
        for (ULONG i = 0; i < count; ++i)
          if (os::Status status = tree.CreateKey(implemented + "\\" + FormatGuid(catids[i])); !status.IsOk())
            return status;
        return os::Status();
      });
    });
  }
  [[nodiscard]] HRESULT UnRegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID catids[]) override {
    if (count != 0 && !catids) return E_INVALIDARG;
    return Guarded([&] {
      const std::string implemented = ImplementedKey(clsid);
      return UpdateClasses([&](os::RegTree& tree) {
        for (ULONG i = 0; i < count; ++i)
          if (os::Status status = DeleteIfPresent(tree, implemented + "\\" + FormatGuid(catids[i]));
              !status.IsOk())
            return status;
        // The Implemented Categories key is removed only when IsEmpty reports it empty, so a class
        // that still implements other categories keeps it.
        if (const os::RegKey* key = tree.FindKey(implemented); key && key->IsEmpty())
          return tree.DeleteTree(implemented);
        return os::Status();
      });
    });
  }
  [[nodiscard]] HRESULT RegisterClassReqCategories(REFCLSID, ULONG, CATID[]) override { return E_NOTIMPL; }
  [[nodiscard]] HRESULT UnRegisterClassReqCategories(REFCLSID, ULONG, CATID[]) override { return E_NOTIMPL; }
};

}  // namespace

HRESULT CreateComponentCategoriesManager(REFIID riid, void** ppv) {
  // Each call makes a new manager object; all of them share the one process-wide ClassesCache.
  return CreateAggregatable<CategoriesManager>(nullptr, riid, ppv);
}

}  // namespace com
