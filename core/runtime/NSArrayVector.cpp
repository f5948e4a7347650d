/*
 * Converts between the core's vectors and the platform's object arrays. Two templates carry the
 * loops for numbers and for the way out: one wraps each element, the other unwraps those that are
 * numbers, and the public functions supply the conversion for their type. Strings coming in have
 * their own loop because they are read through another accessor. Nothing is shared between calls,
 * and each result is a new container.
 */
#include "core/runtime/NSArrayVector.h"

#include "core/runtime/CFRefHolder.h"

namespace oxhelper {
namespace {

using oxplatform::Number;
using oxplatform::Object;

// Gives exactly one object per element in the same order, so the lengths match; the converter must
// return something an Object array can hold.
template <class Element, class Convert>
Object::Array ArrayOf(const std::vector<Element>& vector, Convert convert) {
  Object::Array array;
  array.reserve(vector.size());
  for (const auto& element : vector) array.push_back(convert(element));
  return array;
}

// The element type cannot be deduced from the arguments, so callers name it. Skipped elements
// leave no gap: a number, a string and a number give two entries, and the second number moves from
// index 2 to index 1.
template <class Element, class Convert>
std::vector<Element> NumbersOf(const Object::Array& array, Convert convert) {
  std::vector<Element> vector;
  for (const Object& element : array) {
    if (const Number* number = element.AsNumber()) vector.push_back(convert(*number));
  }
  return vector;
}

}  // namespace

// Each text passes through a platform string before it becomes UTF-8, so the conversion rules for
// odd characters are those of StringWithWString.
Object::Array ArrayWithStringVector(const std::vector<std::wstring>& vector) {
  return ArrayOf(vector, [](const std::wstring& text) { return Object(StringWithWString(text)->ToUtf8()); });
}

std::vector<std::wstring> StringVector(const Object::Array& array) {
  std::vector<std::wstring> vector;
  for (const Object& element : array) {
    // The accessor gives a null pointer for another kind of object, which is what filters the
    // list; positions can shift here too.
    if (const std::string* text = element.AsString()) vector.push_back(WStringFrom(StringWithStdString(*text)));
  }
  return vector;
}

std::vector<std::wstring> StringVectorFrom(const Object& array) {
  // The pointer refers into the object passed in, so it is used only within this call.
  const Object::Array* elements = array.AsArray();
  return elements ? StringVector(*elements) : std::vector<std::wstring>();
}

Object::Array ArrayWithIntegerVector(const std::vector<std::int32_t>& vector) {
  return ArrayOf(vector, [](std::int32_t value) { return Object(Number::WithInt(value)); });
}

std::vector<std::int32_t> IntegerVector(const Object::Array& array) {
  return NumbersOf<std::int32_t>(array, [](const Number& number) { return number.intValue(); });
}

Object::Array ArrayWithUnsignedIntegerVector(const std::vector<std::uint32_t>& vector) {
  return ArrayOf(vector, [](std::uint32_t value) { return Object(Number::WithUnsignedInt(value)); });
}

std::vector<std::uint32_t> UnsignedIntegerVectorWithArray(const Object::Array& array) {
  return NumbersOf<std::uint32_t>(array, [](const Number& number) { return number.unsignedIntValue(); });
}

Object::Array ArrayWithBoolVector(const std::vector<bool>& vector) {
  return ArrayOf(vector, [](bool value) { return Object(Number::WithBool(value)); });
}

std::vector<bool> BoolVector(const Object::Array& array) {
  return NumbersOf<bool>(array, [](const Number& number) { return number.boolValue(); });
}

std::vector<std::wstring> StringVectorFromFileURLs(const std::vector<oxplatform::URL>& urls) {
  std::vector<std::wstring> paths;
  paths.reserve(urls.size());
  for (const oxplatform::URL& url : urls) paths.push_back(WStringFromDecomposed(StringWithStdString(url.path())));
  return paths;
}

}  // namespace oxhelper
