#include "app/executable_location.h"
