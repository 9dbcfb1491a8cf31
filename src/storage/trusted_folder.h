// Which report folder a writer running as root may trust.
//
// A root writer makes files that only root should read or replace. A folder
// another user owns, or may write into, lets that user read what root
// records there, swap a file for a link, or move the folder away: so such a
// folder is refused, as sshd refuses the key files in one. The rule, for
// the report folder and for every folder on its path from '/':
//   - owned by root (uid 0);
//   - writable neither by its group nor by others, except a folder above
//     the report folder that is root's and sticky (as /tmp is): no other
//     user can remove or rename what root owns in it;
//   - a symbolic link on the way is followed only when the link is root's
//     (its folder has passed the same checks), and its target is checked
//     the same way.
// The folder is opened by that very walk, component by component, never by
// the whole path again, so what was checked is what is used.
#pragma once

#include <string>

namespace lgv {

// Opens path (absolute, or relative to the working folder) as a folder for
// a root writer; returns the descriptor (O_RDONLY | O_DIRECTORY) or -1 with
// *errnoValue (EPERM for an untrusted folder, else the errno of the walk)
// and *why naming the folder and the reason.
[[nodiscard]] int OpenTrustedFolder(const std::string& path, int* errnoValue, std::string* why);

}  // namespace lgv
