// Everything a plugin module includes.
#pragma once

#include "pluginsdk/api.h"
#include "pluginsdk/canvas.h"
#include "pluginsdk/cvar.h"
#include "pluginsdk/cvarmanager.h"
#include "pluginsdk/game.h"
#include "pluginsdk/plugin.h"
#include "pluginsdk/types.h"
