// A fresh temporary folder that is the current folder while it lives: the
// engine keeps its databases in the current folder.
#pragma once

#include <filesystem>

#include "temp_dir.h"

namespace vtl_test {

class WorkDir {
  public:
    WorkDir() : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir_.path);
    }
    ~WorkDir() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;

    const std::filesystem::path& path() const { return dir_.path; }

  private:
    temp_dir dir_;  // removed after the current folder has moved back
    std::filesystem::path previous_;
};

}  // namespace vtl_test
