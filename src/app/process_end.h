// The end of the process: held input released, then an immediate exit.
#pragma once

// Releases a button that the remote user still holds (waiting at most a second for an event
// under way) and ends the process with status 0, without running static destructors: other
// threads are still running. A second caller waits for the first to end the process.
[[noreturn]] void endProcess();
