// The process's one portal session.
#pragma once

#include <atomic>

#include "wayland/portal/portal_session.h"

// The session on the session bus and the compositor of WAYLAND_DISPLAY, made on first use and
// kept for the process's life; stop is the dispatcher's stop flag. Nothing connects here.
portalSession& processPortalSession(const std::atomic<bool>& stop);
