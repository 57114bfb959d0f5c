#include "app/gui_layout.h"
