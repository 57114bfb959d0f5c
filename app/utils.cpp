#include "app/utils.h"
