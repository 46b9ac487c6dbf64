// The limit on open descriptors on Windows: there is none to raise.
#include "app/descriptor_limit.h"

void raiseDescriptorLimit() {}
