#include "Object.h"

HandleGrowthHook g_HandleGrowthHook = nullptr;
