// Permissions bind root only in part: a test of what a user may not do runs its work as an
// ordinary user when the tests run as root.
#pragma once

#include <functional>
#include <string>

namespace vorlune::testing {

// The user id that work runs as when the tests run as root ("nobody").
inline constexpr unsigned OrdinaryUserId = 65534;

// Runs `work` in a child process as the user "nobody" when this process is root, in this
// process otherwise, and returns what it returned.
std::string AsOrdinaryUser(const std::function<std::string()>& work);

} // namespace vorlune::testing
