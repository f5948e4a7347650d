#include "platform/Preferences.h"

#include "platform/AppHome.h"
#include "platform/AtomicFile.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

namespace oxplatform {

const char* const kPreferencesAnyUser = "kPreferencesAnyUser";
const char* const kPreferencesCurrentUser = "kPreferencesCurrentUser";
const char* const kPreferencesAnyHost = "kPreferencesAnyHost";
const char* const kPreferencesCurrentHost = "kPreferencesCurrentHost";

namespace {

// The XML reader of the property-list library builds its tree without
// recursion but frees a tree (also a half-built one after a syntax error)
// recursively, one stack frame per level. A file of kMaxFileSize bytes nests
// at most kMaxFileSize / 7 levels ("<array>"), so the parse and the freeing of
// a tree that is too deep run on a thread whose stack is ample for that.
constexpr std::size_t kParseStackSize = 128u * 1024u * 1024u;

// True when the node nests deeper than `limit` levels (the node itself is
// level 1). Never descends more than limit + 1 levels.
bool NestsDeeperThan(plist_t node, int limit) {
  if (limit <= 0) return true;
  switch (plist_get_node_type(node)) {
    case PLIST_ARRAY: {
      const uint32_t count = plist_array_get_size(node);
      for (uint32_t i = 0; i < count; ++i) {
        if (NestsDeeperThan(plist_array_get_item(node, i), limit - 1)) return true;
      }
      return false;
    }
    case PLIST_DICT: {
      plist_dict_iter iter = nullptr;
      plist_dict_new_iter(node, &iter);
      bool deeper = false;
      while (iter && !deeper) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, iter, &key, &value);
        std::free(key);
        if (!value) break;
        deeper = NestsDeeperThan(value, limit - 1);
      }
      std::free(iter);
      return deeper;
    }
    default:
      return false;
  }
}

struct ParseJob {
  const char* data = nullptr;
  uint32_t size = 0;
  plist_t result = nullptr;
};

void* RunParse(void* argument) {
  auto* job = static_cast<ParseJob*>(argument);
  plist_t root = nullptr;
  plist_from_xml(job->data, job->size, &root);
  if (root && (plist_get_node_type(root) != PLIST_DICT || NestsDeeperThan(root, PreferencesDomain::kMaxDepth))) {
    plist_free(root);
    root = nullptr;
  }
  job->result = root;
  return nullptr;
}

bool LooksLikeXml(const char* data, std::size_t size) {
  // Leading white space and an optional UTF-8 byte-order mark, then '<'.
  std::size_t i = 0;
  if (size >= 3 && static_cast<unsigned char>(data[0]) == 0xEF && static_cast<unsigned char>(data[1]) == 0xBB &&
      static_cast<unsigned char>(data[2]) == 0xBF) {
    i = 3;
  }
  while (i < size && (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n')) ++i;
  return i < size && data[i] == '<';
}

std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::filesystem::path, std::shared_ptr<PreferencesDomain>>& Registry() {
  static std::map<std::filesystem::path, std::shared_ptr<PreferencesDomain>> registry;
  return registry;
}

}  // namespace

std::optional<bool> PlistAsFlag(plist_t node) {
  if (!node) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return value != 0;
    }
    case PLIST_UINT: {
      std::uint64_t value = 0;
      plist_get_uint_val(node, &value);
      return value != 0;
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return value != 0;
    }
    default:
      return std::nullopt;
  }
}

PlistPtr ParsePreferencesPlist(const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  if (!bytes || size == 0 || size > PreferencesDomain::kMaxFileSize) return nullptr;
  if (!LooksLikeXml(bytes, size)) return nullptr;

  ParseJob job;
  job.data = bytes;
  job.size = static_cast<uint32_t>(size);

  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return nullptr;
  pthread_attr_setstacksize(&attributes, kParseStackSize);
  pthread_t thread;
  const int started = pthread_create(&thread, &attributes, &RunParse, &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) return nullptr;
  pthread_join(thread, nullptr);
  return PlistPtr(job.result);
}

std::string SerializePreferencesPlist(plist_t dictionary) {
  if (!dictionary || plist_get_node_type(dictionary) != PLIST_DICT) return {};
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(dictionary, &xml, &length);
  if (!xml) return {};
  std::string text(xml, length);
  plist_to_xml_free(xml);
  return text;
}

std::shared_ptr<PreferencesDomain> PreferencesDomain::ForIdentifier(const std::string& identifier) {
  return ForFile(AppHome::Preferences() / (identifier + ".plist"));
}

std::shared_ptr<PreferencesDomain> PreferencesDomain::ForFile(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::path key = std::filesystem::absolute(file, ec);
  if (ec) key = file;
  key = key.lexically_normal();
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto& registry = Registry();
  auto found = registry.find(key);
  if (found != registry.end()) return found->second;
  std::shared_ptr<PreferencesDomain> domain(new PreferencesDomain(key));
  registry.emplace(key, domain);
  return domain;
}

PreferencesDomain::PreferencesDomain(std::filesystem::path file) : m_file(std::move(file)) {
  m_values = ReadFile();
}

PlistPtr PreferencesDomain::ReadFile() const {
  PlistPtr result;
  std::ifstream in(m_file, std::ios::binary);
  if (in) {
    std::string bytes;
    bytes.resize(kMaxFileSize + 1);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    result = ParsePreferencesPlist(bytes.data(), bytes.size());
  }
  if (!result) result.reset(plist_new_dict());
  return result;
}

bool PreferencesDomain::WriteFile(plist_t dictionary) const {
  const std::string text = SerializePreferencesPlist(dictionary);
  if (text.empty()) return false;
  std::error_code ec;
  const std::filesystem::path directory = m_file.parent_path();
  std::filesystem::create_directories(directory, ec);
  const std::filesystem::path temporary = m_file.string() + ".tmp-" + std::to_string(::getpid());
  return WriteFileAtomically(m_file, temporary, text);
}

std::vector<std::string> PreferencesDomain::CopyKeyList() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::vector<std::string> keys;
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(m_values.get(), &iter);
  while (iter) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(m_values.get(), iter, &key, &value);
    if (!value) {
      std::free(key);
      break;
    }
    if (key) keys.emplace_back(key);
    std::free(key);
  }
  std::free(iter);
  std::sort(keys.begin(), keys.end());
  return keys;
}

PlistPtr PreferencesDomain::CopyValue(const std::string& key) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return PlistCopy(plist_dict_get_item(m_values.get(), key.c_str()));
}

bool PreferencesDomain::HasKey(const std::string& key) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return plist_dict_get_item(m_values.get(), key.c_str()) != nullptr;
}

void PreferencesDomain::SetValue(const std::string& key, PlistPtr value) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (value) {
    plist_dict_set_item(m_values.get(), key.c_str(), plist_copy(value.get()));
  } else if (plist_dict_get_item(m_values.get(), key.c_str())) {
    plist_dict_remove_item(m_values.get(), key.c_str());
  }
  m_pending[key] = std::move(value);
}

bool PreferencesDomain::Synchronize() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  PlistPtr merged = ReadFile();
  for (const auto& [key, value] : m_pending) {
    if (value) {
      plist_dict_set_item(merged.get(), key.c_str(), plist_copy(value.get()));
    } else if (plist_dict_get_item(merged.get(), key.c_str())) {
      plist_dict_remove_item(merged.get(), key.c_str());
    }
  }
  m_values = std::move(merged);
  if (m_pending.empty()) return true;
  if (!WriteFile(m_values.get())) return false;
  m_pending.clear();
  return true;
}

bool PreferencesDomain::HasPendingChanges() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return !m_pending.empty();
}

}  // namespace oxplatform
