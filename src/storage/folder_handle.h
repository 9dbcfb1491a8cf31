// A folder held open by its descriptor, so that everything inside it is
// reached relative to that descriptor and nothing is followed out of it.
//
// The report folder is resolved once, by its path (the operator may have
// made that path a symbolic link: it is followed then, once). Every folder
// inside it is opened relative to its parent's descriptor with O_NOFOLLOW:
// a symbolic link in place of one of our folders is refused, never
// followed, so a link planted in the report folder cannot lead a write or a
// deletion to another folder. A folder that is replaced after it was opened
// is not seen: the descriptor keeps naming the folder we opened.
//
// Ownership: what this process makes is its own; nothing is given away. A
// writer running as root opens the report folder with OpenTrustedPath.
//
// Not locked: a handle is opened and closed by its owner alone; Fd() may be
// read by any thread while the handle stays open.
#pragma once

#include <string>

#include "base/result.h"
#include "storage/folder_identity.h"

namespace lgv {

class cFolderHandle {
 public:
  cFolderHandle() = default;
  ~cFolderHandle() { Close(); }
  cFolderHandle(const cFolderHandle&) = delete;
  cFolderHandle& operator=(const cFolderHandle&) = delete;

  // Opens the folder at path (UTF-16, following links in the path itself).
  // 0 or the errno; the errno is also kept as Error().
  [[nodiscard]] int OpenPath(const char16_t* path);
  // Opens the folder at path the way a writer running as root may trust it
  // (trusted_folder.h): EPERM for a folder another user owns or may write,
  // or a link on the way that is not root's, with *why naming it.
  [[nodiscard]] int OpenTrustedPath(const char16_t* path, std::string* why);
  // The report folder: OpenTrustedPath for a writer running as root, else
  // OpenPath. 0 or the errno; *why is set only for a refused folder.
  [[nodiscard]] int OpenReportFolder(const char16_t* path, bool writer, std::string* why);
  // Opens the folder name (UTF-8, one component) inside base, refusing a
  // symbolic link (ELOOP) or anything that is not a folder (ENOTDIR). With
  // create, a missing folder is made first (mode 0700) and *made tells
  // whether this call made it. 0 or the errno, kept as Error().
  [[nodiscard]] int OpenInside(int base, const char* name, bool create, bool* made);
  // A second descriptor of the folder of base (another open file
  // description, so that a listing's position is its own). 0 or the errno.
  [[nodiscard]] int OpenSame(int base);
  // Remembers err as the reason the handle is not open (no descriptor).
  void Fail(int err);
  void Close();

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  // What stopped the last open: 0 when open, else an errno.
  int Error() const { return error_; }
  // The identity of the open folder; LGV_E_DB_NOT_OPEN when not open, else the
  // code of a failed fstat.
  [[nodiscard]] tResult Identity(FolderIdentity* out) const;

 private:
  int fd_ = -1;
  int error_ = 0;
};

// The code of a handle's failure as the storage helper reports it: a link
// or another entry that is no folder of ours in its place is LGV_E_INVALID_TYPE
// "Invalid type", the rest as base/errno_result.h maps them.
[[nodiscard]] tResult FolderFailure(int err);

}  // namespace lgv
