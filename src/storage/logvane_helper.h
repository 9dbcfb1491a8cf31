// The storage helper: every file of a folder is reached through one.
//
// cLogvaneHelper is the table of 13 operations in fixed slot order;
// cLogvaneHelperTessel implements it over the host framework. A helper is
// bound to one folder by Init; every file operation fails with LGV_E_DB_NOT_OPEN
// while the folder is empty. Paths: folder + '/' + ("%08X_" of a non-zero
// segment id) + name; doubled separators count as one.
//
// Nothing is followed out of the folder. Init opens the folder once and
// keeps its descriptor; every file is opened, listed, measured, renamed and
// deleted relative to that descriptor, refusing symbolic links: a link in
// place of one of our files or folders is someone else's. It is never
// followed, never deleted and never renamed; opening it fails with
// LGV_E_INVALID_TYPE. Bound inside a parent folder (BindInside), the
// folder itself is opened relative to the parent's descriptor and refused
// when it is a link; unbound, Init resolves the folder's path once.
//
// We touch only our own files: DeleteFiles removes only regular files
// whose names the engine makes (storage/own_files.h) and leaves every other
// entry that its mask matches.
//
// A folder that cannot be opened leaves the helper bound to its path text
// but without a descriptor: Init still succeeds (the folder text is set),
// and every file operation then fails with the code of the reason
// (FolderResult), except DeleteFiles, which finds nothing to delete.
//
// Nothing here locks: callers serialise all use of one helper's folder under
// the lock of the database or dictionary that owns the files.
//
// Read-only inspection (SetReadOnly before Init): every file is opened
// read-only and never created (a missing file gives the host's not-found
// code), DeleteFiles deletes nothing and returns LGV_E_PROHIBITED,
// Init does not create the folder. Writes through an open file then fail in
// the host; callers check ReadOnly() before they try.
//
// OpenFile passes the host's failure code up unchanged, so that a missing
// file (LGV_E_NOT_FOUND) stays distinguishable from a transient failure
// (storage/transient_failure.h).
//
// Every failure of the operating system behind an operation (an open other
// than of a missing file that was not to be made, a delete, a listing, the
// folder's creation) leaves a level-300 trace line with the path and the
// system's reason (storage/failure_reason.h); the results stay the same.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/result.h"
#include "storage/deferred_close.h"
#include "storage/folder_handle.h"
#include "storage/host_string.h"
#include "storage/read_descriptor.h"
#include "storage/segment_listing.h"
#include "storage/store_file.h"
#include "tessel/tessel.h"

namespace lgv {

class cLogvaneHelper {
 public:
  virtual bool Init(tessel::iObj* parent, const char16_t* folder, uint8_t wipe) = 0;  // 0
  virtual uint64_t GetTimeUtc() = 0;                                                  // 1
  virtual uint64_t GetTimeLocal() = 0;                                                // 2
  virtual tResult Reserved(void* a, void* b, void* c) = 0;                            // 3
  virtual tResult OpenFile(const char16_t* name, uint32_t id, uint8_t create, uint8_t writable,
                           cStoreFile** out) = 0;                      // 4
  virtual tResult DeleteFiles(const char16_t* mask, uint32_t id) = 0;  // 5
  virtual void* Alloc(size_t bytes) = 0;                               // 6
  virtual void Free(void* block) = 0;                                  // 7
  virtual bool WideToUtf8(const char16_t* text, uint32_t byteLength, char* out, uint32_t capacity,
                          uint32_t* count) = 0;  // 8
  virtual bool Utf8ToWide(const char* text, uint32_t byteLength, char16_t* out, uint32_t capacity,
                          uint32_t* count) = 0;                                               // 9
  virtual uint32_t UpperCase(char16_t* chars, uint32_t count) = 0;                            // 10
  virtual tResult GetFileCreationTime(const char16_t* name, uint32_t id, uint64_t* out) = 0;  // 11
  virtual tResult GetFilesSize(const char16_t* mask, uint32_t id, uint64_t* out) = 0;         // 12

 protected:
  virtual ~cLogvaneHelper() = default;
};

class cLogvaneHelperTessel final : public cLogvaneHelper {
 public:
  cLogvaneHelperTessel() = default;
  ~cLogvaneHelperTessel() override = default;

  bool Init(tessel::iObj* parent, const char16_t* folder, uint8_t wipe) override;
  uint64_t GetTimeUtc() override;
  uint64_t GetTimeLocal() override;
  tResult Reserved(void* a, void* b, void* c) override;
  tResult OpenFile(const char16_t* name, uint32_t id, uint8_t create, uint8_t writable, cStoreFile** out) override;
  tResult DeleteFiles(const char16_t* mask, uint32_t id) override;
  void* Alloc(size_t bytes) override;
  void Free(void* block) override;
  bool WideToUtf8(const char16_t* text, uint32_t byteLength, char* out, uint32_t capacity, uint32_t* count) override;
  bool Utf8ToWide(const char* text, uint32_t byteLength, char16_t* out, uint32_t capacity, uint32_t* count) override;
  uint32_t UpperCase(char16_t* chars, uint32_t count) override;
  tResult GetFileCreationTime(const char16_t* name, uint32_t id, uint64_t* out) override;
  tResult GetFilesSize(const char16_t* mask, uint32_t id, uint64_t* out) override;

  // Lists the folder once into out for the answers GetFileCreationTime(name,
  // id), GetFilesSize(name, id) and GetFilesSize(mask, id) would give for
  // every segment id (segment_listing.h). Not a slot of the table. Folder
  // empty: LGV_E_DB_NOT_OPEN; a missing argument, or a name or mask holding a
  // separator: LGV_E_INVALID_ARG; else the code of cSegmentListing::Take.
  [[nodiscard]] tResult ListSegmentFiles(const char16_t* name, const char16_t* mask, cSegmentListing* out);

  // Sets the folder's file name (with the "%08X_" prefix of a non-zero id)
  // aside under its first free set-aside name (storage/own_files.h), so that
  // a damaged file is kept and no reader takes it for a live one. Only own
  // names. Not a slot of the table. Read-only: LGV_E_PROHIBITED; a missing file:
  // LGV_E_NOT_FOUND; a name that is not an own name: LGV_E_INVALID_ARG; every set-aside
  // name taken: LGV_E_OUT_OF_SPACE; another failure: the code of its errno.
  // With copy given, it receives the copy number used (own_files.h).
  [[nodiscard]] tResult SetAsideFile(const char16_t* name, uint32_t id, unsigned* copy = nullptr);

  // DeleteFiles of one plain name (with the "%08X_" prefix of a non-zero
  // id), the file held open across its unlink and that descriptor handed
  // to closer: the unlink then only removes the name, and the freeing of
  // the file's blocks happens on the closer's thread (deferred_close.h).
  // The same rules as DeleteFiles: only an own name on a regular file, no
  // link followed. Not a slot of the table. With freeInSteps the file is
  // opened for writing (read-only when it refuses that) so that the closer
  // can free its blocks in steps.
  [[nodiscard]] tResult DeleteFileDeferred(const char16_t* name, uint32_t id, cDeferredClose* closer,
                                           bool freeInSteps = false);

  // Opens the folder's file name (with the "%08X_" prefix of a non-zero
  // id) for reading into out, as a bare descriptor (read_descriptor.h):
  // one openat, no link followed. For a file already judged through
  // OpenFile. Not a slot of the table. Folder empty: LGV_E_DB_NOT_OPEN; a missing
  // file: LGV_E_NOT_FOUND; a link in its place: LGV_E_INVALID_TYPE; else the code of
  // the errno (LGV_E_INSUFFICIENT_RESOURCES for EMFILE/ENFILE).
  [[nodiscard]] tResult OpenForReading(const char16_t* name, uint32_t id, cReadDescriptor* out);

  // The next Init opens its folder as the entry child (units UTF-16 units,
  // one component) of base's folder, refusing a link; with child null or
  // units 0, as base's folder itself. base need stay open only until Init.
  // Not a slot of the table.
  void BindInside(const cFolderHandle& base, const char16_t* child, uint32_t units);
  // 0 while the folder is open, else the code of what stopped Init from
  // opening it (LGV_E_INVALID_TYPE for a link or a file in its place, LGV_E_NOT_FOUND
  // for a missing folder, ...); LGV_E_DB_NOT_OPEN before Init.
  [[nodiscard]] tResult FolderResult() const;
  // True when the last Init made the folder (it did not exist before).
  bool MadeFolder() const { return madeFolder_; }
  // Whether the folder holds an entry the engine did not make: a name that
  // is not an own name, or an own name that is not a regular file. Not a
  // slot of the table. 0, or FolderResult's code, or the listing's failure.
  [[nodiscard]] tResult HoldsForeignEntries(bool* foreign);

  const HostString& Folder() const { return folder_; }
  tessel::iObj* Parent() const { return parent_; }

  void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
  bool ReadOnly() const { return readOnly_; }

 private:
  tessel::iObj* parent_ = nullptr;  // not owned
  HostString folder_;               // the folder's path text, for file names and messages
  cFolderHandle dir_;               // the folder itself, opened by Init
  bool readOnly_ = false;
  bool madeFolder_ = false;
  // Set by BindInside for the next Init.
  bool bound_ = false;
  int baseFd_ = -1;
  int baseError_ = 0;
  HostString child_;
};

}  // namespace lgv
