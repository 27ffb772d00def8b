#include "voicecontrols.h"

#include "app/chatscreenstate.h"
#include "localization/l10n.h"

namespace VoiceControls {

void tellUnavailable(ChatScreenState &state)
{
    emit state.snackRequested(state.l10n()->tr(QStringLiteral("voice_only_mobile")), 0, false);
}

} // namespace VoiceControls
