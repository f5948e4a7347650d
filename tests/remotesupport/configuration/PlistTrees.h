/*
 * Both trees are walked in step by recursion: node types must match first, then container sizes,
 * then the children, and the first difference ends the walk. Both trees stay with the caller. Node
 * kinds without a case, such as dates or raw data, count as different even when a node is compared
 * with itself.
 */
#pragma once
// Compares two property-list trees by value, as far as profiles go:
// dictionaries (by key, in any order), arrays, strings, integers and
// booleans. The library's own comparison does not look into dictionaries.
#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace oxtest {

// The library hands out a copy of the text that the caller must free; a pointer left null becomes
// an empty string.
inline std::string PlistStringOf(plist_t node) {
  char* text = nullptr;
  plist_get_string_val(node, &text);
  std::string value = text ? text : "";
  std::free(text);
  return value;
}

inline bool SamePlistTree(plist_t a, plist_t b) {
  if (a == nullptr || b == nullptr) return a == b;
  const plist_type type = plist_get_node_type(a);
  if (type != plist_get_node_type(b)) return false;
  switch (type) {
    case PLIST_DICT: {
      if (plist_dict_get_size(a) != plist_dict_get_size(b)) return false;
      plist_dict_iter iter = nullptr;
      plist_dict_new_iter(a, &iter);
      bool same = true;
      while (same) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(a, iter, &key, &item);
        // A null key marks the end of the dictionary.
        if (key == nullptr) break;
        // With equal sizes, checking the keys of a is enough. A key absent from b gives null,
        // which the null test above turns into a mismatch.
        same = SamePlistTree(item, plist_dict_get_item(b, key));
        std::free(key);
      }
      std::free(iter);
      return same;
    }
    case PLIST_ARRAY: {
      const uint32_t size = plist_array_get_size(a);
      if (size != plist_array_get_size(b)) return false;
      for (uint32_t i = 0; i < size; ++i) {
        if (!SamePlistTree(plist_array_get_item(a, i), plist_array_get_item(b, i))) return false;
      }
      return true;
    }
    case PLIST_STRING:
    case PLIST_KEY:
      return PlistStringOf(a) == PlistStringOf(b);
    case PLIST_UINT: {
      uint64_t x = 0;
      uint64_t y = 0;
      plist_get_uint_val(a, &x);
      plist_get_uint_val(b, &y);
      return x == y;
    }
    case PLIST_BOOLEAN: {
      uint8_t x = 0;
      uint8_t y = 0;
      plist_get_bool_val(a, &x);
      plist_get_bool_val(b, &y);
      return (x != 0) == (y != 0);
    }
    default:
      return false;
  }
}

}  // namespace oxtest
