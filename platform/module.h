// Where loaded code lives on disk.
#pragma once

#include <string>

namespace kf::platform {

// Full path of the executable or shared object that contains `address`
// (a function or object of that module); empty when it cannot be told.
std::u16string ModulePathOf(const void* address);

}  // namespace kf::platform
