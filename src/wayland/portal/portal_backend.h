// The portal path as one of the session's input paths.
#pragma once

#include <system_error>

#include "input/backend.h"
#include "wayland/portal/portal_session.h"

// Whether an event may take the portal path: {} while a session is granted or its dialog is
// open, or when the desktop offers the portal; errInjectionUnsupported otherwise.
std::error_code portalOpen(portalSession& session);

// The six operations on session, which must outlive them.
inputBackend portalBackend(portalSession& session);
