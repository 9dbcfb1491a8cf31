// Reading a plug-in file's metadata note without loading the file.
//
// A host checks a plug-in file before dlopen: loading runs the file's
// constructors in this process, so a file that is not a Logvane plug-in of
// a version this host knows must be refused from its bytes alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessel/tessel.h"

namespace tessel::host {

struct MetadataProperty {
  uint32_t id = 0;
  std::vector<uint8_t> value;
};
struct MetadataInterface {
  uint32_t id = 0;
  std::vector<MetadataProperty> properties;
};
struct PluginMetadata {
  uint32_t version = 0;
  uint32_t pluginId = 0;
  std::vector<MetadataInterface> interfaces;
};

// Finds and parses the metadata note in the PT_NOTE segments of the ELF file
// at path. Fails with LGV_E_INVALID_SIGNATURE when the file is not a
// little-endian ELF shared library of this machine, has no such note or a
// damaged one,
// LGV_E_INVALID_VERSION for a format version other than ours, and
// the open's or read's code (ENOENT: LGV_E_NOT_FOUND) when the file
// cannot be read. *why (optional) says what was wrong, without the path.
tResult ReadPluginMetadata(const std::string& path, PluginMetadata* out, std::string* why);

// ReadPluginMetadata, then what makes the file a Logvane plug-in this host
// can load: plug-in 49038 with interface 49036 whose version property
// (0x21A00082) is 1 and whose name property (0x20900083) is "\"Logvane\"".
// An unknown interface version is LGV_E_INVALID_VERSION, anything else LGV_E_INVALID_SIGNATURE.
// *why names the file and the reason.
tResult CheckLogvanePlugin(const std::string& path, std::string* why);

}  // namespace tessel::host
