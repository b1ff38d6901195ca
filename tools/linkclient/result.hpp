// Results of the link client: a value or one line saying what went wrong.
#pragma once
#include <string>
#include <utility>
#include <variant>

namespace zorv::link {

struct Error {
    std::string message;
};

template <class T>
class Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error error) : v_(std::move(error)) {}

    explicit operator bool() const { return v_.index() == 0; }
    T& operator*() { return std::get<0>(v_); }
    const T& operator*() const { return std::get<0>(v_); }
    T* operator->() { return &std::get<0>(v_); }
    const T* operator->() const { return &std::get<0>(v_); }
    // The failure text; empty on success.
    std::string error() const { return v_.index() == 1 ? std::get<1>(v_).message : std::string(); }

private:
    std::variant<T, Error> v_;
};

// Success without a value.
struct Done {};
using Status = Result<Done>;
inline Status ok() { return Done{}; }

}  // namespace zorv::link
