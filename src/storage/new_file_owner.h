// Who owns what the engine makes.
//
// A process running as root that makes a file or folder inside a folder
// owned by another user gives it to that folder's owner (user and group),
// so that the user the report folder belongs to can still read, move and
// delete everything in it. Any other process keeps the owner the system
// gives. What must stay true: only an entry this process has just made is
// given away, through its own descriptor (fchown), never by name, so that
// no link can turn the change onto another file.
#pragma once

namespace lgv {

// Gives the entry open as fd to the owner of the folder open as folderFd
// when this process runs as root and the two differ. Best effort: a
// failure leaves the entry as it was (still usable by root, which made it).
void GiveToFolderOwner(int folderFd, int fd);

}  // namespace lgv
