// The host's failures: one exception type carrying where it happened and what went wrong.
#pragma once
#include <stdexcept>
#include <string>

namespace hostkit {

// A failure of the host at a boundary (a file, a module, a filter answer); printed as "WHERE: WHAT".
class HostError : public std::runtime_error {
public:
    HostError(std::string where, std::string what)
        : std::runtime_error(where + ": " + what), where_(std::move(where)), what_(std::move(what)) {}
    const std::string& where() const { return where_; }
    const std::string& message() const { return what_; }

private:
    std::string where_;
    std::string what_;
};

// A mistake in how the program was asked (an unknown option, a value out of its range).
class UsageError : public std::runtime_error {
public:
    UsageError(std::string where, std::string what)
        : std::runtime_error(where + ": " + what), where_(std::move(where)), what_(std::move(what)) {}
    const std::string& where() const { return where_; }
    const std::string& message() const { return what_; }

private:
    std::string where_;
    std::string what_;
};

}  // namespace hostkit
