// A database that starts near the last segment id, 0xFFFFFF, so that a few
// rotations take it across the wrap to the low ids: what tests of the ring
// of segment ids start from, with files the engine made and nothing planted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace lgvtest {

// Makes the database folder db with its header naming 0xFFFFFD as the first
// segment and an empty events.dat there (record size recordSize), whose
// dictionary the writer completes on first use; folder and files get the
// modes the engine gives its own (0700, 0600).
inline void StartDatabaseNearTheTop(const std::filesystem::path& db, uint32_t recordSize) {
  std::filesystem::create_directories(db);
  auto le32 = [](uint32_t v) {
    return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
  };
  std::ofstream(db / "segments.dat", std::ios::binary) << "SDBH" << le32(0xFFFFFD) << le32(recordSize);
  std::ofstream(db / "00FFFFFD_events.dat", std::ios::binary) << "PLDB" << le32(12) << le32(recordSize);
  using std::filesystem::perms;
  std::filesystem::permissions(db, perms::owner_all);
  for (const char* f : {"segments.dat", "00FFFFFD_events.dat"}) {
    std::filesystem::permissions(db / f, perms::owner_read | perms::owner_write);
  }
}

}  // namespace lgvtest
