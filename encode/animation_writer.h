// The whole-animation writer's interface is public: include/flic/animation_writer.h.
#pragma once

#include "flic/animation_writer.h"
