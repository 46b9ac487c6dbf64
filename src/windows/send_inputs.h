// Submission of input records with one SendInput call, and Windows error numbers as errors.
#pragma once

#include <cstdint>
#include <span>
#include <system_error>

#include "windows/records.h"
#include "windows/user32.h"

// ERROR_ACCESS_DENIED: what a short SendInput count means when the last error says nothing,
// as when the system's user interface privilege isolation drops the events.
inline constexpr std::uint32_t errorAccessDenied = 5;

// A Windows error number as the error type. The only place where one becomes an error.
std::error_code windowsError(std::uint32_t code) noexcept;

// Submits records, in order, with one SendInput call; none for an empty list. A short count
// gives the thread's last error, or ERROR_ACCESS_DENIED when that is 0, after one more call
// that releases every key or Unicode unit pressed among the inserted records and not released
// there (latest first). Nothing else is retried or undone.
std::error_code sendInputs(user32Binding& user32, std::span<const inputRecord> records);
