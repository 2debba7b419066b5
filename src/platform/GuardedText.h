#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace velmorant {

// A text field of the client state: at most 1023 code units, read by worker
// threads while the window thread may replace it, so every access is locked.
template <typename CharT>
class GuardedText {
 public:
  static constexpr std::size_t kMaxUnits = 1023;

  GuardedText() = default;
  GuardedText(const GuardedText&) = delete;
  GuardedText& operator=(const GuardedText&) = delete;

  void Set(std::basic_string_view<CharT> text) {
    if (text.size() > kMaxUnits) text = text.substr(0, kMaxUnits);
    std::lock_guard lock(mutex_);
    text_.assign(text.begin(), text.end());
  }
  std::basic_string<CharT> Get() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  bool Equals(std::basic_string_view<CharT> other) const {
    std::lock_guard lock(mutex_);
    return std::basic_string_view<CharT>(text_) == other;
  }
  bool Empty() const {
    std::lock_guard lock(mutex_);
    return text_.empty();
  }

 private:
  mutable std::mutex mutex_;
  std::basic_string<CharT> text_;
};

using SharedText = GuardedText<char16_t>;  // UTF-16 texts of the settings and account
using SharedBytes = GuardedText<char>;     // 8-bit (UTF-8) texts such as a work-unit ID

}  // namespace velmorant
