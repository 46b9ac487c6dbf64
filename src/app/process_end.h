// The end of the process: held input released, then an immediate exit.
#pragma once

// Stops the input under way and releases a button that the remote user still holds (waiting
// at most a second for the running event), then ends the process with status 0, without
// running static destructors: other threads are still running. Callable from any thread; a
// second caller waits for the first one's release.
[[noreturn]] void endProcess();

// As endProcess, then ends the process as signal (POSIX) would have: with its default action,
// so that whoever sent it sees the process end by it.
[[noreturn]] void endProcessBySignal(int signal);
