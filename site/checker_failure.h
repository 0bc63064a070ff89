// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/datetime.h"

struct HttpFailure;

// Why a checker question failed, in a few Russian words for the user (UTF-8):
// the status, where a redirect points, the host that is not found, the time
// limit or the size cap that ran out. `query` is the address asked (cp1251) and
// `checker_url` the text of row 6 it begins with: a redirect that keeps the
// query's own part is shown as the address to put in row 6. Text that came
// from the server is cut short and carries no control bytes.
std::string CheckerFailureReason(const HttpFailure& failure, std::string_view query,
                                 std::string_view checker_url);

// The line of the failure log: the time, the topic, the address asked and the
// reason, ending in a line feed. The address is a checker query, which never
// holds the topic's session.
std::string CheckerFailureLine(platform::DateTime when, int32_t post_id, std::string_view query,
                               std::string_view reason);

// Writes CheckerFailureLine for now to stderr, in one write, so that lines of
// two threads never mix; a desktop session's journal keeps them.
void LogCheckerFailure(int32_t post_id, std::string_view query, std::string_view reason);

// "не ответили N из M тем" (UTF-8), the noun in the case the number asks for.
std::string UnansweredTopicsText(size_t failed, size_t asked);
