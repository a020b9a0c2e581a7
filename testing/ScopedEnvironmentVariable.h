#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace Testing
{

// Sets (or, given no value, removes) an environment variable of the test process for the life
// of the object, then restores what it was.
class ScopedEnvironmentVariable
{
public:
    ScopedEnvironmentVariable(std::string name, const std::optional<std::string>& value)
        : m_name(std::move(name))
    {
        if (const char* old = std::getenv(m_name.c_str()))
        {
            m_old = old;
        }
        Apply(value);
    }
    ~ScopedEnvironmentVariable() { Apply(m_old); }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    void Apply(const std::optional<std::string>& value)
    {
        if (value)
        {
            ::setenv(m_name.c_str(), value->c_str(), 1);
        }
        else
        {
            ::unsetenv(m_name.c_str());
        }
    }

    std::string m_name;
    std::optional<std::string> m_old;
};

} // namespace Testing
