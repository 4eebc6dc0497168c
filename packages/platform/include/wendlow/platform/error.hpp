#pragma once
// Errors are values: a cause with a chain of short context texts added as the error travels up.
// `what()` joins them outermost first with ": ", and is built only where the error is shown.

#include <concepts>
#include <optional>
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

// Result<T>: a value or an Error. Result<void> carries only success or the error. A module with
// an error type of its own passes it as E (e.g. the cursor store's typed errors).
template <typename T, typename E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

  // Adds a context text to the error, if any.
  Result&& context(std::string text) &&
    requires std::same_as<E, Error>
  {
    if (!ok()) std::get<1>(v_).context(std::move(text));
    return std::move(*this);
  }

 private:
  std::variant<T, E> v_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : err_(std::move(error)) {}  // NOLINT

  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  const E& error() const& { return *err_; }
  E&& error() && { return std::move(*err_); }
  Result&& context(std::string text) &&
    requires std::same_as<E, Error>
  {
    if (err_) err_->context(std::move(text));
    return std::move(*this);
  }

 private:
  std::optional<E> err_;
};

using Status = Result<void>;

}  // namespace wendlow
