// The messages of failure reports and their one-piece write to standard error.
#include "web/detail/failure_report.hpp"

#include "base/clock.hpp"
#include "base/output.hpp"

namespace gatehouse::web::detail {
namespace {

// Assembles failure reports as complete strings before any output happens. The two message
// builders produce the body and end it with the colour reset; framedReport puts the lead and stamp
// before it, and ReportWriter::write sends the result in a single call.
constexpr std::string_view ReportTag = "[Recovery]";
constexpr std::string_view RecoveryPhrase = "failure caught";

}  // namespace

std::string brokenConnectionMessage(std::string_view error, std::string_view maskedDump) {
  std::string message;
  message.reserve(error.size() + maskedDump.size() + ColourReset.size() + 1);
  message.append(error).append("\n").append(maskedDump).append(ColourReset);
  return message;
}

std::string failureMessage(std::string_view catchTime, std::optional<std::string_view> maskedDump,
                           std::string_view error, std::string_view trace) {
  std::string message;
  message.append(ReportTag).append(" ").append(catchTime).append(" ").append(RecoveryPhrase).append(":\n");
  // An absent dump leaves no trace, while a present but empty one still adds a line feed.
  if (maskedDump) message.append(*maskedDump).append("\n");
  message.append(error).append("\n").append(trace).append(ColourReset);
  return message;
}

std::string framedReport(std::string_view stamp, std::string_view message) {
  std::string report;
  // The 2 covers the blank after the stamp and the possible final line feed.
  report.reserve(ReportLead.size() + stamp.size() + message.size() + 2);
  report.append(ReportLead).append(stamp).append(" ").append(message);
  if (!report.ends_with('\n')) report.push_back('\n');
  return report;
}

void ReportWriter::write(std::string_view message) {
  // Locked before the clock is read: otherwise a waiting thread could write an older stamp after a
  // newer one.
  std::lock_guard lock(mutex_);
  const std::string stamp = base::localStamp(base::wallNow(), base::StampStyle::LogPrefix);
  (void)base::writeStderr(framedReport(stamp, message));
}

}  // namespace gatehouse::web::detail
