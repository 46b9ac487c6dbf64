// Standard error on Windows: binary mode, as the C runtime's text mode would turn each line
// feed of a console line into CR LF.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "app/console.h"

void prepareStandardError() { _setmode(_fileno(stderr), _O_BINARY); }
