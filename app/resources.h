#pragma once

// The application compiles in no resources: both are intentionally empty.
void qInitResources();
void qCleanupResources();
