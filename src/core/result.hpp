#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace qv {

// Most failures are plain: the text says all. A conflict is someone else's change made since
// the caller last read the thing; the caller resolves it (a note's two texts are both kept) and
// is told how by the detail, so it never needs to recognise the text.
enum class ErrorKind { Failure, Conflict };

// The error half of a result: one human-readable text, as the product words it.
struct Error {
    std::string text;
    ErrorKind kind = ErrorKind::Failure;
    // A conflict's resolution: the name the caller's version was kept under.
    std::string detail = {};
};

inline Error err(std::string text) {
    return Error{std::move(text)};
}

inline Error conflict(std::string text, std::string detail) {
    return Error{std::move(text), ErrorKind::Conflict, std::move(detail)};
}

// A value or an error text. Expected failures are values, never exceptions.
template <class T> class [[nodiscard]] Result {
public:
    Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
    Result(Error e) : m_v(std::in_place_index<1>, std::move(e)) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(m_v);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(m_v);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(m_v));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const {
        assert(!ok());
        return std::get<1>(m_v).text;
    }
    const Error& failure() const {
        assert(!ok());
        return std::get<1>(m_v);
    }

private:
    std::variant<T, Error> m_v;
};

template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error e) : m_error(std::move(e)), m_failed(true) {}

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const {
        assert(m_failed);
        return m_error.text;
    }
    const Error& failure() const {
        assert(m_failed);
        return m_error;
    }

private:
    Error m_error;
    bool m_failed = false;
};

using Status = Result<void>;

} // namespace qv
