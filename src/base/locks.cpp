// PoisonMutex is a template and lives in the header; compiling the header here on its own keeps it
// self-contained (every include it needs is its own).
#include "base/locks.h"
