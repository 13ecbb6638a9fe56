// The process's signal dispositions: defaults for the signals that end it, ignored noise, and a
// call-stack dump of every thread on quit and abort.
#pragma once

namespace gatehouse::base {

// Sets every disposition once, at the start of main, before any other thread exists:
// - hang-up and interrupt end the process by their default action, unless they were inherited
//   ignored (as nohup does), which is kept; termination always ends it by its default action;
// - broken pipe is ignored, so a write to a client that went away fails with EPIPE instead
//   (standard output and standard error turn EPIPE back into death by the signal themselves);
// - user signals 1 and 2, the alarms, CPU and file-size limits, I/O possible and power failure
//   are ignored;
// - quit and abort write a dump naming the signal with the call stack of every thread that
//   answers within a second to standard error, then exit with status 2.
// The signals that end the process are unblocked, so an inherited signal mask cannot defeat them.
void installSignalDispositions();

}  // namespace gatehouse::base
