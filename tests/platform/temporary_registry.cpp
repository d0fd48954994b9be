#include "tests/platform/temporary_registry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/registry.h"

namespace kf::testing {
namespace {

std::string MakePath() {
  // A child run started by a test keeps the file its parent gave it.
  if (const char* given = std::getenv("KF_REGISTRY_FILE"); given && std::getenv("KF_REGISTRY_CHILD"))
    return given;
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kf-registry-XXXXXX";
  int fd = ::mkstemp(pattern.data());
  if (fd >= 0) ::close(fd);
  ::unlink(pattern.c_str());  // the registry creates it on first write
  return pattern;
}

class RegistryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { kf::platform::SetRegistryFile(TemporaryRegistryFile()); }
  void TearDown() override {
    if (!std::getenv("KF_REGISTRY_CHILD")) std::remove(TemporaryRegistryFile().c_str());
  }
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new RegistryEnvironment);

}  // namespace

const std::string& TemporaryRegistryFile() {
  static const std::string path = MakePath();
  return path;
}

}  // namespace kf::testing
