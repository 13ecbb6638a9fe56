// The process's standard output and standard error: one lock each, one complete write per record.
#pragma once

#include <string_view>

namespace gatehouse::base {

// Writes the whole record to standard output under its lock, continuing short writes until every
// byte is out. A closed reading end ends the process by SIGPIPE's default action; any other
// failure is dropped (returns false).
bool writeStdout(std::string_view record);

// The same for standard error.
bool writeStderr(std::string_view record);

// Puts /dev/null in place of any of standard input, output and error that the process was started
// with closed, before anything else opens a descriptor: otherwise the listener or a client's socket
// would take the free number, and log records would go to it. Call first thing in main.
void holdStandardStreams();

}  // namespace gatehouse::base
