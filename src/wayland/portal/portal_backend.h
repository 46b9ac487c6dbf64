// The portal path in the backend slots.
#pragma once

#include "input/backend.h"
#include "wayland/portal/portal_session.h"

// The six operations on session, which must outlive them. An event that finds no session
// and no portal answers errInjectionUnsupported.
inputBackend portalBackend(portalSession& session);
