// Standard error on POSIX already writes bytes as they are.
#include "app/console.h"

void prepareStandardError() {}
