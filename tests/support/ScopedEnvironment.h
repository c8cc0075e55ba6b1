#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace qw::test {

// Sets (or, with null, unsets) one environment variable for a scope, for the
// process and the children it starts, and puts the old value back after.
class ScopedEnvironment
{
public:
    ScopedEnvironment(char const* name, char const* value) : variable(name)
    {
        if (auto const* old = std::getenv(name))
            saved = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        if (saved)
            ::setenv(variable.c_str(), saved->c_str(), 1);
        else
            ::unsetenv(variable.c_str());
    }
    ScopedEnvironment(ScopedEnvironment const&) = delete;
    ScopedEnvironment& operator=(ScopedEnvironment const&) = delete;

private:
    std::string variable;
    std::optional<std::string> saved;
};

}
