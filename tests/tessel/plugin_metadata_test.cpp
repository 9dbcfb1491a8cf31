// The plug-in's metadata note, as ordinary tools read it from the built
// liblogvane.so, and the host's refusal of files that are not a Logvane
// plug-in of a version it knows: refused before loading, with the file and
// the reason named.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "logvane/embed.h"
#include "support/file_contents.h"
#include "support/test_env.h"

namespace lgvtest {
namespace {

using Bytes = std::vector<uint8_t>;

// The whole note: name size 7, descriptor size 72, type 10, "Tessel", then
// the descriptor: "Tessel\0\0" "metadata", version 1, resource id 1,
// plug-in 49038 (0xBF8E), one interface 49036 (0xBF8C) with two properties:
// 0x21A00082 of 4 bytes = 1, and 0x20900083 of 9 bytes = "\"Logvane\"".
const Bytes kNote = {
    0x07, 0x00, 0x00, 0x00, 0x48, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00,  // sizes, type
    'T',  'e',  's',  's',  'e',  'l',  0x00, 0x00,                          // owner
    'T',  'e',  's',  's',  'e',  'l',  0x00, 0x00, 'm',  'e',  't',  'a',  'd',  'a',  't',  'a',
    0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // version, resource id
    0x8E, 0xBF, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // plug-in id, interface count
    0x8C, 0xBF, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,  // interface id, property count
    0x82, 0x00, 0xA0, 0x21, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x83, 0x00, 0x90, 0x20,
    0x09, 0x00, 0x00, 0x00, '"',  'L',  'o',  'g',  'v',  'a',  'n',  'e',  '"',  0x00, 0x00, 0x00,
};
// The owner name takes 7 bytes with its zero and is padded to 8, so the 72-byte descriptor runs
// from 20 to the note's end at 92.
constexpr size_t kDescriptorInNote = 20;  // header 12 + owner 8

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
std::string RunTool(const std::string& command, int* status) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  std::string out;
  if (pipe == nullptr) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  *status = ::pclose(pipe);
  return out;
}
void PutWord(Bytes* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

class PluginMetadataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(LOGVANE_PLUGIN_PATH)) GTEST_SKIP() << "plug-in not built: " << LOGVANE_PLUGIN_PATH;
    plugin_ = ReadFileBytes(LOGVANE_PLUGIN_PATH);
    auto at = std::search(plugin_.begin(), plugin_.end(), kNote.begin(), kNote.end());
    ASSERT_NE(at, plugin_.end()) << "the note's bytes are not in " << LOGVANE_PLUGIN_PATH;
    note_ = static_cast<size_t>(at - plugin_.begin());
  }
  TempDir dir_;
  Bytes plugin_;
  size_t note_ = 0;  // offset of the note in the file
};

TEST_F(PluginMetadataTest, OrdinaryToolsReadTheNoteFromTheFile) {
  int status = -1;
  std::string notes = RunTool(std::string("readelf -n ") + LOGVANE_PLUGIN_PATH, &status);
  ASSERT_EQ(status, 0) << notes;
  EXPECT_NE(notes.find(".note.tessel.metadata"), std::string::npos) << notes;
  EXPECT_NE(notes.find("Tessel"), std::string::npos) << notes;
  EXPECT_NE(notes.find("0x00000048"), std::string::npos) << notes;
  EXPECT_NE(notes.find("(0x0000000a)"), std::string::npos) << notes;

  const auto dumped = dir_.path() / "note.bin";
  std::string out = RunTool("objcopy --dump-section .note.tessel.metadata=" + dumped.string() + " " +
                                LOGVANE_PLUGIN_PATH + " " + (dir_.path() / "copy.so").string(),
                            &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(ReadFileBytes(dumped), kNote);

  // In a PT_NOTE segment too: stripping section headers keeps it readable.
  out = RunTool(std::string("readelf -lW ") + LOGVANE_PLUGIN_PATH, &status);
  ASSERT_EQ(status, 0) << out;
  size_t segment = out.find(".note.tessel.metadata");
  ASSERT_NE(segment, std::string::npos) << out;
}

// Each case changes a copy of the real plug-in (or makes a file) and says
// what Host::Open answers and a part of the reason it gives.
struct RefusalCase {
  const char* name;
  // Edits the copy in place. The lambdas capture nothing, so they convert to this plain function
  // pointer, and note is the note's offset in the file.
  void (*change)(Bytes* file, size_t note);
  logvane::tResult code;
  // Matched as a substring of the message, which also has to hold the path.
  const char* reason;
};

const RefusalCase kRefusals[] = {
    {"text file", [](Bytes* f, size_t) { *f = Bytes{'h', 'e', 'l', 'l', 'o', '\n'}; }, logvane::LGV_E_INVALID_SIGNATURE,
     "not an ELF file"},
    {"empty file", [](Bytes* f, size_t) { f->clear(); }, logvane::LGV_E_INVALID_SIGNATURE, "not an ELF file"},
    {"cut inside the program headers", [](Bytes* f, size_t) { f->resize(80); }, logvane::LGV_E_INVALID_SIGNATURE,
     "cut short"},
    {"big-endian", [](Bytes* f, size_t) { (*f)[5] = 2; }, logvane::LGV_E_INVALID_SIGNATURE, "little-endian"},
    {"an executable", [](Bytes* f, size_t) { (*f)[16] = 2; }, logvane::LGV_E_INVALID_SIGNATURE, "not a shared library"},
    {"another machine", [](Bytes* f, size_t) { (*f)[18] ^= 0x40; }, logvane::LGV_E_INVALID_SIGNATURE,
     "another machine"},
    {"no Tessel note", [](Bytes* f, size_t n) { (*f)[n + 12] = 'X'; }, logvane::LGV_E_INVALID_SIGNATURE,
     "no Tessel metadata"},
    {"another note type", [](Bytes* f, size_t n) { PutWord(f, n + 8, 11); }, logvane::LGV_E_INVALID_SIGNATURE,
     "no Tessel metadata"},
    {"magic damaged", [](Bytes* f, size_t n) { (*f)[n + kDescriptorInNote + 8] = 'M'; },
     logvane::LGV_E_INVALID_SIGNATURE, "does not begin"},
    {"descriptor too short", [](Bytes* f, size_t n) { PutWord(f, n + 4, 20); }, logvane::LGV_E_INVALID_SIGNATURE,
     "damaged metadata"},
    {"descriptor past the segment", [](Bytes* f, size_t n) { PutWord(f, n + 4, 0x7FFFFFF0); },
     logvane::LGV_E_INVALID_SIGNATURE, "no Tessel metadata"},
    {"format version 2", [](Bytes* f, size_t n) { PutWord(f, n + kDescriptorInNote + 16, 2); },
     logvane::LGV_E_INVALID_VERSION, "format version 2"},
    {"another plug-in", [](Bytes* f, size_t n) { PutWord(f, n + kDescriptorInNote + 24, 1234); },
     logvane::LGV_E_INVALID_SIGNATURE, "plug-in 1234"},
    {"another interface", [](Bytes* f, size_t n) { PutWord(f, n + kDescriptorInNote + 32, 49037); },
     logvane::LGV_E_INVALID_SIGNATURE, "no interface 49036"},
    {"interface version 2", [](Bytes* f, size_t n) { PutWord(f, n + kDescriptorInNote + 48, 2); },
     logvane::LGV_E_INVALID_VERSION, "version 2"},
    {"interface renamed", [](Bytes* f, size_t n) { (*f)[n + kDescriptorInNote + 61] = 'X'; },
     logvane::LGV_E_INVALID_SIGNATURE, "not named"},
    {"property past its end", [](Bytes* f, size_t n) { PutWord(f, n + kDescriptorInNote + 56, 0xFFFFFFF0); },
     logvane::LGV_E_INVALID_SIGNATURE, "runs past its end"},
    {"property count past its end", [](Bytes* f, size_t n) { PutWord(f, n + kDescriptorInNote + 36, 3); },
     logvane::LGV_E_INVALID_SIGNATURE, "runs past its end"},
};

TEST_F(PluginMetadataTest, FilesThatAreNotAKnownLogvanePluginAreRefusedUnloaded) {
  for (const RefusalCase& c : kRefusals) {
    SCOPED_TRACE(c.name);
    // A fresh copy, so that one case's damage does not reach the next.
    Bytes file = plugin_;
    c.change(&file, note_);
    // The case's index in the table makes the name unique, as &c points into kRefusals.
    const auto path = dir_.path() / (std::string("refused-") + std::to_string(&c - kRefusals) + ".so");
    WriteFile(path, file);
    logvane::HostOptions options;
    options.pluginPath = path.string();
    std::unique_ptr<logvane::Host> host;
    std::string why;
    EXPECT_EQ(logvane::Host::Open(options, &host, &why), c.code) << why;
    EXPECT_EQ(host, nullptr);
    EXPECT_NE(why.find(path.string()), std::string::npos) << why;
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    // Never mapped into the process: its code did not run.
    void* loaded = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so null shows that
    // Open did not leave it mapped.
    EXPECT_EQ(loaded, nullptr);
    // A successful RTLD_NOLOAD still adds a reference.
    if (loaded != nullptr) ::dlclose(loaded);
  }
}

TEST_F(PluginMetadataTest, AFolderOrAFifoIsRefusedWithoutWaiting) {
  const auto fifo = dir_.path() / "plugin.fifo";
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so an
  // Open that waited would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::filesystem::path& path : {dir_.path(), fifo}) {
    logvane::HostOptions options;
    options.pluginPath = path.string();
    std::unique_ptr<logvane::Host> host;
    std::string why;
    EXPECT_EQ(logvane::Host::Open(options, &host, &why), logvane::LGV_E_INVALID_SIGNATURE) << why;
    EXPECT_NE(why.find("not a regular file"), std::string::npos) << why;
  }
}

TEST_F(PluginMetadataTest, AnIntactCopyLoadsAndACopyWithoutTheEntryIsRefusedAfterTheCheck) {
  const auto intact = dir_.path() / "intact.so";
  WriteFile(intact, plugin_);
  logvane::HostOptions options;
  options.pluginPath = intact.string();
  std::unique_ptr<logvane::Host> host;
  std::string why;
  ASSERT_EQ(logvane::Host::Open(options, &host, &why), 0) << why;
  std::unique_ptr<logvane::Service> svc;
  EXPECT_EQ(host->CreateService(&svc), 0);
  svc.reset();
  host.reset();

  // The entry's name changed wherever it is written: the metadata is
  // intact, so the file is loaded, and then refused for want of the entry.
  Bytes renamed = plugin_;
  const std::string entry = "LogvaneEntry";
  for (auto at = renamed.begin(); (at = std::search(at, renamed.end(), entry.begin(), entry.end())) != renamed.end();
       at += entry.size()) {
    at[entry.size() - 1] = 'Z';
  }
  const auto noEntry = dir_.path() / "no-entry.so";
  WriteFile(noEntry, renamed);
  options.pluginPath = noEntry.string();
  EXPECT_EQ(logvane::Host::Open(options, &host, &why), logvane::LGV_E_NOT_FOUND);
  EXPECT_NE(why.find("exports no LogvaneEntry"), std::string::npos) << why;
  EXPECT_EQ(host, nullptr);
}

}  // namespace
}  // namespace lgvtest
