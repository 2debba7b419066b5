#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace velmorant {

// Puts values into a language text: "%1" takes the first, "%2" the second, so that each
// language places them where its grammar wants. One pass over the text, so a value that
// itself holds a marker stays as it is; a marker without its value stays too.
inline std::u16string WithArguments(std::u16string_view text,
                                    std::initializer_list<std::u16string_view> values) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'%' && i + 1 < text.size() && text[i + 1] >= u'1' && text[i + 1] <= u'9') {
      const std::size_t n = static_cast<std::size_t>(text[i + 1] - u'1');
      if (n < values.size()) {
        out += *(values.begin() + n);
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace velmorant
