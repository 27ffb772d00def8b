#pragma once

class ChatScreenState;

// Voice input and speech output are not available on the desktop: both voice
// buttons only say so, and change nothing.
namespace VoiceControls {

void tellUnavailable(ChatScreenState &state);

} // namespace VoiceControls
