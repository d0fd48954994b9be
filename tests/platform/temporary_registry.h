// A registry file of its own for each test program run, so tests never
// touch the user's registry file.
#pragma once

#include <string>

namespace kf::testing {
// Path of this run's temporary registry file (set before any test runs).
const std::string& TemporaryRegistryFile();
}  // namespace kf::testing
