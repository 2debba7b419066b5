#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace velmorant {

// Puts values into a language text: "%1" takes the first, "%2" the second, so that each
// language places them where its grammar wants. A marker without its value stays.
inline std::u16string WithArguments(std::u16string text,
                                    std::initializer_list<std::u16string_view> values) {
  char16_t digit = u'1';
  for (std::u16string_view value : values) {
    const std::u16string marker{u'%', digit++};
    for (std::size_t at = text.find(marker); at != std::u16string::npos;
         at = text.find(marker, at + value.size()))
      text.replace(at, marker.size(), value);
  }
  return text;
}

}  // namespace velmorant
