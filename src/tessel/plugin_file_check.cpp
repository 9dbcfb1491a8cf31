#include "tessel/plugin_file_check.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "logvane/constants.h"
#include "logvane/result.h"
#include "tessel/host.h"
#include "tessel/plugin_metadata.h"

namespace tessel::host {

using namespace logvane;
namespace md = tessel::metadata;

namespace {

// The machine this host runs on; a file built for another cannot load.
#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr uint16_t kMachine = EM_386;
#else
constexpr uint16_t kMachine = EM_NONE;  // not checked
#endif

// At most this many program headers are looked at: more is damage.
constexpr uint32_t kMaxProgramHeaders = 4096;

// Closes the descriptor it holds.
class cFileReader {
 public:
  // Non-blocking, so that a FIFO named as a plug-in cannot stall the open.
  explicit cFileReader(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
    if (fd_ < 0) error_ = errno;
  }
  ~cFileReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  cFileReader(const cFileReader&) = delete;
  cFileReader& operator=(const cFileReader&) = delete;

  int error() const { return error_; }
  bool IsRegularFile() const {
    struct stat st;
    return ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  }
  // Reads exactly size bytes at offset; false when the file is shorter.
  [[nodiscard]] bool ReadAt(uint64_t offset, void* buffer, size_t size) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    while (size > 0) {
      // pread may return less than asked, so the loop goes on with the rest; 0 means the end of
      // the file.
      ssize_t n = ::pread(fd_, out, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      out += n;
      offset += static_cast<uint64_t>(n);
      size -= static_cast<size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
  int error_ = 0;
};

uint32_t Word(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint32_t Padded(uint32_t size) { return (size + 3u) & ~3u; }

struct NoteSpan {
  uint64_t offset;
  uint64_t size;
};

// The PT_NOTE segments of an ELF file of class Ehdr/Phdr.
template <typename Ehdr, typename Phdr>
bool NoteSegments(cFileReader& file, std::vector<NoteSpan>* spans, std::string* why) {
  Ehdr eh;
  if (!file.ReadAt(0, &eh, sizeof eh)) {
    *why = "the ELF header is cut short";
    return false;
  }
  if (eh.e_type != ET_DYN) {
    *why = "not a shared library (ELF type " + std::to_string(eh.e_type) + ")";
    return false;
  }
  if (kMachine != EM_NONE && eh.e_machine != kMachine) {
    *why = "built for another machine (ELF machine " + std::to_string(eh.e_machine) + ")";
    return false;
  }
  // The entry size must match because the loop below steps by sizeof(Phdr).
  if (eh.e_phnum == 0 || eh.e_phnum > kMaxProgramHeaders || eh.e_phentsize != sizeof(Phdr)) {
    *why = "no program headers to find the metadata in";
    return false;
  }
  for (uint32_t i = 0; i < eh.e_phnum; ++i) {
    Phdr ph;
    if (!file.ReadAt(eh.e_phoff + uint64_t(i) * sizeof(Phdr), &ph, sizeof ph)) {
      *why = "the program headers are cut short";
      return false;
    }
    if (ph.p_type == PT_NOTE) spans->push_back({ph.p_offset, ph.p_filesz});
  }
  return true;
}

// Parses a header of fixed fields, then for each interface its id and property count, and for each
// property its id, size and padded value. On failure out may hold what was read up to then.
tResult ParseDescriptor(const std::vector<uint8_t>& d, PluginMetadata* out, std::string* why) {
  auto damaged = [why](const char* what) {
    *why = std::string("damaged metadata: ") + what;
    return LGV_E_INVALID_SIGNATURE;
  };
  if (d.size() < md::OFFSET_INTERFACES || std::memcmp(d.data(), md::MAGIC, sizeof md::MAGIC) != 0) {
    return damaged("it does not begin \"Tessel\", \"metadata\"");
  }
  out->version = Word(&d[md::OFFSET_VERSION]);
  // Checked before the remaining fields, since another format version may lay them out
  // differently.
  if (out->version != md::METADATA_VERSION) {
    *why = "metadata format version " + std::to_string(out->version) + " is not one this host knows (" +
           std::to_string(md::METADATA_VERSION) + ")";
    return LGV_E_INVALID_VERSION;
  }
  if (Word(&d[md::OFFSET_RESOURCE_ID]) != md::RESOURCE_ID) return damaged("resource id is not 1");
  out->pluginId = Word(&d[md::OFFSET_PLUGIN_ID]);
  const uint32_t interfaces = Word(&d[md::OFFSET_INTERFACE_COUNT]);
  size_t at = md::OFFSET_INTERFACES;
  // at never passes d.size(), so the subtraction cannot wrap.
  auto take = [&](uint32_t* v) {
    if (d.size() - at < 4) return false;
    *v = Word(&d[at]);
    at += 4;
    return true;
  };
  // The counts reserve no memory; an interface or property takes at least 8 bytes, so too large a
  // count ends at a failed take.
  for (uint32_t i = 0; i < interfaces; ++i) {
    MetadataInterface iface;
    uint32_t properties = 0;
    if (!take(&iface.id) || !take(&properties)) return damaged("an interface runs past its end");
    for (uint32_t p = 0; p < properties; ++p) {
      MetadataProperty prop;
      uint32_t size = 0;
      // A size of 5 needs 8 bytes left: the value gets 5 and at moves on by 8.
      if (!take(&prop.id) || !take(&size) || Padded(size) < size || d.size() - at < Padded(size)) {
        return damaged("a property runs past its end");
      }
      prop.value.assign(d.begin() + static_cast<ptrdiff_t>(at), d.begin() + static_cast<ptrdiff_t>(at + size));
      at += Padded(size);
      iface.properties.push_back(std::move(prop));
    }
    out->interfaces.push_back(std::move(iface));
  }
  return LGV_OK;
}

const MetadataProperty* FindProperty(const MetadataInterface& iface, uint32_t id) {
  // The first property with the id wins if there are several; the pointer is good as long as
  // iface's list is unchanged.
  for (const MetadataProperty& p : iface.properties) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

}  // namespace

tResult ReadPluginMetadata(const std::string& path, PluginMetadata* out, std::string* why) {
  std::string reason;
  // Later code writes *why without testing it.
  if (why == nullptr) why = &reason;
  if (out == nullptr) return LGV_E_INVALID_ARG;
  *out = PluginMetadata{};
  cFileReader file(path);
  if (file.error() != 0) {
    *why = std::strerror(file.error());
    return ResultFromErrno(file.error());
  }
  // Directories and devices can be opened too, so they are turned away before the first read.
  if (!file.IsRegularFile()) {
    *why = "not a regular file";
    return LGV_E_INVALID_SIGNATURE;
  }
  // These first bytes are laid out alike in both ELF classes, so they can pick the header types
  // used below.
  unsigned char ident[EI_NIDENT];
  if (!file.ReadAt(0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
    *why = "not an ELF file";
    return LGV_E_INVALID_SIGNATURE;
  }
  if (ident[EI_DATA] != ELFDATA2LSB) {
    *why = "not a little-endian ELF file";
    return LGV_E_INVALID_SIGNATURE;
  }
  std::vector<NoteSpan> spans;
  bool ok = false;
  if (ident[EI_CLASS] == ELFCLASS64) {
    ok = NoteSegments<Elf64_Ehdr, Elf64_Phdr>(file, &spans, why);
  } else if (ident[EI_CLASS] == ELFCLASS32) {
    ok = NoteSegments<Elf32_Ehdr, Elf32_Phdr>(file, &spans, why);
  } else {
    *why = "an ELF file of unknown class";
  }
  if (!ok) return LGV_E_INVALID_SIGNATURE;

  for (const NoteSpan& span : spans) {
    // Each note: name size, descriptor size, type, the name and the
    // descriptor, both padded to 4 bytes.
    uint64_t at = span.offset;
    const uint64_t end = span.offset + span.size;
    // A size that carries the end past 64 bits would make end wrap; such a segment is skipped.
    if (span.size > UINT64_MAX - span.offset) continue;
    while (at < end && end - at >= 12) {
      uint8_t head[12];
      if (!file.ReadAt(at, head, sizeof head)) break;
      const uint32_t nameSize = Word(head), descSize = Word(head + 4), type = Word(head + 8);
      // A note at 100 with name size 7 and descriptor size 20 has its name at 112, its descriptor
      // at 120 and the next note at 140.
      const uint64_t nameAt = at + 12, descAt = nameAt + Padded(nameSize);
      const uint64_t next = descAt + Padded(descSize);
      // A note that does not fit ends the walk of this segment only; the next segment is still
      // tried.
      if (Padded(nameSize) < nameSize || Padded(descSize) < descSize || next > end) break;
      char owner[md::NOTE_OWNER_SIZE];
      if (type == md::NOTE_TYPE && nameSize == md::NOTE_OWNER_SIZE && file.ReadAt(nameAt, owner, sizeof owner) &&
          std::memcmp(owner, md::NOTE_OWNER, sizeof owner) == 0) {
        // Tested before the vector is allocated, so the file cannot demand up to 4 GiB.
        if (descSize > md::MAX_DESCRIPTOR_SIZE) {
          *why = "damaged metadata: its size is " + std::to_string(descSize) + " bytes";
          return LGV_E_INVALID_SIGNATURE;
        }
        std::vector<uint8_t> desc(descSize);
        if (!file.ReadAt(descAt, desc.data(), desc.size())) {
          *why = "damaged metadata: it is cut short";
          return LGV_E_INVALID_SIGNATURE;
        }
        // The first matching note settles the result, even a damaged one.
        return ParseDescriptor(desc, out, why);
      }
      at = next;
    }
  }
  *why = "no Tessel metadata note: not a Tessel plug-in";
  return LGV_E_INVALID_SIGNATURE;
}

tResult CheckLogvanePlugin(const std::string& path, std::string* why) {
  std::string reason;
  PluginMetadata meta;
  tResult r = ReadPluginMetadata(path, &meta, &reason);
  auto refuse = [&](tResult code, const std::string& text) {
    if (why != nullptr) *why = "refusing to load " + path + ": " + text;
    return code;
  };
  if (Failed(r)) return refuse(r, reason);
  if (meta.pluginId != LOGVANE_PLUGIN_ID) {
    return refuse(LGV_E_INVALID_SIGNATURE, "it is plug-in " + std::to_string(meta.pluginId) +
                                               ", not the Logvane plug-in (" + std::to_string(LOGVANE_PLUGIN_ID) + ")");
  }
  for (const MetadataInterface& iface : meta.interfaces) {
    if (iface.id != IID_LOGVANE) continue;
    const char* kName = LOGVANE_METADATA_NAME;
    const MetadataProperty* name = FindProperty(iface, PROP_INTERFACE_NAME);
    if (name == nullptr || name->value != std::vector<uint8_t>(kName, kName + sizeof LOGVANE_METADATA_NAME - 1)) {
      return refuse(LGV_E_INVALID_SIGNATURE,
                    "its interface " + std::to_string(IID_LOGVANE) + " is not named \"Logvane\"");
    }
    const MetadataProperty* version = FindProperty(iface, PROP_INTERFACE_VALUE);
    if (version == nullptr || version->value.size() != 4) {
      return refuse(LGV_E_INVALID_SIGNATURE, "its interface gives no version");
    }
    const uint32_t v = Word(version->value.data());
    if (v != LOGVANE_INTERFACE_VERSION) {
      return refuse(LGV_E_INVALID_VERSION, "its \"Logvane\" interface is version " + std::to_string(v) +
                                               ", this host knows version " +
                                               std::to_string(LOGVANE_INTERFACE_VERSION));
    }
    return LGV_OK;
  }
  return refuse(LGV_E_INVALID_SIGNATURE, "it offers no interface " + std::to_string(IID_LOGVANE));
}

}  // namespace tessel::host
