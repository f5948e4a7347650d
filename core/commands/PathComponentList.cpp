#include "core/commands/PathComponentList.h"

#include "core/commands/ByteArrayHelper.h"
#include "core/runtime/StringConversion.h"

namespace oxhelper {

std::vector<std::string> PathToComponents(const std::filesystem::path& path) {
  std::vector<std::string> components;
  for (const auto& component : path) {
    const auto& native = component.native();
    if (native.empty() || native == ".") continue;
    // Native names are UTF-8 here; one that is not valid UTF-8 cannot be
    // converted and travels empty.
    std::string utf8 = native;
    if (WStringToString(StringToWString(utf8)) != utf8) utf8.clear();
    components.push_back(std::move(utf8));
  }
  return components;
}

std::filesystem::path PathFromComponentList(const ByteArrayTuple& bytes) {
  const auto [used, components] =
      ByteArrayHelper::ByteArrayTupleToVector<std::string>(bytes, &ByteArrayHelper::DeserializeByteString);
  // Built in the native narrow form, so that no conversion can fail; each
  // component passes through the wide form, which drops malformed UTF-8.
  std::string path;
  if (used == 0) return std::filesystem::path();
  for (const std::string& component : components) {
    if (component == "/" && !path.empty()) continue;
    const std::string name = WStringToString(StringToWString(component));
    if (path.empty()) {
      path = name;
    } else {
      if (path.back() != '/') path.push_back('/');
      path += name;
    }
  }
  return std::filesystem::path(path);
}

}  // namespace oxhelper
