// The run mode, read from GATEHOUSE_MODE before main, and the debug notes it enables.
#include "web/mode.hpp"

#include <cstdlib>
#include <string>

#include "base/fatal.hpp"
#include "base/output.hpp"

namespace gatehouse::web {
namespace {

constexpr std::string_view ModeVariable = "GATEHOUSE_MODE";
constexpr std::string_view DebugTag = "[GATEHOUSE-debug] ";

// Written once before main (or by setMode during start-up) and only read afterwards, so request
// tasks read it without a lock.
RunMode currentMode = RunMode::Debug;

// Unset and empty both mean debug; any other value must match a mode byte for byte, no trimming,
// no case folding. Anything else ends the process: a service started in a mode its operator did
// not ask for would be worse than one that does not start.
RunMode modeFromEnvironment() {
  const char* value = std::getenv(ModeVariable.data());
  if (value == nullptr || *value == '\0') return RunMode::Debug;
  std::string_view text{value};
  if (text == "debug") return RunMode::Debug;
  if (text == "release") return RunMode::Release;
  if (text == "test") return RunMode::Test;
  base::fatal(std::string{"gatehouse mode unknown: "}.append(text).append(" (available mode: debug release test)"));
}

// Runs before every ordinary static initialiser and before main, so that an unknown mode stops
// the process ahead of anything of the service's own and the mode never changes once read.
[[gnu::constructor(101)]] void fixModeAtStart() { currentMode = modeFromEnvironment(); }

}  // namespace

RunMode runMode() { return currentMode; }

void setMode(RunMode mode) { currentMode = mode; }

void debugNoteV(std::string_view format, fmt::format_args args) {
  if (!isDebugging()) return;
  std::string note{DebugTag};
  fmt::vformat_to(std::back_inserter(note), format, args);
  if (!format.ends_with('\n')) note.push_back('\n');
  base::writeStdout(note);
}

void printCreationNotes() {
  debugNote("[WARNING] Creating an Engine instance with the Logger and Recovery middleware already attached.\n\n");
  debugNote(
      "[WARNING] Running in \"debug\" mode. Switch to \"release\" mode in production.\n"
      " - using env:\texport GATEHOUSE_MODE=release\n"
      " - using code:\tgatehouse::web::setMode(gatehouse::web::RunMode::Release)\n\n");
}

}  // namespace gatehouse::web
