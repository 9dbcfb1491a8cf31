// The plug-in entry: the one symbol the shared library exports.
//
// Load (100) binds the host root and its import table and registers the
// service interface twice: 49036 hands out the one service object of the
// process, 49292 a new object per request. Unload (101) forgets the root.
// The host calls the entry with no other call of the plug-in running.
//
// The file also carries the plug-in's metadata note, which a host reads
// before it loads the file; it lives here so that every link that takes the
// entry takes the note too.

#include <cstdint>

#include "host/host_facade.h"
#include "logvane/constants.h"
#include "plugin/plugin_metadata_note.h"
#include "service/logvane_factory.h"
#include "tessel/tessel.h"

namespace {

constexpr lgv::host::PluginMetadataNote MakeMetadataNote() {
  namespace md = tessel::metadata;
  lgv::host::PluginMetadataNote n{};
  n.nameSize = md::NOTE_OWNER_SIZE;
  n.descriptorSize = sizeof n.descriptor;
  n.type = md::NOTE_TYPE;
  for (uint32_t i = 0; i < md::NOTE_OWNER_SIZE; ++i) n.owner[i] = md::NOTE_OWNER[i];
  lgv::host::PluginMetadataDescriptor& d = n.descriptor;
  for (uint32_t i = 0; i < sizeof d.magic; ++i) d.magic[i] = md::MAGIC[i];
  d.version = md::METADATA_VERSION;
  d.resourceId = md::RESOURCE_ID;
  d.pluginId = logvane::LOGVANE_PLUGIN_ID;
  d.interfaceCount = 1;
  d.interfaceId = logvane::IID_LOGVANE;
  d.propertyCount = 2;
  d.versionPropId = logvane::PROP_INTERFACE_VALUE;
  d.versionPropSize = 4;
  d.versionPropValue = lgv::host::kInterfaceVersion;
  d.namePropId = logvane::PROP_INTERFACE_NAME;
  d.namePropSize = lgv::host::kInterfaceNameSize;
  for (uint32_t i = 0; i < lgv::host::kInterfaceNameSize; ++i) d.namePropValue[i] = lgv::host::kInterfaceNameValue[i];
  return n;
}

constexpr bool SameText(const char* a, const char* b) {
  for (; *a != 0 || *b != 0; ++a, ++b) {
    if (*a != *b) return false;
  }
  return true;
}
static_assert(SameText(".note.tessel.metadata", tessel::metadata::NOTE_SECTION));

// A section whose name begins ".note" is an ELF note section; being
// allocated, the linker also puts it in a PT_NOTE segment.
[[gnu::section(".note.tessel.metadata"), gnu::used,
  gnu::aligned(4)]] constexpr lgv::host::PluginMetadataNote kMetadataNote = MakeMetadataNote();

tessel::tResult CreateService(tessel::iObj* parent, uint32_t iid, tessel::iObj* self, tessel::iObjImpl** impl) {
  if (impl == nullptr) return lgv::LGV_E_INVALID_ARG;
  *impl = nullptr;
  if (iid == logvane::IID_LOGVANE) return lgv::AcquireSingleService(parent, self, impl);
  if (iid == logvane::IID_LOGVANE_MULTI) return lgv::NewService(parent, self, impl);
  return lgv::LGV_E_NO_INTERFACE;
}

int32_t Load(tessel::iRoot* root) {
  lgv::tResult r = lgv::host::Bind(root);
  if (lgv::Failed(r)) {
    (void)lgv::host::Trace(nullptr, tessel::TRACE_ERROR, "lgv\tcannot resolve import table for plug-in %u: %terr",
                           logvane::LOGVANE_PLUGIN_ID, r);
    lgv::host::Unbind();
    return 0;
  }
  r = root->RegisterInterface(logvane::LOGVANE_PLUGIN_ID, logvane::IID_LOGVANE, &CreateService);
  if (lgv::Failed(r)) {
    (void)lgv::host::Trace(nullptr, tessel::TRACE_ERROR, "lgv\tcannot register \"Logvane\" interface: %terr", r);
    lgv::host::Unbind();
    return 0;
  }
  r = root->RegisterInterface(logvane::LOGVANE_PLUGIN_ID, logvane::IID_LOGVANE_MULTI, &CreateService);
  if (lgv::Failed(r)) {
    (void)lgv::host::Trace(nullptr, tessel::TRACE_ERROR,
                           "lgv\tcannot register multiple instance \"Logvane\" interface: %terr", r);
    lgv::host::Unbind();
    return 0;
  }
  return 1;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t LogvaneEntry(tessel::iRoot* root, uint32_t reason) {
  switch (reason) {
    case logvane::ENTRY_REASON_LOAD: return Load(root);
    case logvane::ENTRY_REASON_UNLOAD: lgv::host::Unbind(); return 1;
    default: return 1;
  }
}
