// Sets an environment variable, or removes it, for one scope and puts it back afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace vorlune::testing {

class ScopedEnvironment {
public:
  // A null `value` removes the variable.
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name))
      saved_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnvironment() {
    if (saved_)
      setenv(name_, saved_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
  const char* name_;
  std::optional<std::string> saved_;
};

} // namespace vorlune::testing
