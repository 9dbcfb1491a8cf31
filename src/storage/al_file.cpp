/*
 * Puts a reference-counted file with its own position on top of a host file object. Read and Write
 * work at position_ and move it on, while ReadAt takes its offset from the caller. Host error
 * codes turn into false, for most operations with a trace line. Close only detaches the object,
 * after which reads, flushes and size or time calls fail; the host file itself is closed by the
 * last Release, and only if it is owned.
 */
#include "storage/al_file.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "host/host_facade.h"
#include "storage/failure_reason.h"

namespace lgv {

// The record is built in memory taken from hostFile, which is why Release returns it there. When
// this gives null, hostFile has not been closed, even with owns set.
alFile* alFile::Create(tessel::iObj* hostFile, bool owns) {
  if (hostFile == nullptr) return nullptr;
  tessel::iFile* face = host::FileFace(hostFile);
  if (face == nullptr) return nullptr;
  void* block = nullptr;
  if (hostFile->Alloc(sizeof(alFile), &block) < 0 || block == nullptr) return nullptr;
  return new (block) alFile(hostFile, face, owns);
}

bool alFile::QueryInterface(const char* name, void** out) {
  if (name == nullptr || out == nullptr || object_ == nullptr || std::strcmp(name, "IO") != 0) return false;
  *out = object_;
  return true;
}

uint32_t alFile::AddRef() { return ++refs_; }

uint32_t alFile::Release() {
  uint32_t left = --refs_;
  if (left != 0) return left;
  // The record lives in home's heap: give the memory back first, then close.
  tessel::iObj* home = home_;
  // Copied out beforehand, since the members are gone once the destructor has run.
  bool close = owns_;
  object_ = nullptr;
  this->~alFile();
  (void)home->Free(this);
  if (close) (void)home->Close();
  return 0;
}

// With moved given, some bytes are enough; without it, all are needed. 40 bytes of 100 asked for
// is true in the first case and false in the second.
bool alFile::ReadAt(uint64_t offset, void* buffer, uint32_t size, uint32_t* moved) {
  if (object_ == nullptr) return false;
  uint32_t n = 0;
  tResult r = face_->ReadAt(offset, buffer, size, &n);
  if (r < 0) TraceTransferFailure("read", "of", offset, size, r);
  // Keeps the reported count within the caller's buffer, whatever the host says.
  if (n > size) n = size;
  if (moved != nullptr) {
    *moved = n;
    return r >= 0 && n > 0;
  }
  return r >= 0 && n == size;
}

bool alFile::Read(void* buffer, uint32_t size, uint32_t* moved) {
  uint32_t n = 0;
  // Passing &n selects ReadAt's lenient rule; the strict one is applied below if the caller gave
  // no moved. The position advances by what arrived, even when the result is false.
  bool ok = ReadAt(position_, buffer, size, &n);
  position_ += n;
  if (moved != nullptr) {
    *moved = n;
    return ok;
  }
  return ok && n == size;
}

bool alFile::Write(const void* buffer, uint32_t size, uint32_t* moved) {
  uint32_t n = 0;
  bool ok = WriteAt(position_, buffer, size, &n);
  position_ += n;
  if (moved != nullptr) {
    *moved = n;
    return ok;
  }
  return ok && n == size;
}

bool alFile::Seek(uint64_t distance, uint32_t origin, uint64_t* position) {
  uint64_t base;
  switch (origin) {
    case 0: base = 0; break;
    case 1: base = position_; break;
    case 2:
      if (!GetSize(&base)) return false;
      break;
    default: return false;
  }
  // distance is unsigned, and a move back relies on wrapping: from 100, -20 passed as a uint64_t
  // gives 80. Nothing ties the result to the file's size.
  position_ = base + distance;
  if (position != nullptr) *position = position_;
  return true;
}

bool alFile::SetSize(uint64_t size) {
  if (object_ == nullptr) return false;
  tResult r = face_->SetSize(size);
  if (r < 0) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, " to %" PRIu64 " bytes", size);
    TraceFailure("set the size of", suffix, r);
  }
  return r >= 0;
}

// Null pointers are skipped. A failure part way leaves the times already fetched in place.
bool alFile::GetTimes(uint64_t* creation, uint64_t* lastWrite, uint64_t* lastAccess) {
  if (object_ == nullptr) return false;
  const struct {
    uint32_t prop;
    uint64_t* out;
  } times[] = {{tessel::PROP_FILE_CREATION_TIME, creation},
               {tessel::PROP_FILE_WRITE_TIME, lastWrite},
               {tessel::PROP_FILE_ACCESS_TIME, lastAccess}};
  for (const auto& t : times) {
    if (t.out == nullptr) continue;
    uint64_t value = 0;
    uint32_t moved = 0;
    if (object_->PropGet(t.prop, &value, sizeof value, &moved) < 0 || moved != sizeof value) return false;
    *t.out = EngineTimeFromHost(value);
  }
  return true;
}

bool alFile::SetTimes(uint64_t creation, uint64_t lastWrite, uint64_t lastAccess) {
  if (object_ == nullptr) return false;
  const struct {
    uint32_t prop;
    uint64_t value;
  } times[] = {{tessel::PROP_FILE_CREATION_TIME, creation},
               {tessel::PROP_FILE_WRITE_TIME, lastWrite},
               {tessel::PROP_FILE_ACCESS_TIME, lastAccess}};
  for (const auto& t : times) {
    // 0 means leave this time as it is.
    if (t.value == 0) continue;
    uint64_t host = HostTimeFromEngine(t.value);
    if (object_->PropSet(t.prop, &host, sizeof host) < 0) return false;
  }
  return true;
}

bool alFile::Flush() {
  if (object_ == nullptr) return false;
  tResult r = face_->Flush();
  if (r < 0) TraceFailure("flush", " to disk", r);
  return r >= 0;
}

void alFile::TraceFailure(const char* verb, const char* suffix, tResult r) {
  TraceFileFailure(object_, verb, suffix, r);
}

void alFile::TraceTransferFailure(const char* verb, const char* preposition, uint64_t offset, uint32_t size,
                                  tResult r) {
  // Checked first so that no text is formatted when error traces are off.
  if (!host::TraceWanted(tessel::TRACE_ERROR)) return;
  char what[96];
  std::snprintf(what, sizeof what, "%s %" PRIu32 " bytes at offset %" PRIu64 " %s", verb, size, offset, preposition);
  TraceFileFailure(object_, what, "", r);
}

// A second call returns false. Memory and the host file are left to Release, which reaches the
// host through home_.
bool alFile::Close() {
  if (object_ == nullptr) return false;
  object_ = nullptr;
  return true;
}

}  // namespace lgv
