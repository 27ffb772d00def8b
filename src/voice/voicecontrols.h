#pragma once

#include <QString>

class L10n;

// Voice input and speech output are not available on the desktop: both voice
// buttons only say so, and change nothing.
namespace VoiceControls {

// What the voice buttons tell the user.
QString unavailableText(const L10n &l10n);

} // namespace VoiceControls
