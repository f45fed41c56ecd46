#pragma once
// The message an action raises, for tests that compare error texts.
#include <functional>
#include <string>

namespace support {

// The what() of the `TError` that `f` raises, or `none` when it raises none.
// Any other exception goes on to the test, which then fails with it.
template <class TError>
std::string ErrorOf(const std::function<void()>& f, const std::string& none = "no error") {
  try {
    f();
  } catch (const TError& e) {
    return e.what();
  }
  return none;
}

}  // namespace support
