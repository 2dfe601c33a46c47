// The host's failures: one exception type carrying where it happened, what went wrong, and whether it was a
// mistake in how the program was asked.
#pragma once
#include <stdexcept>
#include <string>

namespace hostkit {

// A failure printed as "WHERE: WHAT". A failure at a boundary (a file, a module, a filter answer) ends the
// program with status 1; a usage mistake (an unknown option, a value out of its range) with status 2.
class HostError : public std::runtime_error {
public:
    enum class Kind {
        Failure,
        Usage
    };

    HostError(std::string where, std::string what, Kind kind = Kind::Failure)
        : std::runtime_error(where + ": " + what), where_(std::move(where)), what_(std::move(what)), kind_(kind)
    {
    }
    const std::string& where() const { return where_; }
    const std::string& message() const { return what_; }
    Kind kind() const { return kind_; }
    bool isUsage() const { return kind_ == Kind::Usage; }

private:
    std::string where_;
    std::string what_;
    Kind kind_;
};

// The usage mistakes, a name of their own so that they can be thrown and caught apart; they are HostErrors
// of kind Usage and carry nothing more.
class UsageError : public HostError {
public:
    UsageError(std::string where, std::string what) : HostError(std::move(where), std::move(what), Kind::Usage) {}
};

}  // namespace hostkit
