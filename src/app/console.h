// Standard error as the helper's console lines need it.
#pragma once

// Makes standard error write each line feed as a single byte, on every platform.
void prepareStandardError();
