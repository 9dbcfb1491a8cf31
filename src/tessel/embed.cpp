// The embedding API: a host program's way to load the plug-in and drive a
// service object (include/logvane/embed.h).

#include "logvane/embed.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "tessel/plugin_file_check.h"
#include "tessel/text_codec.h"

namespace logvane {

using tessel::PropTransfer;

namespace {
// A decimal level; anything else counts as none.
uint32_t TraceLevelFromEnvironment() {
  const char* v = std::getenv("LOGVANE_TRACE");
  if (v == nullptr || *v == 0) return 0;
  char* end = nullptr;
  unsigned long level = std::strtoul(v, &end, 10);
  return (*end == 0 && level <= 0xFFFFFFFFul) ? static_cast<uint32_t>(level) : 0;
}
}  // namespace

tResult Host::Open(const HostOptions& options, std::unique_ptr<Host>* out, std::string* error) {
  auto fail = [error](tResult r, std::string why) {
    if (error != nullptr) *error = std::move(why);
    return r;
  };
  if (out == nullptr) return fail(LGV_E_INVALID_ARG, "no place for the host");
  out->reset();
  std::unique_ptr<Host> host(new (std::nothrow) Host);
  if (host == nullptr) return fail(LGV_E_OUT_OF_MEMORY, "out of memory");
  tessel::host::RootOptions ro;
  ro.traceLevel = options.traceLevel != 0 ? options.traceLevel : TraceLevelFromEnvironment();
  ro.hostPath = options.hostPath;
  host->root_ = tessel::host::CreateRoot(ro);
  if (host->root_ == nullptr) return fail(LGV_E_OUT_OF_MEMORY, "cannot create the host root object");
  tessel::tPluginEntry entry = options.entry;
  if (!options.pluginPath.empty()) {
    // The file is read before it is loaded: loading runs its code, so only a
    // Logvane plug-in of a version this host knows gets that far. dlopen is
    // given a path (never a bare name it would search for), so it loads the
    // file that was checked.
    std::string path = options.pluginPath;
    if (path.find('/') == std::string::npos) path = "./" + path;
    std::string refused;
    tResult checked = tessel::host::CheckLogvanePlugin(path, &refused);
    if (checked < 0) return fail(checked, refused);
    host->library_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (host->library_ == nullptr) {
      const char* why = ::dlerror();
      return fail(LGV_E_NOT_FOUND, std::string("cannot load ") + options.pluginPath + ": " + (why ? why : "?"));
    }
    void* sym = ::dlsym(host->library_, "LogvaneEntry");
    if (sym == nullptr) return fail(LGV_E_NOT_FOUND, options.pluginPath + " exports no LogvaneEntry");
    entry = reinterpret_cast<tessel::tPluginEntry>(sym);
  }
  if (entry == nullptr) return fail(LGV_E_INVALID_ARG, "neither a plug-in path nor an entry given");
  tResult r = host->root_->LoadPlugin(entry);
  if (r < 0) return fail(r, "the plug-in refused to load (see its trace at level 300)");
  *out = std::move(host);
  return LGV_OK;
}

Host::~Host() {
  if (root_ != nullptr) {
    root_->UnloadPlugin();
    root_.reset();
  }
  // Only after the root is gone: the plug-in's code must outlive every call into it.
  if (library_ != nullptr) ::dlclose(library_);
}

tResult Host::CreateService(std::unique_ptr<Service>* out, bool newInstance) {
  if (out == nullptr) return LGV_E_INVALID_ARG;
  out->reset();
  std::unique_ptr<Service> svc(new (std::nothrow) Service);
  if (svc == nullptr) return LGV_E_OUT_OF_MEMORY;
  tResult r = root_->CreateObject(newInstance ? IID_LOGVANE_MULTI : IID_LOGVANE, &svc->self_, &svc->impl_);
  if (r < 0) return r;
  svc->host_ = this;
  svc->api_ = static_cast<iLogvane*>(svc->impl_->Face(IID_LOGVANE));
  if (svc->api_ == nullptr) return LGV_E_NO_INTERFACE;                             // the destructor destroys the object
  svc->batch_ = static_cast<iLogvaneBatch*>(svc->impl_->Face(IID_LOGVANE_BATCH));  // null: a plug-in without it
  *out = std::move(svc);
  return LGV_OK;
}

Service::~Service() {
  if (self_ == nullptr || host_ == nullptr) return;
  if (initialized_ && !closed_) (void)Close();
  (void)host_->root().DestroyObject(self_);
}

tResult Service::SetProperty(uint32_t propId, PropTransfer* transfer) {
  if (impl_ == nullptr) return LGV_E_NOT_INITIALIZED;
  if (transfer == nullptr) return LGV_E_INVALID_ARG;
  return impl_->OnProperty(propId, transfer);
}

// The folder goes over as UTF-16 without a terminating zero: bufferSize is
// the text's exact size.
tResult Service::SetReportFolder(const std::string& folder) {
  std::u16string wide;
  if (!tessel::host::text::Utf8ToUtf16(folder.data(), folder.size(), &wide)) return LGV_E_UTF8_CONVERSION;
  PropTransfer t{};
  t.position = reinterpret_cast<uint8_t*>(wide.data());
  t.bufferSize = static_cast<uint32_t>(wide.size() * 2);
  t.codePage = tessel::CP_UTF16;
  t.request = tessel::PROP_REQ_SET;
  return SetProperty(PROP_REPORT_FOLDER, &t);
}

tResult Service::GetReportFolder(std::string* folder) {
  if (folder == nullptr) return LGV_E_INVALID_ARG;
  folder->clear();
  PropTransfer size{};
  size.codePage = tessel::CP_UTF16;
  size.request = tessel::PROP_REQ_GET;
  tResult r = SetProperty(PROP_REPORT_FOLDER, &size);
  if (r < 0) return r;
  std::vector<uint8_t> buf(size.byteCount + 2, 0);
  PropTransfer t{};
  t.position = buf.data();
  t.bufferSize = static_cast<uint32_t>(buf.size());
  t.codePage = tessel::CP_UTF16;
  t.request = tessel::PROP_REQ_GET;
  r = SetProperty(PROP_REPORT_FOLDER, &t);
  if (r < 0) return r;
  size_t bytes = t.byteCount < buf.size() ? t.byteCount : buf.size();
  if (tessel::host::text::IsUtf8Page(t.codePage)) {
    std::string s(reinterpret_cast<const char*>(buf.data()), bytes);
    while (!s.empty() && s.back() == 0) s.pop_back();
    *folder = std::move(s);
    return LGV_OK;
  }
  std::u16string w(bytes / 2, u'\0');
  std::memcpy(w.data(), buf.data(), w.size() * 2);
  while (!w.empty() && w.back() == 0) w.pop_back();
  if (!tessel::host::text::Utf16ToUtf8(w.data(), w.size(), folder)) return LGV_E_UTF8_CONVERSION;
  return LGV_OK;
}

tResult Service::Initialize() {
  if (impl_ == nullptr) return LGV_E_NOT_INITIALIZED;
  tResult r = impl_->Initialize();
  if (r >= 0) {
    initialized_ = true;
    closed_ = false;
  }
  return r;
}

tResult Service::Close() {
  if (impl_ == nullptr) return LGV_E_NOT_INITIALIZED;
  tResult r = impl_->Close();
  closed_ = true;
  initialized_ = false;
  return r;
}

// Straight to this object: a broadcast would flush every service of the root.
tResult Service::Flush() {
  if (impl_ == nullptr) return LGV_E_NOT_INITIALIZED;
  return impl_->OnMessage(FLUSH_MESSAGE_CLASS, FLUSH_MESSAGE, host_->root().root()->Obj(), nullptr, 0);
}

}  // namespace logvane
