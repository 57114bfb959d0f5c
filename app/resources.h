#pragma once

// The shared resource_path() is the one that serves this unit too.
#include "app/utils.h"

// The application compiles in no resources: both are intentionally empty, so
// names beginning ":/" never find a file.
void qInitResources();
void qCleanupResources();
