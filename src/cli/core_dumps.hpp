// A dump of this process would hold whatever secrets it has in memory at that moment.
#pragma once

namespace tarnwell::cli {

// Sets the core file size limit (soft and hard) to zero and marks the process as not
// dumpable, which also keeps other processes of the same user from attaching to it. Meant as
// the first thing the process does; nothing here can fail in a way worth reporting.
void disable_core_dumps() noexcept;

}  // namespace tarnwell::cli
