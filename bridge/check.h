// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "bridge/upstream.h"

// niteglaz-bridge check [--engine NAME] [--config FILE] [--port N] ADDRESS:
// reads the topic that ADDRESS (copied from the browser) names, once, as the
// bridge would, and prints what to set to watch it; on a failure, which step
// failed and why. `fetch` is one GET (throws HttpError when no answer came);
// the requests are spaced by the rate as the bridge spaces them, on `clock`.
// Returns the exit code: 0 when the topic was read, 1 when it was not, 2 for
// arguments it cannot use.
using CheckFetch = std::function<HttpReply(const std::string& url)>;
int RunCheck(const std::vector<std::string>& args, const CheckFetch& fetch, std::ostream& out,
             UpstreamClock clock = {});

extern const char kCheckUsage[];
