// Test fixtures shared by the test programs: a private temporary folder and
// a host root bound to the engine's host facade.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "tessel/host.h"

namespace lgvtest {

// A fresh folder under $TMPDIR, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "lgvtest-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    EXPECT_NE(made, nullptr);
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::u16string u16() const {
    std::string s = str();
    return std::u16string(s.begin(), s.end());  // test folders are ASCII
  }

 private:
  std::filesystem::path path_;
};

}  // namespace lgvtest
