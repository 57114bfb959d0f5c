#include "app/audio_converter_gui.h"
