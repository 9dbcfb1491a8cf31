// The man page and the bash completion against the command line's own
// definitions (`logvane --definitions`): every command, every option and
// every output a command takes appears in both, so that none is ever left
// out; and the completion, run in bash, offers the folder's databases and
// only the outputs of the command at hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "support/file_contents.h"
#include "support/test_env.h"

namespace {

struct Definitions {
  std::vector<std::string> commands;                     // "events", "layout set"
  std::map<std::string, std::set<std::string>> options;  // command ("" global) -> option names
  std::map<std::string, std::set<std::string>> outputs;  // command -> what -o takes
};

Definitions Load() {
  Definitions d;
  auto r = clitest::RunCli({"--definitions"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  for (const std::string& line : r.lines) {
    // "COMMAND WORDS... [-x|--xx [{a,b}]]": the option is the first word
    // starting with '-'.
    std::istringstream words(line);
    std::string word, command, option, choices;
    while (words >> word) {
      if (!option.empty()) {
        choices = word;
      } else if (word[0] == '-') {
        option = word;
      } else {
        command += (command.empty() ? "" : " ") + word;
      }
    }
    if (option.empty()) {
      d.commands.push_back(command);
      continue;
    }
    d.options[command].insert(option);
    // The outputs a command takes are those of its -o.
    if (option == "-o" && choices.size() > 2) {
      std::string list = choices.substr(1, choices.size() - 2);
      std::stringstream items(list);
      for (std::string item; std::getline(items, item, ',');) d.outputs[command].insert(item);
    }
  }
  EXPECT_GT(d.commands.size(), 0u);
  return d;
}

// The words of a completion table entry: [key]="a b c".
std::set<std::string> Entry(const std::string& completion, const std::string& table, const std::string& key) {
  const size_t at = completion.find("declare -A " + table + "=(");
  const size_t end = completion.find("\n)", at);
  const std::string body = completion.substr(at, end - at);
  const std::string quoted = key.find(' ') != std::string::npos ? "[\"" + key + "\"]=\"" : "[" + key + "]=\"";
  std::set<std::string> words;
  const size_t k = body.find(quoted);
  if (k == std::string::npos) return {"<no entry>"};
  const size_t from = k + quoted.size();
  std::stringstream ss(body.substr(from, body.find('"', from) - from));
  for (std::string w; ss >> w;) words.insert(w);
  return words;
}

bool HasWord(const std::string& text, const std::string& word) {
  const std::regex re("(^|[^-A-Za-z0-9_])" + std::regex_replace(word, std::regex("-"), "\\-") + "($|[^-A-Za-z0-9_])");
  return std::regex_search(text, re);
}

TEST(CliDefinitions, EveryCommandAndOptionIsInTheManPageAndTheCompletion) {
  const Definitions d = Load();
  // roff writes a '-' as "\-".
  const std::string man =
      std::regex_replace(lgvtest::ReadFile(LOGVANE_SOURCE_DIR "/tools/man/logvane.1"), std::regex("\\\\-"), "-");
  const std::string completion = lgvtest::ReadFile(LOGVANE_SOURCE_DIR "/tools/completion/logvane.bash");
  ASSERT_FALSE(man.empty());
  ASSERT_FALSE(completion.empty());
  const std::string commandsLine = completion.substr(completion.find("local commands=\""));
  const std::string globalLine = completion.substr(completion.find("local global=\""));
  for (const std::string& command : d.commands) {
    SCOPED_TRACE(command);
    // A command's own entry in COMMANDS: ".BI "layout set " ...", ".BR "stats " ..."
    // or a second form on the line of the first ("\fR, \fP" "prop set " ...).
    const bool top = command.find(' ') == std::string::npos;
    EXPECT_TRUE(std::regex_search(man, std::regex("\n\\.B[IR]? ([^\n]*\")?" + command + "[ \"]"))) << "man page";
    if (top) {
      EXPECT_TRUE(HasWord(commandsLine.substr(0, commandsLine.find('\n')), command)) << "completion commands";
    }
    const std::set<std::string> completed = Entry(completion, "_logvane_options", command);
    for (const std::string& option : d.options.count(command) ? d.options.at(command) : std::set<std::string>{}) {
      if (option == "-h" || option == "--help") continue;  // every command's, with the global ones
      EXPECT_TRUE(HasWord(man, option)) << option << " in the man page";
      EXPECT_EQ(completed.count(option), 1u) << option << " in the completion";
    }
    if (d.outputs.count(command)) {
      EXPECT_EQ(Entry(completion, "_logvane_outputs", command), d.outputs.at(command)) << "outputs";
      for (const std::string& output : d.outputs.at(command)) EXPECT_TRUE(HasWord(man, output)) << output;
    }
  }
  for (const std::string& option : d.options.at("")) {
    EXPECT_TRUE(HasWord(man, option)) << option << " in the man page";
    EXPECT_TRUE(HasWord(globalLine.substr(0, globalLine.find('\n')), option)) << option << " in the completion";
  }
}

// What bash offers for the words typed (the last one being completed).
std::vector<std::string> Complete(const std::vector<std::string>& typed) {
  std::string words;
  for (const std::string& w : typed) words += " '" + w + "'";
  const std::string script = "source '" LOGVANE_SOURCE_DIR "/tools/completion/logvane.bash'; COMP_WORDS=(" + words +
                             "); COMP_CWORD=" + std::to_string(typed.size() - 1) +
                             "; _logvane; printf '%s\\n' \"${COMPREPLY[@]}\"";
  std::string command = "timeout 20 bash -c \"$LGV_SCRIPT\"";
  ::setenv("LGV_SCRIPT", script.c_str(), 1);
  std::vector<std::string> out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char line[4096];
    while (std::fgets(line, sizeof line, p) != nullptr) {
      std::string l(line);
      if (!l.empty() && l.back() == '\n') l.pop_back();
      if (!l.empty()) out.push_back(l);
    }
    EXPECT_EQ(::pclose(p), 0);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(CliDefinitions, CompletionOffersTheFolderDatabasesAndTheCommandOutputs) {
  lgvtest::TempDir dir;
  ASSERT_EQ(clitest::RunCli({"--folder", dir.str(), "add", "5", "--record-size", "2", "--hex", "0000"}).exitCode, 0);
  ASSERT_EQ(clitest::RunCli({"--folder", dir.str(), "add", "alerts", "--record-size", "2", "--hex", "0000"}).exitCode,
            0);
  const std::string bin = LOGVANE_CLI_PATH;
  using Words = std::vector<std::string>;
  EXPECT_EQ(Complete({bin, "--folder", dir.str(), "events", ""}), (Words{"0", "5", "alerts"}));
  EXPECT_EQ(Complete({bin, "--folder", dir.str(), "stats", "a"}), (Words{"alerts", "all"}));
  EXPECT_EQ(Complete({bin, "stats", "-o", ""}), (Words{"json", "text"}));
  EXPECT_EQ(Complete({bin, "events", "5", "-o", "s"}), (Words{"short", "short-utc"}));
  EXPECT_EQ(Complete({bin, "layout", "show", "5", "-o", ""}), (Words{"json", "text"}));
  EXPECT_EQ(Complete({bin, "prop", "get", "0100000100000001", "1", "--output", ""}), (Words{"hex", "text"}));
  EXPECT_EQ(Complete({bin, "layout", ""}), (Words{"set", "show"}));
  EXPECT_EQ(Complete({bin, "events", "5", "--u"}), (Words{"--until", "--utc"}));
  EXPECT_EQ(Complete({bin, "w"}), (Words{"watch"}));
}

}  // namespace
