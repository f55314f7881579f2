#include "temp_dir.h"

#include <cstdio>
#include <random>
#include <system_error>

temp_dir::temp_dir() {
    // A random name under the system's temporary folder; created, not
    // merely chosen, so that two tests never share one.
    std::random_device seed;
    std::mt19937_64 random(seed());
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (;;) {
        char name[32];
        snprintf(name, sizeof name, "lumo71-%016llx", static_cast<unsigned long long>(random()));
        std::error_code error;
        if (std::filesystem::create_directory(base / name, error)) {
            path = base / name;
            return;
        }
        if (error) throw std::filesystem::filesystem_error("temp_dir", base / name, error);
    }
}

temp_dir::~temp_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}
