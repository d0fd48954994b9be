// Caps the address space a test may grow by while it decodes a hostile
// file, so that a decoder allocating what the file claims fails the test
// instead of the machine.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>

namespace codectest {

// While alive, the process may map at most `extra` bytes more than it has
// (not under AddressSanitizer, whose shadow memory needs the address space).
class AddressSpaceCap {
public:
    explicit AddressSpaceCap(uint64_t extra) {
#if !defined(__SANITIZE_ADDRESS__)
        long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        if (pages <= 0 || getrlimit(RLIMIT_AS, &old_) != 0) return;
        rlimit capped = old_;
        capped.rlim_cur = static_cast<rlim_t>(pages) * 4096 + extra;
        if (old_.rlim_cur != RLIM_INFINITY && old_.rlim_cur < capped.rlim_cur) return;
        active_ = setrlimit(RLIMIT_AS, &capped) == 0;
#else
        (void)extra;
#endif
    }
    ~AddressSpaceCap() {
        if (active_) setrlimit(RLIMIT_AS, &old_);
    }
    AddressSpaceCap(const AddressSpaceCap&) = delete;
    AddressSpaceCap& operator=(const AddressSpaceCap&) = delete;

private:
    rlimit old_{};
    bool active_ = false;
};

}  // namespace codectest
