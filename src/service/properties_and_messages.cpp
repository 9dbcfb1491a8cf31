// OnProperty and OnMessage: the host's configuration and the flush message.
//
// OnProperty takes no lock: the host sets properties before Initialize and
// never while an interface method runs. OnMessage may run beside interface
// methods and holds the service lock only to pick the next dynamic entry.

#include <cstring>

#include "host/host_facade.h"
#include "service/logvane_impl.h"

namespace lgv {
namespace {

constexpr char kInterfaceName[] = "Logvane";  // with its zero: 8 bytes
constexpr uint32_t kInterfaceNameBytes = sizeof kInterfaceName;

}  // namespace

tResult cLogvaneImpl::GetU32Property(tessel::PropTransfer* t, uint32_t value) {
  t->byteCount += 4;
  if (t->position == nullptr) return LGV_OK;
  if (t->bufferSize < t->byteCount) return LGV_E_BUFFER_TOO_SMALL;
  std::memcpy(t->position, &value, 4);
  t->position += 4;
  return LGV_OK;
}

tResult cLogvaneImpl::OnReportFolderProperty(tessel::PropTransfer* t) {
  switch (t->request) {
    case tessel::PROP_REQ_CODEPAGE: t->codePage = tessel::CP_UTF16; return LGV_OK;
    case tessel::PROP_REQ_GET: {
      const uint32_t n = reportFolder_.empty() ? 0 : (reportFolder_.length + 1) * 2;
      t->byteCount += n;
      if (t->position == nullptr) return LGV_OK;
      if (t->bufferSize < t->byteCount) return LGV_E_BUFFER_TOO_SMALL;
      if (n != 0) std::memcpy(t->position, reportFolder_.chars, n);
      t->position += n;
      return LGV_OK;
    }
    case tessel::PROP_REQ_SET: {
      if (t->position == nullptr || t->bufferSize == 0) {
        reportFolder_.Clear();
        t->byteCount += t->bufferSize;
        return LGV_OK;
      }
      uint32_t needed = 0;
      tResult r = host::ConvertText(t->position, t->bufferSize, t->codePage, nullptr, 0, tessel::CP_UTF16, &needed);
      if (Failed(r) && r != LGV_E_BUFFER_TOO_SMALL) return r;
      HostString text;
      uint32_t units = needed / 2;
      if (units != 0) {
        r = text.Reserve(units);
        if (Failed(r)) return r;
        r = host::ConvertText(t->position, t->bufferSize, t->codePage, text.chars, units * 2, tessel::CP_UTF16,
                              &needed);
        if (Failed(r)) return r;
        if (needed / 2 < units) units = needed / 2;
        // A terminating zero that came with the value is not part of the folder.
        while (units != 0 && text.chars[units - 1] == 0) --units;
        text.length = units;
        text.chars[units] = 0;
      }
      r = reportFolder_.Assign(text.chars, text.length);
      if (Failed(r)) return r;
      t->byteCount += t->bufferSize;
      return LGV_OK;
    }
    default: return LGV_E_INVALID_ARG;
  }
}

tResult cLogvaneImpl::OnInterfaceNameProperty(tessel::PropTransfer* t) {
  switch (t->request) {
    case tessel::PROP_REQ_CODEPAGE: t->codePage = tessel::CP_ANSI; return LGV_OK;
    case tessel::PROP_REQ_GET:
      t->byteCount += kInterfaceNameBytes;
      if (t->position == nullptr) return LGV_OK;
      if (t->bufferSize < t->byteCount) return LGV_E_BUFFER_TOO_SMALL;
      std::memcpy(t->position, kInterfaceName, kInterfaceNameBytes);
      t->position += kInterfaceNameBytes;
      return LGV_OK;
    case tessel::PROP_REQ_SET: {
      // Consumed and not stored; never measured past the name's own length
      // nor past the bytes supplied.
      if (t->position == nullptr) return LGV_OK;
      const uint32_t limit = t->bufferSize < kInterfaceNameBytes ? t->bufferSize : kInterfaceNameBytes;
      const uint32_t n = static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(t->position), limit)) + 1;
      const uint32_t consumed = n < limit ? n : limit;
      t->byteCount += consumed;
      t->position += consumed;
      return LGV_OK;
    }
    default: return LGV_E_INVALID_ARG;
  }
}

tResult cLogvaneImpl::OnProperty(uint32_t propId, tessel::PropTransfer* t) {
  if (t == nullptr) return LGV_E_INVALID_ARG;
  if (t->request == tessel::PROP_REQ_NONE) return LGV_OK;
  switch (propId) {
    case logvane::PROP_REPORT_FOLDER: return OnReportFolderProperty(t);
    case logvane::PROP_INTERFACE_NAME: return OnInterfaceNameProperty(t);
    case logvane::PROP_INTERFACE_VALUE:
      if (t->request == tessel::PROP_REQ_GET) return GetU32Property(t, 1);
      return LGV_E_PROPERTY_UNKNOWN;
    case logvane::PROP_HOST_VALUE:
      if (t->request == tessel::PROP_REQ_GET) return GetU32Property(t, hostValue_);
      // Set, and a code-page request, read the value.
      if (t->position == nullptr) return LGV_E_INVALID_ARG;
      // A set supplies bufferSize bytes: fewer than the value's 4 are refused
      // rather than read past.
      if (t->request == tessel::PROP_REQ_SET && t->bufferSize < 4) return LGV_E_INVALID_ARG;
      std::memcpy(&hostValue_, t->position, 4);
      t->byteCount += 4;
      t->position += 4;
      return LGV_OK;
    case logvane::PROP_READ_ONLY:
      if (t->request == tessel::PROP_REQ_GET) return GetU32Property(t, readOnly_ ? 1 : 0);
      if (t->request != tessel::PROP_REQ_SET) return LGV_E_PROPERTY_UNKNOWN;
      if (t->position == nullptr || t->bufferSize < 4) return LGV_E_INVALID_ARG;
      // The mode decides how every file is opened and whether the folder is
      // locked: it cannot change while the service is open.
      if (state_ == State::kOpen) return LGV_E_INVALID_STATE;
      {
        uint32_t value = 0;
        std::memcpy(&value, t->position, 4);
        readOnly_ = value != 0;
      }
      t->byteCount += 4;
      t->position += 4;
      return LGV_OK;
    default: return LGV_E_PROPERTY_UNKNOWN;
  }
}

tResult cLogvaneImpl::OnMessage(uint32_t msgClass, uint32_t msgId, tessel::iObj*, void*, uint32_t) {
  if (msgClass != logvane::FLUSH_MESSAGE_CLASS || msgId != logvane::FLUSH_MESSAGE) return LGV_OK;
  for (uint32_t i = 0; i < logvane::FIXED_DATABASES; ++i) (void)FlushDatabase(&databases_[i]);
  for (uint32_t p = 0;; ++p) {
    cDatabaseRef ref;
    {
      cLockGuard guard(lock_);
      cDynamicDatabase* entry = dynamic_.At(p);
      if (entry == nullptr) break;
      ref.SetDynamic(entry);
    }
    // Flushed outside the service lock; the reference keeps the record
    // alive should Close take it out of the table meanwhile.
    (void)FlushDatabase(ref.db());
  }
  return LGV_OK;
}

}  // namespace lgv
