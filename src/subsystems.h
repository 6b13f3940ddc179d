// The state records of the subsystems that the Server record carries.
// Each subsystem owns its header; this file only gathers them.
#pragma once
#include "audience/chat_state.h"
#include "autodj/adj_state.h"
#include "camera/cam_state.h"
#include "identity/relay_feed_state.h"
#include "audience/push_state.h"
#include "reach/duck_state.h"
#include "reach/tunnel_state.h"
