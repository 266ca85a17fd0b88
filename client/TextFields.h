// Copies of text into the fixed, NUL-terminated text fields of the public
// records, and their reading. A copy stops at the source's first NUL, at the
// end of the source field (which need not be terminated), at a given limit of
// characters and at the end of the destination, and is always terminated.
#ifndef CLIENT_TEXTFIELDS_H_
#define CLIENT_TEXTFIELDS_H_

#include <algorithm>
#include <cstring>
#include <string>

// No limit beyond the destination's own size.
constexpr size_t kWholeField = ~size_t(0);

// The source: textSize bytes at text.
template <size_t N>
void CopyTextBytes(char (&field)[N], const char* text, size_t textSize, size_t limit = kWholeField) {
  const size_t n = text != nullptr ? strnlen(text, std::min({textSize, limit, N - 1})) : 0;
  std::memcpy(field, text, n);
  field[n] = '\0';
}

template <size_t N, size_t M>
void CopyTextField(char (&field)[N], const char (&text)[M], size_t limit = kWholeField) {
  CopyTextBytes(field, text, M, limit);
}

template <size_t N>
void CopyTextField(char (&field)[N], const std::string& text, size_t limit = kWholeField) {
  CopyTextBytes(field, text.c_str(), text.size() + 1, limit);
}

// A field's text: up to its first NUL, or the whole field when it has none.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

#endif  // CLIENT_TEXTFIELDS_H_
