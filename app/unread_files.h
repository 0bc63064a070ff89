// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

#include "core/forum_data.h"

// What the user must be told about the files that start-up found but could not
// read: for each, why, and where its copy is kept, or that none could be made
// (posts.dat is then left as it is; setup.dat, without which nothing runs, was
// replaced by the defaults). One line per file; none when both were read.
QStringList UnreadFileLines(const ForumData& data);
