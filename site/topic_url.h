// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "core/post_info.h"
#include "core/setup_info.h"

// The topic page address of a post: forum_url "?" extra_vars, then the topic,
// forum, start and session parts. Numbers in unsigned decimal; nothing escaped.
std::string TopicUrl(const SPostInfo& post, const SSetupInfo& setup);
