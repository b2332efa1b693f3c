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
    Set(name, value);
  }
  ~ScopedEnvironment() { Set(name_, saved_ ? saved_->c_str() : nullptr); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
  static void Set(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value ? value : "");
#else
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
#endif
  }

  const char* name_;
  std::optional<std::string> saved_;
};

} // namespace vorlune::testing
