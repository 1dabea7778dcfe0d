// A private directory for a tool's intermediate files, in TMPDIR, removed
// with everything in it when the object goes, on success and failure alike,
// and when a signal ends the program.
#pragma once

#include <string>

class temp_directory {
 public:
  temp_directory();
  ~temp_directory();
  temp_directory(const temp_directory&) = delete;
  temp_directory& operator=(const temp_directory&) = delete;

  const std::string& path() const { return path_; }  // absolute
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};
