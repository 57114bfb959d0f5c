#include "app/macos_resources.h"
