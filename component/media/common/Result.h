// Result of an incremental parse step: a value, "incomplete, feed more", or
// "invalid at byte N while parsing X". Parsers never throw across layers and
// never answer with a bare bool.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <variant>

namespace media {

struct Incomplete {};

struct Invalid {
    std::size_t offset = 0;   // byte offset into the input where parsing failed
    std::string what;         // what was being parsed, e.g. "RTSP status line"
};

template <typename T>
class Result {
public:
    Result(T value) : m_state(std::move(value)) {}
    Result(Incomplete) : m_state(Incomplete{}) {}
    Result(Invalid invalid) : m_state(std::move(invalid)) {}

    bool ok() const { return m_state.index() == 0; }
    bool incomplete() const { return m_state.index() == 1; }
    bool invalid() const { return m_state.index() == 2; }

    T& value() { return std::get<0>(m_state); }
    const T& value() const { return std::get<0>(m_state); }
    const Invalid& error() const { return std::get<2>(m_state); }

private:
    std::variant<T, Incomplete, Invalid> m_state;
};

// Adds the bytes an incremental Feed call took (its position when it
// returns) to the parser's running count, on every return path, so offsets
// in Invalid stay relative to the first byte ever fed.
class ConsumedOnReturn {
public:
    ConsumedOnReturn(std::size_t& total, const std::size_t& position) : m_total(total), m_position(position) {}
    ConsumedOnReturn(const ConsumedOnReturn&) = delete;
    ConsumedOnReturn& operator=(const ConsumedOnReturn&) = delete;
    ~ConsumedOnReturn() { m_total += m_position; }

private:
    std::size_t& m_total;
    const std::size_t& m_position;
};

}  // namespace media
