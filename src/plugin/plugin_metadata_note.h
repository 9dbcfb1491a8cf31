// The metadata note of the Logvane plug-in (layout in tessel/plugin_metadata.h):
// plug-in 49038, interface 49036 with property 0x21A00082 = 1 (the
// interface's version) and 0x20900083 = "\"Logvane\"" (its name, quotes
// included, as the framework's metadata writes text).
#pragma once

#include <bit>
#include <cstdint>

#include "logvane/constants.h"
#include "tessel/plugin_metadata.h"

namespace lgv::host {

static_assert(std::endian::native == std::endian::little, "the note's words are written as stored in memory");

inline constexpr const char* kInterfaceNameValue = logvane::LOGVANE_METADATA_NAME;
inline constexpr uint32_t kInterfaceNameSize = sizeof logvane::LOGVANE_METADATA_NAME - 1;  // 9, no zero
inline constexpr uint32_t kInterfaceVersion = logvane::LOGVANE_INTERFACE_VERSION;

struct PluginMetadataDescriptor {
  char magic[16];
  uint32_t version;
  uint32_t resourceId;
  uint32_t pluginId;
  uint32_t interfaceCount;
  uint32_t interfaceId;
  uint32_t propertyCount;
  uint32_t versionPropId;
  uint32_t versionPropSize;
  uint32_t versionPropValue;
  uint32_t namePropId;
  uint32_t namePropSize;
  char namePropValue[(kInterfaceNameSize + 3) / 4 * 4];
};

struct PluginMetadataNote {
  uint32_t nameSize;
  uint32_t descriptorSize;
  uint32_t type;
  char owner[8];  // "Tessel" and its zero, padded to 4 bytes
  PluginMetadataDescriptor descriptor;
};
static_assert(sizeof(PluginMetadataDescriptor) == 72);
static_assert(sizeof(PluginMetadataNote) == 12 + 8 + 72);

}  // namespace lgv::host
