#pragma once

#include "tools/Upward.h"
