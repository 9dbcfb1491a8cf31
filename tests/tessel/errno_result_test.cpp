// The one errno map: the engine's own OS calls and the host layer's file
// operations report the same code for the same cause, and the engine's
// choices (missing or transient) rest on that.

#include <cerrno>
#include <fstream>

#include "base/errno_result.h"
#include "host_fixture.h"
#include "logvane/result.h"

namespace lgvtest {
namespace {

using namespace logvane;

TEST(ErrnoResult, EngineAndHostMapEveryCauseAlike) {
  struct Case {
    int err;
    tResult code;
  };
  const Case cases[] = {
      {0, LGV_OK},
      {ENOENT, LGV_E_NOT_FOUND},
      {ENOTDIR, LGV_E_NOT_FOUND},  // a path through something that is no folder
      {EMFILE, LGV_E_INSUFFICIENT_RESOURCES},
      {ENFILE, LGV_E_INSUFFICIENT_RESOURCES},
      {ENOMEM, LGV_E_OUT_OF_MEMORY},
      {EACCES, LGV_E_ACCESS_DENIED},
      {EPERM, LGV_E_ACCESS_DENIED},
      {EROFS, LGV_E_PROHIBITED},
      {EWOULDBLOCK, LGV_E_LOCKED},
      {EIO, LGV_E_MEDIA_ERROR},
      {ENOSPC, LGV_E_MEDIA_ERROR},
      {EEXIST, LGV_E_MEDIA_ERROR},
      {ELOOP, LGV_E_MEDIA_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    EXPECT_EQ(lgv::ResultFromErrno(c.err), c.code);
    EXPECT_EQ(tessel::host::ResultFromErrno(c.err), c.code);
  }
}

class ErrnoResultHostTest : public HostTest {};

// A file under a regular file: the open answers ENOTDIR, which the host
// reports as the engine's own listing of such a folder does.
TEST_F(ErrnoResultHostTest, FileUnderAFileIsNotFound) {
  { std::ofstream(Path("plain")) << "x"; }
  tessel::iObj* f = nullptr;
  EXPECT_EQ(OpenFile(Path("plain/00000001_events.dat"), false, false, &f), LGV_E_NOT_FOUND);
  EXPECT_EQ(OpenFile(Path("plain/00000001_events.dat"), true, true, &f), LGV_E_NOT_FOUND);
}

}  // namespace
}  // namespace lgvtest
