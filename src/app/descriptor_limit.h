// The limit on open descriptors: raised for the servers, given back to children.
#pragma once

// Raises the soft limit on open descriptors to the hard limit, as servers that hold many
// connections do, and remembers the limit as it was. Called once, before any server starts.
// Windows has no such limit: nothing to do there.
void raiseDescriptorLimit();

#ifndef _WIN32
// In a child between fork and exec: sets the limit back to what it was before
// raiseDescriptorLimit, since programs that use select() cannot handle descriptors past 1024.
// Makes only a system call.
void restoreDescriptorLimitInChild() noexcept;
#endif
