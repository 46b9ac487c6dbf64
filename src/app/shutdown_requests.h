// Ending the process when it is asked to from outside, with what is held released first
// (process_end.h): on Linux the signals that ask a program to end, on Windows a close asked of
// the process or the end of the user's session.
#pragma once

#include <boost/asio/io_context.hpp>

// Starts watching, on loop, for the rest of the process's life. One file per platform.
void watchShutdownRequests(boost::asio::io_context& loop);
