// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIcon>
#include <vector>

// The program's pictures, drawn in code so that they stay crisp at every size.
// The eight frames of the tray animation (0..7); frame 0 is also every table row's icon.
QIcon TrayFrame(int index);
constexpr int kTrayFrames = 8;
// The button pictures; the save button's second one says that it has something to save.
enum class ButtonPicture { kNewPost, kDeletePost, kSaveSettings, kSaveSettingsUnsaved };
constexpr int kButtonPictures = 4;
QIcon ButtonIcon(ButtonPicture which);
// Every picture: the eight frames in order, then the buttons'.
std::vector<QIcon> AllPictures();
