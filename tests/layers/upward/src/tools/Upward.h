#pragma once

#include "platform/PlatformError.h"
#include "agent/AgentServer.h"
