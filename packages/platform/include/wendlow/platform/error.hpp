#pragma once
// Errors are values: a cause with a chain of short context texts added as the error travels up.
// `what()` joins them outermost first with ": ", and is built only where the error is shown.

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace wendlow {

class Error {
 public:
  Error() = default;
  explicit Error(std::string cause) : chain_{std::move(cause)} {}

  // Adds an outer context text: Error("disk full").context("write file") shows
  // "write file: disk full".
  Error& context(std::string text) & {
    chain_.insert(chain_.begin(), std::move(text));
    return *this;
  }
  Error&& context(std::string text) && { return std::move(context(std::move(text))); }

  // The whole chain, outermost first, joined by ": ".
  std::string what() const {
    std::string out;
    for (const auto& part : chain_) {
      if (!out.empty()) out += ": ";
      out += part;
    }
    return out;
  }
  // The outermost context text alone (the cause when no context was added).
  const std::string& outermost() const {
    static const std::string empty;
    return chain_.empty() ? empty : chain_.front();
  }
  const std::vector<std::string>& chain() const { return chain_; }

 private:
  std::vector<std::string> chain_;
};

// Result<T>: a value or an Error. Result<void> carries only success or the error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

  // Adds a context text to the error, if any.
  Result&& context(std::string text) && {
    if (!ok()) std::get<1>(v_).context(std::move(text));
    return std::move(*this);
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : err_(std::move(error)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const& { return err_; }
  Error&& error() && { return std::move(err_); }
  Result&& context(std::string text) && {
    if (failed_) err_.context(std::move(text));
    return std::move(*this);
  }

 private:
  Error err_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace wendlow
