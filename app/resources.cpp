/*
 * Both functions have empty bodies, so calling them registers nothing.
 */
#include "app/resources.h"

void qInitResources()
{
}

void qCleanupResources()
{
}
