// The one shape of a failure in devcfg and the simulated control node, after AOSP's
// android::base::Result: a function that can fail returns Result<T>, which holds either its
// value or an Error (the message its caller shows, and the errno value behind it where there
// is one). Result<> is the result of a function that has no value to return.
//
//     Result<int> parsed = parse_slot(text);
//     if (!parsed.ok()) {
//         return parsed.error();          // an Error converts to any Result
//     }
//     use(*parsed);
//
//     Result<> check(...) { if (bad) return Error{"why", EINVAL}; return {}; }
#ifndef DEVCFG_RESULT_H
#define DEVCFG_RESULT_H

#include <optional>
#include <string>
#include <utility>

namespace devcfg_base {

struct Error {
    std::string message;
    int code = 0;  // errno value, or 0 when the failure has none
};

template <typename T = void>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
    Result(Error error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }

    // The value; only of a result that is ok().
    T &value() { return *value_; }
    const T &value() const { return *value_; }
    T &operator*() { return *value_; }
    const T &operator*() const { return *value_; }
    T *operator->() { return &*value_; }
    const T *operator->() const { return &*value_; }

    // The failure; only of a result that is not ok().
    const Error &error() const { return error_; }

private:
    std::optional<T> value_;
    Error error_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : failed_(true), error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error &error() const { return error_; }

private:
    bool failed_ = false;
    Error error_;
};

}  // namespace devcfg_base

#endif  // DEVCFG_RESULT_H
